// tessra-signin-demo: the classic client's sign-in window against the fake
// service, to try the flow by hand. A developer tool, not part of the client:
// everything it stores lives in memory or in a temporary folder.
#include "tessra/classic_auth_views/AuthenticateWindowController.h"
#include "tessra/classic_auth_views/RestClientSignInBackend.h"

#include <tessra/classic_auth/SignInFlow.h>
#include <tessra/classic_auth/StringCipher.h>
#include <tessra/foundation/DispatchQueue.h>
#include <tessra/foundation/UserDefaults.h>
#include <tessra/logging/LogSystem.h>
#include <tessra/logging/SpdlogSink.h>
#include <tessra/security/MemoryKeychain.h>
#include <tessra/testing/FakeService.h>
#include <tessra/zvwsdk/ZVWRestClient.h>

#include <QApplication>
#include <QCommandLineParser>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <memory>
#include <optional>

namespace {

using namespace tessra;
using classic_auth_views::AuthenticateWindowController;

// One shared stream for standard output. QTextStream buffers what it is given, so callers flush
// after a message that has to show at once while the event loop keeps running.
QTextStream& out()
{
    static QTextStream stream(stdout);
    return stream;
}

// The application shell as far as the sign-in window needs it.
class DemoShell final : public classic_auth_views::SignInShell {
public:
    DemoShell(classic_auth_views::SignInBackend& client, classic_auth::AppConfigFile& configuration,
        const classic_auth::UserSecretStore& userSecrets)
        : client_(client)
        , configuration_(configuration)
        , userSecrets_(userSecrets)
    {
    }
    // Must be called before refreshAppEnvironment: until the pointer is set,
    // configureRestClientForCurrentEnvironment does nothing and the client stays without settings
    // for the host.
    void setAuthenticator(classic_auth::Authenticator& authenticator) { authenticator_ = &authenticator; }

