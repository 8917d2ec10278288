/*
 * Runs the application delegate against recording fakes, an in-memory keychain and an encrypted
 * hosts file in a temporary directory. The fixture builds the delegate on demand; the tests then
 * drive it through launch, incoming URLs, menu commands and termination. Results are read from the
 * window on show, the calls the fakes recorded, the keychain and the captured log. Since the fake
 * backend never completes a sign-in, a test that needs a signed-in host sets the context itself.
 */
#include "AppDelegate.h"
#include "FakeBackendClient.h"
#include <tessra/testing/LogCapture.h>

#include <tessra/classic_auth/ClassicKeychain.h>
#include <tessra/classic_auth/StringCipher.h>
#include <tessra/classic_auth_views/SignInServices.h>
#include <tessra/security/MemoryKeychain.h>
#include <tessra/testing/EventLoop.h>

#include <QFile>
#include <QIcon>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tessra::authenticator {
namespace {

using classic_auth_views::LoginViewController;
using tessra::testing::LogCapture;

// The sign-in screens' backend: records like the core's fake, never answers.
class RecordingSignInBackend final : public classic_auth_views::SignInBackend {
public:
    // Collects the names of the forwarded calls in order; the tests compare this list as a whole.
    classic_auth::testing::FakeBackendClient core;
    void setSettings(const std::optional<classic_auth::RestClientSettings>& settings) override { core.setSettings(settings); }
    void setNeedsToPersistentCredential(bool persistent) override { core.setNeedsToPersistentCredential(persistent); }
    void prepareCredentialFromKeychain() override { core.prepareCredentialFromKeychain(); }
    void setDeviceSecret(const QString& digest, const QString& uuid) override { core.setDeviceSecret(digest, uuid); }
    bool isAuthenticated() const override { return false; }
    void authenticate(const classic_auth::AuthParameter& parameter,
        std::function<void(const classic_auth::OAuthCredential&)> success, Failure failure) override
    {
        core.authenticate(parameter, std::move(success), std::move(failure));
    }
    void currentUser(std::function<void(const foundation::Value&)> success, Failure failure) override
    {
        core.currentUser(std::move(success), std::move(failure));
    }
    void currentEnterprise(std::function<void(const foundation::Value&)> success, Failure failure) override
    {
        core.currentEnterprise(std::move(success), std::move(failure));
    }
    void refreshAccessToken(std::function<void()> success, Failure failure) override
    {
        core.refreshAccessToken(std::move(success), std::move(failure));
    }
    std::optional<classic_auth::OAuthCredential> currentCredential() const override { return std::nullopt; }
    classic_auth::BackendErrorTraits traits(const foundation::Error& error) const override { return core.traits(error); }
    // This and the next two overrides do nothing and leave no entry in core.calls.
    void cancelAuthTasks() override { }
    void logout() override { }
    void postUserDevice(const classic_auth_views::UserDeviceRequestParameter&,
        std::function<void(const foundation::Dictionary&)>, Failure) override
    {
    }
};

// Counts the requests and drops both blocks, so the URL screen stays waiting and a test sees only
// that a URL was asked for.
class PendingURLClient final : public DeviceAuthenticationURLClient {
public:
    int calls = 0;
    void deviceAuthenticationURL(
        std::function<void(const foundation::Dictionary&)>, std::function<void(const foundation::Error&)>) override
    {
        ++calls;
    }
};

class RecordingSchemeHandlers final : public system::URLSchemeHandlers {
public:
    // The answer of defaultHandler, none meaning that the scheme has no handler yet.
    // setDefaultHandler records its call but leaves this value unchanged.
    std::optional<QString> current;
    QStringList calls;
    std::optional<QString> defaultHandler(const QString& scheme) override
    {
        calls << "get:" + scheme;
        return current;
    }
    bool setDefaultHandler(const QString& scheme, const QString& desktopId) override
    {
        calls << "set:" + scheme + ":" + desktopId;
        return true;
    }
};

class RecordingFolders final : public system::FolderOpener {
public:
    std::vector<QUrl> opened;
    void open(const QUrl& folder) override { opened.push_back(folder); }
};

// The second URL type has no scheme list, so it adds no scheme to register and produces one log
// line instead.
const char* bundleJson = R"({"CFBundleIdentifier": "com.harrowfield.TessraAuthenticator",
    "CFBundleShortVersionString": "1.2", "CFBundleVersion": "34",
    "CFBundleURLTypes": [{"CFBundleURLSchemes": ["tessra-authenticator"]}, {"CFBundleURLName": "none"}]})";

