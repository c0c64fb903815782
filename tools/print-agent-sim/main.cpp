// print-agent-sim: a stand-in print agent for demos and end-to-end checks.

#include "platform/UCloseRequest.h"
#include "tools/print-agent-sim/UAgentServer.h"
#include "util/UIntegerText.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>

#include <asio/ip/address.hpp>
#include <asio/signal_set.hpp>

#include <csignal>
#include <cstdio>
#include <limits>
#include <optional>

namespace {

constexpr int ExitUsage = 2;

const char* const Description = R"(A stand-in print agent for demos and end-to-end checks.

Each connection carries one message, read to end of stream:
  file message    stored as DIR/<printer>/<name>; with an empty printer line, as DIR/<name>
  text message    appended to DIR/messages.log with the local time
  test message    appended to DIR/messages.log with the local time
  no bytes        a connection probe
Names are made safe: "/", "\" and control characters become "_", a leading "." becomes "_",
an empty name becomes "unnamed", and an over-long one is shortened. Nothing is overwritten:
an existing name gets a numbered one ("a (1).pdf"); a printer name taken by a file gives a
numbered folder. A file being received is written to a temporary file in DIR/.incoming and
moved into place only when its message is complete; a broken message leaves nothing behind.

Standard output: first "listening on ADDRESS:PORT", then one line per connection:
  file printer="P1" name="a.pdf" bytes=5 -> DIR/P1/a.pdf
  text "..."  |  test  |  probe
  malformed: <reason> (<n> bytes)  |  error: <reason> (<n> bytes))";

// Flushed line by line, so that a program reading through a pipe gets the port while the agent is
// still running. The text goes out as UTF-8 whatever the locale.
void PrintLine(std::FILE* stream, const QString& line) {
    std::fputs((line + u'\n').toUtf8().constData(), stream);
    std::fflush(stream);
}

// Both bounds are included. Text that does not parse and a number out of range give the same
// nullopt, so callers need one check: with 0 to 65535, "65535" passes and "65536" does not.
std::optional<qint64> NumberIn(const QString& text, qint64 low, qint64 high) {
    const std::optional<qint64> value = ParseInteger(text, IntegerWidth::Bits64);
    if (!value || *value < low || *value > high)
        return std::nullopt;
    return value;
}

QString Shown(const asio::ip::tcp::endpoint& endpoint) {
    const QString address = QString::fromStdString(endpoint.address().to_string());
    return QStringLiteral("%1:%2").arg(endpoint.address().is_v6() ? u'[' + address + u']' : address,
                                       QString::number(endpoint.port()));
}

// Writes to stderr, which keeps standard output for the lines a script reads. The result is meant
// to be returned from main, where 2 tells a bad command line from the 1 of a folder or address
// that cannot be used.
int Usage(const QCommandLineParser& parser, const QString& problem) {
    PrintLine(stderr, QStringLiteral("print-agent-sim: %1\n\n%2").arg(problem, parser.helpText()));
    return ExitUsage;
}

// Listens and serves until --max-connections is reached or a signal arrives. Returns false when
// the address cannot be used.
bool Serve(const TAgentServerSettings& settings) {
    // Declared before the server and the signal set, which refer to it, and so destroyed after
    // them.
    asio::io_context io;
    // The optional lets the constructor run inside the try block while the server outlives it.
    std::optional<TAgentServer> server;
    try {
        server.emplace(io, settings, [](const QString& line) { PrintLine(stdout, line); });
    } catch (const std::system_error& e) {
        // Shows the requested endpoint, since a failed constructor leaves no server to ask for the
        // bound one.
        PrintLine(stderr, QStringLiteral("print-agent-sim: cannot listen on %1: %2")
                              .arg(Shown(settings.endpoint), QString::fromUtf8(e.what())));
        return false;
    }

    // Stopping drops the connections in progress; their temporary files go with them. Set up
    // before announcing the port, so that whoever reads it can stop the agent cleanly.
    asio::signal_set stopSignals(io, SIGINT, SIGTERM);
    // Cancelling the wait also runs this handler, with an error code set; only a signal that
    // really arrived stops the loop.
    stopSignals.async_wait([&io](const std::error_code& ec, int) {
        if (!ec)
            io.stop();
    });
    // Windows has no SIGTERM: it closes a program's windows instead.
    const TCloseRequestWindow closeRequest([&io] { io.stop(); });
    // Asks the acceptor, not the settings: with --port 0 the settings still hold 0, and only the
    // bound socket knows the port the system chose.
    PrintLine(stdout, QStringLiteral("listening on %1").arg(Shown(server->localEndpoint())));
    // The pending signal wait counts as work for the io_context. Without this cancel, io.run()
    // would go on waiting for a signal after the last connection allowed by --max-connections was
    // done.
    server->onIdle = [&stopSignals] { stopSignals.cancel(); };
    server->start();
    // Returns when stop() is called or no work is left. Both count as success, so an agent ended
    // by a signal also exits with 0.
    io.run();
    return true;
}

} // namespace

