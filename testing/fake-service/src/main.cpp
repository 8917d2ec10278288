// tessra-fake-service: the fake of the service as a program, with one demo
// account, so that the suite can be started against it on one machine.
#include "tessra/testing/DemoAccount.h"
#include "tessra/testing/FakeService.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSet>
#include <QSslCertificate>
#include <QUrl>
#include <QTextStream>
#include <QTimer>

#include <chrono>
#include <memory>
#include <optional>

using tessra::testing::DemoAccount;
using tessra::testing::FakeDevice;
using tessra::testing::FakeService;

namespace {

QString withDefault(const QString& description, const QString& value)
{
    return description + QStringLiteral(" (default: %1)").arg(value);
}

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
    const auto scheduled = std::make_shared<QSet<qint64>>();
    auto* poll = new QTimer(&service); // owned by the service
    QObject::connect(poll, &QTimer::timeout, &service, [&service, userId, delay, scheduled] {
        for (const FakeDevice* device : service.directory().devicesOf(userId)) {
            if (device->state != FakeDevice::State::WaitingForApproval || scheduled->contains(device->id)) {
                continue;
            }
            scheduled->insert(device->id);
            QTimer::singleShot(delay, &service, [&service, id = device->id] {
                const FakeDevice* waiting = service.directory().device(id);
                if (waiting != nullptr && waiting->state == FakeDevice::State::WaitingForApproval) {
                    service.directory().approveDevice(id);
                    qInfo().noquote() << "fake-service: device" << id << "approved";
                }
            });
        }
    });
    poll->start(std::chrono::milliseconds(200));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tessra-fake-service"));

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
    const QCommandLineOption deviceRestriction(QStringLiteral("device-restriction"),
        withDefault(QStringLiteral("Restrict the demo enterprise to registered, approved devices."),
            QStringLiteral("off")));
    const QCommandLineOption approveAfter(QStringLiteral("approve-devices-after"),
        withDefault(QStringLiteral("With --device-restriction, approve a registered device this many seconds after "
                                   "its registration."),
            QStringLiteral("30")),
        QStringLiteral("seconds"), QStringLiteral("30"));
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
        idleTimeout, storageType, plan, productType, pushServer, pushTls, pushCa, pushAppId, pushAppKey,
        pushAppSecret });
    parser.process(app);

    QTextStream out(stdout);
    QTextStream err(stderr);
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
    if (!approvalDelay || !idleSeconds || *idleSeconds == 0) {
        err << "tessra-fake-service: --approve-devices-after wants a number of seconds from 0 to 86400, "
               "--idle-timeout one from 1 to 86400\n";
        return 2;
    }

    const QUrl pushAddress(QStringLiteral("//") + parser.value(pushServer), QUrl::StrictMode);
    if (!pushAddress.isValid() || pushAddress.host().isEmpty() || pushAddress.port() <= 0 || !pushAddress.path().isEmpty()) {
        err << "tessra-fake-service: --push-server wants host:port\n";
        return 2;
    }
    QList<QSslCertificate> pushAuthorities;
    if (parser.isSet(pushCa)) {
        pushAuthorities = QSslCertificate::fromPath(parser.value(pushCa), QSsl::Pem);
        if (pushAuthorities.isEmpty()) {
            err << "tessra-fake-service: --push-ca names no PEM certificate\n";
            return 2;
        }
    }

    FakeService service;
    DemoAccount account;
    account.team = parser.value(team);
    account.login = parser.value(login);
    account.email = parser.value(email);
    account.password = parser.value(password);
    account.deviceRestriction = parser.isSet(deviceRestriction);
    account.storageType = parser.value(storageType);
    account.plan = parser.value(plan);
    account.productType = productNumber;
    const DemoAccount::Added added = account.addTo(service.directory());
    FakeService::Options options;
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
    if (account.deviceRestriction) {
        approveDevicesAfter(service, added.userId, std::chrono::seconds(*approvalDelay));
    }
    service.setEchoRequests(true);
    // The password and the client secret are never printed.
    out << "tessra-fake-service: listening on " << service.webBase().toString() << '\n'
        << "tessra-fake-service: demo account: login " << account.login << " (" << account.email << "), team "
        << account.team << ", client id " << options.clientId
        << (account.deviceRestriction ? ", device restriction on" : "") << '\n'
        << "tessra-fake-service: push server " << (options.pushTls ? "https://" : "http://") << options.pushHost << ':'
        << options.pushPort << ", app " << options.pushAppId << " (key " << options.pushAppKey << ")\n";
    out.flush();
    return QCoreApplication::exec();
}
