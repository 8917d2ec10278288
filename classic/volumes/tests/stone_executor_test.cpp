/*
 * Runs the real stone program through QRVStoneExecutor and judges it from outside: a line sent to
 * the local port must come back reversed from a TLS echo peer whose certificate a throwaway
 * authority issued. The fixture keeps one temporary folder, authority, manual clock and defaults
 * store per test, and settings() hands them to the executors, so executors within a test share the
 * run folder and the pid file in it. A test starts its peers first, then sets host and sport, then
 * executes. The later tests cover which process may be ended and starts that fail.
 */
#include <tessra/testing/LogCapture.h>
#include "RelayPeers.h"

#include <tessra/classic_volumes/QRVStoneExecutor.h>
#include <tessra/foundation/Clock.h>
#include <tessra/foundation/UserDefaults.h>
#include <tessra/system/ProcessList.h>

#include <QDir>
#include <QNetworkInterface>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tessra;
using namespace tessra::classic_volumes;
using namespace tessra::classic_volumes::testing;
using tessra::testing::LogCapture;

namespace {

class StoneRelay : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp() keeps the test body from running, so the bodies use authority
        // and caFile without checking them.
        ASSERT_TRUE(dir.isValid());
        QString error;
        authority = tessra::testing::TestCertificateAuthority::create("Relay Test CA", &error);
        ASSERT_TRUE(authority) << error.toStdString();
        caFile = dir.filePath("ca.pem");
        ASSERT_TRUE(writeFile(caFile, authority->certificate().toPem()));
        ASSERT_FALSE(QStandardPaths::findExecutable("stone").isEmpty()) << "stone is not installed";
    }

    // A function that returns a value cannot use ASSERT, so a failed identity is recorded and an
    // empty peer comes back. Callers must check echo.child before they use the port.
    TlsEchoPeer startEcho(const QStringList& names = { "localhost" })
    {
        QString error;
        const auto identity = authority->issueServerIdentity(names, { QHostAddress::LocalHost }, &error);
        EXPECT_TRUE(identity) << error.toStdString();
        return identity ? TlsEchoPeer::start(dir.path(), *identity) : TlsEchoPeer {};
    }

    StoneExecutorSettings settings()
    {
        StoneExecutorSettings result;
        result.caFile = caFile;
        result.runtimeFolder = dir.filePath("run");
        // Clock and defaults stay owned by the fixture. The executors are locals of the test
        // bodies, so they are gone before what these pointers refer to.
        result.clock = &clock;
        result.defaults = &defaults;
        result.innerPort = tessra::testing::freeLoopbackPort().value_or(0);
        // A schema name that does not exist and an empty environment keep the proxy settings of
        // the machine running the tests out of the relay's arguments.
        result.proxyLookup.proxySchema = "org.tessra.test.NoSuchSchema";
        result.proxyLookup.environment = QProcessEnvironment();
        return result;
    }

    static quint16 freePort() { return tessra::testing::freeLoopbackPort().value_or(0); }

    QTemporaryDir dir;
    std::optional<tessra::testing::TestCertificateAuthority> authority;
    QString caFile;
    foundation::ManualClock clock;
    // Must stay below dir: members are initialised in declaration order, and the path is taken
    // from dir.
    foundation::UserDefaults defaults { dir.filePath("defaults.ini") };
};

} // namespace

