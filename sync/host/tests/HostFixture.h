/*
 * Builds an AppDelegate amid recorders and fakes, so that a test can launch it, drive it and read
 * what it called. A test uses launch(), or make() and then its own steps, runs the event loop
 * through settle() or waitFor(), and compares lists such as ports.calls, system.calls(), exits and
 * notices. The fake file-provider system posts its answers to the global queue, so they do not
 * arrive inside the call. make() hands the delegate the fixture's own objects, so TearDown() drops
 * the delegate before the collaborators behind it go away.
 */
#pragma once

// The application delegate with recording collaborators: ports, crash
// reporter, a file-provider system, windows, alerts, and the test bus.
#include "CommonFixture.h"

#include <tessra/testing/LogCapture.h>

#include "tessra/sync_host/AppDelegate.h"
#include "tessra/sync_host/WindowsHost.h"

#include <tessra/appkit/testing/ScriptedAlertPresenter.h>
#include <tessra/classic_app_shared/AppNotifications.h>
#include <tessra/common/CommonNotifications.h>
#include <tessra/fileprovider/Errors.h>
#include <tessra/foundation/DispatchQueue.h>
#include <tessra/sync_windows/CreateSharedLinkWindowController.h>
#include <tessra/sync_windows/SharedLinkLayout.h>
#include <tessra/testing/EventLoop.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>

#include <mutex>

namespace tessra::sync_host::testing {

using common::testing::s;
using namespace std::chrono_literals;

// Keeps the calls in order as plain text. The list has no lock, unlike the one in RecordingSystem,
// so the ports must be called on the thread that reads it.
class RecordingPorts final : public HostPorts {
public:
    void startHostService() override { record(s("startHostService")); }
    foundation::Result<void> loadDataFromClassicTessra() override
    {
        record(s("loadDataFromClassicTessra"));
        // Succeeds by default. A test that sets an error before the launch can check that the
        // delegate logs it and still goes on to the status item.
        return migrationResult;
    }
    void startTransferStatusTracking() override { record(s("startTransferStatusTracking")); }
    void stopTransferStatusTracking() override { record(s("stopTransferStatusTracking")); }
    void startActivityLogMonitor(const fileprovider::Domain& domain) override
    {
        // The domain's identifier is part of the entry, so a test can tell for which domain the
        // monitor was started.
        record(s("startActivityLogMonitor ") + domain.identifier());
    }
    void stopActivityLogMonitor() override { record(s("stopActivityLogMonitor")); }
    void showAboutPanel() override { record(s("showAboutPanel")); }
    void disconnect() override { record(s("disconnect")); }
    void reimport() override { record(s("reimport")); }
    void createDirectSharedLink() override { record(s("createDirectSharedLink")); }
    void createSharedLink() override { record(s("createSharedLink")); }
    void exportLog() override { record(s("exportLog")); }
    void toggleLaunchAtLogin() override { record(s("toggleLaunchAtLogin")); }

    void record(const QString& call) { calls.append(call); }
    QStringList calls;
    foundation::Result<void> migrationResult;
};

// Records disconnections and removals and answers them from the pool, as a
// system does; a scripted error or silence replaces an answer.
class RecordingSystem final : public fileprovider::System {
public:
    // How an operation ends: success and failure post a completion, while none leaves the
    // completion uncalled, for code that must cope with a system that does not reply.
    enum class Answer { success, failure, none };

