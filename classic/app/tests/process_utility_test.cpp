/*
 * Checks the search for processes by command line, and the wait that repeats this search until
 * nothing matches, on real sleep children. The pauses between checks run on a manual clock, so a
 * wait of 58 seconds takes no such time. The searches themselves happen in real time, so a test
 * waits until the next pause is scheduled before it advances the clock. The result arrives through
 * a callback into a shared Outcome, and the number of checks is read from the debug log.
 */
#include <tessra/testing/LogCapture.h>

#include <tessra/classic_app/ProcessUtility.h>
#include <tessra/testing/BackgroundChild.h>
#include <tessra/testing/EventLoop.h>

#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <optional>

using namespace tessra;
using namespace std::chrono_literals;
using classic_app::ProcessUtility;
using tessra::testing::LogCapture;
using logging::Level;

namespace {

// Sleepers whose command line carries a marker of this run (sleep adds up its arguments).
class Sleepers {
public:
    explicit Sleepers(int count)
        : marker_(QStringLiteral("0.%1").arg(QRandomGenerator::global()->bounded(100000000, 999999999)))
    {
        for (int i = 0; i < count; ++i) {
            children_.push_back(tessra::testing::BackgroundChild::start("sleep", QStringList { "3600", marker_ }));
        }
    }
    QString path() const { return QStringLiteral("sleep 3600 ") + marker_; }
    bool started() const
    {
        for (const auto& child : children_) {
            if (!child) {
                return false;
            }
        }
        return true;
    }
    // Until every child has exec'd into sleep.
    bool visible(const ProcessUtility& utility) const
    {
        return tessra::testing::processEventsUntil([&] {
            // Each match ends in a newline, so "101\n102\n" counts as 2 children. No match counts
            // as 0.
            return utility.findProcessID(path()).value_or(QString()).count('\n')
                == static_cast<qsizetype>(children_.size());
        });
    }
    // Destroying the children has to end them, because a search straight afterwards must find
    // none. Take any pid() needed before this call, since at() throws on the emptied list.
    void killAll() { children_.clear(); }
    pid_t pid(std::size_t index) const { return children_.at(index)->pid(); }

private:
    QString marker_;
    std::vector<std::optional<tessra::testing::BackgroundChild>> children_;
};

struct Outcome {
    std::optional<bool> exited;
    int calls = 0;
};

std::shared_ptr<Outcome> wait(const ProcessUtility& utility, const QString& path)
{
    // The callback holds its own share, so the outcome stays alive even if the test has already
    // returned when the callback runs.
    auto outcome = std::make_shared<Outcome>();
    utility.waitUntilExit(path, [outcome](bool exited) {
        outcome->exited = exited;
        ++outcome->calls;
    });
    return outcome;
}

QStringList checkCounts(LogCapture& log)
{
    QStringList counts;
    for (const QString& text : log.texts(Level::Debug)) {
        if (text.startsWith("[ProcessUtility] retry count: ")) {
            // The prefix is 30 characters long, so what remains is the number alone, such as "4".
            counts.append(text.mid(30));
        }
    }
    return counts;
}

QStringList numbers(int last)
{
    QStringList list;
    for (int i = 1; i <= last; ++i) {
        list.append(QString::number(i));
    }
    return list;
}

} // namespace

TEST(ProcessUtility, FindsEveryMatchingProcessOnItsOwnLine)
{
    LogCapture log;
    ProcessUtility utility;
    Sleepers sleepers(2);
    ASSERT_TRUE(sleepers.started()) << "could not start sleep";
    ASSERT_TRUE(sleepers.visible(utility));

    // The search lists pids in ascending order, which need not be the order in which the children
    // were started.
    const pid_t low = std::min(sleepers.pid(0), sleepers.pid(1));
    const pid_t high = std::max(sleepers.pid(0), sleepers.pid(1));
    const QString expected = QString::number(low) + "\n" + QString::number(high) + "\n";
    EXPECT_EQ(utility.findProcessID(sleepers.path()), expected);
    // At least one and not exactly one, since the polling in visible() runs the same search and
    // may have logged this line before.
    EXPECT_GE(log.count(Level::Debug, "[ProcessUtility] Found procces. pid: " + expected), 1);
    sleepers.killAll();
    EXPECT_EQ(utility.findProcessID(sleepers.path()), std::nullopt);
}

TEST(ProcessUtility, NoMatchAtTheFirstCheckAnswersTrueWithoutAPause)
{
    LogCapture log;
    foundation::ManualClock clock;
    const ProcessUtility utility(clock);
    const auto outcome = wait(utility, "no process has this " + QString::number(QRandomGenerator::global()->generate()));
    ASSERT_TRUE(tessra::testing::processEventsUntil([&] { return outcome->calls > 0; }));
    EXPECT_EQ(outcome->exited, true);
    EXPECT_EQ(checkCounts(log), numbers(1));
    EXPECT_EQ(clock.scheduledCount(), 0u);
}

// A wait on one sleeper, timed by a manual clock.
class ProcessWaitTest : public ::testing::Test {
protected:
    LogCapture log;
    foundation::ManualClock clock;
    // Members are initialised in the order of declaration, so the clock has to stand above the
    // utility that uses it.
    const ProcessUtility utility { clock };
    Sleepers sleepers { 1 };

    void SetUp() override
    {
        ASSERT_TRUE(sleepers.started()) << "could not start sleep";
        ASSERT_TRUE(sleepers.visible(utility));
    }

    // After the completion, nothing more comes.
    void expectCompletedOnce(const Outcome& outcome)
    {
        EXPECT_EQ(clock.scheduledCount(), 0u);
        ASSERT_TRUE(tessra::testing::processQueuedCalls());
        EXPECT_EQ(outcome.calls, 1);
    }
};

TEST_F(ProcessWaitTest, AProcessGoneAtTheFourthCheckEndsTheWait)
{
    // Begun on the main thread, the wait returns before any pause on the clock.
    const auto outcome = wait(utility, sleepers.path());
    for (int check = 1; check <= 3; ++check) {
        ASSERT_TRUE(clock.waitUntilScheduled(1)) << "check " << check << " did not schedule the next";
        if (check == 3) {
            // The child ends during the third pause, while no check is under way, so check 4 is
            // the first to miss it.
            sleepers.killAll();
        }
        clock.advance(2s);
    }
    ASSERT_TRUE(tessra::testing::processEventsUntil([&] { return outcome->calls > 0; }));
    EXPECT_EQ(outcome->exited, true);
    EXPECT_EQ(checkCounts(log), numbers(4));
    expectCompletedOnce(*outcome);
}

TEST_F(ProcessWaitTest, AProcessThatStaysEndsTheWaitWithFalseAfterThirtyChecks)
{
    const auto start = clock.monotonicNow();
    const auto outcome = wait(utility, sleepers.path());
    // Thirty checks have 29 pauses between them and none after the last: 29 times 2 s is 58 s.
    for (int pause = 1; pause <= 29; ++pause) {
        ASSERT_TRUE(clock.waitUntilScheduled(1)) << "pause " << pause;
        clock.advance(2s);
    }
    ASSERT_TRUE(tessra::testing::processEventsUntil([&] { return outcome->calls > 0; }));
    EXPECT_EQ(outcome->exited, false);
    EXPECT_EQ(clock.monotonicNow() - start, 58s);
    EXPECT_EQ(checkCounts(log), numbers(30));
    EXPECT_EQ(log.count(Level::Debug, "[ProcessUtility] retry | finalCatch error: stillRunning"), 1);
    expectCompletedOnce(*outcome);
}
