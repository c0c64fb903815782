#pragma once

#include <QString>
#include <QtGlobal>

struct TServerConfig {
    QString host;
    qint32 port = 0;
};

struct TAutomaticSend {
    bool active = false;
    QString monitoredFolder;
    QString monitoredExtensions;
};

struct TOptionsConfig {
    bool startWithWindows = false;
    bool startMinimized = false;
};

// The program's settings and their JSON file. Loaded once at start (or created with defaults on
// the first start); every change is written back with Save. The file's keys, their types, the
// values of a new file and whether a file must hold them are one table, SettingKeys in
// UConfigJson.cpp: a new setting is a field here and a row there.
class TConfigJson {
public:
    // Loads pFileName when it exists, otherwise creates it with the defaults. Failures to read,
    // parse, convert or create travel on as EZorvoError subclasses.
    explicit TConfigJson(const QString& pFileName);

    // Sets the default port and writes the file.
    void CreateNewConfigFile();
    // Clears error and reads every field from the file. A file that has vanished sets error
    // instead of raising.
    void Load();
    // Replaces the file's whole content with the current fields, atomically: on failure the old
    // file is left as it was and EFileError reaches the caller.
    void Save();
    bool IsOK() const { return error.isEmpty(); }

    QString fileName;
    QString error;
    TServerConfig server;
    TAutomaticSend automaticSend;
    TOptionsConfig options;
};
