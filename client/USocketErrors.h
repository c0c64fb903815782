#pragma once

#include <QString>

#include <system_error>

// "Socket Error # <number>" CR LF <reason>: the platform's own number, with the reason text tied
// to the condition so that a refused connection always reads "Connection refused.".
QString SocketErrorMessage(const std::error_code& error);