    void addDomain(const fileprovider::Domain& domain, fileprovider::Handler<void> completion) override
    {
        record(s("add ") + domain.identifier() + s(" ") + domain.displayName());
        answer(completion, adding);
    }
    void removeDomain(const fileprovider::Domain& domain, fileprovider::DomainRemovalMode mode,
        fileprovider::Handler<std::optional<QString>> completion) override
    {
        // The mode is recorded as its enumerator's number, so expected entries depend on the order
        // of DomainRemovalMode.
        record(s("remove ") + domain.identifier() + s(" ") + QString::number(static_cast<int>(mode)));
        answerOptional(completion, removal, preservedLocation);
    }
    void removeAllDomains(fileprovider::Handler<void> completion) override
    {
        record(s("remove all"));
        // Succeeds whatever the removal setting says; that setting governs only the removal of a
        // single domain.
        answer(completion, Answer::success);
    }
    void signalEnumerator(const QString& domainIdentifier, const fileprovider::ItemIdentifier& container,
        fileprovider::Handler<void> completion) override
    {
        record(s("signal ") + domainIdentifier + s(" ") + container.text());
        answer(completion, signalling);
    }
    void disconnect(const QString& domainIdentifier, const QString& reason, fileprovider::DisconnectOptions,
        fileprovider::Handler<void> completion) override
    {
        // The reason is recorded but the options are not, so a test cannot check those from the
        // list.
        record(s("disconnect ") + domainIdentifier + s(" ") + reason);
        answer(completion, disconnection);
    }
    foundation::Result<QString> temporaryDirectory(const QString&) override
    {
        // Fails at once and leaves no entry; callers get the error as the return value, not
        // through a queue.
        return fileprovider::errors::fileProviderError(fileprovider::errors::FileProviderCode::ProviderNotFound);
    }
    void waitForChangesOnItemsBelow(
        const QString&, const fileprovider::ItemIdentifier&, fileprovider::Handler<void> completion) override
    {
        // Succeeds without an entry, so waiting does not disturb the expected call lists.
        answer(completion, Answer::success);
    }
    void userVisiblePath(const QString& domainIdentifier, const fileprovider::ItemIdentifier& identifier,
        fileprovider::Handler<QString> completion) override
    {
        record(s("visible ") + identifier.text());
        // For domain "d1" and item "i7" the path is "/visible/d1/i7".
        // identifierForUserVisibleFile() takes this form apart again, so the two must change
        // together.
        const QString path = s("/visible/") + domainIdentifier + s("/") + identifier.text();
        foundation::globalQueue().post([completion, path] { completion(path); });
    }
    void identifierForUserVisibleFile(
        const QString& path, fileprovider::Handler<fileprovider::UserVisibleItem> completion) override
    {
        // With services offered, the paths userVisiblePath gives name their items.
        const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        // "/visible/d1/i7" splits into "visible", "d1" and "i7" and yields item "i7" in domain
        // "d1". An identifier containing a slash gives more than three parts and fails, as does
        // any path while serviceMap is unset.
        if (!serviceMap || parts.size() != 3 || parts[0] != s("visible")) {
            foundation::globalQueue().post([completion] { completion(failure()); });
            return;
        }
        const fileprovider::UserVisibleItem item { fileprovider::ItemIdentifier(parts[2]), parts[1] };
        foundation::globalQueue().post([completion, item] { completion(item); });
    }
    void rootLevelAncestor(const QString&, const fileprovider::ItemIdentifier&,
        fileprovider::Handler<fileprovider::ItemIdentifier> completion) override
    {
        // Always fails; no setting makes this lookup succeed.
        foundation::globalQueue().post([completion] { completion(failure()); });
    }
    void services(const QString&, const fileprovider::ItemIdentifier&,
        fileprovider::Handler<fileprovider::ServiceMap> completion) override
    {
        // The map is copied before posting, so the queued task does not read a member that the
        // test may be changing meanwhile.
        const std::optional<fileprovider::ServiceMap> offered = serviceMap;
        foundation::globalQueue().post([completion, offered] {
            if (offered) {
                completion(*offered);
            } else {
                completion(failure());
            }
        });
    }

    void reconnect(const QString& domainIdentifier, fileprovider::Handler<void> completion) override
    {
        record(s("reconnect ") + domainIdentifier);
        // Shares its setting with disconnect(): scripting a failed disconnection makes
        // reconnecting fail as well, unless the test changes the value in between.
        answer(completion, disconnection);
    }
    void reimportItemsBelow(const QString& domainIdentifier, const fileprovider::ItemIdentifier& identifier,
        fileprovider::Handler<void> completion) override
    {
        record(s("reimport ") + domainIdentifier + s(" ") + identifier.text());
        answer(completion, reimporting);
    }
    void allDomains(fileprovider::Handler<std::vector<fileprovider::Domain>> completion) override
    {
        record(s("domains"));
        // Copied at the time of the call, so the answer shows the list as it was then. An empty
        // vector is a successful answer with no domains, while no value is a failure.
        const std::optional<std::vector<fileprovider::Domain>> listed = registered;
        foundation::globalQueue().post([completion, listed] {
            if (listed) {
                completion(*listed);
            } else {
                completion(failure());
            }
        });
    }

    // Returns a copy taken under the lock, since calls may be recorded on queue threads while the
    // test reads.
    QStringList calls()
    {
        std::lock_guard lock(mutex_);
        return calls_;
    }

