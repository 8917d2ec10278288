/*
 * Turns a content date and a metadata date into millisecond counts since 1970, with 0 for a
 * missing or invalid date.
 */
#include "tessra/common/Version.h"

namespace tessra::common {

Version::Version(const std::optional<QDateTime>& contentDate, const std::optional<QDateTime>& metadataDate)
    : content(number(contentDate))
    , metadata(number(metadataDate))
{
}

std::int64_t Version::number(const std::optional<QDateTime>& date)
{
    if (!date || !date->isValid()) {
        return 0;
    }
    return date->toMSecsSinceEpoch();
}

} // namespace tessra::common
