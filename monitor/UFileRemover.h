#pragma once

#include <QString>

// Removes files; replaceable so that a failed removal can be tested even as root.
class IFileRemover {
public:
    virtual ~IFileRemover() = default;
    virtual bool Remove(const QString& path) = 0;
};

// The system's own removal.
class TNativeFileRemover : public IFileRemover {
public:
    bool Remove(const QString& path) override;
};