    // Set these before the operation they script. Each is read when the call is made, so a later
    // change does not alter an answer already queued, and no lock protects them.
    Answer disconnection = Answer::success;
    Answer removal = Answer::success;
    Answer adding = Answer::success;
    Answer signalling = Answer::success;
    Answer reimporting = Answer::success;
    // What the system lists as registered; none: the list fails.
    std::optional<std::vector<fileprovider::Domain>> registered = std::vector<fileprovider::Domain> {};
    // What a removal answers as the place of kept unsent changes.
    std::optional<QString> preservedLocation;
    // The services every item offers; none: looking them up fails.
    std::optional<fileprovider::ServiceMap> serviceMap;

    // One fixed error for all scripted failures, so a test can compare the description wherever
    // the failure surfaces.
    static foundation::Error failure()
    {
        return foundation::Error::withDescription(s("test"), 7, s("The system refused."));
    }

private:
    void record(const QString& call)
    {
        std::lock_guard lock(mutex_);
        calls_.append(call);
    }
    static void answer(const fileprovider::Handler<void>& completion, Answer how)
    {
        if (how == Answer::none) {
            return;
        }
        // The completion runs on the global queue after the call has returned. Code that wrongly
        // expects an immediate answer, or the main thread, shows up this way.
        foundation::globalQueue().post([completion, how] {
            completion(how == Answer::success ? foundation::Result<void>() : foundation::Result<void>(failure()));
        });
    }
    static void answerOptional(
        const fileprovider::Handler<std::optional<QString>>& completion, Answer how, std::optional<QString> location)
    {
        if (how == Answer::none) {
            return;
        }
        foundation::globalQueue().post([completion, how, location] {
            // The location travels only with success; a scripted failure drops it even when
            // preservedLocation is set.
            completion(how == Answer::success ? foundation::Result<std::optional<QString>>(location)
                                              : foundation::Result<std::optional<QString>>(failure()));
        });
    }

    // Guards calls_ alone; the scripted settings stay outside it.
    std::mutex mutex_;
    QStringList calls_;
};

class RecordingFolderOpener final : public system::FolderOpener {
public:
    void open(const QUrl& folder) override { opened.append(folder.toString()); }
    QStringList opened;
};

// A window controller whose window carries an object name.
class NamedWindowController : public appkit::WindowController {
public:
    explicit NamedWindowController(QString name = {})
        : name_(std::move(name))
    {
    }

protected:
    // Makes a new widget on each call and passes ownership to the caller. The object name is what
    // lets a test recognise the window.
    std::unique_ptr<QWidget> loadWindow() override
    {
        auto window = std::make_unique<QWidget>();
        window->setObjectName(name_);
        return window;
    }

private:
    QString name_;
};

// Notes which page was requested instead of building it. The order in pages is the order of
// requests, so a sign-in followed by a wait reads "signIn", "await".
class FakeAuthenticationWindowController final : public AuthenticationWindowController {
public:
    void loadAuthenticationViewController() override { pages.append(s("signIn")); }
    void loadDeviceRestrictionRequestViewController() override { pages.append(s("request")); }
    void loadDeviceRestrictionAwaitViewController() override { pages.append(s("await")); }
    QStringList pages;
};

// A bus connection of its own that owns `name`: another program of the suite.
class NamedPeer {
public:
    // The label must be unique within the process: connectToBus() returns the existing connection
    // for a known label, and two peers would then be one sender on the bus.
    explicit NamedPeer(const QString& name, const QString& label)
        : connection_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, label))
        , label_(label)
    {
        // An empty name gives a peer without a service name, and owned() stays false. It is also
        // false when another connection already holds the name.
        if (!name.isEmpty()) {
            owned_ = connection_.registerService(name);
        }
    }
    // Removes the label from Qt's table of connections, so the next test can use the same label
    // and get a new connection.
    ~NamedPeer() { QDBusConnection::disconnectFromBus(label_); }
    // A copy would disconnect the same label a second time and cut off the peer still using it.
    NamedPeer(const NamedPeer&) = delete;
    NamedPeer& operator=(const NamedPeer&) = delete;

    bool owned() const { return owned_; }
    QDBusConnection& connection() { return connection_; }

private:
    QDBusConnection connection_;
    QString label_;
    bool owned_ = false;
};

// Base for tests of the delegate. SetUp() prepares the collaborators but no delegate, so a test
// can change settings such as hotKey or ports.migrationResult before calling make() or launch().
class HostFixture : public common::testing::CommonFixture {
protected:
    void SetUp() override
    {
        CommonFixture::SetUp();
        // The name can be taken only on a session bus where no other program holds it. The
        // assertion ends SetUp() here, leaving the members below null, and the test body does not
        // run.
        ASSERT_TRUE(hostPeer.owned()) << "run through scripts/with-test-session";
        // These use defaults, keychainManager and oauth of the base fixture, so they must come
        // after its SetUp().
        authenticator = std::make_unique<Authenticator>(*defaults, *keychainManager, *oauth);
        deviceRestriction = std::make_unique<DeviceRestrictionManager>(*defaults, systemInfo, *oauth);
        deviceSecrets = std::make_unique<DeviceSecretManager>(keychain);
        programDefaults = std::make_unique<foundation::UserDefaults>(folder.filePath(s("program.ini")));
        distributedCenter = std::make_unique<ipc::DistributedNotificationCenter>(hostPeer.connection());
    }

