#pragma once

#include <QDateTime>

#include <cstdint>
#include <optional>

namespace tessra::common {

// An item's version as two numbers. A date becomes its milliseconds since
// 1970-01-01T00:00:00Z; no date becomes 0.
struct Version {
    std::int64_t content = 0;
    std::int64_t metadata = 0;

    Version() = default;
    Version(std::int64_t contentNumber, std::int64_t metadataNumber)
        : content(contentNumber)
        , metadata(metadataNumber)
    {
    }
    Version(const std::optional<QDateTime>& content, const std::optional<QDateTime>& metadata);

    static std::int64_t number(const std::optional<QDateTime>& date);
    friend bool operator==(const Version&, const Version&) = default;
};

} // namespace tessra::common
