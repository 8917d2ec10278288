/*
 * Sets up an application delegate whose surroundings are fakes, so that a test can launch it, sign
 * in and read back what it asked for. startService() fills and starts the fake service, writes the
 * encrypted hosts file that points at it and opens the defaults; makeDelegate() or launch() then
 * hands the fixture's members to the delegate. The recording ports, window factory, crash
 * reporter, URL opener and alert presenter gather what the delegate does, and their public fields
 * set what they answer. The members outlive the delegate, so a test may reset it and launch again
 * on the same stored state.
 */
#pragma once

#include <tessra/testing/BusDaemon.h>
#include <tessra/testing/LogCapture.h>

#include <tessra/appkit/AlertPresenter.h>
#include <tessra/appkit/testing/ScriptedAlertPresenter.h>
#include <tessra/classic_app/AppDelegate.h>
#include <tessra/classic_app/ItemWindows.h>
#include <tessra/system/SoftwareUpdater.h>
#include <tessra/classic_app/ShellPorts.h>
#include "FakeReachabilityNotifier.h"
#include <tessra/classic_auth/StringCipher.h>
#include <tessra/foundation/Clock.h>
#include <tessra/ipc/DistributedNotificationCenter.h>
#include <tessra/foundation/BundleInfo.h>
#include <tessra/security/MemoryKeychain.h>
#include <tessra/security/SharedKeychainItems.h>
#include <tessra/system/CrashReporter.h>
#include <tessra/system/URLOpener.h>
#include <tessra/testing/BackgroundChild.h>
#include <tessra/testing/EventLoop.h>
#include <tessra/testing/FakeService.h>
#include <tessra/zvwsdk/ZVWRestClient.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QThread>
#include <QPointer>

#include <deque>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <map>

#include <gtest/gtest.h>

// GoogleTest looks for PrintTo in the namespace of the printed type. QString is a global class, so
// this must stay outside the tessra namespace, or failed comparisons would not print the text
// readably.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace tessra::classic_app::shell_testing {

// Records the delegate's requests by name, on top of logging them.
class RecordingShellPorts final : public LoggingShellPorts {
public:
    // The requests in the order they came. Tests compare the whole list, so they clear it first
    // when just the later requests matter.
    QStringList calls;
    // Filled by setUpPusher() with the last server and store it was given. The store is the
    // caller's object, so the pointer is good for as long as that object lives.
    std::optional<classic_auth::PushServerSettings> pushServer;
    AppStore* pushStore = nullptr;
    // The answers of launchStone() and constructAFPURL(). A test sets the first to false, or
    // empties the second, to lead the delegate down its failing path.
    bool stoneRuns = true;
    std::optional<QUrl> afpURL = QUrl(QStringLiteral("afp://demo@localhost:10548/Demo%20Project"));

