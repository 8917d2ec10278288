#pragma once

#include <QByteArray>

#include <cstdint>
#include <optional>

namespace tessra::security {

// Bytes from the operating system's cryptographically secure generator;
// std::nullopt when the generator fails or count is negative.
std::optional<QByteArray> randomBytes(qsizetype count);

// A uniformly distributed integer in [0, upperBound), without modulo bias;
// std::nullopt when upperBound is 0 or the generator fails.
std::optional<std::uint64_t> randomBelow(std::uint64_t upperBound);

// A uniformly distributed integer in [lowest, highest], both included;
// std::nullopt when lowest > highest or the generator fails.
std::optional<std::int64_t> randomInRange(std::int64_t lowest, std::int64_t highest);

} // namespace tessra::security