    // The order matters: the delegate goes while its collaborators still exist, each scoped object
    // goes before the object it was built from, and the base fixture's own things go last.
    void TearDown() override
    {
        // Drops only the guarded pointers; this list does not own the windows.
        sharedLinkWindows.clear();
        delegate.reset();
        scopedWindowsHost.reset();
        windowsHost.reset();
        scopedDefaults.reset();
        CommonFixture::TearDown();
    }

    // A second call builds the new delegate before the old one is destroyed, so for a moment both
    // are registered as observers. The exit function only records the status, so the test process
    // keeps running.
    void make(QStringList arguments = { s("Tessra") }, bool underTestHarness = false)
    {
        delegate = std::make_unique<AppDelegate>(AppDelegateDependencies {
            .ports = ports,
            .crashReporter = crashReporter,
            .updater = updater,
            .defaults = *programDefaults,
            .sharedDefaults = *defaults,
            .authenticator = *authenticator,
            .oauth = *oauth,
            .keychain = *keychainManager,
            .deviceRestriction = *deviceRestriction,
            .deviceSecrets = *deviceSecrets,
            .systemInfo = systemInfo,
            .distributedCenter = *distributedCenter,
            .center = center,
            .layouts = layouts,
            .clock = clock,
            .autostart = system::AutostartEntries(folder.filePath(s("autostart"))),
            .arguments = std::move(arguments),
            .underTestHarness = underTestHarness,
            .exit = [this](int status) { exits.append(status); },
            .folders = &folders,
            .notifyUser = [this](const QString& title, const QString& text) { notices.append(title + s(": ") + text); },
            .updateFeedHost = s("static.example"),
            .hotKey = hotKey,
            .removeLogs = [this] { ++logRemovals; },
        });
        // Match rules in place before anything is posted.
        settle();
    }

    // Runs the whole launch sequence, since make() leaves the harness flag false. Use make() alone
    // when something must be prepared between construction and launch.
    void launch(QStringList arguments = { s("Tessra") })
    {
        make(std::move(arguments));
        delegate->applicationDidFinishLaunching();
        settle();
    }

    static void settle(std::chrono::milliseconds time = 100ms)
    {
        // The condition is never true, so the loop runs for the full time. That suits checks that
        // something does not happen; for an expected event waitFor() returns sooner.
        tessra::testing::processEventsUntil([] { return false; }, time);
    }
    static bool waitFor(const std::function<bool()>& condition)
    {
        // Gives up after ten seconds, so assert the result: a false return means that the
        // condition was not met in time.
        return tessra::testing::processEventsUntil(condition, 10s);
    }

    // Call this before a launch that reaches showAuthenticationWindow(), so that the registry can
    // supply the fake window.
    void registerAuthenticationWindow()
    {
        layouts.registerWindowController(layouts::main, layouts::authenticationWindowController, [this] {
            auto controller = std::make_unique<FakeAuthenticationWindowController>();
            // A plain pointer to an object whose ownership is handed on in the next statement. It
            // is valid only while the new owner keeps the controller, and a later window replaces
            // it.
            lastAuthenticationWindow = controller.get();
            return controller;
        });
    }

    // Alice's account and credential, as a sign-in leaves them.
    void signedInAsAlice()
    {
        signIn(alice, s("alice"));
        defaults->setAccount(s("alice"));
    }

    // Needs a delegate, so call it after make(). Domain and manager are built from the same value,
    // which gives the delegate the pair that its disconnecting path requires.
    void giveDomain()
    {
        const fileprovider::Domain domain(s("example.host"), s("Tessra"));
        delegate->setDomain(domain, std::make_shared<fileprovider::Manager>(domain));
    }

    // After a launch these include the numbered step lines, which show where the sequence
    // returned.
    QStringList debugLines() { return log.texts(logging::Level::Debug); }

