#pragma once

#include <QString>

// The text as it may reach a terminal: each control character (C0, DEL and C1) shown escaped as
// ls -b shows it, so that a file or folder name can neither break a line nor move the cursor,
// recolour, retitle or otherwise drive the terminal of whoever reads it. \a \b \t \n \v \f \r by
// their letters, the others as the octal of their UTF-8 bytes (ESC is \033, DEL \177, U+009B
// \302\233). Everything else is kept as it is, backslashes included, so that Windows paths read
// as themselves.
QString TerminalSafe(const QString& text);
