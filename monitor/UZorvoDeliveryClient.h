#pragma once

#include "client/UTransportLimits.h"
#include "monitor/UDeliveryClient.h"

#include <memory>
#include <stop_token>

// The real client: a TZorvoClient per call, with these limits and stop token; its batches look
// the agent's address up once and overlap their deliveries.
std::unique_ptr<IDeliveryClient> NewZorvoDeliveryClient(const TTransportLimits& limits = {},
                                                        std::stop_token stopToken = {});