class AppDelegateTest : public ::testing::Test {
protected:
    // The file has to exist before the configuration is made from it. Both dir and cipher are
    // declared above config, so they are ready when this body runs.
    AppDelegateTest() { config.emplace(writeHostsFile(), cipher); }
    ~AppDelegateTest() override
    {
        // The delegate goes first, then the controllers it released with deleteLater. Both steps
        // run in the destructor's body, while the fakes they refer to still exist.
        delegate.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    QString writeHostsFile()
    {
        const auto entry = [](const QString& host) {
            return QJsonObject { { "scheme", "http" }, { "host", host }, { "client_id", "c" }, { "client_secret", "s" } };
        };
        // Four cases: two usable hosts, one entry that lacks its host and client fields, and an
        // alias table that maps a loopback address to localhost. The entry of localhost carries
        // port 9, which is how the tests recognize that host in the window.
        const QJsonObject hosts { { "localhost", entry("127.0.0.1:9") }, { "other.example.com", entry("other:9") },
            { "broken.example.com", QJsonObject { { "scheme", "http" } } },
            { "alias", QJsonObject { { "127.0.0.1", "localhost" } } } };
        const QString path = dir.filePath("hosts.dat");
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        // Encrypted with the same cipher that config is given for reading.
        file.write(*cipher.encrypt(QString::fromUtf8(QJsonDocument(hosts).toJson())));
        return path;
    }
    AppDelegate& make(const char* bundle = bundleJson)
    {
        // A second call in one test replaces the delegate, but the fakes and their records carry
        // over. The empty braces stand for the environment function, which the delegate supplies
        // itself.
        delegate = std::make_unique<AppDelegate>(AppDelegateServices { foundation::BundleInfo::fromJson(bundle).value(),
            *config, schemeHandlers, folders, "/tmp/state/TessraAuthenticator/logs",
            { backend, urls, deviceSecrets, systemInfo, clock, notifications, {}, "default.example.com" } });
        return *delegate;
    }
    AppDelegate& launched()
    {
        AppDelegate& made = make();
        EXPECT_TRUE(made.applicationDidFinishLaunching());
        return made;
    }
    LoginViewController* login() const
    {
        // Null without a delegate, without a window or with another screen on show, so a non-null
        // result proves that the login view is open.
        AuthenticateWindowController* window = delegate ? delegate->authWindowController() : nullptr;
        return window ? qobject_cast<LoginViewController*>(window->contentViewController()) : nullptr;
    }
    // The item is dereferenced unchecked, so the tag must be in the menu.
    bool enabled(int tag) { return delegate->statusMenu().isEnabled(*delegate->statusMenu().itemWithTag(tag)); }

    QTemporaryDir dir;
    classic_auth::LocalStringCipher cipher;
    std::optional<classic_auth::AppConfigFile> config;
    RecordingSignInBackend backend;
    PendingURLClient urls;
    security::MemoryKeychain keychain { classic_auth::classicAccessGroup };
    device::DeviceSecretRepogitory deviceSecrets { keychain };
    device::SystemInfo systemInfo;
    foundation::ManualClock clock;
    system::UserNotificationSender notifications { "authenticator test" };
    RecordingSchemeHandlers schemeHandlers;
    RecordingFolders folders;
    std::unique_ptr<AppDelegate> delegate;
};

TEST_F(AppDelegateTest, AUrlBeforeLaunchWaitsUntilTheDeviceSecretsAreRestoredAndTheLastOneWins)
{
    LogCapture log;
    // Written through a separate repository on the same keychain, so the fixture's own
    // deviceSecrets can only get the entry by restoring it at launch.
    ASSERT_TRUE(device::DeviceSecretRepogitory(keychain)
                    .update(std::make_shared<const device::DeviceSecret>("dg", "127.0.0.1:9", "taro"))
                    .ok());
    AppDelegate& app = make();
    app.applicationOpenURLs({ QUrl("tessra-authenticator://other.example.com") });
    app.applicationOpenURLs({ QUrl("tessra-authenticator://127.0.0.1/path?token=secret") }); // an alias
    EXPECT_EQ(app.authWindowController(), nullptr);
    // The second call has replaced the URL of the first; nothing opens before launching has
    // finished.
    EXPECT_EQ(app.willHandleURL(), QUrl("tessra-authenticator://127.0.0.1/path?token=secret"));
    ASSERT_TRUE(app.applicationDidFinishLaunching());
    EXPECT_FALSE(app.willHandleURL());

    ASSERT_NE(login(), nullptr);
    // Traces the alias: the URL's host maps to localhost, and the host field of that entry, with
    // port 9, is what the window shows.
    EXPECT_EQ(login()->domainTextField()->text(), "127.0.0.1:9");
    ASSERT_TRUE(app.appEnvironment());
    // One pair of calls proves that only the last URL was handled; the trailing 0 means that no
    // credential is to be persisted.
    EXPECT_EQ(backend.core.calls,
        (std::vector<QString> { "setSettings", "setNeedsToPersistentCredential:0" }));
    EXPECT_EQ(deviceSecrets.array().size(), 1u);
    const QStringList texts = [&] {
        QStringList all;
        for (const logging::LogMessage& message : log.sink().messages()) {
            all << message.text;
        }
        return all;
    }();
    const qsizetype restored = texts.indexOf("[DeviceSecretRepogitory] restore");
    const qsizetype handled = texts.indexOf("[AppDelegate][handleURL(_:)] url: tessra-authenticator://127.0.0.1/path");
    // indexOf gives -1 for a missing line, and a missing restore would then pass the order check
    // below; both lines must be found first.
    ASSERT_GE(restored, 0);
    ASSERT_GE(handled, 0);
    EXPECT_LT(restored, handled);
    // The handled URL is logged without its query, where this word stood.
    EXPECT_FALSE(log.anyContains("secret"));
    // Not yet the default handler: it becomes one.
    EXPECT_EQ(schemeHandlers.calls,
        QStringList({ "get:tessra-authenticator", "set:tessra-authenticator:com.harrowfield.TessraAuthenticator.desktop" }));
    EXPECT_EQ(log.count(logging::Level::Info, "[URLSchemeService] CFBundleURLSchemes is not exist."), 1);
}

TEST_F(AppDelegateTest, OnlyTheFirstHostCountsAndASignedInHostShowsItsUrl)
{
    AppDelegate& app = launched();
    app.applicationOpenURLs({ QUrl("tessra-authenticator://localhost"), QUrl("tessra-authenticator://other.example.com") });
    ASSERT_NE(login(), nullptr);
    EXPECT_EQ(app.authWindowController()->hostname(), "127.0.0.1:9");

    // Closed, then a URL for another host: the first host's window again.
    app.authWindowController()->close();
    // No event loop runs here, so the deleteLater of the closed controller takes effect only when
    // the deferred deletes are sent by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(app.authWindowController(), nullptr);
    app.applicationOpenURLs({ QUrl("tessra-authenticator://other.example.com") });
    ASSERT_NE(login(), nullptr);
    // The environment outlives its window, so the host named by the later URL has no effect.
    EXPECT_EQ(app.authWindowController()->hostname(), "127.0.0.1:9");

    // Once signed in, a URL shows a new one-time URL in the open window.
    app.appEnvironment()->authContext = classic_auth::AuthenticateContext { "127.0.0.1:9",
        { "taro", "pw", std::nullopt, std::nullopt }, { "taro", std::nullopt, QDateTime::currentDateTimeUtc() } };
    AuthenticateWindowController* window = app.authWindowController();
    app.applicationOpenURLs({ QUrl("tessra-authenticator://other.example.com") });
    // The same pointer shows that the open window was reused and only its screen changed.
    EXPECT_EQ(app.authWindowController(), window);
    EXPECT_NE(qobject_cast<AuthURLViewController*>(window->contentViewController()), nullptr);
    EXPECT_TRUE(tessra::testing::processEventsUntil([this] { return urls.calls == 1; }));
}

TEST_F(AppDelegateTest, UnusableUrlsAreLoggedAndIgnored)
{
    LogCapture log;
    AppDelegate& app = launched();
    // The rows differ in how far the URL gets: no host at all, a host that is not configured, the
    // name of the alias table itself, and a configured host whose settings cannot be used.
    const struct {
        const char* url;
        logging::Level level;
        const char* message;
    } cases[] = {
        { "tessra-authenticator:nohost", logging::Level::Warning,
            "[AppDelegate][handleURL(_:)] url.host is nil: tessra-authenticator:nohost." },
        { "tessra-authenticator://unknown.example.com", logging::Level::Error,
            "[AppDelegate][handleURL(_:)] Invalid hostname: unknown.example.com" },
        { "tessra-authenticator://alias", logging::Level::Error, "[AppDelegate][handleURL(_:)] Invalid hostname: alias" },
        { "tessra-authenticator://broken.example.com", logging::Level::Error,
            "[AppDelegate][handleURL(_:)] Could not prepare app confing for broken.example.com" },
    };
    for (const auto& c : cases) {
        app.applicationOpenURLs({ QUrl(c.url) });
        // The log keeps growing through the loop, but the messages differ from row to row, so a
        // count of one belongs to this URL.
        EXPECT_EQ(log.count(c.level, c.message), 1) << c.url;
    }
    EXPECT_EQ(app.authWindowController(), nullptr);
    // A rejected URL must not fix the host, or a later usable one could not choose it.
    EXPECT_EQ(app.appEnvironment(), nullptr);
    app.applicationOpenURLs({});
    EXPECT_EQ(app.authWindowController(), nullptr);

    // An address of 100,000 characters reaches the log clipped, on every line.
    const QString path(100000, QLatin1Char('p'));
    app.applicationOpenURLs({ QUrl("tessra-authenticator://unknown.example.com/" + path) });
    ASSERT_FALSE(log.sink().messages().empty());
    // Covers the lines of the earlier URLs too; the marker checked after the loop shows that a
    // long text was clipped and not left out.
    for (const logging::LogMessage& message : log.sink().messages()) {
        EXPECT_LT(message.text.size(), 1000) << message.text.left(80).toStdString();
    }
    EXPECT_TRUE(log.anyContains("more characters)"));
}

TEST_F(AppDelegateTest, StatusMenuTitlesAndWhichItemsAreEnabled)
{
    AppDelegate& app = make();
    // Added before launch to show that setting up the status menu keeps the title of an item it
    // does not know.
    app.statusMenu().addItem({ 999, "Resource title", {} });
    ASSERT_TRUE(app.applicationDidFinishLaunching());
    appkit::Menu& menu = app.statusMenu();
    EXPECT_EQ(menu.itemWithTag(AppDelegate::versionTag)->title, "TESSRA Authenticator 1.2 (34)");
    EXPECT_EQ(menu.itemWithTag(AppDelegate::openMainWindowTag)->title, "Open Sign-In Window");
    EXPECT_EQ(menu.itemWithTag(AppDelegate::clearDeviceSecretTag)->title, "Clear Device Secrets");
    EXPECT_EQ(menu.itemWithTag(999)->title, "Resource title");
    // No URL has arrived, so there is no host to open a window for, and the keychain holds no
    // device secret.
    EXPECT_FALSE(enabled(AppDelegate::versionTag));
    EXPECT_FALSE(enabled(AppDelegate::openMainWindowTag));
    EXPECT_FALSE(enabled(AppDelegate::clearDeviceSecretTag));
    EXPECT_TRUE(enabled(AppDelegate::openLogTag));
    EXPECT_TRUE(enabled(AppDelegate::quitTag));
    EXPECT_TRUE(enabled(999));
    EXPECT_EQ(app.statusItem(), nullptr); // no tray offscreen; the program works without it
    const QImage normal(":/icons/statusitem.png");
    const QImage alternate(":/icons/statusitem_alternate.png");
    // Both pictures must load and differ, or the comparisons below could pass with the wrong one.
    ASSERT_FALSE(normal.isNull() || alternate.isNull());
    ASSERT_NE(normal, alternate);
    const QIcon icon = AppDelegate::statusItemIcon();
    const auto shown = [&](QIcon::Mode mode) {
        // The way through a pixmap can change the pixel format, which QImage's comparison takes
        // into account.
        return icon.pixmap(normal.size(), mode).toImage().convertToFormat(normal.format());
    };
    EXPECT_EQ(shown(QIcon::Normal), normal);
    EXPECT_EQ(shown(QIcon::Selected), alternate.convertToFormat(normal.format()));
    EXPECT_EQ(shown(QIcon::Active), alternate.convertToFormat(normal.format()));

    app.applicationOpenURLs({ QUrl("tessra-authenticator://localhost") });
    // The URL has set the environment, which enables this item; the clearing item stays disabled,
    // so a host alone is not enough for it.
    EXPECT_TRUE(enabled(AppDelegate::openMainWindowTag));
    EXPECT_FALSE(enabled(AppDelegate::clearDeviceSecretTag));
    app.authWindowController()->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Opens a window again with no new URL, from the environment kept after closing.
    EXPECT_TRUE(menu.perform(AppDelegate::openMainWindowTag));
    EXPECT_NE(app.authWindowController(), nullptr);
    // perform reports false for a disabled item.
    EXPECT_FALSE(menu.perform(AppDelegate::clearDeviceSecretTag));
    EXPECT_TRUE(menu.perform(AppDelegate::openLogTag));
    ASSERT_EQ(folders.opened.size(), 1u);
    EXPECT_EQ(folders.opened.front(), QUrl::fromLocalFile("/tmp/state/TessraAuthenticator/logs"));
}

TEST_F(AppDelegateTest, RegisteredSchemeIsLeftAloneAndBundleFaultsStopTheLaunch)
{
    LogCapture log;
    // Differs from the bundle's desktop id only in letter case. The single "get" call below shows
    // that the comparison ignores case and that nothing is registered again.
    schemeHandlers.current = "COM.harrowfield.tessraauthenticator.desktop";
    ASSERT_TRUE(make().applicationDidFinishLaunching());
    EXPECT_EQ(schemeHandlers.calls, QStringList { "get:tessra-authenticator" });
    EXPECT_EQ(log.count(logging::Level::Info,
                  "Skip setUpCustomURLSchemeHandler(). No need to register to NSAppleEventManager on macOS 10.13+"),
        1);
    EXPECT_EQ(log.count(logging::Level::Info,
                  "[URLSchemeService] Registered default app for \"tessra-authenticator\" URL scheme."),
        1);

    // A string in place of the array counts as a missing key and stops the launch.
    EXPECT_FALSE(make(R"({"CFBundleIdentifier": "x", "CFBundleURLTypes": "tessra"})").applicationDidFinishLaunching());
    EXPECT_EQ(log.count(logging::Level::Error, "[URLSchemeService] CFBundleURLTypes is not exist."), 1);
    // The empty array is accepted as a list of URL types, so the launch gets as far as the missing
    // identifier and fails there.
    EXPECT_FALSE(make(R"({"CFBundleURLTypes": []})").applicationDidFinishLaunching());
    EXPECT_EQ(log.count(logging::Level::Error, "[URLSchemeService] Bundle.main.bundleIdentifier is nil."), 1);
    EXPECT_EQ(make(R"({"CFBundleURLTypes": []})").versionTitle(), "TESSRA Authenticator -");
    EXPECT_GE(log.count(logging::Level::Error, "[StatusMenu] Could not get bundle version."), 1);
}

TEST_F(AppDelegateTest, TerminationSavesTheDeviceSecretsAndClearingDeletesThem)
{
    LogCapture log;
    AppDelegate& app = launched();
    app.applicationWillTerminate();
    // The entry exists although this test added no secret: termination writes the repository even
    // when it is empty.
    EXPECT_TRUE(keychain.get({ device::DeviceSecretRepogitory::serviceName,
                                 device::DeviceSecretRepogitory::key, {} })
                    .ok());
    // Called directly and not through the menu, whose enabled check would come first.
    app.clearDeviceSecretAction();
    EXPECT_FALSE(keychain.get({ device::DeviceSecretRepogitory::serviceName,
                                  device::DeviceSecretRepogitory::key, {} })
                     .ok());
    // With the keychain locked the save fails; applicationWillTerminate returns nothing, so the
    // test looks for the one error line in the log.
    keychain.setFailure(security::KeychainErrorKind::Locked);
    app.applicationWillTerminate();
    EXPECT_EQ(log.sink().texts(logging::Level::Error).filter("failed to save device secret to keychain: ").size(), 1);
}

} // namespace
} // namespace tessra::authenticator
