/*
 * Checks the logging core: levels, filtering, labels, formatting, delivery, reset and the small
 * text and path helpers. Most tests log through a LogSystem of their own, flush it, and read what
 * a capturing sink received; the flush is needed because sinks run on the delivery thread. Some
 * call consume directly, which skips queue and threshold and needs no flush. The label provider,
 * the environment and the shared system belong to the whole process, so tests that change them put
 * them back.
 */
#include "tessra/logging/CaptureSink.h"
#include "tessra/logging/LogPaths.h"
#include "tessra/logging/LogText.h"
#include "tessra/logging/Logger.h"
#include "tessra/logging/SpdlogSink.h"
#include "tessra/logging/ThreadLabel.h"

#include <QDateTime>
#include <QDir>
#include <QThread>

#include <spdlog/sinks/ringbuffer_sink.h>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include <unistd.h>

using namespace tessra::logging;
using namespace std::chrono_literals;

inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace {

// Keeps the formatted lines, as a file or the journal would get them.
class RecordingLineSink final : public LineSink {
public:
    using LineSink::LineSink;
    // Returns a copy under the lock, because writeLine may run on the delivery thread meanwhile.
    std::vector<QByteArray> lines() const
    {
        const std::lock_guard lock(m_mutex);
        return m_lines;
    }

protected:
    void writeLine(const LogMessage&, const QByteArray& line) override
    {
        const std::lock_guard lock(m_mutex);
        m_lines.push_back(line);
    }

private:
    mutable std::mutex m_mutex;
    std::vector<QByteArray> m_lines;
};

// A new system for each test keeps levels and sinks from leaking into the next. The logger holds a
// pointer to system, so system is declared first.
class LoggingTest : public ::testing::Test {
protected:
    LogSystem system;
    std::shared_ptr<CaptureSink> capture = std::make_shared<CaptureSink>();
    Logger logger = system.logger(QStringLiteral("com.harrowfield.test"), QStringLiteral("LoggingTest"));

    void SetUp() override { system.addSink(capture); }
};

// The reverse of what formatTimestamp does, exact to the millisecond.
Clock::time_point at(const QDateTime& time)
{
    return Clock::time_point(std::chrono::milliseconds(time.toMSecsSinceEpoch()));
}

} // namespace

TEST(Level, ThresholdsAreSetsOfFlags)
{
    // A mask joins a level with the more severe ones: 7 has the three bits of Error, Warning and
    // Info, and Debug adds the fourth, 8. The value 32 is a bit outside even the Verbose mask.
    EXPECT_EQ(levelMask(Level::Info), 7u);
    EXPECT_EQ(levelMask(Level::Debug), 15u);
    const struct {
        Level level;
        Level threshold;
        bool passes;
    } cases[] = {
        { Level::Error, Level::Error, true },
        { Level::Warning, Level::Error, false },
        { Level::Info, Level::Info, true },
        { Level::Debug, Level::Info, false },
        { Level::Verbose, Level::Debug, false },
        { Level::Verbose, Level::Verbose, true },
        { static_cast<Level>(32), Level::Verbose, false },
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(levelName(testCase.level).toStdString() + " at " + levelName(testCase.threshold).toStdString());
        EXPECT_EQ(passes(testCase.level, testCase.threshold), testCase.passes);
    }
    EXPECT_EQ(levelLetter(Level::Warning), QLatin1Char('W'));
    EXPECT_EQ(levelLetter(static_cast<Level>(32)), QLatin1Char('U'));
}

TEST_F(LoggingTest, SystemLevelAndSinkThresholdsFilter)
{
    auto infoSink = std::make_shared<CaptureSink>(Level::Info);
    system.addSink(infoSink);

    for (const Level level : { Level::Error, Level::Warning, Level::Info, Level::Debug, Level::Verbose })
        TESSRA_LOG(logger, level, "run()", levelName(level));
    system.flush();
    EXPECT_EQ(capture->messages().size(), 5u);
    // Error, Warning and Info pass the sink's own threshold; the system lets more through, as the
    // other sink shows.
    EXPECT_EQ(infoSink->messages().size(), 3u);
    EXPECT_TRUE(infoSink->messages(Level::Debug).empty());

    // Nothing is queued after the flush, so no earlier message can arrive once the list is
    // cleared.
    capture->clear();
    system.setLevel(Level::Warning);
    int built = 0;
    // Counts how often the text is really built. This works only because the macro checks the
    // level before it evaluates its argument; a plain function would build both texts.
    const auto text = [&built] {
        ++built;
        return QStringLiteral("costly");
    };
    TESSRA_LOG_INFO(logger, "run()", text());
    TESSRA_LOG_WARNING(logger, "run()", text());
    system.flush();
    EXPECT_EQ(built, 1) << "a disabled level must not build its text";
    EXPECT_EQ(capture->count(Level::Warning, QStringLiteral("costly")), 1);
    EXPECT_EQ(capture->messages().size(), 1u);
}

