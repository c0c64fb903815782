#pragma once

#include "platform/UNativeFile.h"
#include "platform/UPathRules.h"

#include <QLocale>
#include <QString>
#include <QStringList>

class IFileRemover;

// A file ending in ".etq" or ".txt" may come with a companion, the same name with the other
// ending: once the file is delivered, its companion is removed with it.

// The companion of a delivered file: its final ".etq" swapped for ".txt" and the reverse; other
// files have none (empty text). Folders are never touched.
QString CompanionPath(const QString& filePath, PathStyle style);

// Which companions a tick removes with their files: a companion whose extension is monitored is
// found by the scan and sent on its own instead.
class TCompanionRule {
public:
    // extensions: the monitored ones, as GetExtensions gives them.
    TCompanionRule(const QStringList& extensions, const QLocale& locale);

    // The companion that goes with filePath; empty where it has none or it is sent on its own.
    QString CompanionOf(const QString& filePath, PathStyle style) const;

private:
    bool m_etqMonitored;
    bool m_txtMonitored;
};

// Removes a delivered file's companion, unless another file has taken its name since it was
// looked at before the send (seenBefore: its id then, where known). One that was not there
// before the send is removed without a status call: that just fails when there is none.
void RemoveCompanion(IFileRemover& remover, const QString& companion, const TFileId& seenBefore);
