// Runs on the private session bus of the test session.
#include "tessra/ipc/DistributedNotificationCenter.h"
#include "tessra/ipc/Wormhole.h"

#include "tessra/testing/EventLoop.h"

#include <QDBusConnectionInterface>
#include <QDateTime>
#include <QProcess>
#include <QUuid>

#include <gtest/gtest.h>

#include <algorithm>

#include <memory>
#include <set>
#include <thread>
#include <vector>

namespace tessra::ipc {
namespace {

using testing::processEventsUntil;

// The fresh UUID keeps tests that share the bus from hearing each other. Id128 gives 32 hex digits
// without dashes, and the "t" before them matters because no element of a well-known bus name may
// begin with a digit: base "a.b" gives "a.b.t" and the digits.
QString uniqueName(const char* base)
{
    return QStringLiteral("%1.t%2").arg(QLatin1String(base), QUuid::createUuid().toString(QUuid::Id128));
}

// A second connection to the session bus, as another program would have.
class NamedConnection {
public:
    // connectToBus returns the existing connection when its name is already in use, so a unique
    // name is what makes this a separate connection with its own unique bus name.
    NamedConnection()
        : name_(uniqueName("connection"))
        , connection_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, name_))
    {
    }
    ~NamedConnection()
    {
        // QtDBus closes a connection only when the last QDBusConnection referring to it is gone.
        // Assigning an unconnected one drops this object's reference, so that the disconnect below
        // really closes the connection and the bus releases the names it owned.
        connection_ = QDBusConnection(QStringLiteral("closed"));
        QDBusConnection::disconnectFromBus(name_);
    }
    QDBusConnection& get() { return connection_; }

private:
    // Must stay declared before connection_, whose initialiser reads it.
    QString name_;
    QDBusConnection connection_;
};

// Runs a program while this thread's event loop keeps turning, so signals sent by the tool can be
// delivered meanwhile. Gives the exit code, or -1 when finished never comes within the wait; a
// program that cannot be started ends that way too, since QProcess then emits errorOccurred and
// not finished.
int runTool(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    bool finished = false;
    QObject::connect(&process, &QProcess::finished, [&finished] { finished = true; });
    if (!processEventsUntil([&] { return finished; })) {
        return -1;
    }
    return process.exitCode();
}

// The observing centre sits on the process's shared session connection and the tests post from
// other connections, so each notification really crosses the bus. Callbacks fill received and
// rejected, which the tests poll with processEventsUntil; without a running event loop neither
// would grow.
class DistributedNotificationTest : public ::testing::Test {
protected:
    DistributedNotificationCenter observing { QDBusConnection::sessionBus() };
    NamedConnection other;
    QObject context;
    std::vector<DistributedNotification> received;
    std::vector<IpcError> rejected;

    // Stops a test at once when the bus is not there, instead of letting each later wait run out.
    // Rejections are recorded from here on, before a test adds its observers.
    void SetUp() override
    {
        ASSERT_TRUE(observing.isListening());
        QObject::connect(&observing, &DistributedNotificationCenter::rejected,
            [this](const IpcError& error) { rejected.push_back(error); });
    }
    // Rejections other than malformed signals: tests running beside this one may send those.
    std::vector<IpcError> refusals() const
    {
        // Built anew on each call and in order of arrival, so a wait condition that calls
        // refusals() sees what came in since its last turn.
        std::vector<IpcError> result;
        for (const IpcError& error : rejected) {
            if (error.kind != IpcErrorKind::MalformedMessage) {
                result.push_back(error);
            }
        }
        return result;
    }
    // Without a sender name, posts from connections that own no well-known name are delivered as
    // well; with one, the poster must own that name. The observer lives no longer than context.
    void observe(const QString& name, const QString& senderName = {})
    {
        observing.addObserver(
            name, senderName, &context, [this](const DistributedNotification& note) { received.push_back(note); });
    }
};

