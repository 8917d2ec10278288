// tessra-fake-service: the fake of the service as a program, with one demo
// account and its content, so that the suite can be started against it on
// one machine.
#include "tessra/testing/DemoAccount.h"
#include "tessra/testing/FakeService.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QSslCertificate>
#include <QUrl>
#include <QTextStream>
#include <QTimer>

#include <chrono>
#include <memory>
#include <limits>
#include <optional>

using tessra::testing::DemoAccount;
using tessra::testing::FakeDevice;
using tessra::testing::ContentFault;
using tessra::testing::FakeService;
using tessra::testing::Fault;

namespace {

QString withDefault(const QString& description, const QString& value)
{
    return description + QStringLiteral(" (default: %1)").arg(value);
}

// Gives none for text that is not a whole number, for a negative one and for one above maximum:
// "70000" with 65535 is refused, "0" is accepted.
std::optional<uint> number(const QString& text, uint maximum)
{
    bool ok = false;
    const uint value = text.toUInt(&ok);
    return ok && value <= maximum ? std::optional<uint>(value) : std::nullopt;
}

// Approves every device of the user that waits for approval, `delay` after it
// was first seen waiting: the administrator's part, for trying the
// registration and approval screens by hand.
void approveDevicesAfter(FakeService& service, qint64 userId, std::chrono::seconds delay)
{
    // The timer's callback holds this set by shared pointer, so it lives as long as the
    // connection. It stops the next poll from starting a second countdown for a device already
    // seen. Ids are not taken out again, so a device is approved at most once by this function.
    const auto scheduled = std::make_shared<QSet<qint64>>();
    auto* poll = new QTimer(&service); // owned by the service
    // The service is the context object of both the poll and the single shots, so none of these
    // callbacks runs after it is destroyed, although they hold a reference to it.
    QObject::connect(poll, &QTimer::timeout, &service, [&service, userId, delay, scheduled] {
        for (const FakeDevice* device : service.directory().devicesOf(userId)) {
            if (device->state != FakeDevice::State::WaitingForApproval || scheduled->contains(device->id)) {
                continue;
            }
            scheduled->insert(device->id);
            // Only the id is kept for the delay, not the pointer, because the device may be gone
            // or have changed state by then. It is looked up afresh and approved only if it still
            // waits.
            QTimer::singleShot(delay, &service, [&service, id = device->id] {
                const FakeDevice* waiting = service.directory().device(id);
                if (waiting != nullptr && waiting->state == FakeDevice::State::WaitingForApproval) {
                    service.directory().approveDevice(id);
                    qInfo().noquote() << "fake-service: device" << id << "approved";
                }
            });
        }
    });
    // A device is noticed up to about 200 milliseconds after it starts to wait, and its delay
    // counts from that moment.
    poll->start(std::chrono::milliseconds(200));
}

// applyFault compares kinds with string literals of its own, so a kind added or renamed there must
// be changed in this text too.
const QString faultHelp = QStringLiteral(
    "Misbehave on a route, as the tests make the fake do; may be repeated. ROUTE is [METHOD ]PATH, PATH a path "
    "whose segments may be {name} for any one (\"GET /api/v1/files/{id}/download_url\"); without METHOD every "
    "method. KIND: error[:STATUS] (an error answer, 500 by default), delay:MILLISECONDS (the normal answer, "
    "late), no-answer, drop (close the connection). On the contents, PATH /storage/files/{id} (every file) or "
    "/storage/files/<file id>: cut:BYTES (close after this many bytes of the body), throttle:BYTES_PER_SECOND, "
    "ignore-range (200 with everything), change (new contents, and a new ETag, after each answer). On a listing "
    "(\"GET /api/v1/folders/{id}/ls\", \"GET /api/v1/folders/{id}\"): entries:COUNT (made-up files before the page's own, "
    "whatever the limit), total:NUMBER (the total_count answered), entry:JSON (one more entry, percent-escapes "
    "decoded: %FF), huge-body:BYTES (a listing this long, mostly blanks); these add up on one route.");

// Picks the error code that goes with a status given to --fault. Statuses without a case of their
// own fall into two groups: 502 gives "internal_error", 422 gives "invalid_request".
QString errorCode(int status)
{
    switch (status) {
    case 401:
        return QStringLiteral("invalid_token");
    case 403:
        return QStringLiteral("forbidden");
    case 404:
        return QStringLiteral("not_found");
    case 503:
        return QStringLiteral("service_unavailable");
    default:
        return status >= 500 ? QStringLiteral("internal_error") : QStringLiteral("invalid_request");
    }
}

// Applies one --fault value; the reason when it is not one.
std::optional<QString> applyFault(FakeService& service, const QString& text)
{
    // The argument is the rest, colons and all (an entry's JSON text).
    const qsizetype afterRoute = text.indexOf(u':');
    // The first colon ends the route and the second ends the kind, so a route cannot itself
    // contain a colon. The value -1 means that no argument was given.
    const qsizetype afterKind = afterRoute < 0 ? -1 : text.indexOf(u':', afterRoute + 1);
    if (afterRoute < 0) {
        return QStringLiteral("--fault wants ROUTE:KIND[:ARG], not \"%1\"").arg(text);
    }
    // "GET /api/v1/folders/{id}:error:503" splits into the route "GET /api/v1/folders/{id}", the
    // kind "error" and the argument "503".
    const QString route = text.left(afterRoute).trimmed();
    const QString kind = text.mid(afterRoute + 1, afterKind < 0 ? -1 : afterKind - afterRoute - 1).trimmed();
    const QString argument = afterKind < 0 ? QString() : text.mid(afterKind + 1).trimmed();
    const qsizetype blank = route.indexOf(u' ');
    // The route is already trimmed, so a blank can only stand between method and path. "get /x"
    // gives "GET" and "/x"; "/x" alone leaves the method empty, which is expanded further down.
    const QByteArray method = blank > 0 ? route.left(blank).toUpper().toLatin1() : QByteArray();
    const QString path = blank > 0 ? route.mid(blank + 1).trimmed() : route;
    if (!path.startsWith(u'/')) {
        return QStringLiteral("--fault: the route's path must start with \"/\", not \"%1\"").arg(path);
    }
    bool numeric = false;
    // The parse is tried for each kind, but its failure matters only for those that want a number.
    // For "entry" or "drop" the result is not used.
    const qint64 number = argument.toLongLong(&numeric);
    const bool wantsNumber = kind == QLatin1String("delay") || kind == QLatin1String("cut") || kind == QLatin1String("throttle")
        || kind == QLatin1String("entries") || kind == QLatin1String("total") || kind == QLatin1String("huge-body");
    // A throttle of 0 is refused because 0 stands for no throttling in the ContentFault below. The
    // total may be negative, so that a listing can answer an impossible count.
    const qint64 least = kind == QLatin1String("throttle") ? 1 : kind == QLatin1String("total") ? std::numeric_limits<qint64>::min() : 0;
    // These bounds also keep the later casts to int in range: entries stop at 10,000,000 and
    // statuses at 599. "error" alone passes and becomes 500, while "delay" alone is refused
    // because an empty argument is not numeric.
    if ((wantsNumber && (!numeric || number < least || (kind == QLatin1String("entries") && number > 10'000'000)))
        || (kind == QLatin1String("error") && !argument.isEmpty() && (!numeric || number < 400 || number > 599))) {
        return QStringLiteral("--fault: %1 wants %2, not \"%3\"")
            .arg(kind, kind == QLatin1String("error") ? QStringLiteral("a status from 400 to 599") : QStringLiteral("a number"), argument);
    }

    static const QString contentPrefix = QStringLiteral("/storage/files/");
    // These four kinds act on the bytes of a file, so they are set by file and return here; the
    // rest become route faults below.
    if (kind == QLatin1String("cut") || kind == QLatin1String("throttle") || kind == QLatin1String("ignore-range")
        || kind == QLatin1String("change")) {
        // "/storage/files/42" leaves "42". The result means something only once the prefix is
        // confirmed in the next condition, which also refuses an empty or nested rest.
        const QString file = path.mid(contentPrefix.size());
        if (!path.startsWith(contentPrefix) || file.isEmpty() || file.contains(u'/')) {
            return QStringLiteral("--fault: %1 applies to /storage/files/{id} or /storage/files/<file id>").arg(kind);
        }
        ContentFault fault;
        // Each kind sets one field and leaves the others neutral. Here neutral is -1, so that
        // "cut:0", closing before the first byte of the body, remains possible.
        fault.cutAfterBytes = kind == QLatin1String("cut") ? number : -1;
        fault.bytesPerSecond = kind == QLatin1String("throttle") ? number : 0;
        fault.ignoreRange = kind == QLatin1String("ignore-range");
        fault.changeContents = kind == QLatin1String("change");
        // A name in braces, whatever it is, stands for every file; anything else is taken as a
        // file id.
        if (file.startsWith(u'{') && file.endsWith(u'}')) {
            service.setContentFaultOfEveryFile(fault);
        } else {
            service.setContentFault(file, fault);
        }
        return std::nullopt;
    }
    Fault fault;
    if (kind == QLatin1String("error")) {
        // The cast loses nothing, since the number was checked to lie between 400 and 599.
        const int status = argument.isEmpty() ? 500 : static_cast<int>(number);
        fault = Fault::errorAnswer(status, errorCode(status), QStringLiteral("A fault of the fake service (--fault)."));
    } else if (kind == QLatin1String("delay")) {
        fault = Fault::delayedAnswer(std::chrono::milliseconds(number));
    } else if (kind == QLatin1String("no-answer")) {
        fault = Fault::noAnswer();
    } else if (kind == QLatin1String("drop")) {
        fault = Fault::dropConnection();
    } else if (kind == QLatin1String("entries")) {
        fault = Fault::hostileListing(static_cast<int>(number));
    } else if (kind == QLatin1String("total")) {
        fault = Fault::hostileListing(0, number);
    } else if (kind == QLatin1String("entry")) {
        // Percent-escapes give any bytes, a name that is no UTF-8 among them ("%FF").
        fault = Fault::hostileListing(0, std::nullopt, { QByteArray::fromPercentEncoding(argument.toUtf8()) });
    } else if (kind == QLatin1String("huge-body")) {
        fault = Fault::hugeBody(number);
    } else {
        // Unknown kinds are refused only here, after the route has been checked, so a value wrong
        // in both ways reports its path first.
        return QStringLiteral("--fault: unknown kind \"%1\" (see --help)").arg(kind);
    }
    // Faults are registered by method, so a route without one is added once for each of these six.
    const QList<QByteArray> methods = !method.isEmpty()
        ? QList<QByteArray> { method }
        : QList<QByteArray> { "GET", "HEAD", "POST", "PUT", "PATCH", "DELETE" };
    for (const QByteArray& each : methods) {
        service.faults().add(each, path, fault);
    }
    return std::nullopt;
}

// A three-second test clip and its HLS stream, made by ffmpeg into `folder`;
// false (with the reason) when it cannot be made.
bool makeDemoVideo(const QString& folder, QString* reason)
{
    // Looks through the directories in PATH, so an ffmpeg installed elsewhere counts as missing.
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (ffmpeg.isEmpty()) {
        *reason = QStringLiteral("ffmpeg is not installed (scripts/install-deps)");
        return false;
    }
    // The source is 3 seconds at 15 frames a second, 45 frames in all. A keyframe at least every
    // 15 frames gives one per second, and HLS segments can only be cut at keyframes, so this has
    // to agree with the segment length of 1 second below.
    const QStringList source { QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
        QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
        QStringLiteral("testsrc=size=320x240:rate=15:duration=3"), QStringLiteral("-c:v"), QStringLiteral("libx264"),
        QStringLiteral("-preset"), QStringLiteral("ultrafast"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"),
        QStringLiteral("-g"), QStringLiteral("15") };
    // The first run makes a plain clip, the second a playlist with its segments. A list size of 0
    // keeps all segments in the playlist. File names carry no folder, which puts them in the
    // working directory and makes the playlist's entries relative, as StreamStore::handle expects.
    // It also hands out addresses ending in "index.m3u8", so that name must stay.
    const QList<QStringList> outputs {
        { QStringLiteral("clip.mp4") },
        { QStringLiteral("-f"), QStringLiteral("hls"), QStringLiteral("-hls_time"), QStringLiteral("1"),
            QStringLiteral("-hls_list_size"), QStringLiteral("0"), QStringLiteral("-hls_segment_filename"),
            QStringLiteral("seg%d.ts"), QStringLiteral("index.m3u8") },
    };
    for (const QStringList& output : outputs) {
        QProcess encoder;
        encoder.setWorkingDirectory(folder);
        encoder.start(ffmpeg, source + output);
        // waitForFinished works without a running event loop, which main has not started yet. It
        // returns false when ffmpeg cannot start or needs more than 60 seconds; the QProcess
        // destructor then kills a process still running.
        if (!encoder.waitForFinished(60000) || encoder.exitStatus() != QProcess::NormalExit || encoder.exitCode() != 0) {
            *reason = QStringLiteral("ffmpeg failed: ") + QString::fromLocal8Bit(encoder.readAllStandardError()).trimmed();
            return false;
        }
    }
    return true;
}

} // namespace

// Checks the options, prepares the service with its faults and demo account, and only then starts
// listening and enters the event loop. A bad option value found here ends the program with 2, a
// service that cannot start with 1.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tessra-fake-service"));

