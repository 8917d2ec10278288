/*
 * Runs small coroutines through runEntryPoint and checks what reaches the caller's handler and the
 * log, next to two text formatters tested on their own. The work answers through a OnceAnswer, and
 * cancelling the returned progress competes with it for the single answer. The timing line comes
 * when the work ends, not when the answer is given, so the tests wait for it to know that a run is
 * over. They wait by polling, without a Qt event loop.
 */
#include "LogCapture.h"

#include "tessra/file_provider/EntryPoint.h"
#include "tessra/file_provider/ItemFieldsDescription.h"

#include <tessra/fileprovider/Errors.h>

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <chrono>
#include <thread>

using namespace tessra;
using namespace tessra::file_provider;
namespace fp = tessra::fileprovider;
using namespace std::chrono_literals;

namespace {

const EntryPointLog testLog { common::commonLogger(QStringLiteral("Extension")), QStringLiteral("Extension"),
    QStringLiteral("test()") };

// Polls every millisecond for up to 20 seconds. The condition runs on the test's thread while the
// work may run on another, so what it reads must be atomic or locked.
bool eventually(const std::function<bool()>& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

int timingLines(file_provider::testing::LogCapture& logs)
{
    // Anchored at both ends and with a fraction required, so "🕐 1.0 sec" counts but "🕐 1 sec" or a
    // line with further text does not.
    static const QRegularExpression timing(QStringLiteral("^🕐 \\d+\\.\\d+ sec$"));
    int count = 0;
    for (const QString& text : logs.sink().texts(logging::Level::Info)) {
        count += timing.match(text).hasMatch() ? 1 : 0;
    }
    return count;
}

} // namespace

TEST(TimingLine, ShortestTextThatReadsBackWithAFraction)
{
    const std::vector<std::pair<double, const char*>> cases {
        { 0.25, "🕐 0.25 sec" },
        { 1.0, "🕐 1.0 sec" },
        { 0.0, "🕐 0.0 sec" },
        { 0.1, "🕐 0.1 sec" },
        { 12.000501, "🕐 12.000501 sec" },
        { 0.0000001, "🕐 0.0000001 sec" },
    };
    for (const auto& [seconds, text] : cases) {
        EXPECT_EQ(timingLine(seconds), QString::fromUtf8(text)) << seconds;
    }
    // The printed number reads back as the same double.
    const double odd = 1.0 / 3.0;
    // One third has no finite binary or decimal form, so a text cut to a fixed number of places
    // would read back as another double.
    QString text = timingLine(odd);
    text.remove(QStringLiteral("🕐 ")).remove(QStringLiteral(" sec"));
    EXPECT_EQ(text.toDouble(), odd);
}

TEST(ItemFieldsDescription, NamesTheFieldsInBitOrder)
{
    using fp::ItemField;
    // Given in the opposite order on purpose: the text follows the bits, not the order in which
    // the fields were combined.
    EXPECT_EQ(describe(fp::ItemFields(ItemField::ParentItemIdentifier) | ItemField::Filename),
        QStringLiteral("[.filename, .parentItemIdentifier]"));
    EXPECT_EQ(describe(fp::ItemFields::fromInt(0x7ff)),
        QStringLiteral("[.contents, .filename, .parentItemIdentifier, .lastUsedDate, .tagData, .favoriteRank, "
                       ".creationDate, .contentModificationDate, .fileSystemFlags, .extendedAttributes, .typeAndCreator]"));
    // The eleven named fields fill bits 0 to 10, which is 0x7ff. Bits 12 and 15 lie above them and
    // are left out without a trace, so the text equals that of an empty set.
    EXPECT_EQ(describe(fp::ItemFields::fromInt(0x1000 | 0x8000)), QStringLiteral("[]"));
    EXPECT_EQ(describe({}), QStringLiteral("[]"));
}

// A cancellation racing the work's own answer: the handler is called exactly
// once every time, and every run still logs its timing line.
TEST(EntryPoint, CancelRacingTheEndAnswersOnce)
{
    file_provider::testing::LogCapture logs;
    constexpr int runs = 300;
    std::vector<std::shared_ptr<std::atomic<int>>> answers;
    std::atomic<int> cancelledAnswers { 0 };
    std::vector<std::thread> cancellers;
    for (int run = 0; run < runs; ++run) {
        // Shared, because the handler may run on another thread, and one counter per run, because
        // a sum could hide a run answered twice beside one never answered.
        auto count = std::make_shared<std::atomic<int>>(0);
        answers.push_back(count);
        auto progress = runEntryPoint<int>(
            testLog, foundation::Progress::create(),
            [count, &cancelledAnswers](foundation::Result<int> result) {
                ++*count;
                if (!result.ok()) {
                    EXPECT_TRUE(fp::errors::is(result.error(), fp::errors::CocoaCode::UserCancelled));
                    EXPECT_TRUE(result.error().userInfo().isEmpty());
                    ++cancelledAnswers;
                } else {
                    EXPECT_EQ(result.value(), 7);
                }
            },
            [](std::shared_ptr<OnceAnswer<int>> answer) -> foundation::Task<void> {
                answer->answer(7);
                co_return;
            });
        // Cancelled from a thread of its own while the work may be answering 7. Either side may
        // win, so the handler accepts both outcomes and checks each for its proper content.
        cancellers.emplace_back([progress] { progress->cancel(); });
    }
    for (auto& canceller : cancellers) {
        canceller.join();
    }
    // All 300 works have ended once their lines are there, so a second answer from the work would
    // already be in the counters.
    ASSERT_TRUE(eventually([&] { return timingLines(logs) == runs; })) << timingLines(logs);
    for (const auto& count : answers) {
        EXPECT_EQ(count->load(), 1);
    }
    // Who wins is up to the scheduler, so no exact number can be expected: anything from 0 to 300
    // is right.
    EXPECT_LE(cancelledAnswers.load(), runs);
}

// Cancelled while the work waits: the answer is 3072 at once; the work's own
// later answer is dropped, and its end still logs the timing line.
TEST(EntryPoint, CancelledWorkStillEndsWithItsTimingLine)
{
    file_provider::testing::LogCapture logs;
    std::atomic<int> answers { 0 };
    std::optional<foundation::Error> received;
    // The continuation exists only once the work is suspended, hence the optional. Work and test
    // share it, so that the test can resume the coroutine from outside.
    auto waiting = std::make_shared<std::optional<foundation::Continuation<void>>>();
    auto parked = std::make_shared<std::atomic<bool>>(false);
    // Starts as true so that the false expected at the end can only come from the late answer()
    // call having run and been turned down.
    std::atomic<bool> lateAnswerTaken { true };
    auto progress = runEntryPoint<int>(
        testLog, foundation::Progress::create(),
        [&](foundation::Result<int> result) {
            ++answers;
            if (!result.ok()) {
                received = result.error();
            }
        },
        [waiting, parked, &lateAnswerTaken](std::shared_ptr<OnceAnswer<int>> answer) -> foundation::Task<void> {
            auto wait = foundation::withContinuation<void>([waiting, parked](foundation::Continuation<void> continuation) {
                waiting->emplace(std::move(continuation));
                // Set after the continuation is stored: whoever sees true may use `waiting`. In
                // the other order the test could resume an empty optional.
                parked->store(true);
            });
            co_await std::move(wait);
            lateAnswerTaken = answer->answer(1);
        });
    ASSERT_TRUE(eventually([&] { return parked->load(); }));
    progress->cancel();
    // Checked without waiting, because the handler has to have run by the time cancel() returns.
    // The timing line is still absent, as the work is suspended.
    EXPECT_EQ(answers.load(), 1);
    ASSERT_TRUE(received);
    EXPECT_TRUE(fp::errors::is(*received, fp::errors::CocoaCode::UserCancelled));
    EXPECT_EQ(timingLines(logs), 0);
    (*waiting)->resume();
    ASSERT_TRUE(eventually([&] { return timingLines(logs) == 1; }));
    EXPECT_FALSE(lateAnswerTaken.load());
    EXPECT_EQ(answers.load(), 1);
}

TEST(EntryPoint, WorkThatThrowsAnswersItsError)
{
    file_provider::testing::LogCapture logs;
    std::optional<foundation::Result<int>> received;
    std::atomic<bool> done { false };
    runEntryPoint<int>(
        testLog, foundation::Progress::create(),
        [&](foundation::Result<int> result) {
            received.emplace(std::move(result));
            done = true;
        },
        [](std::shared_ptr<OnceAnswer<int>>) -> foundation::Task<void> {
            throw foundation::TaskError(fp::errors::fileProviderError(fp::errors::FileProviderCode::ServerUnreachable));
            // Never reached, but it makes the lambda a coroutine. Without it the exception would
            // leave the call itself instead of being carried by the task.
            co_return;
        });
    ASSERT_TRUE(eventually([&] { return done.load(); }));
    ASSERT_FALSE(received->ok());
    EXPECT_TRUE(fp::errors::is(received->error(), fp::errors::FileProviderCode::ServerUnreachable));
    ASSERT_TRUE(eventually([&] { return timingLines(logs) == 1; }));
}
