#include "monitor/UCompanion.h"

#include "monitor/UFileRemover.h"
#include "monitor/UFolderScan.h"

namespace {

const QString& EtqEnding() {
    static const QString etq = QStringLiteral(".etq");
    return etq;
}

const QString& TxtEnding() {
    static const QString txt = QStringLiteral(".txt");
    return txt;
}

} // namespace

QString CompanionPath(const QString& filePath, PathStyle) {
    const QString& etq = EtqEnding();
    const QString& txt = TxtEnding();
    // A separator is in neither ending, so a path that ends with one has a name that does.
    if (filePath.endsWith(etq))
        return filePath.left(filePath.size() - etq.size()) + txt;
    if (filePath.endsWith(txt))
        return filePath.left(filePath.size() - txt.size()) + etq;
    return QString();
}

TCompanionRule::TCompanionRule(const QStringList& extensions, const QLocale& locale)
    : m_etqMonitored(IsMonitoredExtension(EtqEnding(), extensions, locale)),
      m_txtMonitored(IsMonitoredExtension(TxtEnding(), extensions, locale)) {}

QString TCompanionRule::CompanionOf(const QString& filePath, PathStyle style) const {
    const QString companion = CompanionPath(filePath, style);
    if (companion.isEmpty())
        return companion;
    const bool sentOnItsOwn = companion.endsWith(EtqEnding()) ? m_etqMonitored : m_txtMonitored;
    return sentOnItsOwn ? QString() : companion;
}

void RemoveCompanion(IFileRemover& remover, const QString& companion, const TFileId& seenBefore) {
    if (companion.isEmpty())
        return;
    // One put in its place during the send belongs to a version not sent yet.
    if (seenBefore.known) {
        TFileId id;
        NativeFileStamp(companion, id);
        if (!id.sameFileAs(seenBefore))
            return;
    }
    remover.Remove(companion);
}