TEST_F(DistributedNotificationTest, ReachesAnotherConnectionWithUserInfoAndSender)
{
    const QString name = uniqueName("com.harrowfield.tessra.macos.unarchiver.progress.unarchive");
    const QString unobserved = uniqueName("com.harrowfield.tessra.macos.classic.did.login");
    observe(name);
    DistributedNotificationCenter posting(other.get());

    // Posted first on the same connection: if it were delivered, it would be in received ahead of
    // the observed one, and the size check below would find two.
    ASSERT_TRUE(posting.post(unobserved));
    const QVariantMap userInfo { { "progress", qint64(4194304) }, { "urls", QStringList { "/tmp/a", "/tmp/b" } },
        { "nested", QVariantMap { { "flag", true }, { "list", QVariantList { 1, "two" } } } } };
    ASSERT_TRUE(posting.post(name, userInfo));
    ASSERT_TRUE(processEventsUntil([&] { return !received.empty(); }));

    ASSERT_EQ(received.size(), 1u) << "only the observed name is delivered";
    EXPECT_EQ(received[0].name, name);
    // The sender is the unique name the bus gave the posting connection, not the local name that
    // NamedConnection made up for QtDBus.
    EXPECT_EQ(received[0].sender, other.get().baseService());
    EXPECT_EQ(received[0].userInfo.value("progress").toLongLong(), 4194304);
    EXPECT_EQ(received[0].userInfo.value("urls").toStringList(), (QStringList { "/tmp/a", "/tmp/b" }));
    // QtDBus hands over nested containers as QDBusArgument, for which toMap() gives an empty map.
    // These checks therefore hold only if the centre has unpacked the inner levels too.
    const QVariantMap nested = received[0].userInfo.value("nested").toMap();
    EXPECT_TRUE(nested.value("flag").toBool());
    EXPECT_EQ(nested.value("list").toList(), (QVariantList { 1, "two" }));
    EXPECT_TRUE(refusals().empty());
}

