/*
 * Shortens a text to a limit of UTF-16 units and notes how many were left out.
 */
#include "tessra/logging/LogText.h"

namespace tessra::logging {

QString clippedForLog(const QString& text, qsizetype limit)
{
    if (text.size() <= limit) {
        return text;
    }
    qsizetype kept = limit;
    // Never half of a surrogate pair.
    if (kept > 0 && text.at(kept - 1).isHighSurrogate()) {
        // The left-out count grows by the unit dropped here.
        --kept;
    }
    return text.left(kept) + QStringLiteral("… (%1 more characters)").arg(text.size() - kept);
}

} // namespace tessra::logging
