#include "SecureRandom.h"

#include <openssl/rand.h>

#include <limits>

namespace tessra::classic_util::detail {

std::optional<std::uint32_t> uniformRandom(std::uint32_t bound)
{
    if (bound == 0)
        return std::nullopt;
    // Rejection sampling: draws above the largest multiple of `bound` would bias the result.
    constexpr auto range = std::uint64_t { std::numeric_limits<std::uint32_t>::max() } + 1;
    const std::uint64_t limit = range - range % bound;
    while (true) {
        std::uint32_t draw = 0;
        if (RAND_bytes(reinterpret_cast<unsigned char*>(&draw), sizeof draw) != 1)
            return std::nullopt;
        if (draw < limit)
            return draw % bound;
    }
}

} // namespace tessra::classic_util::detail