TEST_F(LoggingTest, MessageCarriesLocationLabelsAndTime)
{
    // Seven milliseconds show the padding to three digits in ".007", and a leap day the date.
    const QDateTime fixed(QDate(2024, 2, 29), QTime(23, 59, 58, 7));
    // The source refers to a local variable, so nothing may be logged through system once the test
    // body has ended.
    system.setTimeSource([&] { return at(fixed); });

    // The log call has to stay on the very next line, or the expected number is off.
    const int line = __LINE__ + 1;
    TESSRA_LOG_ERROR(logger, "handleURLEvent(_:withReplyEvent:)", QStringLiteral("[AppDelegate] opened"));
    system.flush();

    const auto messages = capture->messages();
    ASSERT_EQ(messages.size(), 1u);
    const LogMessage& message = messages.front();
    EXPECT_EQ(message.level, Level::Error);
    EXPECT_EQ(message.text, QStringLiteral("[AppDelegate] opened"));
    EXPECT_EQ(message.subsystem, QStringLiteral("com.harrowfield.test"));
    EXPECT_EQ(message.category, QStringLiteral("LoggingTest"));
    EXPECT_EQ(message.fileName(), QStringLiteral("logging_test.cpp"));
    EXPECT_TRUE(message.location.file.endsWith(QStringLiteral("platform/logging/tests/logging_test.cpp")));
    EXPECT_EQ(message.location.line, line);
    EXPECT_EQ(message.location.function, QStringLiteral("handleURLEvent(_:withReplyEvent:)"));
    EXPECT_EQ(message.threadLabel, QStringLiteral("main"));
    EXPECT_EQ(message.timestamp, at(fixed));

    // A null formatter means DefaultFormatter, so this pins its whole layout.
    RecordingLineSink lines(nullptr);
    lines.consume(message);
    EXPECT_EQ(lines.lines().front(),
        "2024-02-29 23:59:58.007 [E] [main] [com.harrowfield.test/LoggingTest] "
        "[logging_test.cpp:"
            + QByteArray::number(line) + " handleURLEvent(_:withReplyEvent:)] [AppDelegate] opened");
}

TEST_F(LoggingTest, ThreadLabelComesFromScopeProviderOrThread)
{
    {
        // The label is read when the message is made, so it stays with the message although the
        // scope ends before the flush.
        const ScopedThreadLabel queue(QStringLiteral("com.harrowfield.upload.serial"));
        TESSRA_LOG_INFO(logger, "f()", QStringLiteral("in queue"));
    }
    setThreadLabelProvider([] { return QStringLiteral("provided"); });
    TESSRA_LOG_INFO(logger, "f()", QStringLiteral("with provider"));
    // The provider serves the whole process and comes before thread names; left installed, it
    // would label the lines below and those of later tests.
    setThreadLabelProvider({});

    // QThread::wait synchronises in Qt, where ThreadSanitizer cannot see it; the flag shows it the order.
    std::atomic<bool> logged { false };
    std::unique_ptr<QThread> worker(QThread::create([this, &logged] {
        TESSRA_LOG_INFO(logger, "f()", QStringLiteral("named"));
        logged.store(true, std::memory_order_release);
    }));
    // Set before the start, so the name is there when the thread logs.
    worker->setObjectName(QStringLiteral("worker"));
    worker->start();
    worker->wait();
    ASSERT_TRUE(logged.load(std::memory_order_acquire));
    // Each anonymous thread is named by its own id, on every line.
    pid_t anonymous[2] {};
    for (pid_t& id : anonymous) {
        // Joining each thread before the next one starts fixes the order of the messages that the
        // indices below rely on.
        std::thread([this, &id] {
            id = gettid();
            TESSRA_LOG_INFO(logger, "f()", QStringLiteral("anonymous"));
            TESSRA_LOG_INFO(logger, "f()", QStringLiteral("anonymous again"));
        }).join();
    }
    TESSRA_LOG_INFO(logger, "f()", QStringLiteral("after scope"));
    system.flush();

    const auto messages = capture->messages();
    ASSERT_EQ(messages.size(), 8u);
    EXPECT_EQ(messages[0].threadLabel, QStringLiteral("com.harrowfield.upload.serial"));
    EXPECT_EQ(messages[1].threadLabel, QStringLiteral("provided"));
    EXPECT_EQ(messages[2].threadLabel, QStringLiteral("worker"));
    for (int i = 0; i < 4; ++i) {
        // Messages 3 to 6 come in pairs: i / 2 is 0 for the first two and 1 for the last two.
        EXPECT_EQ(messages[3 + i].threadLabel, QStringLiteral("thread-%1").arg(anonymous[i / 2])) << i;
    }
    EXPECT_EQ(messages[7].threadLabel, QStringLiteral("main"));
}

