#include "platform/USocket.h"

#include <asio/error.hpp>

// What reads the same on every system; the system calls are in posix/ and windows/.
namespace Socket {

std::error_code SystemError(int code) {
    return {code, asio::error::get_system_category()};
}

bool WouldBlock(const std::error_code& error) {
    return error == asio::error::would_block || error == asio::error::try_again;
}

bool ConnectUnderway(const std::error_code& error) {
    return error == asio::error::in_progress || error == asio::error::would_block ||
           error == asio::error::interrupted;
}

} // namespace Socket
