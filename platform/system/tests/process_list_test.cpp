/*
 * Checks how processes are listed, searched by command line, matched to a listening TCP port and
 * seen to end. The parsing and matching tests read a temporary folder laid out like /proc, which
 * makes their results exact. The remaining tests use the live system, with a sleep child and a
 * socket of the test's own, and poll where another process needs time to change state.
 */
#include <tessra/system/ProcessList.h>
#include <tessra/testing/BackgroundChild.h>

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace tessra::system;

namespace {

// A stand-in for /proc with the given command lines (raw bytes, NULs included).
class FakeProc {
public:
    // Makes one process folder with its cmdline file. The ASSERT macros return from this function
    // only, so a failure here is recorded but the calling test goes on.
    void add(const QString& entry, const QByteArray& commandLine)
    {
        ASSERT_TRUE(QDir(dir.path()).mkpath(entry));
        QFile file(dir.filePath(entry + "/cmdline"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(commandLine);
    }
    QString root() const { return dir.path(); }

private:
    QTemporaryDir dir;
};

bool contains(const std::vector<pid_t>& ids, pid_t pid)
{
    return std::find(ids.begin(), ids.end(), pid) != ids.end();
}

} // namespace

TEST(ProcessList, ReadsCommandLinesWithBlanksForNuls)
{
    FakeProc proc;
    // The length is passed because a QByteArray built from a plain C string would stop at the
    // first NUL. The 30 bytes are 12 + 1, 6 + 1 and 9 + 1, each argument with its terminator.
    proc.add("12", QByteArray("/usr/bin/app\0--flag\0two words\0", 30));
    proc.add("3", QByteArray()); // a kernel thread
    proc.add("self", QByteArray("not\0a\0pid\0", 10));
    // A lenient number parser would read "+7" as 7; only names made of digits count as processes.
    proc.add("+7", QByteArray("x\0", 2));
    ASSERT_TRUE(QDir(proc.root()).mkpath("40")); // ended before its command line was read

    const std::vector<RunningProcess> processes = runningProcesses(proc.root());
    // Two of the five entries remain: an empty command line still counts as a process, but a
    // folder without a cmdline file does not.
    ASSERT_EQ(processes.size(), 2u);
    // The order is numeric: 3 comes before 12, although "12" sorts first as text and was added
    // first.
    EXPECT_EQ(processes[0].pid, 3);
    EXPECT_EQ(processes[0].commandLine, QString());
    EXPECT_EQ(processes[1].pid, 12);
    // The NULs between arguments become blanks and the last one leaves no trailing blank. The
    // blank inside "two words" looks the same afterwards, so argument borders cannot be recovered
    // from this text.
    EXPECT_EQ(processes[1].commandLine, QString("/usr/bin/app --flag two words"));

    EXPECT_TRUE(runningProcesses(proc.root() + "/missing").empty());
}

TEST(ProcessList, MatchesAPlainCaseSensitiveSubstring)
{
    FakeProc proc;
    proc.add("100", QByteArray("/opt/Tessra.app/Contents/MacOS/TessraFinderSync\0", 48));
    proc.add("101", QByteArray("/opt/TessraXapp/Contents\0", 25));
    proc.add("102", QByteArray("/opt/tessra.app/contents\0", 25));
    proc.add("103", QByteArray("grep a*b\0", 9));

    struct Case {
        QString text;
        std::vector<pid_t> expected;
    };
    const std::vector<Case> cases {
        { "Tessra.app/Contents", { 100 } }, // "." is no wildcard
        { "tessra.app", { 102 } },
        { "a*b", { 103 } }, // nor is "*"
        { ".*", {} },
        { "", { 100, 101, 102, 103 } },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(processIdsWithCommandLineContaining(c.text, proc.root()), c.expected) << c.text.toStdString();
    }
}

TEST(ProcessList, FindsARealChildUntilItEnds)
{
    // sleep adds up its arguments, so a unique fraction marks this child.
    const QString marker = QStringLiteral("0.%1").arg(QRandomGenerator::global()->bounded(100000000, 999999999));
    auto child = tessra::testing::BackgroundChild::start("sleep", { "3600", marker });
    ASSERT_TRUE(child) << "could not start sleep";
    const QString needle = QStringLiteral("sleep 3600 ") + marker;

    // The child may still be between fork and exec for a moment.
    std::vector<pid_t> found;
    // Up to 200 rounds with a 5 ms pause give the child about a second to show its own command
    // line.
    for (int i = 0; i < 200 && !contains(found, child->pid()); ++i) {
        found = processIdsWithCommandLineContaining(needle);
        if (!contains(found, child->pid())) {
            QThread::msleep(5);
        }
    }
    // The whole list is compared, so the search must not return this test process either; the
    // marker is made at run time and is not on its command line.
    EXPECT_EQ(found, std::vector<pid_t> { child->pid() });

    child->kill();
    // There is no retry here, so the command line must be gone by the time kill() returns.
    EXPECT_TRUE(processIdsWithCommandLineContaining(needle).empty());
}

TEST(ProcessList, FindsTheHolderOfAListeningPortAndSeesItsEnd)
{
    // A real listener: this process, on a port the kernel picks.
    const int descriptor = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(descriptor, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    // Only family and address are set. The port stays 0 from the value initialization, which makes
    // bind() choose a free one; getsockname() then tells which, in network byte order.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    ASSERT_EQ(::bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const quint16 port = ntohs(address.sin_port);

    EXPECT_TRUE(tcpListenersOnPort(port).empty()); // bound, not listening
    ASSERT_EQ(::listen(descriptor, 1), 0);
    const PortListeners listeners = tcpListenersOnPort(port);
    EXPECT_EQ(listeners.pids, std::vector<pid_t> { ::getpid() });
    EXPECT_EQ(listeners.unownedSockets, 0);
    ::close(descriptor);
    EXPECT_TRUE(tcpListenersOnPort(port).empty());


    const std::vector<RunningProcess> processes = runningProcesses();
    const auto self = std::find_if(processes.begin(), processes.end(),
        [](const RunningProcess& process) { return process.pid == ::getpid(); });
    ASSERT_NE(self, processes.end());
    EXPECT_EQ(self->ownerUid, ::getuid());

    QString error;
    auto child = tessra::testing::BackgroundChild::start("sleep", { "30" }, {}, QProcessEnvironment::systemEnvironment(), &error);
    ASSERT_TRUE(child) << error.toStdString();
    const pid_t pid = child->pid();
    EXPECT_FALSE(processHasEnded(pid));
    ::kill(pid, SIGKILL);
    // The signal was sent with the plain system call and takes effect a little later, so the state
    // is polled for about a second.
    for (int tries = 0; tries < 500 && !processHasEnded(pid); ++tries) {
        QThread::msleep(2);
    }
    EXPECT_TRUE(processHasEnded(pid)); // a zombie until reaped
    child->kill();
    // The answer must stay the same after the child object has dealt with its dead process.
    EXPECT_TRUE(processHasEnded(pid));
}