    void checkShowMountedServersOnDesktop() override { record("checkShowMountedServersOnDesktop"); }
    void runFinderSyncPluginkitCommand(const QString& command) override
    {
        record("runFinderSyncPluginkitCommand " + command);
    }
    void setupFinderSyncWormhole() override { record("setupFinderSyncWormhole"); }
    void startAppInfoReport() override { record("startAppInfoReport"); }
    void stopAppInfoReport() override { record("stopAppInfoReport"); }
    // One answer per call, taken from the front. With { true, false } the first unmount succeeds,
    // the second fails and a third succeeds again, because the queue is then empty.
    std::deque<bool> unmountResults; // empty: success
    bool unmountVolumes() override
    {
        record("unmountVolumes");
        if (unmountResults.empty()) {
            return true;
        }
        const bool result = unmountResults.front();
        unmountResults.pop_front();
        return result;
    }
    void scheduleFinderSyncAppLaunched() override { record("scheduleFinderSyncAppLaunched"); }
    void setLocalVolumeAFPSettings(const classic_auth::AFPClientSettings&) override
    {
        record("setLocalVolumeAFPSettings");
    }
    void restartRelay(const classic_auth::AFPClientSettings& settings) override
    {
        record("restartRelay " + settings.stoneHostPort() + " " + settings.stoneSPort());
    }
    void terminateRelay() override { record("terminateRelay"); }
    bool launchStone() override
    {
        record("launchStone");
        return stoneRuns;
    }
    std::optional<QUrl> constructAFPURL(const classic_records::QRVVolume&, qint64 securePort) override
    {
        record("constructAFPURL " + QString::number(securePort));
        return afpURL;
    }
    void openVolumeURL(const classic_records::QRVVolume&, const QUrl& url) override
    {
        // The encoded form keeps the %20 of a name with a space, so the recorded text equals the
        // URL as it was written in afpURL.
        record("openURL " + url.toString(QUrl::FullyEncoded));
    }
    void appendToVolumeHistory(const classic_records::QRVVolume&) override { record("appendToVolumeHistory"); }
    void updateFinderSyncSettings(const classic_records::QRVEnterpriseSettings&, const classic_records::QRVUser& user) override
    {
        record("updateFinderSyncSettings " + user.login.value_or(QString()));
    }
    void setUpPusher(
        const classic_records::QRVUser& user, const classic_auth::PushServerSettings& server, AppStore& store) override
    {
        record("setUpPusher " + user.login.value_or(QString()));
        pushServer = server;
        pushStore = &store;
    }
    void showProjectsWindow() override { record("showProjectsWindow"); }
    void showSearchWindow() override { record("showSearchWindow"); }
    void showDeliveringDirectFileWindow() override { record("showDeliveringDirectFileWindow"); }
    void showChooseItemWindow(TransferBehavior behavior, const QStringList& paths) override
    {
        // Gives "showChooseItemWindow upload /a,/b" for two paths and "showChooseItemWindow
        // download" for none, without a trailing space.
        record(QStringLiteral("showChooseItemWindow ") + (behavior == TransferBehavior::download ? "download" : "upload")
            + (paths.isEmpty() ? QString() : " " + paths.join(',')));
    }
    void showDownloadListWindow() override { record("showDownloadListWindow"); }
    void prepareUploadListWindow() override { record("prepareUploadListWindow"); }
    void unsubscribePusher() override { record("unsubscribePusher"); }
    void clearVolumeHistory() override { record("clearVolumeHistory"); }
    // Answers without recording, as hasConnectedVolume() and connectedVolumeURLs() do, so these
    // questions do not appear in the lists that tests compare.
    std::vector<classic_records::QRVVolume> recentVolumes() override { return recent; }
    std::vector<classic_records::QRVVolume> recent;
    void resetFinderSyncSettings() override { record("resetFinderSyncSettings"); }
    bool relayRuns = true;
    bool volumeConnected = false;
    // An empty list by default, meaning that no volume is connected; set it to nullopt for the
    // case where no list can be had.
    std::optional<QStringList> volumeURLs = QStringList {};
    bool isRelayRunning() override
    {
        record("isRelayRunning");
        return relayRuns;
    }
    bool hasConnectedVolume() override { return volumeConnected; }
    std::optional<QStringList> connectedVolumeURLs() override { return volumeURLs; }
    void sendTarget(const QStringList& urls) override { record("sendTarget " + urls.join(',')); }
    void openFile(const QString& path) override { record("openFile " + path); }

    // Counts entries equal to the whole text, arguments included: "updateFinderSyncSettings" alone
    // does not match the entry "updateFinderSyncSettings demo".
    int count(const QString& call) const { return static_cast<int>(calls.count(call)); }

private:
    // Does not call the base class, so a request overridden here leaves no [ShellPorts] line in
    // the log.
    void record(const QString& call) { calls.append(call); }
};

