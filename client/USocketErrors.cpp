/*
 * Formats a socket error as its number and a reason, taking fixed English wording for the
 * conditions in a table and the system's own text for the rest.
 */
#include "client/USocketErrors.h"

#include <asio/error.hpp>

namespace {

QString ReasonText(const std::error_code& error) {
    using namespace asio::error;
    struct Known {
        std::error_code code;
        const char* reason;
    };
    // Built once, on the first call. Codes match by number and category together, so equal numbers
    // from different categories stay apart.
    static const Known known[] = {
        {make_error_code(connection_refused), "Connection refused."},
        {make_error_code(timed_out), "Connection timed out."},
        {make_error_code(network_unreachable), "Network is unreachable."},
        {make_error_code(host_unreachable), "No route to host."},
        {make_error_code(host_not_found), "Host not found."},
        {make_error_code(host_not_found_try_again), "Host not found."},
        {make_error_code(no_data), "Host not found."},
        {make_error_code(connection_reset), "Connection reset by peer."},
        {make_error_code(connection_aborted), "Software caused connection abort."},
    };
    for (const Known& k : known) {
        if (error == k.code)
            return QString::fromLatin1(k.reason);
    }
    QString text = QString::fromStdString(error.message());
    // An empty system text stays empty instead of becoming a lone full stop.
    if (!text.isEmpty() && !text.endsWith(u'.'))
        text.append(u'.');
    return text;
}

} // namespace

QString SocketErrorMessage(const std::error_code& error) {
    // The number goes in first, so a percent sign in the reason is not taken for a placeholder.
    return QStringLiteral("Socket Error # %1\r\n%2").arg(error.value()).arg(ReasonText(error));
}
