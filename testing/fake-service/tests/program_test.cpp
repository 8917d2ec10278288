// The tessra-fake-service program run as newcomers run it, in a child process.
#include "FakeServiceClient.h"

#include "tessra/testing/BackgroundChild.h"
#include "tessra/testing/EventLoop.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using tessra::testing::FakeServiceClient;
using tessra::testing::BackgroundChild;

// The build defines the macro, which must expand to a string literal for QStringLiteral to accept
// it.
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
        // The colon belongs to the match, so that a key does not also match a longer one that
        // begins with it.
        if (line.startsWith(key + ':')) {
            // For "VmRSS:   12345 kB" the text after the colon is trimmed to "12345 kB", and the
            // part before the space gives 12345.
            return line.mid(key.size() + 1).trimmed().split(' ').value(0).toLongLong();
        }
    }
    // A missing key gives -1 like an unreadable file, so callers must check for a positive value
    // before they trust a difference.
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
    // The second field is the process name in parentheses, which may itself hold spaces or
    // parentheses. Splitting therefore begins two characters after the last one, at the state,
    // which is the third field of the line.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    // With the state at index 0, index 11 is field 14 of the line, the user time, and index 12 is
    // field 15, the system time.
    return fields.value(11).toLongLong() + fields.value(12).toLongLong();
}

// The service runs in a child process while the clients run here, so waiting for an answer means
// running this process's event loop. Tests call start() when they need a listening port and
// startChild() when they expect the program to exit by itself.
class FakeServiceProgramTest : public ::testing::Test {
protected:
    // Starts the program on a free port; the port, or 0.
    quint16 start(QStringList arguments, std::optional<rlim_t> openFiles = std::nullopt)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The sanitizer's quarantine keeps freed memory resident for a while;
        // what is measured here is what the program itself keeps.
        environment.insert(s("ASAN_OPTIONS"), environment.value(s("ASAN_OPTIONS")) + s(":quarantine_size_mb=8"));
        // Port 0 lets the system choose a free port, so parallel runs do not collide. The real
        // number is then known only from the program's output.
        arguments << s("--port") << s("0");
        if (!startChild(arguments, environment)) {
            return 0;
        }
        // The limit is set on the child that is already running, before its port is read, so it
        // holds before a test connects.
        if (openFiles && !child->limitOpenFiles(*openFiles)) {
            return 0;
        }
        quint16 port = 0;
        tessra::testing::processEventsUntil(
            [&] {
                const QByteArray output = child->output();
                const qsizetype at = output.indexOf("listening on http://127.0.0.1:");
                // The line must be complete. Output can arrive in pieces, and without the check
                // for a line end "8080" might be read as "80".
                if (at >= 0 && output.indexOf('\n', at) > at) {
                    // The searched text is 30 characters long. If it starts at 0 and the line ends
                    // at 34, the 4 characters from 30 on are the port, such as "8080".
                    port = output.mid(at + 30, output.indexOf('\n', at) - at - 30).toUShort();
                }
                // A child that has exited ends the wait too, so a failed start is reported at once
                // and not after 20 seconds.
                return port != 0 || !child->isRunning();
            },
            20s);
        return port;
    }

    bool startChild(const QStringList& arguments,
        const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment())
    {
        // Assigning replaces the child held before. Tests that start the program more than once
        // stop the old one first.
        child = BackgroundChild::start(program, arguments, {}, environment);
        return child.has_value();
    }

    // A client signed in as the demo user of the program on `port`.
    std::unique_ptr<FakeServiceClient> demoClient(quint16 port)
    {
        auto client = std::make_unique<FakeServiceClient>(QUrl(s("http://127.0.0.1:%1").arg(port)));
        // These are the defaults that the help test expects, so the client fits a program started
        // without other account options. The status is not checked here: a failed sign-in shows up
        // as a refused request later.
        const auto token = client->signIn({ { s("username"), s("demo") }, { s("password"), s("demo-password") } },
            s("tessra-desktop"), s("fake-client-secret"));
        client->setBearer(token.body.value(s("access_token")).toString());
        return client;
    }

    // What a file's download address answers: status and body.
    std::pair<int, QByteArray> download(FakeServiceClient& client, const QString& id, const QByteArray& range = {})
    {
        // A download takes two steps: the API answers with an address, and the bytes are then
        // fetched from there with a plain request that does not carry the client's bearer token.
        const auto address = client.send("GET", s("/api/v1/files/") + id + s("/download_url"));
        QNetworkRequest request(QUrl(address.body.value(s("url")).toString()));
        if (!range.isEmpty()) {
            request.setRawHeader("Range", range);
        }
        std::unique_ptr<QNetworkReply> reply(manager.get(request));
        tessra::testing::processEventsUntil([&] { return reply->isFinished(); }, 20s);
        // Without an HTTP answer the attribute is invalid and the status becomes 0, which matches
        // none of the expected values.
        return { reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll() };
    }

    // The entries of a folder listing by name.
    static QHash<QString, QJsonObject> entries(const tessra::testing::ClientReply& listing)
    {
        // Keyed by name, so of two entries with one name the later stays. Looking up a missing
        // name gives an empty object, whose id is an empty string.
        QHash<QString, QJsonObject> named;
        for (const QJsonValue& entry : listing.body.value(s("entries")).toArray()) {
            named.insert(entry.toObject().value(s("name")).toString(), entry.toObject());
        }
        return named;
    }

    QNetworkAccessManager manager;

    // Standard output and error together, for failure messages.
    std::string childOutput() const { return child ? child->output().toStdString() : std::string(); }

    // Empty until startChild() succeeds; childOutput() checks for that, while the tests use it
    // only after a successful start.
    std::optional<BackgroundChild> child;
};