// Checks the whole command line before touching the disk, then creates the output folder and
// serves. Exit codes are 0 after help or a normal run, 1 when the folder or address cannot be
// used, and 2 for a usage error.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("print-agent-sim"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromUtf8(Description));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption port(
        QStringLiteral("port"), QStringLiteral("TCP port to listen on; 0 lets the system choose."),
        QStringLiteral("N"));
    const QCommandLineOption out(QStringLiteral("out"),
                                 QStringLiteral("Folder for received files and messages.log "
                                                "(created when missing)."),
                                 QStringLiteral("DIR"));
    const QCommandLineOption listen(QStringLiteral("listen"),
                                    QStringLiteral("Address to listen on (default 127.0.0.1)."),
                                    QStringLiteral("ADDR"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption maxConnections(
        QStringLiteral("max-connections"),
        QStringLiteral("Exit with code 0 once N connections have been handled."),
        QStringLiteral("N"));
    const QCommandLineOption idleTimeout(
        QStringLiteral("idle-timeout"),
        QStringLiteral("Drop a connection that sends nothing for SECONDS (default 60)."),
        QStringLiteral("SECONDS"), QStringLiteral("60"));
    parser.addOptions({port, out, listen, maxConnections, idleTimeout});

    // parse() only records errors, whereas process() would print them and exit by itself. The help
    // option therefore has to be handled by hand below.
    if (!parser.parse(QCoreApplication::arguments()))
        return Usage(parser, parser.errorText());
    // Comes before the check for required options, so that --help works alone.
    if (parser.isSet(help)) {
        PrintLine(stdout, parser.helpText());
        return 0;
    }
    if (!parser.positionalArguments().isEmpty())
        return Usage(parser, QStringLiteral("unexpected argument %1")
                                 .arg(parser.positionalArguments().constFirst()));
    if (!parser.isSet(port) || !parser.isSet(out))
        return Usage(parser, QStringLiteral("--port and --out are required"));

    TAgentServerSettings settings;
    const std::optional<qint64> portNumber = NumberIn(parser.value(port), 0, 65535);
    if (!portNumber)
        return Usage(parser, QStringLiteral("invalid port %1").arg(parser.value(port)));
    // With an error code, a bad address ends in the usage text instead of an exception. Only
    // numeric addresses are accepted: make_address looks up no host names, so "localhost" is
    // refused.
    std::error_code addressError;
    const asio::ip::address address =
        asio::ip::make_address(parser.value(listen).toStdString(), addressError);
    if (addressError)
        return Usage(parser, QStringLiteral("invalid address %1").arg(parser.value(listen)));
    // The cast loses nothing, as the port was checked against 0 to 65535.
    settings.endpoint = {address, static_cast<unsigned short>(*portNumber)};
    if (parser.isSet(maxConnections)) {
        // Starts at 1 because 0 means no limit in the settings; leaving the option out is the way
        // to ask for that.
        const std::optional<qint64> limit =
            NumberIn(parser.value(maxConnections), 1, std::numeric_limits<qint64>::max());
        if (!limit)
            return Usage(
                parser,
                QStringLiteral("invalid --max-connections %1").arg(parser.value(maxConnections)));
        settings.maxConnections = *limit;
    }
    // No isSet() test is needed: when the option is absent, its default "60" goes through the same
    // check. The range runs from one second to one day.
    const std::optional<qint64> seconds = NumberIn(parser.value(idleTimeout), 1, 24 * 3600);
    if (!seconds)
        return Usage(parser,
                     QStringLiteral("invalid --idle-timeout %1").arg(parser.value(idleTimeout)));
    settings.idleTimeout = std::chrono::seconds(*seconds);
    settings.outDir = parser.value(out);
    // mkpath also succeeds when the folder already exists, so repeated runs can share one.
    if (!QDir().mkpath(settings.outDir)) {
        PrintLine(stderr, QStringLiteral("print-agent-sim: cannot create %1").arg(settings.outDir));
        return 1;
    }

    if (!Serve(settings))
        return 1;
    // Tidy up: the folder of temporary files goes when nothing was left in it.
    QDir(settings.outDir).rmdir(QStringLiteral(".incoming"));
    return 0;
}