// An item window that records what is asked of it.
class RecordingItemWindow final : public classic_controls::QRVBaseWindowController {
public:
    // Keeps a reference to the factory's counter, not a copy, so the count can still be read after
    // the window is gone. The factory must therefore outlive its windows.
    explicit RecordingItemWindow(int& disposals)
        : disposals_(disposals)
    {
    }
    int updates = 0;
    void updateViews() override { ++updates; }
    void dispose() override { ++disposals_; }

private:
    int& disposals_;
};

// Makes recording windows and remembers what each was given.
class RecordingItemWindowFactory final : public ItemWindowFactory {
public:
    struct Made {
        ItemWindowKind kind;
        ItemWindowContent content;
        // Turns null when the window is destroyed, so a test can ask whether the window still
        // exists without holding on to it.
        QPointer<RecordingItemWindow> window;
    };
    std::vector<Made> made;
    bool refuse = false;
    int disposals = 0;

    std::unique_ptr<classic_controls::QRVBaseWindowController> makeWindow(
        ItemWindowKind kind, const ItemWindowContent& content) override
    {
        // A refusal hands back no window and leaves `made` unchanged.
        if (refuse) {
            return nullptr;
        }
        auto window = std::make_unique<RecordingItemWindow>(disposals);
        // The plain pointer is taken before the window is returned; from then on the caller owns
        // it and this entry just watches.
        made.push_back({ kind, content, window.get() });
        return window;
    }
};

// A bus daemon of the test's own, for names and peers that tests running
// beside it on the shared session bus must not see.
class PrivateBus {
public:
    // Forms the socket's address inside the given folder; no daemon runs until start().
    explicit PrivateBus(const QString& folder)
        : address_("unix:path=" + QDir(folder).filePath("private_bus"))
    {
    }
    ~PrivateBus()
    {
        // Qt keeps a named connection in its own register until it is disconnected by name. The
        // members then go in reverse order, the connection before the daemon it talks to.
        if (bus_) {
            QDBusConnection::disconnectFromBus(bus_->name());
        }
    }

    // An empty text when the bus is up.
    QString start()
    {
        // Three outcomes: the daemon's own error text, a fixed text when it runs but the
        // connection fails, and an empty text for success. Call connection() after start() has got
        // as far as making one, since it dereferences the optional unchecked.
        QString error;
        daemon_ = ::tessra::testing::startBusDaemon(address_, &error);
        if (!daemon_) {
            return error;
        }
        // Qt would return an existing connection for a name already in use, so the object's
        // address goes into the name to keep two buses of one process apart.
        bus_ = QDBusConnection::connectToBus(address_, "private-" + QString::number(reinterpret_cast<quintptr>(this)));
        return bus_->isConnected() ? QString() : QStringLiteral("dbus-daemon gave no bus");
    }
    const QString& address() const { return address_; }
    QDBusConnection& connection() { return *bus_; }
    // Another client of the same bus.
    QDBusConnection connect(const QString& name) { return QDBusConnection::connectToBus(address_, name); }

private:
    QString address_;
    std::optional<::tessra::testing::BackgroundChild> daemon_;
    std::optional<QDBusConnection> bus_;
};

// The desktop's default handlers, in memory.
class MemoryURLSchemeHandlers final : public system::URLSchemeHandlers {
public:
    std::map<QString, QString> handlers;
    std::optional<QString> defaultHandler(const QString& scheme) override
    {
        // Looks up with find() because operator[] would add an empty handler for a scheme that was
        // just asked about, and the answer would no longer be "none".
        const auto found = handlers.find(scheme);
        return found == handlers.end() ? std::nullopt : std::optional<QString>(found->second);
    }
    bool setDefaultHandler(const QString& scheme, const QString& desktopId) override
    {
        handlers[scheme] = desktopId;
        return true;
    }
};

