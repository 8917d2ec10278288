#pragma once

#include <cstdint>
#include <optional>

namespace tessra::classic_util::detail {

// A uniformly distributed integer in [0, bound) from the system's secure random
// source; absent when bound is 0 or the source fails.
std::optional<std::uint32_t> uniformRandom(std::uint32_t bound);

} // namespace tessra::classic_util::detail