    // The create-shared-link window the program shows, made from the host's
    // layouts, over the fake service as alice; the windows read the delegate
    // as in the program. After make().
    void useSharedLinkWindow()
    {
        // Account and credential come first, then the defaults scope, then the host built from the
        // delegate, and last the scope built from that host.
        signedInAsAlice();
        scopedDefaults.emplace(*defaults);
        windowsHost.emplace(*delegate);
        scopedWindowsHost.emplace(*windowsHost);
        layouts.registerWindowController(layouts::sharedLink, layouts::createSharedLinkWindowController, [this] {
            auto controller = std::make_unique<sync_windows::CreateSharedLinkWindowController>(
                sync_windows::CreateSharedLinkDependencies { .oauth = oauth.get() });
            // Held as a QPointer, which becomes null when the controller is deleted, so a test can
            // tell a closed window from an open one.
            sharedLinkWindows.append(controller.get());
            return controller;
        });
    }

    // The rows of a shared-link window once its preparations have ended: item
    // identifiers, or the file URLs of rows without one.
    static QStringList sharedLinkRows(sync_windows::CreateSharedLinkWindowController* controller)
    {
        sync_windows::CreateSharedLinkViewController* content
            = controller ? controller->createSharedLinkViewController() : nullptr;
        // Runs the event loop until processing ends. A null controller, a missing content
        // controller or a timeout records a failure and returns an empty list, so the calling test
        // goes on to its next statement.
        if (!content || !waitFor([&] { return !content->isProcessing().get(); })) {
            ADD_FAILURE() << "no shared-link window, or its preparation did not end";
            return {};
        }
        QStringList listed;
        for (const auto& item : content->sharedLinkItems()) {
            listed.append(item->itemID() ? *item->itemID() : item->fileURL().toString());
        }
        return listed;
    }

    // Declared first among these members, so it is constructed before them and destroyed after
    // them, and can capture lines from their whole lifetime.
    tessra::testing::LogCapture log;
    // Takes the bus name while the fixture is being constructed; SetUp() then only checks that
    // this succeeded.
    NamedPeer hostPeer { common::hostAppServiceName, s("host-under-test") };
    RecordingPorts ports;
    system::RecordingCrashReporter crashReporter;
    // Both addresses differ from the "static.example" host given in make(), so a test can see
    // which feed is in effect.
    system::LoggingSoftwareUpdater updater { s("https://built.in/feed"), s("https://stored/feed") };
    std::unique_ptr<Authenticator> authenticator;
    // A serial number this test owns: the fake service's device records match it.
    common::SystemInfo systemInfo { device::SystemInfoSources { .productSerialPath = folder.filePath(s("serial")),
        .machineIdPath = folder.filePath(s("no-machine-id")),
        .productNamePath = folder.filePath(s("no-product-name")),
        .hostName = [] { return s("workstation"); },
        .userFullName = [] { return s("Test User"); },
        .productVersion = [] { return s("12.1"); } } };
    std::unique_ptr<DeviceRestrictionManager> deviceRestriction;
    std::unique_ptr<DeviceSecretManager> deviceSecrets;
    std::unique_ptr<foundation::UserDefaults> programDefaults;
    std::unique_ptr<ipc::DistributedNotificationCenter> distributedCenter;
    foundation::NotificationCenter center;
    appkit::LayoutRegistry layouts;
    foundation::ManualClock clock;
    RecordingSystem system;
    // Declared after system, so it is destroyed before the object it refers to; the alert scope
    // below follows the same rule.
    fileprovider::ScopedSystem scopedSystem { system };
    appkit::testing::ScriptedAlertPresenter alerts;
    appkit::ScopedAlertPresenter scopedAlerts { alerts };
    // Stays null until the factory from registerAuthenticationWindow() has run, so a null value
    // after a launch shows that no window was made.
    FakeAuthenticationWindowController* lastAuthenticationWindow = nullptr;
    // One entry for each exit request; a completed quit() adds 0. More than one entry means that
    // the program asked to exit more than once.
    QList<int> exits;
    // Each entry joins title and text, as in "Title: text".
    QStringList notices;
    int logRemovals = 0;
    RecordingFolderOpener folders;
    std::optional<common::ScopedSharedContainerDefaults> scopedDefaults;
    QList<QPointer<sync_windows::CreateSharedLinkWindowController>> sharedLinkWindows;
    // Null until make(). Being declared after the collaborators, it would also be destroyed before
    // them if TearDown() had not reset it.
    std::unique_ptr<AppDelegate> delegate;
    system::HotKey* hotKey = nullptr; // the next delegate's
    std::optional<WindowsHost> windowsHost;
    std::optional<sync_windows::ScopedHostDelegate> scopedWindowsHost;
};

} // namespace tessra::sync_host::testing