// A delegate against the fake service with the demo account, in memory and
// in the test session's folders; nothing is shown on screen (offscreen).
class ShellFixture : public ::testing::Test {
protected:
    // The order of the members matters: they are built from top to bottom and destroyed in
    // reverse. The keychain comes before the client that uses it, the notifiers before the service
    // that calls their factory, and the alerts before the scope that installs them. The delegate
    // follows the members it is given by reference.
    tessra::testing::LogCapture log;
    ::tessra::testing::FakeService service;
    qint64 userId = 0;
    qint64 enterpriseId = 0;
    QTemporaryDir scratch;
    std::shared_ptr<security::MemoryKeychain> keychain = std::make_shared<security::MemoryKeychain>();
    zvwsdk::ZVWRestClient client { keychain };
    std::unique_ptr<foundation::UserDefaults> defaults;
    classic_auth::LocalStringCipher cipher;
    std::unique_ptr<classic_auth::AppConfigFile> configuration;
    ipc::DistributedNotificationCenter distributedCenter;
    classic_records::QRVUsersManager accountCache;
    foundation::ManualClock clock;
    RecordingShellPorts ports;
    MemoryURLSchemeHandlers schemeHandlers;
    testing::FakeReachabilityNotifiers notifiers;
    // The factory captures the address of `notifiers`, so that member must be declared above and
    // must not be moved.
    ReachabilityService reachability { notifiers.factory() };
    system::RecordingCrashReporter crashReporter;
    system::RecordingURLOpener opener;
    RecordingItemWindowFactory windowFactory;
    system::LoggingSoftwareUpdater updater { QStringLiteral("https://updates.example/feed.xml") };
    appkit::testing::ScriptedAlertPresenter alerts;
    appkit::ScopedAlertPresenter scopedAlerts { alerts };
    foundation::BundleInfo bundle { foundation::Dictionary {
        { "CFBundleIdentifier", foundation::Value("com.harrowfield.TessraOSX") },
        { "CFBundleShortVersionString", foundation::Value("3.2.1") },
        { "CFBundleVersion", foundation::Value("77") },
        { "AppIdentifierPrefix", foundation::Value("T1.") },
        { "CFBundleURLTypes",
            foundation::Value(foundation::Array { foundation::Value(foundation::Dictionary {
                { "CFBundleURLSchemes", foundation::Value(foundation::Array { foundation::Value("tessra") }) } }) }) } } };
    std::shared_ptr<AppDelegate> delegate;
    // Where the File Provider client's presence is asked; none: the session bus.
    std::optional<QDBusConnection> presenceBus;

    // Must run before the other helpers: it sets the user id, the port, the defaults and the
    // configuration they read. The storage type decides which path a signed-in delegate takes. Its
    // assertions end just this function, as GoogleTest's fatal checks do.
    void startService(const QString& storageType = QStringLiteral("BLOCK STORAGE"))
    {
        auto& enterprise = service.directory().addEnterprise(
            { .account = "demo", .name = "Demo Enterprise", .domain = "demo.example", .storageType = storageType });
        enterpriseId = enterprise.id;
        userId = service.directory()
                     .addUser({ .enterpriseId = enterprise.id,
                         .login = "demo",
                         .email = "demo@demo.example",
                         .password = "demo-password",
                         .name = "Demo User",
                         .role = "owner" })
                     .id;
        QString error;
        ASSERT_TRUE(service.start({}, &error)) << error.toStdString();
        ASSERT_TRUE(scratch.isValid());
        // Comes after service.start(), since the file holds host(), which includes the port the
        // service listens on.
        writeHostsFile();
        defaults = std::make_unique<foundation::UserDefaults>(QDir(scratch.path()).filePath("defaults.ini"));
    }

    QString autostartFolder() const { return QDir(scratch.path()).filePath("autostart"); }
    QString loginItemFile() const
    {
        return QDir(autostartFolder()).filePath("com.harrowfield.TessraOSXLauncher.desktop");
    }

    // None there unless a test puts a stand-in there.
    QString syncAppProgram() const { return QDir(scratch.path()).filePath("Tessra"); }

    QString host() const { return QStringLiteral("127.0.0.1:%1").arg(service.port()); }