    void logout() override
    {
        client_.logout();
        // Drops the stored sign-in along with the client's session, so authenticateContext reports
        // none and a window opened later starts at the login form.
        context_.reset();
    }
    // Looks the host up in the configuration file and points the REST client at it. Returns false
    // for a host that yields no environment, and the previous environment then stays in force.
    bool refreshAppEnvironment(const QString& hostname) override
    {
        std::optional<classic_auth::AppEnvironment> environment = configuration_.prepareAppEnvironment(hostname);
        if (!environment) {
            return false;
        }
        environment_ = std::move(environment);
        configureRestClientForCurrentEnvironment();
        return true;
    }
    // The overrides with empty bodies cover shell duties the demo leaves out; they drop their
    // arguments, so alerts and service errors passed here show nothing.
    void saveMigrationFile() override { }
    void handleCurrentEnterprise(const foundation::Value&) override { }
    void showModalAlert(const foundation::Error&) override { }
    void showServiceUnreachable(const foundation::Error&, std::function<void()>) override { }
    std::optional<classic_auth::AuthenticateContext> authenticateContext() const override { return context_; }
    void setAuthenticateContext(std::optional<classic_auth::AuthenticateContext> context) override
    {
        context_ = std::move(context);
    }
    void removeMigrationFile() override { }
    void configureRestClientForCurrentEnvironment() override
    {
        // Needs both the environment and the authenticator; with either one absent the client is
        // left as it was.
        if (environment_ && authenticator_) {
            environment_->apiSettings->configureRestClient(client_, userSecrets_, *authenticator_);
        }
    }
    void openURL(const QUrl& url) override { QDesktopServices::openUrl(url); }
    void openSignInPage() override
    {
        // Without an environment there is no host to build the address from, so the call does
        // nothing. The host text may include a port, as the entry from writeHostsFile does, and is
        // joined in unchanged.
        if (environment_) {
            const auto& settings = *environment_->apiSettings;
            QDesktopServices::openUrl(
                QUrl(settings.scheme() + QStringLiteral("://") + settings.host() + QStringLiteral("/users/sign_in")));
        }
    }

private:
    classic_auth_views::SignInBackend& client_;
    classic_auth::AppConfigFile& configuration_;
    const classic_auth::UserSecretStore& userSecrets_;
    classic_auth::Authenticator* authenticator_ = nullptr;
    std::optional<classic_auth::AppEnvironment> environment_;
    std::optional<classic_auth::AuthenticateContext> context_;
};

// Takes the window's reports: prints the success and dismisses the window, switches hosts before a
// sign-in is sent, and ends the program when the window closes. It holds references only, so the
// configuration, shell and slot must outlive it.
class DemoDelegate final : public classic_auth_views::AuthenticateWindowControllerDelegate {
public:
    DemoDelegate(classic_auth::AppConfigFile& configuration, classic_auth::AppShell& shell,
        classic_auth_views::AuthWindowSlot& slot)
        : configuration_(configuration)
        , shell_(shell)
        , slot_(slot)
    {
    }
    void authenticateWindowControllerDidAuthorize(AuthenticateWindowController& controller) override
    {
        out() << "tessra-signin-demo: signed in\n";
        out().flush();
        controller.dismiss();
    }
    bool authenticateWindowControllerWillAuthenticate(AuthenticateWindowController&, const QString& host) override
    {
        // The result goes straight back to the window: false stops the sign-in before it is sent.
        return classic_auth::switchToResolvedHost(host, configuration_, shell_);
    }
    void authenticateWindowControllerWillClose(AuthenticateWindowController& controller) override
    {
        slot_.releaseIfCurrent(controller);
        // The zero-delay timer puts the quit off until control is back in the event loop, so the
        // close that is still in progress can finish first.
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    }

private:
    classic_auth::AppConfigFile& configuration_;
    classic_auth::AppShell& shell_;
    classic_auth_views::AuthWindowSlot& slot_;
};

// Writes an encrypted hosts file with one server entry for the embedded service and returns its
// path. Gives nullopt when the encryption fails, the file cannot be opened or fewer bytes than
// expected are written.
std::optional<QString> writeHostsFile(const QString& directory, quint16 port)
{
    // The client id and secret come from the fake service's own default options instead of being
    // repeated here, so a changed default reaches this entry too.
    QJsonObject entry { { QStringLiteral("scheme"), QStringLiteral("http") },
        { QStringLiteral("host"), QStringLiteral("127.0.0.1:%1").arg(port) },
        { QStringLiteral("client_id"), testing::FakeService::Options {}.clientId },
        { QStringLiteral("client_secret"), testing::FakeService::Options {}.clientSecret },
        { QStringLiteral("stone_host_port"), QStringLiteral("127.0.0.1:8548") },
        { QStringLiteral("stone_sport"), QStringLiteral("10548") } };
    // The key is the server name typed at sign-in. It must stay equal to the "localhost" that main
    // passes to refreshAppEnvironment and to the window.
    const QJsonObject hosts { { QStringLiteral("localhost"), entry } };
    // Uses the same cipher class that main hands to AppConfigFile, which is given this file to
    // read.
    const std::optional<QByteArray> cipherText
        = classic_auth::LocalStringCipher().encrypt(QString::fromUtf8(QJsonDocument(hosts).toJson()));
    const QString path = QDir(directory).filePath(QStringLiteral("hosts.dat"));
    QFile file(path);
    if (!cipherText || !file.open(QIODevice::WriteOnly) || file.write(*cipherText) != cipherText->size()) {
        return std::nullopt;
    }
    return path;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tessra-signin-demo"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "The classic client's sign-in window against the fake service. By default it signs in to a running "
        "tessra-fake-service through the built hosts.dat (server \"localhost\"); --embedded runs a fake service "
        "of its own with the demo account (login \"demo\", password \"demo-password\")."));
    parser.addHelpOption();
    const QCommandLineOption embedded(QStringLiteral("embedded"), QStringLiteral("Run a fake service in-process."));
    const QCommandLineOption twoStep(QStringLiteral("two-step"),
        QStringLiteral("Embedded: two-step verification of the demo user: email, app or setup."),
        QStringLiteral("kind"));
    const QCommandLineOption restriction(QStringLiteral("device-restriction"),
        QStringLiteral("Embedded: the demo enterprise admits approved devices only."));
    const QCommandLineOption approveAfter(QStringLiteral("approve-after"),
        QStringLiteral("Embedded: approve every waiting device after this many seconds."), QStringLiteral("seconds"));
    parser.addOptions({ embedded, twoStep, restriction, approveAfter });
    // Ends the process itself for --help or an unknown option, so nothing below runs in those
    // cases.
    parser.process(app);
    logging::LogSystem::shared().addSink(logging::makeStandardErrorSink());

    // Deletes the folder and its contents when main returns. Declared ahead of the objects that
    // use files in it, so it is destroyed after them.
    QTemporaryDir scratch;
    if (!scratch.isValid()) {
        QTextStream(stderr) << "tessra-signin-demo: no temporary folder\n";
        return 1;
    }

    // Built in both modes but started only with --embedded. It sits outside the branch because the
    // timer callbacks below refer to it while the event loop runs.
    testing::FakeService service;
    std::optional<QString> hostsPath = QStringLiteral(TESSRA_HOSTS_DAT);
    if (parser.isSet(embedded)) {
        auto& enterprise = service.directory().addEnterprise({ .account = QStringLiteral("demo"),
            .name = QStringLiteral("Demo Enterprise"),
            .deviceRestriction = parser.isSet(restriction) });
        // Stays None when --two-step is absent or its value is not one of the three kinds.
        testing::TwoStepVerification kind = testing::TwoStepVerification::None;
        if (parser.value(twoStep) == QStringLiteral("email")) {
            kind = testing::TwoStepVerification::EmailCode;
        } else if (parser.value(twoStep) == QStringLiteral("app")) {
            kind = testing::TwoStepVerification::AuthenticatorApp;
        } else if (parser.value(twoStep) == QStringLiteral("setup")) {
            kind = testing::TwoStepVerification::NotSetUp;
        }
        const auto& user = service.directory().addUser({ .enterpriseId = enterprise.id,
            .login = QStringLiteral("demo"),
            .email = QStringLiteral("demo@demo.example"),
            .password = QStringLiteral("demo-password"),
            .name = QStringLiteral("Demo User"),
            .twoStep = kind,
            .authenticatorCode = QStringLiteral("123456") });
        QString error;
        if (!service.start({}, &error)) {
            QTextStream(stderr) << "tessra-signin-demo: " << error << '\n';
            return 1;
        }
        service.setEchoRequests(true);
        // The port is read only after start has succeeded, so the hosts entry names the one the
        // service is listening on.
        hostsPath = writeHostsFile(scratch.path(), service.port());
        out() << "tessra-signin-demo: fake service on " << service.webBase().toString()
              << "; sign in to \"localhost\" as demo\n";
        if (kind == testing::TwoStepVerification::AuthenticatorApp) {
            out() << "tessra-signin-demo: the authenticator code is 123456\n";
        }
        // Copied by value for the timer callbacks, which run after this block and its local
        // reference are gone.
        const qint64 userId = user.id;
        auto* mailer = new QTimer(&app);
        // Polls twice a second and prints a code only when it differs from the last one printed. A
        // code that stays the same over ten ticks appears once; the mutable lambda keeps that
        // memory between ticks.
        QObject::connect(mailer, &QTimer::timeout, &app, [&service, userId, last = QString()]() mutable {
            const std::optional<QString> code = service.lastMailedOnetimeToken(userId);
            if (code && *code != last) {
                last = *code;
                out() << "tessra-signin-demo: mailed 2-Step Verification code " << *code << '\n';
                out().flush();
            }
        });
        mailer->start(500);
        if (parser.isSet(approveAfter)) {
            auto* approver = new QTimer(&app);
            // The timer repeats, so devices registered later are handled too. With --approve-after
            // 5 it ticks every 5000 ms: a device that starts waiting at second 7 is approved at
            // second 10.
            QObject::connect(approver, &QTimer::timeout, &app, [&service, userId] {
                for (testing::FakeDevice* device : service.directory().devicesOf(userId)) {
                    if (device->state == testing::FakeDevice::State::WaitingForApproval) {
                        service.directory().approveDevice(device->id);
                        out() << "tessra-signin-demo: approved the device\n";
                        out().flush();
                    }
                }
            });
            approver->start(parser.value(approveAfter).toInt() * 1000);
        }
    }
    // Empty only when writeHostsFile failed; the built-in path always holds a value.
    if (!hostsPath) {
        QTextStream(stderr) << "tessra-signin-demo: could not write hosts.dat\n";
        return 1;
    }
    out().flush();

    // From here each object borrows from earlier ones, so the declaration order matters: locals
    // are destroyed in reverse, and no borrower outlives what it refers to.
    auto keychain = std::make_shared<security::MemoryKeychain>();
    zvwsdk::ZVWRestClient client(keychain);
    classic_auth_views::RestClientSignInBackend backend(client);
    foundation::UserDefaults defaults(QDir(scratch.path()).filePath(QStringLiteral("defaults.ini")));
    const classic_auth::LocalStringCipher cipher;
    const classic_auth::UserSecretStore userSecrets(defaults, *keychain, cipher);
    device::DeviceSecretRepogitory deviceSecrets(*keychain);
    const device::SystemInfo systemInfo;
    classic_auth::AppConfigFile configuration(hostsPath, cipher);
    classic_auth::CredentialTimer credentialTimer(backend, foundation::mainQueue(), [] {});
    classic_auth::Authenticator authenticator(backend, credentialTimer, userSecrets, deviceSecrets, systemInfo);
    DemoShell shell(backend, configuration, userSecrets);
    // The order of these two calls matters: the refresh configures the client only once the shell
    // knows the authenticator.
    shell.setAuthenticator(authenticator);
    shell.refreshAppEnvironment(QStringLiteral("localhost"));

    // The window keeps using this bundle, so it is declared before the slot that holds the
    // controller.
    classic_auth_views::SignInServices services { authenticator, backend, credentialTimer, userSecrets, deviceSecrets,
        systemInfo, configuration, shell, classic_records::QRVUsersManager::sharedManager(), foundation::defaultClock(),
        foundation::BundleInfo(), classic_auth::defaultHostname() };
    classic_auth_views::AuthWindowSlot slot;
    DemoDelegate delegate(configuration, shell, slot);
    slot.reset(AuthenticateWindowController::instantiate(services, QStringLiteral("localhost")));
    // Set before the window is shown, so no report from a screen can arrive without a receiver.
    slot.get()->setDelegate(&delegate);
    slot.get()->showWindow();

    const int status = QApplication::exec();
    // Frees a controller still held in the slot while the services and the delegate exist.
    slot.reset();
    // The event loop has ended, so objects handed to deleteLater would otherwise wait. This
    // destroys them now, before the locals they refer to go out of scope.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    logging::LogSystem::shared().flush();
    return status;
}