TEST_F(LoggingTest, LineBreaksNeverSplitALine)
{
    auto lines = std::make_shared<RecordingLineSink>(nullptr);
    system.addSink(lines);
    TESSRA_LOG_INFO(logger, "restore()", QStringLiteral("[DeviceSecretRepogitory] dump: \n<a>\r\n<b>\r"));
    // The break sits in the function name here, which shows that escaping covers the whole line
    // and not just the text.
    TESSRA_LOG_INFO(logger, "odd\nlabel", QStringLiteral("plain"));
    system.flush();

    const auto written = lines->lines();
    ASSERT_EQ(written.size(), 2u);
    for (const auto& line : written) {
        EXPECT_FALSE(line.contains('\n'));
        EXPECT_FALSE(line.contains('\r'));
    }
    EXPECT_TRUE(written[0].endsWith("[DeviceSecretRepogitory] dump: \\n<a>\\r\\n<b>\\r"));
    EXPECT_TRUE(written[1].contains("odd\\nlabel"));
    // The captured message keeps the caller's text as it was.
    EXPECT_EQ(capture->messages().front().text, QStringLiteral("[DeviceSecretRepogitory] dump: \n<a>\r\n<b>\r"));
}

TEST_F(LoggingTest, FormattersArePluggablePerSink)
{
    class LetterAndText final : public Formatter {
    public:
        QString format(const LogMessage& message) const override
        {
            return QLatin1Char('[') + levelLetter(message.level) + QStringLiteral("] ") + message.text
                + QLatin1Char(' ');
        }
    };
    auto custom = std::make_shared<RecordingLineSink>(std::make_shared<LetterAndText>());
    system.addSink(custom);
    // submit skips the level check in log, so it is the sink's threshold that drops this message.
    system.submit(LogMessage { static_cast<Level>(32), QStringLiteral("odd flag"), {}, {}, {}, {}, {} });
    TESSRA_LOG_DEBUG(logger, "f()", QStringLiteral("dbg"));
    system.flush();
    ASSERT_EQ(custom->lines().size(), 1u) << "flag 32 passes no threshold";
    // The space at the end stays: the sink does not trim what a formatter returns.
    EXPECT_EQ(custom->lines().front(), "[D] dbg ");

    RecordingLineSink direct(std::make_shared<LetterAndText>());
    // consume does not ask accepts, so the unknown level gets as far as the formatter and its
    // letter "U".
    direct.consume(LogMessage { static_cast<Level>(32), QStringLiteral("odd flag"), {}, {}, {}, {}, {} });
    EXPECT_EQ(direct.lines().front(), "[U] odd flag ");
}

TEST_F(LoggingTest, DeliveryIsAsynchronousAndFlushWaitsForIt)
{
    // Holds the delivery thread inside consume until the test opens the gate. The counter is
    // atomic because that thread raises it and the test reads it.
    class GatedSink final : public Sink {
    public:
        std::promise<void> open;
        // Built from open, so it has to be declared after it.
        std::shared_future<void> gate { open.get_future().share() };
        std::atomic<int> flushes { 0 };
        void consume(const LogMessage&) override { gate.wait(); }
        void flush() override { ++flushes; }
    };
    auto gated = std::make_shared<GatedSink>();
    system.addSink(gated);

    // With the sink blocked, logging still returns at once.
    for (int index = 0; index < 3; ++index)
        TESSRA_LOG_INFO(logger, "f()", QString::number(index));
    // Flushing on this thread would never return, because it would wait for a gate that only this
    // thread opens.
    auto flushed = std::async(std::launch::async, [this] { system.flush(); });
    EXPECT_EQ(flushed.wait_for(50ms), std::future_status::timeout);
    // capture was added first and may have got message 0 before the gated sink blocked on it; the
    // others cannot follow yet.
    EXPECT_TRUE(capture->messages().empty() || capture->messages().size() < 3);

    // Also needed for the end of the test: the destructor of LogSystem joins the delivery thread,
    // which is stuck until the gate opens.
    gated->open.set_value();
    flushed.get();
    EXPECT_EQ(capture->texts(Level::Info), (QStringList { "0", "1", "2" }));
    // A flush request flushes the sinks before it releases the caller, so the count is up by now.
    EXPECT_GE(gated->flushes.load(), 1);
}

