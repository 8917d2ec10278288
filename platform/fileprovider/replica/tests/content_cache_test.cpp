/*
 * Runs a table of cached copies and size limits through copiesToEvict and compares the identifiers
 * it picks, in order, with those expected.
 */
#include "../src/ContentCache.h"

#include <gtest/gtest.h>

using namespace tessra::fileprovider;
using namespace tessra::fileprovider::contentcache;

namespace {

// Turns the returned indexes into identifiers without sorting them, so a case fails on a wrong
// order as well as on a wrong choice.
std::vector<QString> evicted(const std::vector<CleanCopy>& copies, std::int64_t limit)
{
    std::vector<QString> names;
    for (const std::size_t index : copiesToEvict(copies, limit))
        names.push_back(copies[index].identifier);
    return names;
}

TEST(ContentCache, CopiesPastTheLimitGoLeastRecentlyUsedFirstButNeverTheNewestNorAnOpenOne)
{
    // A higher used value means more recent use; 0 stands for a copy not asked for in this run, so
    // it sorts oldest.
    const auto copy = [](const char* identifier, std::int64_t size, std::uint64_t used, bool open = false) {
        return CleanCopy { QString::fromLatin1(identifier), size, used, open };
    };
    // In the "oldest first" case four copies of 4 make 16 against a limit of 9: dropping a leaves
    // 12, dropping b leaves 8, which fits, so c stays.
    const struct {
        const char* name;
        std::vector<CleanCopy> copies;
        std::int64_t limit;
        std::vector<QString> evicted;
    } cases[] = {
        { "none", {}, 10, {} },
        { "under the limit", { copy("a", 4, 1), copy("b", 5, 2) }, 10, {} },
        { "exactly at the limit", { copy("a", 5, 1), copy("b", 5, 2) }, 10, {} },
        { "oldest first, until the rest fit", { copy("c", 4, 3), copy("a", 4, 1), copy("b", 4, 2), copy("d", 4, 4) }, 9,
            { QStringLiteral("a"), QStringLiteral("b") } },
        { "never asked for in this run goes before any asked for", { copy("a", 6, 1), copy("b", 6, 0), copy("c", 1, 2) }, 8,
            { QStringLiteral("b") } },
        { "the newest stays, whatever its size", { copy("a", 2, 1), copy("big", 100, 2) }, 10, { QStringLiteral("a") } },
        { "an open copy is passed over", { copy("a", 5, 1, true), copy("b", 5, 2), copy("c", 5, 3) }, 10,
            { QStringLiteral("b") } },
        { "nothing goes when only open ones are older", { copy("a", 5, 1, true), copy("b", 6, 2) }, 10, {} },
    };
    for (const auto& test : cases)
        EXPECT_EQ(evicted(test.copies, test.limit), test.evicted) << test.name;
}

} // namespace
