/*
 * Checks a cache from folder paths to ids: what it stores and replaces, how it orders and matches
 * paths, and that it holds up when several threads use it at once.
 */
#include <tessra/classic_upload/FolderIDsCache.h>

#include <tessra/testing/LogCapture.h>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace tessra::classic_upload;
using tessra::testing::LogCapture;
using tessra::logging::Level;

namespace {

TEST(FolderIDsCache, StoresReplacesAndResets)
{
    FolderIDsCache cache;
    EXPECT_EQ(cache.get("/u/base"), std::nullopt);
    EXPECT_TRUE(cache.paths().isEmpty());

    cache.set("/u/base/a", "");
    EXPECT_EQ(cache.get("/u/base/a"), QString(""));
    cache.set("/u/base/a", "f-12");
    EXPECT_EQ(cache.get("/u/base/a"), QString("f-12"));
    EXPECT_EQ(cache.paths(), QStringList { "/u/base/a" });

    // A copy taken now must not follow the later set and reset.
    const QStringList before = cache.paths();
    cache.set("/u/base/b", "");
    cache.reset();
    EXPECT_TRUE(cache.paths().isEmpty());
    EXPECT_EQ(before, QStringList { "/u/base/a" });
}

// A parent is a prefix of its children and so comes before them, but not always directly: "a-d"
// falls between "a" and "a/c" because '-' (0x2D) is below '/' (0x2F). Capitals precede small
// letters.
TEST(FolderIDsCache, PathsParentFirstInScalarOrder)
{
    FolderIDsCache cache;
    for (const char* path : { "/u/base/a/c", "/u/base/a-d", "/u/base", "/u/base/B", "/u/base/a" }) {
        cache.set(path, "");
    }
    EXPECT_EQ(cache.paths(), QStringList({ "/u/base", "/u/base/B", "/u/base/a", "/u/base/a-d", "/u/base/a/c" }));
}

// The second set replaces the first, whichever spelling is used to ask.
TEST(FolderIDsCache, ComposedAndDecomposedNamesAreOneKey)
{
    FolderIDsCache cache;
    cache.set(QStringLiteral("/u/caf\u00e9"), "");
    cache.set(QStringLiteral("/u/cafe\u0301"), "f-1");
    EXPECT_EQ(cache.paths().size(), 1);
    EXPECT_EQ(cache.get(QStringLiteral("/u/caf\u00e9")), QString("f-1"));
}

TEST(FolderIDsCache, LogsAroundItsLockAndSerialisesWriters)
{
    LogCapture log;
    FolderIDsCache cache;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&cache, t] {
            for (int i = 0; i < 50; ++i) {
                cache.set(QStringLiteral("/u/%1/%2").arg(t).arg(i), QString::number(i));
                (void)cache.get(QStringLiteral("/u/%1/%2").arg(t).arg(i));
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(cache.paths().size(), 200);
    const QStringList lines = log.texts(Level::Debug);
    // 4 threads * 50 rounds * 2 calls make 400, and paths() just above is the 401st. Each logs one
    // line on locking and one on unlocking, 802 in all.
    ASSERT_EQ(lines.size(), 2 * 401);
    EXPECT_TRUE(lines.front().startsWith(QStringLiteral("🔐 lock ")));
    EXPECT_TRUE(lines.back().startsWith(QStringLiteral("🔓 unlock ")));
}

} // namespace