TEST_F(LoggingTest, ConcurrentLoggersKeepEachThreadsOrder)
{
    constexpr int threads = 6;
    constexpr int perThread = 300;
    std::vector<std::thread> workers;
    for (int thread = 0; thread < threads; ++thread) {
        workers.emplace_back([this, thread] {
            // The label carries the thread's number, "t3" for 3, which the check below reads back
            // with mid(1).
            const ScopedThreadLabel label(QStringLiteral("t%1").arg(thread));
            const Logger own = system.logger(QStringLiteral("s"), QStringLiteral("c%1").arg(thread));
            for (int index = 0; index < perThread; ++index)
                TESSRA_LOG_INFO(own, "f()", QString::number(index));
        });
    }
    for (auto& worker : workers)
        worker.join();
    system.flush();

    const auto messages = capture->messages();
    ASSERT_EQ(messages.size(), static_cast<size_t>(threads * perThread));
    std::vector<int> next(threads, 0);
    // Messages of different threads may mix freely; within one thread the numbers must rise from 0
    // without a gap, which next keeps track of.
    for (const auto& message : messages) {
        const int thread = message.threadLabel.mid(1).toInt();
        ASSERT_EQ(message.category, QStringLiteral("c%1").arg(thread));
        ASSERT_EQ(message.text.toInt(), next[thread]++);
    }
}

TEST_F(LoggingTest, FailingSinkDoesNotStopTheOthers)
{
    class ThrowingSink final : public Sink {
    public:
        void consume(const LogMessage&) override { throw std::runtime_error("disk full"); }
    };
    system.addSink(std::make_shared<ThrowingSink>());
    TESSRA_LOG_WARNING(logger, "f()", QStringLiteral("still here"));
    // capture stands before the throwing sink and gets the message in any case. The proof is that
    // this flush returns: an exception leaving the delivery thread would end the program.
    system.flush();
    EXPECT_EQ(capture->count(Level::Warning, QStringLiteral("still here")), 1);
}

TEST_F(LoggingTest, ResetRestoresTheStartState)
{
    system.setLevel(Level::Error);
    // Pins the time to the epoch, so a later value from now() shows that the real clock is back.
    system.setTimeSource([] { return Clock::time_point {}; });
    TESSRA_LOG_ERROR(logger, "f()", QStringLiteral("before"));
    system.reset();
    // The message was still queued or just delivered; reset flushes before it removes the sinks,
    // so it is not lost.
    EXPECT_EQ(capture->count(Level::Error, QStringLiteral("before")), 1) << "reset delivers what is pending";
    EXPECT_EQ(system.level(), defaultLevel());
    EXPECT_GT(system.now(), Clock::time_point {});

    TESSRA_LOG_ERROR(logger, "f()", QStringLiteral("after"));
    system.flush();
    EXPECT_EQ(capture->count(Level::Error, QStringLiteral("after")), 0) << "reset removes the sinks";
}

TEST(LogLevelChoice, TheEnvironmentChoosesTheStartLevel)
{
    const QByteArray saved = qgetenv("TESSRA_LOG_LEVEL");
    qunsetenv("TESSRA_LOG_LEVEL");
    // What the build type chooses when the variable is unset, expected below for an unknown name
    // and for an empty value.
    const Level built = defaultLevel();
    const struct {
        const char* value;
        Level expected;
    } cases[] = {
        { "debug", Level::Debug },
        { " Warning ", Level::Warning },
        { "VERBOSE", Level::Verbose },
        { "error", Level::Error },
        { "chatty", built },
        { "", built },
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.value);
        qputenv("TESSRA_LOG_LEVEL", testCase.value);
        EXPECT_EQ(defaultLevel(), testCase.expected);
        // The level is taken when a system is made, so each case needs a new one.
        const LogSystem fresh;
        EXPECT_EQ(fresh.level(), testCase.expected);
    }
    // qgetenv gives a null array for an unset variable and an empty one for an empty value, so the
    // exact state comes back.
    if (saved.isNull())
        qunsetenv("TESSRA_LOG_LEVEL");
    else
        qputenv("TESSRA_LOG_LEVEL", saved);
}

