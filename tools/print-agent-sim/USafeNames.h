#pragma once

#include <QString>

// Names received from a peer, made safe to use as one path component inside the output folder.

// Longest name produced, in UTF-8 bytes: room is left for a " (n)" suffix under the usual
// 255-byte limit of file systems.
constexpr qsizetype MaxSafeNameBytes = 200;

// "/", "\" and control characters become "_", a leading "." becomes "_" (so neither "." nor ".."
// nor a hidden name comes out), an over-long name is shortened keeping its extension, and an
// empty name gives fallback.
QString SafeName(const QString& received, const QString& fallback);

// The n-th alternative to an existing name: "a.pdf" gives "a (1).pdf", "README" gives "README (1)".
QString NumberedName(const QString& name, int n);
