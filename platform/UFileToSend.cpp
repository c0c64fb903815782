/*
 * Takes over what the system's Opened::Open returns; a missing file raises through the path
 * constructor but gives nullptr through OpenIfExists.
 */
#include "platform/UFileToSend.h"

#include "platform/UFileToSendOpening.h"

TFileToSend::TFileToSend(Opened&& opened)
    : m_path(std::move(opened.path)), m_sizeAtOpen(opened.size), m_handle(opened.handle),
      m_file(std::move(opened.file)) {}

TFileToSend::TFileToSend(const QString& path) : TFileToSend(Opened::Required(path)) {}

std::unique_ptr<TFileToSend> TFileToSend::OpenIfExists(const QString& path) {
    Opened opened = Opened::Open(path);
    if (opened.missing)
        return nullptr;
    // std::make_unique could not call the private constructor.
    return std::unique_ptr<TFileToSend>(new TFileToSend(std::move(opened)));
}
