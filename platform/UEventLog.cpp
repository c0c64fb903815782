#include "platform/UEventLog.h"

std::optional<EventLevel> EventLevelOfLogLine(const QString& line) {
    const auto starts = [&line](const char* prefix) {
        return line.startsWith(QString::fromUtf8(prefix));
    };
    // The last three: a service that could not start.
    if (starts("Serviço offline") || starts("Pasta monitorada em unidade mapeada") ||
        starts("Erro ao ler configurações") || starts("Application Error: ") ||
        starts("Zorvo Client já está em execução"))
        return EventLevel::Error;
    if ((starts("Arquivo ") && line.contains(QStringLiteral(" retido após "))) ||
        starts("Envio automático desativado"))
        return EventLevel::Warning;
    // The start ("Monitorando ...") and the stop of the run.
    if (starts("Serviço online") || starts("Monitorando ") || line == u"Monitoramento encerrado" ||
        line == u"Encerrado")
        return EventLevel::Information;
    return std::nullopt;
}
