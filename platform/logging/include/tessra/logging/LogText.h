#pragma once

#include <QString>

namespace tessra::logging {

// How much of a text from outside (an address another program handed over)
// a log line carries.
inline constexpr qsizetype clippedTextLength = 512;

// The text itself when short enough, else its first characters followed by
// how many were left out: one long address cannot fill a log.
QString clippedForLog(const QString& text, qsizetype limit = clippedTextLength);

} // namespace tessra::logging
