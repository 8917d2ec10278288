// The tessra-fake-service program run as newcomers run it, in a child process.
#include "FakeServiceClient.h"

#include "tessra/testing/BackgroundChild.h"
#include "tessra/testing/EventLoop.h"

#include <QFile>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using tessra::testing::FakeServiceClient;
using tessra::testing::BackgroundChild;

const QString program = QStringLiteral(FAKE_SERVICE_PROGRAM);

QString s(const char* text)
{
    return QString::fromUtf8(text);
}

// A line of /proc/<pid>/status, in kB.
qint64 statusKilobytes(pid_t pid, const QByteArray& key)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(key + ':')) {
            return line.mid(key.size() + 1).trimmed().split(' ').value(0).toLongLong();
        }
    }
    return -1;
}

// User and system time the process used, in clock ticks.
qint64 cpuTicks(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return -1;
    }
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    return fields.value(11).toLongLong() + fields.value(12).toLongLong();
}

class FakeServiceProgramTest : public ::testing::Test {
protected:
    // Starts the program on a free port; the port, or 0.
    quint16 start(QStringList arguments, std::optional<rlim_t> openFiles = std::nullopt)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The sanitizer's quarantine keeps freed memory resident for a while;
        // what is measured here is what the program itself keeps.
        environment.insert(s("ASAN_OPTIONS"), environment.value(s("ASAN_OPTIONS")) + s(":quarantine_size_mb=8"));
        arguments << s("--port") << s("0");
        if (!startChild(arguments, environment)) {
            return 0;
        }
        if (openFiles && !child->limitOpenFiles(*openFiles)) {
            return 0;
        }
        quint16 port = 0;
        tessra::testing::processEventsUntil(
            [&] {
                const QByteArray output = child->output();
                const qsizetype at = output.indexOf("listening on http://127.0.0.1:");
                if (at >= 0 && output.indexOf('\n', at) > at) {
                    port = output.mid(at + 30, output.indexOf('\n', at) - at - 30).toUShort();
                }
                return port != 0 || !child->isRunning();
            },
            20s);
        return port;
    }

    bool startChild(const QStringList& arguments,
        const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment())
    {
        child = BackgroundChild::start(program, arguments, {}, environment);
        return child.has_value();
    }

    // Standard output and error together, for failure messages.
    std::string childOutput() const { return child ? child->output().toStdString() : std::string(); }

    std::optional<BackgroundChild> child;
};

TEST_F(FakeServiceProgramTest, HelpNamesEveryOptionWithItsDefault)
{
    ASSERT_TRUE(startChild({ s("--help") })) << "cannot start " << program.toStdString();
    ASSERT_EQ(child->waitForExit(20s), 0) << childOutput();
    // Joined again where the help wraps its lines.
    const QString help = QString::fromUtf8(child->output()).simplified();
    for (const char* expected : { "--port <port>", "(default: 8080)", "--demo-login <login>", "--demo-password",
             "(default: demo-password)", "--demo-team", "--demo-email", "(default: demo@demo.example)",
             "--client-id <id>", "(default: tessra-desktop)", "--client-secret <secret>",
             "(default: fake-client-secret)", "--device-restriction", "(default: off)", "--approve-devices-after",
             "--idle-timeout", "(default: 30)", "/oauth/token" }) {
        EXPECT_TRUE(help.contains(QString::fromLatin1(expected))) << expected << "\n" << help.toStdString();
    }
}

TEST_F(FakeServiceProgramTest, DemoSignInAsDocumentedAndDeviceRestrictionByOption)
{
    const quint16 port = start({ s("--device-restriction"), s("--approve-devices-after"), s("0") });
    ASSERT_NE(port, 0) << childOutput();
    FakeServiceClient client(QUrl(s("http://127.0.0.1:%1").arg(port)));
    const auto token = client.signIn(
        { { s("username"), s("demo") }, { s("password"), s("demo-password") } }, s("tessra-desktop"),
        s("fake-client-secret"));
    ASSERT_EQ(token.status, 200);
    client.setBearer(token.body.value(s("access_token")).toString());
    const auto refused = client.send("GET", s("/api/v1/enterprises/current"));
    EXPECT_EQ(refused.status, 401);
    EXPECT_EQ(refused.body.value(s("code")).toString(), s("no_device_has_been_registered"));

    const auto registered = client.send("POST", s("/api/v1/users/me/devices"), { { s("uuid"), s("SERIAL-9") } });
    ASSERT_EQ(registered.status, 201);
    client.setDevice(registered.body.value(s("digest")).toString().toLatin1(), "SERIAL-9");
    int status = 0;
    tessra::testing::processEventsUntil(
        [&] {
            status = client.send("GET", s("/api/v1/enterprises/current")).status;
            return status == 200;
        },
        10s);
    EXPECT_EQ(status, 200) << "the device was never approved";
}

TEST_F(FakeServiceProgramTest, LargeBodiesDoNotStayInMemory)
{
    const quint16 port = start({});
    ASSERT_NE(port, 0) << childOutput();
    QNetworkAccessManager manager;
    const QByteArray piece(8 * 1024 * 1024, 'x');
    auto post = [&] {
        QNetworkRequest request(QUrl(s("http://127.0.0.1:%1/api/v1/users/me/devices").arg(port)));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        std::unique_ptr<QNetworkReply> reply(manager.post(request, piece));
        tessra::testing::processEventsUntil([&] { return reply->isFinished(); }, 20s);
        return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    };
    ASSERT_EQ(post(), 401);
    const qint64 before = statusKilobytes(child->pid(), "VmRSS");
    for (int i = 0; i < 25; ++i) { // 200 MiB in all
        ASSERT_EQ(post(), 401) << i;
    }
    const qint64 after = statusKilobytes(child->pid(), "VmRSS");
    ASSERT_GT(before, 0);
    EXPECT_LT(after - before, 64 * 1024) << "resident grew from " << before << " kB to " << after << " kB";
}

TEST_F(FakeServiceProgramTest, AtTheDescriptorLimitItIdlesAndServesAgain)
{
    const quint16 port = start({ s("--idle-timeout"), s("1") }, 48);
    ASSERT_NE(port, 0) << childOutput();
    std::vector<std::unique_ptr<QTcpSocket>> idle;
    for (int i = 0; i < 60; ++i) {
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QHostAddress::LocalHost, port);
        ASSERT_TRUE(socket->waitForConnected(5000));
        idle.push_back(std::move(socket));
    }
    tessra::testing::processEventsUntil([] { return false; }, 300ms);
    const qint64 ticksBefore = cpuTicks(child->pid());
    tessra::testing::processEventsUntil([] { return false; }, 1s);
    const qint64 used = cpuTicks(child->pid()) - ticksBefore;
    EXPECT_LT(used, sysconf(_SC_CLK_TCK) / 2) << "it spins while no descriptor is free";

    // The idle connections are closed in time, and a request on a new one is answered.
    FakeServiceClient client(QUrl(s("http://127.0.0.1:%1").arg(port)));
    const auto reply = client.send("GET", s("/api/v1/users/me"), {}, 15s);
    EXPECT_TRUE(reply.finished);
    EXPECT_EQ(reply.status, 401);
    EXPECT_TRUE(child->isRunning());
}

} // namespace
