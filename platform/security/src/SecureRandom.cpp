#include "tessra/security/SecureRandom.h"

#include <openssl/rand.h>

#include <limits>

namespace tessra::security {
namespace {

std::optional<std::uint64_t> randomWord()
{
    std::uint64_t word = 0;
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&word), sizeof word) != 1)
        return std::nullopt;
    return word;
}

} // namespace

std::optional<QByteArray> randomBytes(qsizetype count)
{
    if (count < 0 || count > std::numeric_limits<int>::max())
        return std::nullopt;
    QByteArray bytes(count, Qt::Uninitialized);
    if (count > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(count)) != 1)
        return std::nullopt;
    return bytes;
}

std::optional<std::uint64_t> randomBelow(std::uint64_t upperBound)
{
    if (upperBound == 0)
        return std::nullopt;
    // Words below `threshold` would make the low residues more likely; draw again.
    // threshold = 2^64 mod upperBound, computed without overflow.
    const std::uint64_t threshold = (0 - upperBound) % upperBound;
    for (;;) {
        const auto word = randomWord();
        if (!word)
            return std::nullopt;
        if (*word >= threshold)
            return *word % upperBound;
    }
}

std::optional<std::int64_t> randomInRange(std::int64_t lowest, std::int64_t highest)
{
    if (lowest > highest)
        return std::nullopt;
    const auto span = static_cast<std::uint64_t>(highest) - static_cast<std::uint64_t>(lowest);
    std::optional<std::uint64_t> offset;
    if (span == std::numeric_limits<std::uint64_t>::max())
        offset = randomWord(); // the whole 64-bit range: every word is fair
    else
        offset = randomBelow(span + 1);
    if (!offset)
        return std::nullopt;
    // Two's-complement wrap-around brings lowest + offset back into [lowest, highest].
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(lowest) + *offset);
}

} // namespace tessra::security