TEST_F(StoneRelay, CarriesLinesToTheDestinationOverCheckedTls)
{
    TlsEchoPeer echo = startEcho();
    ASSERT_TRUE(echo.child);
    LogCapture log;
    QRVStoneExecutor executor(settings());
    const quint16 sport = freePort();
    executor.setHost(QString("localhost:%1/ssl").arg(echo.port));
    executor.setSport(QString::number(sport));

    ASSERT_TRUE(executeOnManualClock(executor, clock, sport, RelayOutcome::Listening));
    EXPECT_TRUE(executor.isRunning());
    EXPECT_EQ(executor.processIdentifier(), executor.task()->processId());
    // The reversed text shows that the line reached the peer; a port that merely sent back its
    // input would return it unchanged.
    EXPECT_EQ(exchangeLine(sport, "hello relay\n"), "yaler olleh\n");
    // One arg() fills both places, since QString replaces all occurrences of the lowest marker:
    // pid 812 gives "(pid:812 | 812)".
    EXPECT_EQ(log.count(logging::Level::Info,
                  QString("[StoneExecutor] execute success!! (pid:%1 | %1)").arg(executor.task()->processId())),
        1);

    // Loopback only.
    const auto listeners = system::tcpListenersOnPort(sport);
    EXPECT_EQ(listeners.pids, std::vector<pid_t> { static_cast<pid_t>(executor.task()->processId()) });
    QTcpSocket outside;
    // Tries the port on the machine's own IPv4 addresses outside loopback, waiting up to a second
    // for each. abort() resets the socket for the next address. With no such address the loop
    // checks nothing, and the listener check above stands alone.
    for (const QHostAddress& address : QNetworkInterface::allAddresses()) {
        if (!address.isLoopback() && address.protocol() == QAbstractSocket::IPv4Protocol) {
            outside.connectToHost(address, sport);
            EXPECT_FALSE(outside.waitForConnected(1000)) << address.toString().toStdString();
            outside.abort();
        }
    }

    QProcess* task = executor.task();
    // Read before terminate(), because QProcess reports 0 once its process has ended.
    const pid_t pid = static_cast<pid_t>(task->processId());
    executor.terminate();
    EXPECT_FALSE(executor.isRunning());
    // isRunning() is false at once, but the system may take longer to end the process: up to 300
    // tries of 10 ms, about three seconds.
    for (int tries = 0; tries < 300 && !system::processHasEnded(pid); ++tries) {
        QThread::msleep(10);
    }
    EXPECT_TRUE(system::processHasEnded(pid));
}

