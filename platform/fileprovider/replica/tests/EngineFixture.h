/*
 * Runs a real engine against an in-process service, so that tests can edit files, synchronise and
 * restart without a network. The service, the scratch folder and the clock belong to the fixture
 * and outlive each engine, which is how reopen plays a next run over the same stored state. Engine
 * work happens on other threads, so the helpers turn callbacks into plain results or poll until a
 * condition holds. Those waits are bounded in real time, while the engine's own timers move only
 * when a test advances the manual clock.
 */
#pragma once

// The engine's test fixture: a service extension with a small tree, an
// engine over it on a manual clock, and helpers that wait on events.

#include "ServiceExtension.h"

#include <tessra/fileprovider_replica/LocalNames.h>
#include <tessra/fileprovider_replica/SyncEngine.h>
#include <tessra/foundation/Clock.h>

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <atomic>

#include <condition_variable>
#include <map>
#include <set>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessra::fileprovider::enginetest {

using namespace std::chrono_literals;
using testing::ServiceExtension;

inline QString s(const char* text)
{
    return QString::fromUtf8(text);
}

// A file that cannot be opened gives a marker text, so a failed comparison tells it apart from an
// empty file.
inline QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

inline void writeAll(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

template <class T> foundation::Result<T> wait(const std::function<void(Handler<T>)>& operation)
{
    struct Answer {
        std::mutex mutex;
        std::condition_variable condition;
        std::optional<foundation::Result<T>> result;
    };
    // Shared with the handler, because an answer that comes after the time limit still writes here
    // when this function has long returned.
    auto answer = std::make_shared<Answer>();
    operation([answer](foundation::Result<T> result) {
        std::lock_guard lock(answer->mutex);
        answer->result.emplace(std::move(result));
        answer->condition.notify_all();
    });
    std::unique_lock lock(answer->mutex);
    if (!answer->condition.wait_for(lock, 20s, [&] { return answer->result.has_value(); }))
        return foundation::Error(s("Test.NoAnswer"), 1);
    return *answer->result;
}

// Polls every 5 ms on the caller's thread for up to 20 real seconds. The condition runs many
// times, so it must bear repeating.
inline bool eventually(const std::function<bool()>& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition())
            return true;
        std::this_thread::sleep_for(5ms);
    }
    // One last look, for a condition that came true during the final sleep.
    return condition();
}

class Engine : public ::testing::Test {
public:
    void SetUp() override
    {
        // The tree is Docs with a.txt ("alpha") in it, and top.txt beside Docs.
        service->add(s("f1"), root.text(), s("Docs"), true);
        service->add(s("a"), s("f1"), s("a.txt"), false, "alpha");
        service->add(s("top"), root.text(), s("top.txt"), false, "top");
        reopen();
    }

    // Work an engine still has queued finds it stopped, never the clock gone.
    void TearDown() override
    {
        if (!engine)
            return;
        engine->shutdown();
        // What still runs for it (a folder listed ahead, the stop's settling)
        // ends first: the engine goes here, before the process does.
        EXPECT_TRUE(eventually([&] { return !engine->hasListingsUnderWay() && engine.use_count() == 1; }))
            << engine.use_count();
    }

    // Stops the running engine, if there is one, and opens another over the same folder and
    // service. The options are read here, so a test that changes localCopiesLimit,
    // foldersListedAhead or signInNeeded must call this afterwards for the change to count.
    void reopen()
    {
        if (engine)
            engine->shutdown();
        engine.reset();
        SyncEngine::Options options;
        options.domain = Domain(s("example.org"), s("Tessra"));
        options.folder = scratch.filePath(s("domain"));
        options.preservedRoot = scratch.filePath(s("preserved"));
        options.extension = service;
        options.clock = &clock;
        options.localCopiesLimit = localCopiesLimit;
        options.foldersListedAhead = foldersListedAhead;
        options.computerName = s("desk");
        options.notify = [this](const QString& title, const QString& text) {
            // The engine may call this from its own queue while the test reads the notices.
            std::lock_guard lock(noticesMutex);
            notices.push_back(title + s(": ") + text);
        };
        options.signInNeeded = signInNeeded;
        auto opened = SyncEngine::open(options);
        ASSERT_TRUE(opened.ok()) << opened.error().description().toStdString();
        engine = opened.value();
    }

    void sync()
    {
        const auto done = wait<void>([&](Handler<void> h) { engine->synchronise(h); });
        ASSERT_TRUE(done.ok()) << done.error().description().toStdString();
    }

    // Leaves the clock alone, so a change waiting for its retry is not brought forward; settled
    // does that.
    void idle() { ASSERT_TRUE(eventually([&] { return engine->isIdle(); })); }
    // Every change sent and answered; retries are let come as the clock moves.
    bool settled()
    {
        return eventually([&] {
            // Each poll moves the clock by a second, so a back-off of 30 seconds is over after
            // about 30 polls, well under a second of real time.
            clock.advance(std::chrono::seconds(1));
            return engine->isIdle() && engine->pendingChanges().empty();
        });
    }

    QString materialise(const QString& identifier)
    {
        const auto path = wait<QString>([&](Handler<QString> h) { engine->materialise(ItemIdentifier(identifier), h); });
        // EXPECT rather than ASSERT, since ASSERT cannot return from a function that has a value;
        // a failure gives an empty path.
        EXPECT_TRUE(path.ok()) << path.error().description().toStdString();
        return path.ok() ? path.value() : QString();
    }

    // Writes new bytes to a file through the local-change API.
    void edit(const QString& identifier, const QByteArray& bytes)
    {
        const auto path = engine->openForWriting(ItemIdentifier(identifier));
        ASSERT_TRUE(path.ok()) << path.error().description().toStdString();
        writeAll(path.value(), bytes);
        ASSERT_TRUE(engine->closeWritten(ItemIdentifier(identifier)).ok());
    }

    std::vector<QString> names(const ItemIdentifier& folder) const
    {
        std::vector<QString> result;
        for (const auto& child : engine->children(folder))
            result.push_back(child.localName);
        return result;
    }

    std::vector<QString> noticesSeen()
    {
        std::lock_guard lock(noticesMutex);
        return notices;
    }

    QTemporaryDir scratch;
    foundation::ManualClock clock;
    std::shared_ptr<ServiceExtension> service = std::make_shared<ServiceExtension>();
    std::shared_ptr<SyncEngine> engine;
    const ItemIdentifier root = ItemIdentifier::rootContainer();
    std::mutex noticesMutex;
    std::function<void(const foundation::Error&)> signInNeeded;
    std::vector<QString> notices;
    // One tebibyte, far above what these small files take up. The cast comes first because
    // shifting a plain int by 40 would be undefined.
    std::int64_t localCopiesLimit = std::int64_t(1) << 40;
    int foldersListedAhead = 3;
};

} // namespace tessra::fileprovider::enginetest