    // A stored login and a stored credential for the host: the state of an earlier sign-in.
    void storeSignIn()
    {
        // Leaves both halves of a sign-in: the login with its password, and an access token issued
        // by the running service, dated to expire 7200 seconds from now. Tests remove or refuse
        // one half to see what the delegate does with the other.
        classic_auth::UserSecretStore(*defaults, *keychain, cipher).save("demo", "demo-password");
        const zvwsdk::ZVWOAuthCredential credential(service.issueAccessToken(userId), "refresh",
            QDateTime::currentDateTimeUtc().addSecs(7200), "demo", "demo@demo.example");
        ASSERT_TRUE(keychain->set(
            security::SharedKeychain::credentialItem(foundation::BundleInfo::main().appIdentifierPrefix(), host()),
            foundation::toJson(foundation::Value(credential.toDictionary()))));
    }

    void makeDelegate()
    {
        // The delegate borrows these objects, and `defaults` and `configuration` are dereferenced
        // here, so startService() must have run. The presence bus falls back to the session bus
        // unless a test sets its own first.
        delegate = AppDelegate::create({ .ports = ports,
            .crashReporter = crashReporter,
            .defaults = *defaults,
            .restClient = client,
            .keychain = *keychain,
            .configuration = *configuration,
            .distributedCenter = distributedCenter,
            .reachability = reachability,
            .clock = clock,
            .bundle = bundle,
            .accountCache = accountCache,
            .urlOpener = &opener,
            .startLogging = false,
            .bus = presenceBus.value_or(QDBusConnection::sessionBus()),
            .urlSchemeHandlers = &schemeHandlers,
            .autostart = system::AutostartEntries(autostartFolder()),
            .launcherProgram = QStringLiteral("/bin/true"),
            .syncAppProgram = syncAppProgram(),
            .finderSyncProgram = QDir(scratch.path()).filePath("TessraFinderSync"),
            .softwareUpdater = &updater,
            .itemWindowFactory = &windowFactory,
            .paymentPageAddress = QStringLiteral("https://help.example/payments") });
    }

    void launch()
    {
        makeDelegate();
        delegate->applicationDidFinishLaunching();
    }

    // Returns at once if the exact text is already in the list. Clear ports.calls before waiting
    // for a request that has been made before.
    bool waitFor(const QString& call)
    {
        return ::tessra::testing::processEventsUntil([&] { return ports.calls.contains(call); });
    }

    // Counts since the log was last cleared. A logout writes this line, so the tests use it to see
    // that one took place.
    int dismissals() { return log.count(logging::Level::Info, "[AppDelegate] dismissAllWindows()"); }

    void TearDown() override
    {
        // The delegate goes while the objects it refers to still exist. Widgets released with
        // deleteLater() wait for a DeferredDelete event, which is sent by hand here because no
        // event loop runs between tests.
        delegate.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

private:
    void writeHostsFile()
    {
        // The entry is stored under "localhost", the name a user types, while "host" is the API
        // address with the port. The tests rely on the two being different.
        QJsonObject entry { { "scheme", "http" }, { "host", host() },
            { "client_id", ::tessra::testing::FakeService::Options {}.clientId },
            { "client_secret", ::tessra::testing::FakeService::Options {}.clientSecret },
            { "stone_host_port", "127.0.0.1:8548" }, { "stone_sport", "10548" }, { "push_host", "127.0.0.1:6001" },
            { "push_scheme", "ws" } };
        const QJsonObject hosts { { "localhost", entry } };
        const std::optional<QByteArray> cipherText
            = cipher.encrypt(QString::fromUtf8(QJsonDocument(hosts).toJson()));
        ASSERT_TRUE(cipherText);
        const QString path = QDir(scratch.path()).filePath("hosts.dat");
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(*cipherText);
        // Closing flushes the text to disk before AppConfigFile is given the path. The same cipher
        // encrypts here and is handed on for reading.
        file.close();
        configuration = std::make_unique<classic_auth::AppConfigFile>(path, cipher);
    }
};

} // namespace tessra::classic_app::shell_testing
