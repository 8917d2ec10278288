// Folders listed ahead: the child folders of an asked folder, a few at once, no deeper.
#include "EngineFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

using namespace tessra;
using namespace tessra::fileprovider;
using namespace tessra::fileprovider::enginetest;
using namespace std::chrono_literals;

namespace {

constexpr int childFolders = 6;

// "Tree" holds a file and folders c0..c5, each holding a folder g<n>. The
// listings of the c and g folders wait at a gate, which notes how many wait
// at once.
class ListingAhead : public Engine {
public:
    void SetUp() override
    {
        Engine::SetUp();
        service->add(s("t"), root.text(), s("Tree"), true);
        service->add(s("t-file"), s("t"), s("readme.txt"), false, "r");
        for (int n = 0; n < childFolders; ++n) {
            service->add(s("c%1").arg(n), s("t"), s("c%1").arg(n), true);
            service->add(s("g%1").arg(n), s("c%1").arg(n), s("g%1").arg(n), true);
        }
        sync();
        service->beforeFolderPage = [this](const QString& folder) {
            if (folder == s("t"))
                return;
            std::unique_lock lock(gateMutex);
            gated.insert(std::this_thread::get_id());
            started.push_back(folder);
            mostAtOnce = std::max(mostAtOnce, ++atGate);
            gateChanged.notify_all();
            gateChanged.wait(lock, [&] { return open; });
            --atGate;
        };
        service->afterPage = [this](int) {
            std::lock_guard lock(gateMutex);
            if (!gated.count(std::this_thread::get_id()))
                return;
            ++answered;
            gateChanged.notify_all();
        };
    }
    void TearDown() override
    {
        openGate();
        Engine::TearDown();
    }

    void openGate()
    {
        std::lock_guard lock(gateMutex);
        open = true;
        gateChanged.notify_all();
    }
    bool waitAtGate(std::size_t count)
    {
        std::unique_lock lock(gateMutex);
        return gateChanged.wait_for(lock, 20s, [&] { return started.size() >= count && atGate == int(count); });
    }
    // Everything the engine's queue held before is done once this is answered.
    void drainQueue()
    {
        EXPECT_FALSE(wait<void>([&](Handler<void> h) { engine->listFolder(ItemIdentifier(s("no-such-folder")), h); }).ok());
    }
    // The folders whose listing came to the gate, in the order of their names.
    std::vector<QString> startedAtGate()
    {
        std::lock_guard lock(gateMutex);
        std::vector<QString> sorted = started;
        std::sort(sorted.begin(), sorted.end());
        return sorted;
    }
    int pagesOf(const QString& folder)
    {
        std::lock_guard lock(service->mutex);
        const auto found = service->pagesAskedOf.find(folder);
        return found == service->pagesAskedOf.end() ? 0 : found->second;
    }
    bool listed(const QString& folder) { return engine->isListed(ItemIdentifier(folder)); }

    std::mutex gateMutex;
    std::condition_variable gateChanged;
    bool open = false;
    std::vector<QString> started;
    int atGate = 0;
    int mostAtOnce = 0;
    int answered = 0; // pages of the gated folders, their observer told
    std::set<std::thread::id> gated;
};

TEST_F(ListingAhead, ChildFoldersAreListedAFewAtOnceInListingOrderAndAnAskerJoinsTheListingOnItsWay)
{
    ASSERT_TRUE(wait<void>([&](Handler<void> h) { engine->listFolder(ItemIdentifier(s("t")), h); }).ok());
    ASSERT_TRUE(waitAtGate(3));
    drainQueue();
    EXPECT_EQ(startedAtGate(), (std::vector<QString> { s("c0"), s("c1"), s("c2") }));

    // c1 asked for while its listing ahead is on its way: one listing, both answered.
    std::mutex askedMutex;
    std::condition_variable askedChanged;
    std::optional<foundation::Result<void>> askedAnswer;
    engine->listFolder(ItemIdentifier(s("c1")), [&](foundation::Result<void> result) {
        std::lock_guard lock(askedMutex);
        askedAnswer.emplace(std::move(result));
        askedChanged.notify_all();
    });
    drainQueue();
    EXPECT_EQ(startedAtGate().size(), 3u);
    openGate();
    {
        std::unique_lock lock(askedMutex);
        ASSERT_TRUE(askedChanged.wait_for(lock, 20s, [&] { return askedAnswer.has_value(); }));
        EXPECT_TRUE(askedAnswer->ok());
    }

    // Every child ends listed; of the grandchildren only g1, whose folder was asked for.
    ASSERT_TRUE(eventually([&] {
        bool all = listed(s("g1"));
        for (int n = 0; n < childFolders; ++n)
            all = all && listed(s("c%1").arg(n));
        return all;
    }));
    drainQueue();
    for (int n = 0; n < childFolders; ++n) {
        EXPECT_EQ(pagesOf(s("c%1").arg(n)), 1) << n;
        EXPECT_EQ(pagesOf(s("g%1").arg(n)), n == 1 ? 1 : 0) << n;
        EXPECT_EQ(names(ItemIdentifier(s("c%1").arg(n))), (std::vector<QString> { s("g%1").arg(n) }));
    }
    std::lock_guard lock(gateMutex);
    EXPECT_LE(mostAtOnce, 3);
}

TEST_F(ListingAhead, NothingIsListedAheadInAFolderListedBeforeOrOnceTheDomainStops)
{
    ASSERT_TRUE(wait<void>([&](Handler<void> h) { engine->listFolder(ItemIdentifier(s("t")), h); }).ok());
    ASSERT_TRUE(waitAtGate(3));
    engine->disconnect(QString());
    openGate();
    // The three on their way answered and taken by the engine's queue (its
    // ends queue any next listing, which a second pass would run).
    {
        std::unique_lock lock(gateMutex);
        ASSERT_TRUE(gateChanged.wait_for(lock, 20s, [&] { return answered == 3; }));
    }
    drainQueue();
    drainQueue();
    EXPECT_EQ(startedAtGate().size(), 3u);
    for (int n = 0; n < childFolders; ++n) {
        EXPECT_FALSE(listed(s("c%1").arg(n))) << n;
        EXPECT_EQ(pagesOf(s("c%1").arg(n)), n < 3 ? 1 : 0) << n;
    }
    // Connected again, nothing left over starts, nor with the folder asked
    // for again (it is listed).
    engine->reconnect();
    ASSERT_TRUE(wait<void>([&](Handler<void> h) { engine->listFolder(ItemIdentifier(s("t")), h); }).ok());
    drainQueue();
    EXPECT_EQ(startedAtGate().size(), 3u);
    // An asked folder is listed as ever, and lists its children ahead again.
    ASSERT_TRUE(wait<void>([&](Handler<void> h) { engine->listFolder(ItemIdentifier(s("c4")), h); }).ok());
    ASSERT_TRUE(eventually([&] { return listed(s("g4")); }));
}

} // namespace