    // These two objects supply the default values, so the help text and the values in use come
    // from one place. They are not changed; the account and options really used are built further
    // down.
    const DemoAccount demo;
    const FakeService::Options defaults;
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "A fake of the Tessra service on 127.0.0.1, for development. Sign in at POST /oauth/token with the "
        "client id and secret below and the demo login and password (docs/service-api.md)."));
    parser.addHelpOption();
    const QCommandLineOption port(QStringLiteral("port"),
        withDefault(QStringLiteral("Port to listen on, 0 for any free port."), QStringLiteral("8080")),
        QStringLiteral("port"), QStringLiteral("8080"));
    const QCommandLineOption team(QStringLiteral("demo-team"),
        withDefault(QStringLiteral("Account name of the demo enterprise."), demo.team), QStringLiteral("team"),
        demo.team);
    const QCommandLineOption login(QStringLiteral("demo-login"),
        withDefault(QStringLiteral("Login of the demo user."), demo.login), QStringLiteral("login"), demo.login);
    const QCommandLineOption email(QStringLiteral("demo-email"),
        withDefault(QStringLiteral("E-mail address of the demo user."), demo.email), QStringLiteral("email"),
        demo.email);
    const QCommandLineOption password(QStringLiteral("demo-password"),
        withDefault(QStringLiteral("Password of the demo user."), demo.password), QStringLiteral("password"),
        demo.password);
    const QCommandLineOption clientId(QStringLiteral("client-id"),
        withDefault(QStringLiteral("OAuth client identifier that the token endpoint accepts."), defaults.clientId),
        QStringLiteral("id"), defaults.clientId);
    const QCommandLineOption clientSecret(QStringLiteral("client-secret"),
        withDefault(QStringLiteral("OAuth client secret that the token endpoint accepts."), defaults.clientSecret),
        QStringLiteral("secret"), defaults.clientSecret);
    // Without a value name this is a plain switch: "off" is only help text, and the code asks
    // isSet.
    const QCommandLineOption deviceRestriction(QStringLiteral("device-restriction"),
        withDefault(QStringLiteral("Restrict the demo enterprise to registered, approved devices."),
            QStringLiteral("off")));
    const QCommandLineOption approveAfter(QStringLiteral("approve-devices-after"),
        withDefault(QStringLiteral("With --device-restriction, approve a registered device this many seconds after "
                                   "its registration."),
            QStringLiteral("30")),
        QStringLiteral("seconds"), QStringLiteral("30"));
    // The built-in timeout is converted to whole seconds because that is the unit in which the
    // option is read back.
    const QCommandLineOption idleTimeout(QStringLiteral("idle-timeout"),
        withDefault(QStringLiteral("Close a keep-alive connection idle this many seconds."),
            QString::number(std::chrono::duration_cast<std::chrono::seconds>(defaults.idleTimeout).count())),
        QStringLiteral("seconds"),
        QString::number(std::chrono::duration_cast<std::chrono::seconds>(defaults.idleTimeout).count()));
    const QCommandLineOption storageType(QStringLiteral("demo-storage-type"),
        withDefault(QStringLiteral("Storage type of the demo enterprise (\"BLOCK STORAGE\" or \"OBJECT STORAGE\")."),
            demo.storageType),
        QStringLiteral("type"), demo.storageType);
    const QCommandLineOption plan(QStringLiteral("demo-plan"),
        withDefault(QStringLiteral("Plan code of the demo enterprise."), demo.plan), QStringLiteral("plan"), demo.plan);
    const QCommandLineOption productType(QStringLiteral("demo-product-type"),
        withDefault(QStringLiteral("Product type of the demo enterprise (1: the Direct product)."),
            QString::number(demo.productType)),
        QStringLiteral("number"), QString::number(demo.productType));
    const QCommandLineOption emptyDemo(QStringLiteral("empty-demo"),
        withDefault(QStringLiteral("A bare demo account: one project without permissions, one folder, one file and "
                                   "one event, instead of the demo content (docs/service-api.md)."),
            QStringLiteral("off")));
    // There is no default value, so an unused option reads as an empty string, which further down
    // selects the built-in files.
    const QCommandLineOption demoContent(QStringLiteral("demo-content"),
        QStringLiteral("Serve this local folder's tree as the demo user's My Folder instead of the built-in files."),
        QStringLiteral("folder"));
    const QCommandLineOption fault(QStringLiteral("fault"), faultHelp, QStringLiteral("route:kind[:arg]"));
    // The push server the service publishes its events to: the one the
    // development hosts.dat names for this host ("push_host", "push_scheme").
    const QCommandLineOption pushServer(QStringLiteral("push-server"),
        withDefault(QStringLiteral("The push server (host:port) whose HTTP API events are published to; its WebSocket "
                                   "endpoint is what clients connect to."),
            QStringLiteral("127.0.0.1:6001")),
        QStringLiteral("host:port"), QStringLiteral("127.0.0.1:6001"));
    const QCommandLineOption pushTls(QStringLiteral("push-tls"),
        withDefault(QStringLiteral("Publish to the push server over TLS."), QStringLiteral("off")));
    const QCommandLineOption pushCa(QStringLiteral("push-ca"),
        QStringLiteral("With --push-tls, a PEM file of authorities to trust besides the system's."),
        QStringLiteral("file"));
    const QCommandLineOption pushAppId(QStringLiteral("push-app-id"),
        withDefault(QStringLiteral("The push server's application identifier."), defaults.pushAppId),
        QStringLiteral("id"), defaults.pushAppId);
    const QCommandLineOption pushAppKey(QStringLiteral("push-app-key"),
        withDefault(QStringLiteral("The push server's application key (the backend information's \"pusher_app_id\")."),
            defaults.pushAppKey),
        QStringLiteral("key"), defaults.pushAppKey);
    const QCommandLineOption pushAppSecret(QStringLiteral("push-app-secret"),
        withDefault(QStringLiteral("The push server's application secret."), defaults.pushAppSecret),
        QStringLiteral("secret"), defaults.pushAppSecret);
    parser.addOptions({ port, team, login, email, password, clientId, clientSecret, deviceRestriction, approveAfter,
        idleTimeout, storageType, plan, productType, emptyDemo, demoContent, fault, pushServer, pushTls, pushCa,
        pushAppId, pushAppKey, pushAppSecret });
    // Process handles --help and unknown options itself: it prints its text and exits the program,
    // so the code below sees only options that parsed.
    parser.process(app);

    QTextStream out(stdout);
    QTextStream err(stderr);
    // An option that was not given yields its default text, so given and default values go through
    // the same check.
    const std::optional<uint> portNumber = number(parser.value(port), 65535);
    if (!portNumber) {
        err << "tessra-fake-service: --port wants a number from 0 to 65535\n";
        return 2;
    }
    const std::optional<uint> approvalDelay = number(parser.value(approveAfter), 86400);
    const std::optional<uint> idleSeconds = number(parser.value(idleTimeout), 86400);
    bool productOk = false;
    const qint64 productNumber = parser.value(productType).toLongLong(&productOk);
    if (!productOk) {
        err << "tessra-fake-service: --demo-product-type wants a number\n";
        return 2;
    }
    // Both optionals are tested here once, which is what allows them to be dereferenced further
    // down. An idle timeout of 0 is refused, an approval delay of 0 is not.
    if (!approvalDelay || !idleSeconds || *idleSeconds == 0) {
        err << "tessra-fake-service: --approve-devices-after wants a number of seconds from 0 to 86400, "
               "--idle-timeout one from 1 to 86400\n";
        return 2;
    }

    // The demo content fills a folder that the bare account does without, so the two options
    // exclude each other.
    if (parser.isSet(demoContent) && (parser.isSet(emptyDemo) || !QFileInfo(parser.value(demoContent)).isDir())) {
        err << "tessra-fake-service: --demo-content wants a folder, and not with --empty-demo\n";
        return 2;
    }
    // The leading "//" makes the text the authority part of a URL. Without it "localhost:6001"
    // would be read as the scheme "localhost".
    const QUrl pushAddress(QStringLiteral("//") + parser.value(pushServer), QUrl::StrictMode);
    // A missing port reads as -1, so the comparison refuses both no port and port 0. A port above
    // 65535 makes the URL invalid, which keeps the later cast to 16 bits exact.
    if (!pushAddress.isValid() || pushAddress.host().isEmpty() || pushAddress.port() <= 0 || !pushAddress.path().isEmpty()) {
        err << "tessra-fake-service: --push-server wants host:port\n";
        return 2;
    }
    QList<QSslCertificate> pushAuthorities;
    if (parser.isSet(pushCa)) {
        pushAuthorities = QSslCertificate::fromPath(parser.value(pushCa), QSsl::Pem);
        // An unreadable path and a file without certificates both give an empty list, so one check
        // covers them.
        if (pushAuthorities.isEmpty()) {
            err << "tessra-fake-service: --push-ca names no PEM certificate\n";
            return 2;
        }
    }

    FakeService service;
    // Faults are in place before the service starts, so they apply from the first request, and a
    // wrong one ends the program before it listens.
    for (const QString& wanted : parser.values(fault)) {
        if (const auto refusal = applyFault(service, wanted)) {
            err << "tessra-fake-service: " << *refusal << '\n';
            return 2;
        }
    }
    DemoAccount account;
    account.content = !parser.isSet(emptyDemo);
    account.myFolderSource = parser.value(demoContent);
    // The folder is deleted when this object goes out of scope, and the stream store opens its
    // files anew for each request, so it has to live until the event loop ends.
    QTemporaryDir video;
    QString noVideo;
    // The conditions run from left to right, so ffmpeg is started only when the built-in content
    // is wanted. A failure does not stop the program: the account goes without a video and the
    // reason is printed at the end.
    if (account.content && account.myFolderSource.isEmpty() && video.isValid() && makeDemoVideo(video.path(), &noVideo)) {
        account.videoFolder = video.path();
    }
    account.team = parser.value(team);
    account.login = parser.value(login);
    account.email = parser.value(email);
    account.password = parser.value(password);
    account.deviceRestriction = parser.isSet(deviceRestriction);
    account.storageType = parser.value(storageType);
    account.plan = parser.value(plan);
    account.productType = productNumber;
    // The account's fields are all filled before this call, which works from them. The user id it
    // returns is needed for the device approval below.
    const DemoAccount::Added added = account.addTo(service);
    FakeService::Options options;
    // The cast is exact, since the number was checked against 65535. A value of 0 asks for any
    // free port.
    options.port = static_cast<quint16>(*portNumber);
    options.clientId = parser.value(clientId);
    options.clientSecret = parser.value(clientSecret);
    options.idleTimeout = std::chrono::seconds(*idleSeconds);
    options.pushHost = pushAddress.host();
    options.pushPort = static_cast<quint16>(pushAddress.port());
    options.pushTls = parser.isSet(pushTls);
    options.pushAuthorities = pushAuthorities;
    options.pushAppId = parser.value(pushAppId);
    options.pushAppKey = parser.value(pushAppKey);
    options.pushAppSecret = parser.value(pushAppSecret);
    QString error;
    if (!service.start(options, &error)) {
        err << "tessra-fake-service: " << error << '\n';
        return 1;
    }
    // The delay has a use only with the device restriction; otherwise no poll is started.
    if (account.deviceRestriction) {
        approveDevicesAfter(service, added.userId, std::chrono::seconds(*approvalDelay));
    }
    service.setEchoRequests(true);
    // The password and the client secret are never printed.
    out << "tessra-fake-service: listening on " << service.webBase().toString() << '\n'
        << "tessra-fake-service: demo account: login " << account.login << " (" << account.email << "), team "
        << account.team << ", client id " << options.clientId
        << (account.deviceRestriction ? ", device restriction on" : "") << ", storage " << account.storageType
        << ", product type " << account.productType << ", plan " << account.plan << '\n'
        << "tessra-fake-service: "
        << (!account.content                    ? QStringLiteral("bare demo account (--empty-demo)")
                   : !account.myFolderSource.isEmpty() ? QStringLiteral("My Folder serves ") + QDir(account.myFolderSource).absolutePath()
                   : noVideo.isEmpty()                 ? QStringLiteral("demo content: My Folder, \"Demo Project\", \"Restricted Project\"")
                                                       : QStringLiteral("demo content without its video: ") + noVideo)
        << '\n'
        << "tessra-fake-service: push server " << (options.pushTls ? "https://" : "http://") << options.pushHost << ':'
        << options.pushPort << ", app " << options.pushAppId << " (key " << options.pushAppKey << ")\n";
    // The event loop below does not return while the service runs, and text still in the stream's
    // buffer would not appear until then. The messages to err need no such call, as the stream is
    // flushed when main returns.
    out.flush();
    // The timers of approveDevicesAfter fire only while this loop runs.
    return QCoreApplication::exec();
}