TEST_F(DistributedNotificationTest, PostsFromSeveralThreadsEachArriveOnce)
{
    // Qt's bus connection may reorder sends from concurrent threads, so only
    // arrival is checked, not order.
    const QString name = uniqueName("com.harrowfield.tessra.macos.unarchiver.progress.unarchive");
    observe(name);
    DistributedNotificationCenter posting(other.get());
    constexpr int kThreads = 4;
    constexpr int kPosts = 25;
    std::vector<std::thread> threads;
    for (int thread = 0; thread < kThreads; ++thread) {
        // The thread number is captured by value because the loop goes on changing it; posting and
        // name may be references because the threads are joined before either goes away.
        threads.emplace_back([&posting, &name, thread] {
            for (int post = 0; post < kPosts; ++post) {
                // Gives each post its own number: thread 2, post 3 sends 2 * 25 + 3 = 53, and the
                // whole run covers 0 to 99. EXPECT rather than ASSERT, as a fatal failure here
                // would leave just this lambda, not the test.
                EXPECT_TRUE(posting.post(name, { { "progress", qint64(thread * kPosts + post) } }));
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    // Posted after every thread's sends left: once it is in, a repeated
    // delivery of any of them would be in too.
    ASSERT_TRUE(posting.post(name, { { "progress", qint64(-1) } }));
    ASSERT_TRUE(processEventsUntil([&] {
        return std::any_of(received.begin(), received.end(),
            [](const DistributedNotification& note) { return note.userInfo.value("progress").toLongLong() == -1; });
    }));
    // Handles calls still queued when the marker was seen, so that a late duplicate is counted
    // below.
    ASSERT_TRUE(tessra::testing::processQueuedCalls());
    std::set<qint64> seen;
    for (const DistributedNotification& note : received) {
        const qint64 progress = note.userInfo.value("progress").toLongLong();
        if (progress != -1) {
            // insert() reports false for a number already in the set, which is how a second
            // delivery shows.
            EXPECT_TRUE(seen.insert(progress).second);
        }
    }
    // 4 * 25 numbered posts and the marker make 101 deliveries, of which 100 are distinct numbers
    // with 99 the largest.
    EXPECT_EQ(received.size(), size_t(kThreads * kPosts + 1));
    EXPECT_EQ(seen.size(), size_t(kThreads * kPosts));
    EXPECT_EQ(*seen.rbegin(), kThreads * kPosts - 1);
}

TEST_F(DistributedNotificationTest, OutsideSendersAreHeardAndMalformedSignalsRejected)
{
    const QString name = uniqueName("com.harrowfield.tessra.macos.will.terminate");
    observe(name);
    const QString path = QLatin1String(kDistributedNotificationPath);
    // Both command line tools take the interface and the signal name as one argument joined by a
    // dot.
    const QString member = QStringLiteral("%1.%2").arg(
        QLatin1String(kDistributedNotificationInterface), QLatin1String(kDistributedNotificationSignal));

    // dbus-send cannot build a{sv}: the name alone is a notification without user info.
    ASSERT_EQ(runTool("dbus-send", { "--session", "--type=signal", path, member, "string:" + name }), 0);
    ASSERT_TRUE(processEventsUntil([&] { return received.size() == 1; }));
    EXPECT_TRUE(received[0].userInfo.isEmpty());
    // Unique bus names begin with a colon. dbus-send opens its own connection, so its name also
    // differs from that of this process.
    EXPECT_TRUE(received[0].sender.startsWith(':'));
    EXPECT_NE(received[0].sender, QDBusConnection::sessionBus().baseService());

    // gdbus reads its parameters as GVariant text: the name needs its own quotes to be a string,
    // and <int64 42> is a variant holding a 64-bit number, which makes the second argument an
    // a{sv}.
    ASSERT_EQ(runTool("gdbus",
                  { "emit", "--session", "--object-path", path, "--signal", member, "'" + name + "'",
                      "{'progress': <int64 42>}" }),
        0);
    ASSERT_TRUE(processEventsUntil([&] { return received.size() == 2; }));
    EXPECT_EQ(received[1].userInfo.value("progress").toLongLong(), 42);

    // Two ways to be malformed: a wrong argument type, then the right type with an empty name.
    // runTool waits for the first tool to exit before the second starts, and the index checks
    // below count on that order.
    ASSERT_EQ(runTool("dbus-send", { "--session", "--type=signal", path, member, "int32:5" }), 0);
    ASSERT_EQ(runTool("dbus-send", { "--session", "--type=signal", path, member, "string:" }), 0);
    // Only this test sends malformed signals.
    ASSERT_TRUE(processEventsUntil([&] { return rejected.size() >= 2; }));
    EXPECT_EQ(rejected[0].kind, IpcErrorKind::MalformedMessage);
    EXPECT_TRUE(rejected[0].detail.contains("signature 'i'")) << rejected[0].detail.toStdString();
    EXPECT_EQ(rejected[1].kind, IpcErrorKind::MalformedMessage);
    // Still the two good ones: neither malformed signal reached the observer.
    EXPECT_EQ(received.size(), 2u);
}

TEST_F(DistributedNotificationTest, SenderMustOwnTheWellKnownName)
{
    const QString name = uniqueName("com.harrowfield.tessra.macos.classic.did.logout");
    const QString classicName = uniqueName("com.harrowfield.TessraOSX");
    ASSERT_TRUE(other.get().registerService(classicName));
    observe(name, classicName);

    NamedConnection impostor;
    DistributedNotificationCenter impostorCenter(impostor.get());
    DistributedNotificationCenter classicCenter(other.get());
    // The impostor posts first and under the same notification name, so the two posts differ only
    // in who sent them; "from" tells which one got through.
    ASSERT_TRUE(impostorCenter.post(name, { { "from", "impostor" } }));
    ASSERT_TRUE(classicCenter.post(name, { { "from", "classic" } }));

    // Waits for both outcomes, because the posts come from different connections and one being
    // handled says nothing about the other.
    ASSERT_TRUE(processEventsUntil([&] { return !received.empty() && !refusals().empty(); }));
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].userInfo.value("from").toString(), "classic");
    ASSERT_EQ(refusals().size(), 1u);
    EXPECT_EQ(refusals()[0].kind, IpcErrorKind::AccessDenied);
    EXPECT_TRUE(refusals()[0].detail.contains(impostor.get().baseService()));
}

TEST_F(DistributedNotificationTest, APosterThatLeavesAtOnceStillCounts)
{
    // The File Provider client posts its will-terminate notification and exits;
    // asking the bus for the owner after receipt would often find none.
    const QString name = uniqueName("com.harrowfield.tessra.macos.will.terminate");
    const QString clientName = uniqueName("com.harrowfield.tessra.macos");
    observe(name, clientName);
    // The observer's match rules reach the bus asynchronously: one poster that
    // stays until it is heard shows they are in place.
    {
        // Lives in its own block so that clientName is free again before the numbered posters
        // register it.
        NamedConnection first;
        ASSERT_TRUE(first.get().registerService(clientName));
        DistributedNotificationCenter center(first.get());
        bool heard = false;
        // At most five posts with two seconds of waiting for each. The number -1 keeps them out of
        // the count of numbered posts below.
        for (int attempt = 0; attempt < 5 && !heard; ++attempt) {
            ASSERT_TRUE(center.post(name, { { "poster", -1 } }));
            heard = processEventsUntil([&] { return !received.empty(); }, std::chrono::seconds(2));
        }
        ASSERT_TRUE(heard) << "the observer never heard the first poster";
    }
    // A repeated warm-up post that arrives after its poster left is refused.
    processEventsUntil([] { return false; }, std::chrono::milliseconds(100));
    rejected.clear();
    constexpr int posters = 30;
    // Warm-up posts may still arrive; count only the numbered ones.
    const auto numbered = [&] {
        return static_cast<int>(std::count_if(received.begin(), received.end(),
            [](const DistributedNotification& note) { return note.userInfo.value("poster").toInt() >= 0; }));
    };
    // Nothing in this loop waits for delivery. The wait comes after the last poster has been
    // destroyed, so the observer has to credit posts whose senders are already gone.
    for (int i = 0; i < posters; ++i) {
        NamedConnection poster;
        ASSERT_TRUE(poster.get().registerService(clientName));
        // Declared after the connection and therefore destroyed before it.
        DistributedNotificationCenter center(poster.get());
        ASSERT_TRUE(center.post(name, { { "poster", i } }));
        // The connection closes here, which releases the name.
    }
    ASSERT_TRUE(processEventsUntil([&] { return numbered() == posters; }))
        << numbered() << " of " << posters << " arrived";
    EXPECT_TRUE(refusals().empty());

    // After the last one left, nobody owns the name: a stranger is refused.
    NamedConnection stranger;
    DistributedNotificationCenter strangerCenter(stranger.get());
    ASSERT_TRUE(strangerCenter.post(name));
    ASSERT_TRUE(processEventsUntil([&] { return !refusals().empty(); }));
    // The stranger's post has no "poster" entry, which toInt() reads as 0, so numbered() would
    // count it: a delivery would make this 31 instead of 30.
    EXPECT_EQ(numbered(), posters);
}

// A centre that trusts only `programs`, observing `name` from `senderName`'s owner.
class JudgingCenter {
public:
    // The list of programs is set before the observer is added, so no notification is judged
    // without it.
    JudgingCenter(const QString& name, const QString& senderName, TrustedPrograms programs)
        : senderName_(senderName)
    {
        center_.trustOnlyPrograms(std::move(programs));
        center_.addObserver(name, senderName, &context_, [this](const DistributedNotification& note) { received.push_back(note); });
        QObject::connect(&center_, &DistributedNotificationCenter::rejected, [this](const IpcError& error) {
            // Tests running beside this one post too: only this sender name counts.
            if (error.detail.contains(senderName_)) {
                refusals.push_back(error);
            }
        });
    }
    std::vector<DistributedNotification> received;
    std::vector<IpcError> refusals;

private:
    QString senderName_;
    QObject context_;
    // Declared last so that it is destroyed first: its callbacks write to received and refusals
    // and read senderName_, and context_ is its observer's context.
    DistributedNotificationCenter center_ { QDBusConnection::sessionBus() };
};

TEST_F(DistributedNotificationTest, ANamedSenderCountsOnlyWhenItRunsATrustedProgram)
{
    struct Case {
        const char* what;
        TrustedPrograms programs;
        bool delivered;
    };
    // The poster lives in this very process, so its program is the test executable. The last case
    // pins down that an empty list lets nobody through, rather than everybody.
    const Case cases[] = {
        { "the poster's program trusted", TrustedPrograms().add(TrustedPrograms::ownExecutable()), true },
        { "another program trusted", TrustedPrograms().add(QStringLiteral("/bin/true")), false },
        { "nobody trusted", TrustedPrograms(), false },
    };
    for (const Case& each : cases) {
        // New names for each case, so a repeated post left over from one case cannot be taken for
        // a result of the next.
        const QString name = uniqueName("com.harrowfield.tessra.macos.classic.will.terminate");
        const QString senderName = uniqueName("com.harrowfield.TessraOSX");
        NamedConnection poster;
        ASSERT_TRUE(poster.get().registerService(senderName));
        JudgingCenter judging(name, senderName, each.programs);
        DistributedNotificationCenter posting(poster.get());
        // The observer's match rules reach the bus asynchronously: post until judged.
        bool judged = false;
        for (int attempt = 0; attempt < 5 && !judged; ++attempt) {
            ASSERT_TRUE(posting.post(name));
            judged = processEventsUntil(
                [&] { return !judging.received.empty() || !judging.refusals.empty(); }, std::chrono::seconds(2));
        }
        ASSERT_TRUE(judged) << each.what;
        if (each.delivered) {
            EXPECT_TRUE(judging.refusals.empty()) << each.what;
            // Looks at the first delivery and not at the count, since several attempts may have
            // been posted before the first was judged.
            EXPECT_EQ(judging.received.at(0).sender, poster.get().baseService()) << each.what;
        } else {
            EXPECT_TRUE(judging.received.empty()) << each.what;
            EXPECT_EQ(judging.refusals.at(0).kind, IpcErrorKind::AccessDenied) << each.what;
            EXPECT_TRUE(judging.refusals.at(0).detail.contains("not one of the suite's programs"))
                << judging.refusals.at(0).detail.toStdString();
        }
    }
}

TEST_F(DistributedNotificationTest, AStrangerHoldingTheNameIsRefusedWhereTheTrustedProgramIsHeard)
{
    // The trusted program is the channel's test peer, which posts the
    // channel's notification; the stranger a plain python3 posting the same.
    const QString senderName = uniqueName("com.harrowfield.TessraOSX.FinderSync");
    // A fixed name, unlike in the other tests, because it is the one the peer's Wormhole posts.
    const QString name = QLatin1String(kWormholeNotification);
    JudgingCenter judging(name, senderName, TrustedPrograms().add(QStringLiteral(WORMHOLE_PEER)));
    // Rules in place: a post from a connection without the name is refused.
    DistributedNotificationCenter nameless(other.get());
    bool judged = false;
    for (int attempt = 0; attempt < 5 && !judged; ++attempt) {
        ASSERT_TRUE(nameless.post(name, { { "from", "nameless" } }));
        judged = processEventsUntil([&] { return !judging.refusals.empty(); }, std::chrono::seconds(2));
    }
    ASSERT_TRUE(judged);
    // From here only the refusals of whoever holds the name count: a later
    // nameless attempt's may still be on its way, and tests running beside
    // this one post the channel's notification without the name too.
    const auto othersRefused = [&] {
        std::vector<IpcError> others;
        for (const IpcError& refusal : judging.refusals) {
            if (refusal.detail.contains(QStringLiteral(", owner of ") + senderName))
                others.push_back(refusal);
        }
        return others;
    };

    // With -c, sys.argv[0] is "-c", so the bus name is argv[1] and the notification name argv[2].
    // The final read of stdin keeps the process and its hold on the name alive while the observer
    // judges it, until the test closes the pipe.
    const QString stranger = QStringLiteral(R"(
import sys, dbus
bus = dbus.SessionBus()
assert bus.request_name(sys.argv[1]) == dbus.bus.REQUEST_NAME_REPLY_PRIMARY_OWNER
signal = dbus.lowlevel.SignalMessage("%1", "%2", "%3")
signal.append(sys.argv[2], dbus.Dictionary({"from": "stranger"}, signature="sv"), signature="sa{sv}")
bus.send_message(signal)
bus.flush()
sys.stdin.read()
)")
                                 .arg(QLatin1String(kDistributedNotificationPath),
                                     QLatin1String(kDistributedNotificationInterface),
                                     QLatin1String(kDistributedNotificationSignal));
    QProcess python;
    python.setProcessChannelMode(QProcess::ForwardedChannels);
    python.start("python3", { "-c", stranger, senderName, name });
    ASSERT_TRUE(python.waitForStarted()) << "python3 with its dbus module (python3-dbus) is needed";
    // Also ends when python3 exits early, for instance on a failed assert or a missing module; the
    // size check then fails with the exit code instead of after a full wait.
    ASSERT_TRUE(processEventsUntil([&] { return !othersRefused().empty() || python.state() == QProcess::NotRunning; }));
    ASSERT_EQ(othersRefused().size(), 1u) << "python3 exited with " << python.exitCode();
    EXPECT_TRUE(othersRefused().at(0).detail.contains("python")) << othersRefused().at(0).detail.toStdString();
    // End of file lets the script's read return and the script exit. That must happen before the
    // peer starts, because the peer needs the same bus name and exits with 3 if it cannot own it.
    python.closeWriteChannel();
    ASSERT_TRUE(processEventsUntil([&] { return python.state() == QProcess::NotRunning; }));
    // Empties the list so that the check after the peer's post sees only new refusals.
    judging.refusals.clear();

    QProcess peer;
    peer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Bus name, group, folder and one identifier with its payload: with the program name that
    // makes six arguments, the fewest the peer accepts.
    peer.start(QStringLiteral(WORMHOLE_PEER), { senderName, "group.test.judged", "wormhole", "selection", "posted" });
    ASSERT_TRUE(peer.waitForStarted()) << "cannot start " WORMHOLE_PEER;
    ASSERT_TRUE(processEventsUntil([&] { return !judging.received.empty() || peer.state() == QProcess::NotRunning; }));
    ASSERT_EQ(judging.received.size(), 1u);
    EXPECT_EQ(judging.received.at(0).userInfo.value("identifier").toString(), "selection");
    EXPECT_TRUE(othersRefused().empty());
    // The peer stays in its event loop after posting and does not end by itself.
    peer.kill();
    peer.waitForFinished();
}

TEST_F(DistributedNotificationTest, PostRefusesWhatTheBusCannotCarry)
{
    DistributedNotificationCenter posting(other.get());
    const auto empty = posting.post(QString());
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().kind, IpcErrorKind::InvalidArgument);

    // A date has no D-Bus type of its own. It sits one level down to show that nested values are
    // checked before sending and that the error gives the path to the culprit, ".outer.when".
    const auto date = posting.post("n", { { "outer", QVariantMap { { "when", QDateTime::currentDateTime() } } } });
    ASSERT_FALSE(date);
    EXPECT_EQ(date.error().kind, IpcErrorKind::InvalidArgument);
    EXPECT_TRUE(date.error().description().contains(".outer.when")) << date.error().description().toStdString();

    // Naming a connection that was never opened gives a QDBusConnection that is not connected;
    // posting on it must return an error.
    DistributedNotificationCenter offline(QDBusConnection(QStringLiteral("never-connected")));
    EXPECT_FALSE(offline.isListening());
    EXPECT_EQ(offline.post("n").error().kind, IpcErrorKind::NotConnected);
}

TEST_F(DistributedNotificationTest, ObserverEndsWithItsContextOrRemoval)
{
    const QString name = uniqueName("com.harrowfield.tessra.macos.classic.will.terminate");
    int shortLived = 0;
    int removed = 0;
    auto owner = std::make_unique<QObject>();
    observing.addObserver(name, owner.get(), [&](const DistributedNotification&) { ++shortLived; });
    const auto id = observing.addObserver(name, &context, [&](const DistributedNotification&) { ++removed; });
    // The control: it observes the same name and outlives the other two, so once it has heard the
    // post, zero in both counters means they were really gone and not that nothing arrived.
    observe(name);
    owner.reset();
    observing.removeObserver(id);

    DistributedNotificationCenter posting(other.get());
    ASSERT_TRUE(posting.post(name));
    ASSERT_TRUE(processEventsUntil([&] { return !received.empty(); }));
    EXPECT_EQ(shortLived, 0);
    EXPECT_EQ(removed, 0);

    // A centre may be its own observers' context: they go with it, and its
    // end touches nothing that has gone before.
    auto selfContained = std::make_unique<DistributedNotificationCenter>(other.get());
    selfContained->addObserver(name, selfContained.get(), [](const DistributedNotification&) { });
    // Adds an observer bound to a sender name as well, so that both kinds are present when the
    // centre is destroyed. The test has no check after that; it passes by getting through the
    // destruction.
    selfContained->addObserver(name, QStringLiteral("com.harrowfield.tessra.test.nobody"), selfContained.get(),
        [](const DistributedNotification&) { });
    selfContained.reset();
}

} // namespace
} // namespace tessra::ipc
