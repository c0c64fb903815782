#include "app/UGlobal.h"

#include "platform/UPathRules.h"

#include <QCoreApplication>

TGlobal::TGlobal(const QString& appFileName)
    : appFileName(appFileName),
      logFileName(DerivedFileName(appFileName, QStringLiteral(".txt"), NativePathStyle())),
      configFileName(DerivedFileName(appFileName, QStringLiteral(".json"), NativePathStyle())),
      config(configFileName) {}

QString TGlobal::RunningExecutablePath() {
    return QCoreApplication::applicationFilePath();
}
