// tessra-fake-service: the fake of the service as a program, with one demo
// account, so that the suite can be started against it on one machine.
#include "tessra/testing/FakeService.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QJsonObject>
#include <QTextStream>

using tessra::testing::FakeDirectory;
using tessra::testing::FakeService;

namespace {

struct DemoAccount {
    QString team;
    QString login;
    QString email;
    QString password;
    QString storageType;
    QString plan;
    qint64 productType = 1;
};

void addDemoAccount(FakeDirectory& directory, const DemoAccount& demo)
{
    const QString& team = demo.team;
    const QString& login = demo.login;
    const QString& email = demo.email;
    const QString& password = demo.password;
    const auto& enterprise = directory.addEnterprise({ .account = team,
        .name = QStringLiteral("Demo Enterprise"),
        .domain = team + QStringLiteral(".example"),
        .storageType = demo.storageType,
        .plan = demo.plan,
        .tessraType = demo.productType });
    const QString projectId = directory.addFolder(enterprise.id, QStringLiteral("/Demo Project"));
    directory.addFolder(enterprise.id, QStringLiteral("/Demo Project/Documents"));
    directory.addFile(enterprise.id, QStringLiteral("/Demo Project/Documents/welcome.txt"));
    directory.addUser({ .enterpriseId = enterprise.id,
        .login = login,
        .email = email,
        .password = password,
        .name = QStringLiteral("Demo User"),
        .role = QStringLiteral("owner"),
        .cloudHome = QStringLiteral("My Folder"),
        .volumes = { { .name = QStringLiteral("Demo Project"), .itemId = projectId } } });
    directory.addEvent(enterprise.id,
        QJsonObject { { QStringLiteral("action_id"), QStringLiteral("1") },
            { QStringLiteral("action"), QStringLiteral("create") },
            { QStringLiteral("performed_at"), QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs) },
            { QStringLiteral("access"), QJsonObject { { QStringLiteral("app"), QStringLiteral("web") } } },
            { QStringLiteral("account"),
                QJsonObject { { QStringLiteral("enterprise_id"), enterprise.id },
                    { QStringLiteral("user"),
                        QJsonObject { { QStringLiteral("id"), 0 },
                            { QStringLiteral("name"), QStringLiteral("Demo User") } } } } },
            { QStringLiteral("target"),
                QJsonObject { { QStringLiteral("item"),
                                  QJsonObject { { QStringLiteral("id"), projectId },
                                      { QStringLiteral("path"), QStringLiteral("/Demo Project") },
                                      { QStringLiteral("project_name"), QStringLiteral("Demo Project") },
                                      { QStringLiteral("scheme"), QStringLiteral("tessra") },
                                      { QStringLiteral("type"), QStringLiteral("folder") } } },
                    { QStringLiteral("to_item"), QJsonValue::Null } } } });
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tessra-fake-service"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("A fake of the Tessra service on 127.0.0.1, for development."));
    parser.addHelpOption();
    const QCommandLineOption port(QStringLiteral("port"), QStringLiteral("Port to listen on (0: any free port)."),
        QStringLiteral("port"), QStringLiteral("8080"));
    const QCommandLineOption team(QStringLiteral("demo-team"), QStringLiteral("Account name of the demo enterprise."),
        QStringLiteral("team"), QStringLiteral("demo"));
    const QCommandLineOption login(QStringLiteral("demo-login"), QStringLiteral("Login of the demo user."),
        QStringLiteral("login"), QStringLiteral("demo"));
    const QCommandLineOption email(QStringLiteral("demo-email"), QStringLiteral("E-mail address of the demo user."),
        QStringLiteral("email"), QStringLiteral("demo@demo.example"));
    const QCommandLineOption password(QStringLiteral("demo-password"), QStringLiteral("Password of the demo user."),
        QStringLiteral("password"), QStringLiteral("demo-password"));
    const QCommandLineOption clientId(QStringLiteral("client-id"), QStringLiteral("OAuth client identifier."),
        QStringLiteral("id"), FakeService::Options {}.clientId);
    const QCommandLineOption clientSecret(QStringLiteral("client-secret"), QStringLiteral("OAuth client secret."),
        QStringLiteral("secret"), FakeService::Options {}.clientSecret);
    const QCommandLineOption storageType(QStringLiteral("demo-storage-type"),
        QStringLiteral("Storage type of the demo enterprise (\"BLOCK STORAGE\" or \"OBJECT STORAGE\")."),
        QStringLiteral("type"), QStringLiteral("BLOCK STORAGE"));
    const QCommandLineOption plan(QStringLiteral("demo-plan"), QStringLiteral("Plan code of the demo enterprise."),
        QStringLiteral("plan"), QStringLiteral("business"));
    const QCommandLineOption productType(QStringLiteral("demo-product-type"),
        QStringLiteral("Product type of the demo enterprise (1: the Direct product)."), QStringLiteral("number"),
        QStringLiteral("1"));
    parser.addOptions({ port, team, login, email, password, clientId, clientSecret, storageType, plan, productType });
    parser.process(app);

    QTextStream out(stdout);
    QTextStream err(stderr);
    bool portOk = false;
    const uint portNumber = parser.value(port).toUInt(&portOk);
    if (!portOk || portNumber > 65535) {
        err << "tessra-fake-service: --port wants a number from 0 to 65535\n";
        return 2;
    }

    bool productOk = false;
    const qint64 productNumber = parser.value(productType).toLongLong(&productOk);
    if (!productOk) {
        err << "tessra-fake-service: --demo-product-type wants a number\n";
        return 2;
    }

    FakeService service;
    addDemoAccount(service.directory(),
        { parser.value(team), parser.value(login), parser.value(email), parser.value(password),
            parser.value(storageType), parser.value(plan), productNumber });
    FakeService::Options options;
    options.port = static_cast<quint16>(portNumber);
    options.clientId = parser.value(clientId);
    options.clientSecret = parser.value(clientSecret);
    QString error;
    if (!service.start(options, &error)) {
        err << "tessra-fake-service: " << error << '\n';
        return 1;
    }
    service.setEchoRequests(true);
    // The password and the client secret are never printed.
    out << "tessra-fake-service: listening on " << service.webBase().toString() << '\n'
        << "tessra-fake-service: demo account: login " << parser.value(login) << " (" << parser.value(email)
        << "), team " << parser.value(team) << ", storage " << parser.value(storageType) << '\n';
    out.flush();
    return QCoreApplication::exec();
}