TEST(SharedLogSystem, LoggersByNameReachTheSharedSystem)
{
    auto capture = std::make_shared<CaptureSink>();
    LogSystem::shared().addSink(capture);
    // Without a system argument the logger binds to LogSystem::shared().
    const Logger logger(QStringLiteral("com.harrowfield.tessra.macos"), QStringLiteral("HostAppXPCService"));
    TESSRA_LOG_INFO(logger, "startXPCService()", QStringLiteral("HostAppXPCService started."));
    LogSystem::shared().flush();
    EXPECT_EQ(capture->count(Level::Info, QStringLiteral("HostAppXPCService started.")), 1);
    EXPECT_EQ(capture->messages().front().category, QStringLiteral("HostAppXPCService"));
    // The shared system outlives the test and would go on handing later messages to this sink.
    LogSystem::shared().reset();
}

TEST(SpdlogSink, HandsTheLineAndLevelToSpdlog)
{
    // Keeps the last eight messages, both as they came and as formatted, so payload and terminator
    // can be checked apart.
    auto ring = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(8);
    SpdlogSink sink(ring, nullptr, Level::Info);
    LogMessage message;
    message.level = Level::Warning;
    message.text = QStringLiteral("two\nlines");
    message.threadLabel = QStringLiteral("main");
    sink.consume(message);

    const auto raw = ring->last_raw();
    ASSERT_EQ(raw.size(), 1u);
    EXPECT_EQ(raw.front().level, spdlog::level::warn);
    const std::string payload(raw.front().payload.data(), raw.front().payload.size());
    EXPECT_NE(payload.find("[W] [main]"), std::string::npos);
    EXPECT_NE(payload.find("two\\nlines"), std::string::npos);
    EXPECT_EQ(payload.find('\n'), std::string::npos);
    // The pattern set by SpdlogSink is the bare text, so only the line end is added.
    EXPECT_EQ(ring->last_formatted().front(), payload + "\n");
    EXPECT_FALSE(sink.accepts(Level::Debug));
}

TEST(LogPaths, ProgramLogsLiveUnderTheStateHome)
{
    const QByteArray saved = qgetenv("XDG_STATE_HOME");
    qputenv("XDG_STATE_HOME", "/tmp/state");
    EXPECT_EQ(programLogDirectory("TessraOSX"), QString("/tmp/state/TessraOSX/logs"));
    // A relative value is passed over as if unset, and the path falls back to the home directory.
    qputenv("XDG_STATE_HOME", "relative/state");
    EXPECT_EQ(programLogDirectory("TessraOSX"), QDir::homePath() + "/.local/state/TessraOSX/logs");
    if (saved.isNull()) {
        qunsetenv("XDG_STATE_HOME");
    } else {
        qputenv("XDG_STATE_HOME", saved);
    }
}

TEST(LogText, LongTextsAreClippedWithTheCountLeftOut)
{
    EXPECT_EQ(clippedForLog(QStringLiteral("tessra://host/a")), QStringLiteral("tessra://host/a"));
    const QString exact(clippedTextLength, QLatin1Char('a'));
    // A text of exactly the limit comes back whole, without a note.
    EXPECT_EQ(clippedForLog(exact), exact);
    const QString huge = QStringLiteral("tessra://host/") + QString(100000, QLatin1Char('x'));
    const QString clipped = clippedForLog(huge);
    EXPECT_EQ(clipped, huge.left(clippedTextLength) + QStringLiteral("… (%1 more characters)").arg(huge.size() - clippedTextLength));
    // A character outside the basic plane is kept whole or left out whole.
    const QString emoji = QString(3, QLatin1Char('a')) + QStringLiteral("😀z");
    // The text has six UTF-16 units: three letters, two for the emoji and the "z". A cut at 4
    // would split the emoji, so three units stay and 6 - 3 = 3 are reported.
    EXPECT_EQ(clippedForLog(emoji, 4), QStringLiteral("aaa… (3 more characters)"));
}
