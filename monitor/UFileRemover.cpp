/*
 * Removes files through the platform layer, passing its success result on.
 */
#include "monitor/UFileRemover.h"

#include "platform/UNativeFile.h"

bool TNativeFileRemover::Remove(const QString& path) {
    return NativeRemoveFile(path);
}