TEST_F(StoneRelay, RefusesAnotherAuthorityOrAnotherName)
{
    // Each case breaks one half of the certificate check. In the first the name fits but the relay
    // is given another authority's file; in the second the authority fits but the certificate is
    // for other.example while the relay asks for localhost.
    struct Case {
        const char* name;
        bool otherAuthority;
        QStringList serverNames;
    };
    const Case cases[] = {
        { "another authority", true, { "localhost" } },
        { "another name", false, { "other.example" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TlsEchoPeer echo = startEcho(c.serverNames);
        ASSERT_TRUE(echo.child);
        StoneExecutorSettings relaySettings = settings();
        if (c.otherAuthority) {
            auto other = tessra::testing::TestCertificateAuthority::create("Other CA");
            ASSERT_TRUE(other);
            relaySettings.caFile = dir.filePath("other.pem");
            ASSERT_TRUE(writeFile(relaySettings.caFile, other->certificate().toPem()));
        }
        QRVStoneExecutor executor(relaySettings);
        const quint16 sport = freePort();
        executor.setHost(QString("localhost:%1/ssl").arg(echo.port));
        executor.setSport(QString::number(sport));
        // Listening is expected even here: the relay opens its local port without having accepted
        // the destination. The refusal shows in the next line, as an empty answer.
        ASSERT_TRUE(executeOnManualClock(executor, clock, sport, RelayOutcome::Listening));
        EXPECT_EQ(exchangeLine(sport, "hello\n"), "");
    }
}

TEST_F(StoneRelay, ReachesTheDestinationThroughTheHttpProxy)
{
    TlsEchoPeer echo = startEcho();
    ASSERT_TRUE(echo.child);
    ProxyPeer proxy = ProxyPeer::start(dir.path(), echo.port);
    ASSERT_TRUE(proxy.child);
    // Stored before the arguments are asked for, as the proxy choice comes from these defaults
    // together with the lookup environment below.
    defaults.setInteger(kProxySelectedTypeKey, 1);
    StoneExecutorSettings relaySettings = settings();
    relaySettings.proxyLookup.environment.insert("http_proxy", QString("http://127.0.0.1:%1").arg(proxy.port));
    QRVStoneExecutor executor(relaySettings);
    const quint16 sport = freePort();
    executor.setHost(QString("localhost:%1/ssl").arg(echo.port));
    executor.setSport(QString::number(sport));
    // value(3) gives an empty string when the list is shorter, so a missing proxy argument fails
    // the comparison instead of stopping the program.
    EXPECT_EQ(executor.stoneArguments().value(3), QString("127.0.0.1:%1/http").arg(proxy.port));

    ASSERT_TRUE(executeOnManualClock(executor, clock, sport, RelayOutcome::Listening));
    EXPECT_EQ(exchangeLine(sport, "via proxy\n"), "yxorp aiv\n");
    // The reversed answer would look the same over a direct connection; the CONNECT in the proxy's
    // output shows which way it went.
    EXPECT_TRUE(proxy.child->output().contains("CONNECT")) << proxy.child->output().toStdString();
}

TEST_F(StoneRelay, EndsOnlyTheRelayItsPidFileNames)
{
    TlsEchoPeer echo = startEcho();
    ASSERT_TRUE(echo.child);
    const quint16 sport = freePort();
    // Never executed: it lends its path, arguments and pid file to the leftover process, which
    // stands for a relay that outlived its run.
    QRVStoneExecutor earlier(settings());
    earlier.setHost(QString("localhost:%1/ssl").arg(echo.port));
    earlier.setSport(QString::number(sport));
    ASSERT_TRUE(QDir().mkpath(dir.filePath("run"))); // where the relays write their pid
    // A stone with our very arguments that we did not start: started first, so
    // the pid file then names the earlier run's relay, not it.
    const quint16 lookalikePort = freePort();
    QRVStoneExecutor sameArguments(settings());
    sameArguments.setHost(earlier.host());
    sameArguments.setSport(QString::number(lookalikePort));
    auto lookalike = BackgroundChild::start(sameArguments.stonePath(), sameArguments.launchArguments());
    ASSERT_TRUE(lookalike && lookalike->waitForPort(lookalikePort));
    auto leftover = BackgroundChild::start(earlier.stonePath(), earlier.launchArguments());
    ASSERT_TRUE(leftover && leftover->waitForPort(sport)) << (leftover ? leftover->output().toStdString() : "");
    // Another user of stone, without our pid file.
    const quint16 foreignPort = freePort();
    auto foreign = BackgroundChild::start(
        "stone", { QString("localhost:%1").arg(echo.port), QString("127.0.0.1:%1").arg(foreignPort) });
    ASSERT_TRUE(foreign && foreign->waitForPort(foreignPort));
    const pid_t leftoverPid = leftover->pid();
    // With no task of its own, the executor takes the pid from the file the leftover relay wrote.
    EXPECT_EQ(earlier.processIdentifier(), leftoverPid);

    LogCapture log;
    QRVStoneExecutor executor(settings());
    executor.setHost(earlier.host());
    executor.setSport(earlier.sport());
    // Uses the leftover's port, so the new relay can listen there only after the old one has let
    // go of it.
    ASSERT_TRUE(executeOnManualClock(executor, clock, sport, RelayOutcome::Listening));
    EXPECT_NE(leftover->waitForExit(std::chrono::seconds(5)), -1); // ended by SIGTERM, which stone turns into an exit
    EXPECT_TRUE(lookalike->isRunning());
    EXPECT_TRUE(foreign->isRunning());
    EXPECT_EQ(log.count(logging::Level::Info, QString("[StoneExecutor][terminteZombie] result: %1").arg(leftoverPid)), 1);
    // The pid file and the port now belong to the new relay, so the executor must no longer report
    // the leftover.
    EXPECT_EQ(executor.processIdentifier(), executor.task()->processId());
    EXPECT_EQ(exchangeLine(sport, "again\n"), "niaga\n");
}

TEST_F(StoneRelay, APidFileNamingAnotherProcessEndsNothing)
{
    TlsEchoPeer echo = startEcho();
    ASSERT_TRUE(echo.child);
    const quint16 foreignPort = freePort();
    auto foreign = BackgroundChild::start(
        "stone", { QString("localhost:%1").arg(echo.port), QString("127.0.0.1:%1").arg(foreignPort) });
    ASSERT_TRUE(foreign && foreign->waitForPort(foreignPort));
    // The pid of a stone that is not ours (a pid handed on), and texts that are no pid.
    for (const QByteArray& recorded : { QByteArray::number(foreign->pid()) + "\n", QByteArray("12abc"),
             QByteArray("4294967297"), QByteArray() }) {
        // None of these may count as our relay's pid. "12abc" must not be read as 12, and
        // 4294967297 is 2^32 + 1, which would turn into 1 if cut to 32 bits. The first names a
        // live stone, so being alive and being stone is not enough.
        SCOPED_TRACE(recorded.toStdString());
        QRVStoneExecutor executor(settings());
        ASSERT_TRUE(QDir().mkpath(dir.filePath("run")));
        ASSERT_TRUE(writeFile(executor.pidFilePath(), recorded));
        EXPECT_EQ(executor.processIdentifier(), 0);
        LogCapture log;
        // A free port has no holder to deal with, which leaves the pid file as the one lead to a
        // process.
        executor.setSport(QString::number(freePort()));
        executor.terminteZombie();
        EXPECT_FALSE(log.anyContains("[StoneExecutor][terminteZombie] result:"));
        EXPECT_TRUE(foreign->isRunning());
    }
}

TEST_F(StoneRelay, FailsWhenAnotherProgramHoldsThePortAndLeavesItRunning)
{
    TlsEchoPeer echo = startEcho();
    ASSERT_TRUE(echo.child);
    QTcpServer holder; // this test process
    // Without a port argument the system picks a free one, read back below through serverPort().
    ASSERT_TRUE(holder.listen(QHostAddress::LocalHost));
    LogCapture log;
    QRVStoneExecutor executor(settings());
    executor.setHost(QString("localhost:%1/ssl").arg(echo.port));
    executor.setSport(QString::number(holder.serverPort()));

    // The relay process does start, but it ends because the port is taken, hence Ended rather than
    // Listening.
    EXPECT_FALSE(executeOnManualClock(executor, clock, holder.serverPort(), RelayOutcome::Ended));
    EXPECT_TRUE(holder.isListening());
    EXPECT_EQ(log.count(logging::Level::Error, "[StoneExecutor] execute fail!!"), 1);
    // The holder is this very process, so ending it would end the test run. The message must name
    // the port and our own pid.
    EXPECT_EQ(log.count(logging::Level::Error,
                  QString("[StoneExecutor][terminteZombie] port %1 is held by another program (pid:%2); it keeps the port")
                      .arg(holder.serverPort())
                      .arg(::getpid())),
        1);
    EXPECT_TRUE(log.anyContains("[StoneExecutor] Termination Reason: Exit (pid:"));
    EXPECT_FALSE(executor.isRunning());
}

TEST_F(StoneRelay, MissingProgramOrSettingsStartNothing)
{
    LogCapture log;
    StoneExecutorSettings missing = settings();
    missing.stone = dir.filePath("no-such-stone");
    QRVStoneExecutor executor(missing);
    // Nothing is contacted here: with no program found, execute() fails before there is a task.
    executor.setHost("localhost:1/ssl");
    executor.setSport("10548");
    EXPECT_EQ(executor.stonePath(), QString());
    EXPECT_FALSE(executor.execute());
    EXPECT_EQ(executor.task(), nullptr);

    // The reverse case: stone can be found, but host and sport were never set.
    QRVStoneExecutor unset(settings());
    EXPECT_FALSE(unset.execute());
    EXPECT_EQ(log.count(logging::Level::Error, "[StoneExecutor] execute fail!!"), 2);

    // Drops the two failure messages, so that what follows shows terminate() alone: on an executor
    // that never ran it logs one line. Both executors share the clock, so the zero below covers
    // callbacks left by either.
    log.sink().clear();
    unset.terminate();
    EXPECT_EQ(log.texts(logging::Level::Info), QStringList { "[StoneExecutor][terminate]" });
    EXPECT_EQ(clock.scheduledCount(), 0u);
}