TEST_F(FakeServiceProgramTest, HelpNamesEveryOptionWithItsDefault)
{
    ASSERT_TRUE(startChild({ s("--help") })) << "cannot start " << program.toStdString();
    ASSERT_EQ(child->waitForExit(20s), 0) << childOutput();
    // Joined again where the help wraps its lines.
    const QString help = QString::fromUtf8(child->output()).simplified();
    // Each text is matched against the help with its runs of white space reduced to single spaces,
    // so these strings must not contain line breaks or double spaces.
    for (const char* expected : { "--port <port>", "(default: 8080)", "--demo-login <login>", "--demo-password",
             "(default: demo-password)", "--demo-team", "--demo-email", "(default: demo@demo.example)",
             "--client-id <id>", "(default: tessra-desktop)", "--client-secret <secret>",
             "(default: fake-client-secret)", "--device-restriction", "(default: off)", "--approve-devices-after",
             "--idle-timeout", "(default: 30)", "/oauth/token", "--empty-demo", "--demo-content <folder>",
             "--fault <route:kind[:arg]>", "ignore-range", "throttle:BYTES_PER_SECOND", "(default: OBJECT STORAGE)" }) {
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
    // The token alone is not enough under the restriction: the sign-in above succeeds, but this
    // request is refused until the client names an approved device.
    const auto refused = client.send("GET", s("/api/v1/enterprises/current"));
    EXPECT_EQ(refused.status, 401);
    EXPECT_EQ(refused.body.value(s("code")).toString(), s("no_device_has_been_registered"));

    const auto registered = client.send("POST", s("/api/v1/users/me/devices"), { { s("uuid"), s("SERIAL-9") } });
    ASSERT_EQ(registered.status, 201);
    // The digest from the registration goes with the same serial that was registered.
    client.setDevice(registered.body.value(s("digest")).toString().toLatin1(), "SERIAL-9");
    int status = 0;
    // The condition sends a new request at each turn and keeps its status, because approval need
    // not be in effect right after the registration. The last status is what the check below sees.
    tessra::testing::processEventsUntil(
        [&] {
            status = client.send("GET", s("/api/v1/enterprises/current")).status;
            return status == 200;
        },
        10s);
    EXPECT_EQ(status, 200) << "the device was never approved";
}

TEST_F(FakeServiceProgramTest, DemoContentHasEveryKindOfItemAndEventsLeadToThem)
{
    const quint16 port = start({});
    ASSERT_NE(port, 0) << childOutput();
    auto client = demoClient(port);

    const auto mine = entries(client->send("GET", s("/api/v1/folders/01/ls")));
    for (const char* name : { "Welcome.txt", "Notes", "Photos", "Reports", "Archives", "Videos", "Many files" }) {
        EXPECT_TRUE(mine.contains(s(name))) << name << " " << childOutput();
    }
    // The expected greeting is exactly 26 bytes long; the rest of the text may change freely.
    EXPECT_EQ(download(*client, mine.value(s("Welcome.txt")).value(s("id")).toString()).second.left(26),
        QByteArray("Welcome to the Tessra demo"));
    // Lists the folder anew at each call and answers the named entry. A missing folder or file
    // gives an empty object, so the check that uses it fails instead of crashing.
    auto inside = [&](const char* folder, const char* name) {
        return entries(client->send("GET", s("/api/v1/folders/") + mine.value(s(folder)).value(s("id")).toString() + s("/ls")))
            .value(s(name));
    };
    const QString picture = inside("Photos", "sunset.png").value(s("id")).toString();
    // The start of the PNG signature. The first byte is no ASCII, and the hex escape ends before
    // the P, which is no hex digit.
    EXPECT_TRUE(download(*client, picture).second.startsWith("\x89PNG\r\n"));
    EXPECT_EQ(client->send("GET", s("/api/v1/files/") + picture + s("/thumbnail.jpg?extension=png")).status, 200);
    EXPECT_TRUE(download(*client, inside("Reports", "Quarterly report.pdf").value(s("id")).toString()).second.startsWith("%PDF-"));
    // A tar header has its "ustar" mark at byte 257, so this shows that the archive is a tar file
    // under another extension.
    EXPECT_EQ(download(*client, inside("Archives", "demo photos.tessrazip").value(s("id")).toString()).second.mid(257, 5),
        QByteArray("ustar"));
    const QString clip = inside("Videos", "demo clip.mp4").value(s("id")).toString();
    EXPECT_EQ(client->send("GET", s("/api/v1/files/") + clip + s("/streaming?format=m3u8")).body.value(s("status")).toString(),
        s("cached"));
    // Taken from total_count and not by counting entries, so the check does not depend on how many
    // entries one answer carries.
    EXPECT_GE(client->send("GET", s("/api/v1/folders/") + mine.value(s("Many files")).value(s("id")).toString() + s("/ls"))
                  .body.value(s("total_count")).toInt(),
        300);
    EXPECT_TRUE(entries(client->send("GET", s("/api/v1/folders/") + mine.value(s("Notes")).value(s("id")).toString() + s("/ls")))
                    .contains(QString::fromUtf8("Idées pour l'été – ünïcödé.txt")));

    // One project to read and write, one without permissions.
    const auto projects = entries(client->send("GET", s("/api/v1/folders/02/ls")));
    EXPECT_TRUE(projects.value(s("Demo Project")).value(s("my_permissions")).toObject().value(s("can_download")).toBool());
    EXPECT_TRUE(projects.value(s("Demo Project")).value(s("my_permissions")).toObject().value(s("can_upload")).toBool());
    // Needed before the next check: a missing project would also give false for can_download, and
    // the test would pass without it.
    ASSERT_TRUE(projects.contains(s("Restricted Project")));
    EXPECT_FALSE(projects.value(s("Restricted Project")).value(s("my_permissions")).toObject().value(s("can_download")).toBool());
    EXPECT_GT(client->send("GET", s("/api/v1/folders/0/search?term=demo")).body.value(s("total_count")).toInt(), 0);

    // The address book of the delivery windows.
    EXPECT_EQ(client->send("GET", s("/api/v1/addresses")).body.value(s("total_count")).toInt(), 3);
    const QJsonArray groups = client->send("GET", s("/api/v1/address_groups")).body.value(s("entries")).toArray();
    ASSERT_EQ(groups.size(), 1);
    // Two of the three addresses belong to the group.
    EXPECT_EQ(groups.first().toObject().value(s("addresses")).toArray().size(), 2);

    // Every recent event leads to an item there is.
    const QJsonArray events = client->send("GET", s("/api/v1/events")).body.value(s("entries")).toArray();
    ASSERT_GE(events.size(), 3);
    bool commented = false;
    bool tagged = false;
    for (const QJsonValue& event : events) {
        // The identifier lies nested in the event as target, item, id. Where a level is missing
        // the result is an empty string, and the request below then does not find its file.
        const QString id = event.toObject().value(s("target")).toObject().value(s("item")).toObject().value(s("id")).toString();
        const auto item = client->send("GET", s("/api/v1/files/") + id + s("?fields=comments"));
        EXPECT_EQ(item.status, 200) << id.toStdString();
        // As the classic client's recent events read it: the project's own
        // user is its owner, so its files lie on that project's volume.
        const QJsonObject volume = client->send("GET", s("/api/v1/files/") + id + s("?fields=path_collection,volumes"))
                                       .body.value(s("volumes")).toArray().first().toObject();
        if (volume.value(s("name")) == s("Demo Project")) {
            // The default of -1 matters because 0 is the expected role: a missing role would
            // otherwise read as 0 and pass.
            EXPECT_EQ(volume.value(s("volume_users")).toArray().first().toObject().value(s("role")).toInt(-1), 0);
        }
        // Not each event's item needs a comment or a tag. The two flags gather over the loop, and
        // it is enough that one item has each.
        commented = commented || item.body.value(s("comments")).toObject().value(s("total_count")).toInt() > 0;
        tagged = tagged || !item.body.value(s("tags")).toArray().isEmpty();
    }
    EXPECT_TRUE(commented);
    EXPECT_TRUE(tagged);
}

TEST_F(FakeServiceProgramTest, EmptyDemoIsBareAndDemoContentServesALocalFolder)
{
    QTemporaryDir source;
    ASSERT_TRUE(QDir(source.path()).mkpath(s("sub folder")));
    // The name holds a letter outside ASCII, so it has to survive the file system, the program and
    // the JSON listing unchanged.
    QFile file(source.filePath(QString::fromUtf8("sub folder/naïve.txt")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("local bytes");
    file.close();
    const quint16 port = start({ s("--demo-content"), source.path() });
    ASSERT_NE(port, 0) << childOutput();
    auto client = demoClient(port);
    const QString folder = entries(client->send("GET", s("/api/v1/folders/01/ls"))).value(s("sub folder")).value(s("id")).toString();
    ASSERT_FALSE(folder.isEmpty()) << childOutput();
    const QJsonObject entry = entries(client->send("GET", s("/api/v1/folders/") + folder + s("/ls"))).value(QString::fromUtf8("naïve.txt"));
    // "local bytes" has 11 bytes.
    EXPECT_EQ(entry.value(s("size")).toInt(), 11);
    EXPECT_EQ(download(*client, entry.value(s("id")).toString()).second, QByteArray("local bytes"));
    // The same fixture member holds the next program, so this one is stopped before it is
    // replaced.
    child->stop();

    const quint16 bare = start({ s("--empty-demo") });
    ASSERT_NE(bare, 0) << childOutput();
    auto bareClient = demoClient(bare);
    EXPECT_EQ(bareClient->send("GET", s("/api/v1/folders/01/ls")).body.value(s("total_count")).toInt(), 0);
    // The encoded path is /Demo Project/Documents: the empty demo still has its project and this
    // folder, though My Folder holds nothing.
    EXPECT_EQ(bareClient->send("GET", s("/api/v1/folders/lookup?path=%2FDemo%20Project%2FDocuments")).status, 200);
    EXPECT_EQ(bareClient->send("GET", s("/api/v1/events")).body.value(s("total_count")).toInt(), 1);
}

TEST_F(FakeServiceProgramTest, FaultOptionsMisbehaveAsNamedAndBadOnesAreRefused)
{
    // One fault with the request and the answer it must lead to. A null range means that no Range
    // header is sent.
    struct Case {
        const char* fault;
        const char* range;
        int status; // of the contents' answer
        const char* body;
    };
    // The file begins with "Welcome". Cut at 5 it ends as "Welco"; with the range ignored, a
    // request from byte 3 still gets status 200 and the start of the text; a throttled answer
    // honours the range with 206 and begins at "come".
    const Case contents[] = {
        { "/storage/files/{id}:cut:5", nullptr, 200, "Welco" },
        { "/storage/files/{id}:ignore-range", "bytes=3-", 200, "Welcome" },
        { "/storage/files/{id}:throttle:100000", "bytes=3-", 206, "come" },
        { "/storage/files/{id}:change", nullptr, 200, "Welcome" },
    };
    for (const Case& c : contents) {
        SCOPED_TRACE(c.fault);
        // The second fault is given in each round to show that the option can be repeated and that
        // a method may stand before the route. It must not disturb the first one.
        const quint16 port = start({ s("--fault"), s(c.fault), s("--fault"), s("GET /api/v1/users/me:error:503") });
        ASSERT_NE(port, 0) << childOutput();
        auto client = demoClient(port);
        const auto me = client->send("GET", s("/api/v1/users/me"));
        EXPECT_EQ(me.status, 503);
        EXPECT_EQ(me.body.value(s("code")).toString(), s("service_unavailable"));
        const QString welcome = entries(client->send("GET", s("/api/v1/folders/01/ls"))).value(s("Welcome.txt")).value(s("id")).toString();
        const auto [status, body] = download(*client, welcome, c.range ? QByteArray(c.range) : QByteArray());
        EXPECT_EQ(status, c.status);
        EXPECT_TRUE(body.startsWith(c.body)) << body.toStdString();
        // The common check only looks at the beginning, which an uncut file would pass as well.
        // Here the body must be these 5 bytes and nothing more.
        if (QByteArray(c.fault).contains("cut")) {
            EXPECT_EQ(body, QByteArray(c.body));
        }
        // The contents change between downloads: the first one still gives the original text, and
        // the second ends with the added mark.
        if (QByteArray(c.fault).contains("change")) {
            EXPECT_FALSE(body.contains("(changed)"));
            EXPECT_TRUE(download(*client, welcome).second.endsWith("(changed)\n"));
        }
        child->stop();
    }
    // Hostile listings add up on one route; an entry's JSON keeps its colons, and %FF gives a byte that is no UTF-8.
    const quint16 port = start({ s("--fault"), s("GET /api/v1/folders/{id}/ls:entries:2"), s("--fault"),
        s("GET /api/v1/folders/{id}/ls:total:7"), s("--fault"),
        s("GET /api/v1/folders/{id}/ls:entry:{\"id\":\"x1\",\"name\":\"bad%FF\",\"type\":\"file\"}") });
    ASSERT_NE(port, 0) << childOutput();
    {
        // The inner block ends the client's life before the program is stopped.
        auto client = demoClient(port);
        const auto listing = client->send("GET", s("/api/v1/folders/01/ls?limit=1"));
        EXPECT_EQ(listing.status, 200);
        // The raw entry is no UTF-8, so the whole answer is no JSON for Qt: the bytes tell.
        EXPECT_TRUE(listing.body.isEmpty());
        auto raw = client->sendRaw("GET", s("/api/v1/folders/01/ls?limit=1"));
        EXPECT_TRUE(raw.contains("\"id\":\"hostile-1\"")) << raw.toStdString();
        // The %FF of the option has become the single byte 0xFF.
        EXPECT_TRUE(raw.contains("\"name\":\"bad\xff\"")) << raw.toStdString();
        // The total is the 7 from the option, whatever number of entries the answer lists.
        EXPECT_TRUE(raw.endsWith("\"total_count\":7}")) << raw.toStdString();
    }
    child->stop();
    // Some differ little from faults accepted above: cut:5 works on the storage route but not on
    // the API route for files, and throttle takes 100000 but not 0. Others name no kind, an
    // unknown kind or a count that is no number.
    for (const char* refused : { "/api/v1/users/me", "/api/v1/users/me:explode", "GET api:error", "/x:error:200",
             "/api/v1/files/{id}:cut:5", "/storage/files/{id}:throttle:0", "GET /x:entries:many", "GET /x:huge-body" }) {
        SCOPED_TRACE(refused);
        // startChild() and not start(), which waits for a port; here the program has to exit
        // before it listens. The port option must therefore be given by hand.
        ASSERT_TRUE(startChild({ s("--port"), s("0"), s("--fault"), s(refused) }));
        EXPECT_EQ(child->waitForExit(20s), 2) << childOutput();
    }
}

TEST_F(FakeServiceProgramTest, LargeBodiesDoNotStayInMemory)
{
    const quint16 port = start({ s("--empty-demo") });
    ASSERT_NE(port, 0) << childOutput();
    QNetworkAccessManager manager;
    // 8 MiB that are no JSON and come without a token. The answer is 401, but the program still
    // has to receive the body.
    const QByteArray piece(8 * 1024 * 1024, 'x');
    auto post = [&] {
        QNetworkRequest request(QUrl(s("http://127.0.0.1:%1/api/v1/users/me/devices").arg(port)));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        std::unique_ptr<QNetworkReply> reply(manager.post(request, piece));
        tessra::testing::processEventsUntil([&] { return reply->isFinished(); }, 20s);
        return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    };
    // One request before the first measurement, so that memory the program sets up once for its
    // first large body does not count as growth.
    ASSERT_EQ(post(), 401);
    const qint64 before = statusKilobytes(child->pid(), "VmRSS");
    for (int i = 0; i < 25; ++i) { // 200 MiB in all
        ASSERT_EQ(post(), 401) << i;
    }
    const qint64 after = statusKilobytes(child->pid(), "VmRSS");
    // statusKilobytes() answers -1 on failure. Two failures would give a difference of 0 and pass,
    // so the first value must be a real one.
    ASSERT_GT(before, 0);
    // The limit is 65536 kB, the size of eight bodies. Keeping all 25 would add about 204800 kB.
    EXPECT_LT(after - before, 64 * 1024) << "resident grew from " << before << " kB to " << after << " kB";
}

TEST_F(FakeServiceProgramTest, AtTheDescriptorLimitItIdlesAndServesAgain)
{
    const quint16 port = start({ s("--idle-timeout"), s("1") }, 48);
    ASSERT_NE(port, 0) << childOutput();
    std::vector<std::unique_ptr<QTcpSocket>> idle;
    // More connections than the 48 descriptors the program may open. They still connect, because
    // the system completes a connection in the listening queue before the program accepts it.
    for (int i = 0; i < 60; ++i) {
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QHostAddress::LocalHost, port);
        ASSERT_TRUE(socket->waitForConnected(5000));
        // Kept in the vector so that they stay open; a socket destroyed at the end of the round
        // would give its descriptor back.
        idle.push_back(std::move(socket));
    }
    // The condition is never true, so this only runs the event loop for 300 ms and lets the
    // program reach its limit before the measurement.
    tessra::testing::processEventsUntil([] { return false; }, 300ms);
    const qint64 ticksBefore = cpuTicks(child->pid());
    tessra::testing::processEventsUntil([] { return false; }, 1s);
    const qint64 used = cpuTicks(child->pid()) - ticksBefore;
    // sysconf gives the clock ticks per second. With 100 of them, fewer than 50 may be used in the
    // measured second, which is half of one processor; a busy loop would use nearly all.
    EXPECT_LT(used, sysconf(_SC_CLK_TCK) / 2) << "it spins while no descriptor is free";

    // The idle connections are closed in time, and a request on a new one is answered.
    FakeServiceClient client(QUrl(s("http://127.0.0.1:%1").arg(port)));
    // No token is sent, so 401 is the right answer and proves that the program serves again. The
    // 15 seconds leave room for the idle connections to reach their timeout of 1 second and free
    // descriptors.
    const auto reply = client.send("GET", s("/api/v1/users/me"), {}, 15s);
    EXPECT_TRUE(reply.finished);
    EXPECT_EQ(reply.status, 401);
    EXPECT_TRUE(child->isRunning());
}

} // namespace
