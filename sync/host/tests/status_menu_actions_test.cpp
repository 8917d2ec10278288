// The status menu's own commands: About, sharing a local file, launch at
// login and the log export with the extension reachable and not.
#include "HostFixture.h"

#include "tessra/sync_host/StatusMenuActions.h"

#include <tessra/common/ExtensionService.h>
#include <tessra/common/SharedContainer.h>
#include <tessra/foundation/AppGroup.h>

#include <QDir>
#include <QFile>

namespace tessra::sync_host::testing {
namespace {

// Runs the status menu's commands against scripted panels, a fake extension and a recording
// system, then checks the alerts, log lines, menu items and files that result. A test first sets
// the answers it wants on the fixture's members, then triggers a command, then waits. The waiting
// matters because the extension's connection and its export reply arrive from the global queue
// after the command has returned. SetUp builds the actions over a folder of sample logs, and
// offerExtension() adds the domain and the service the export looks for.
class ScriptedPanels final : public HostPanels {
public:
    void showAbout(const QString& credits, const QString& rightsNotice) override
    {
        // Both texts go into one string, so a single comparison covers the pair: credits "None" is
        // recorded as "None | " followed by the notice.
        abouts.append(credits + s(" | ") + rightsNotice);
    }
    std::optional<QString> chooseFile(const QString& folder) override
    {
        // The folder is recorded even when the panel is then cancelled, so the list also counts
        // how often the chooser was opened.
        openedIn.append(folder);
        return file;
    }
    std::optional<QString> chooseSaveLocation(const QString& proposedName) override
    {
        proposed.append(proposedName);
        return destination;
    }

    void explainFileManagerSharing() override { ++explanations; }

    // Unset stands for a cancelled panel.
    std::optional<QString> file;
    // Three cases matter here: unset is a cancelled panel, a null string is a confirmed panel that
    // yields no path, and anything else is the path to write.
    std::optional<QString> destination;
    int explanations = 0;
    QStringList abouts;
    QStringList openedIn;
    QStringList proposed;
};

// The extension's export: a file it wrote, or a refusal.
class ExportingExtension final : public fileprovider::ServiceObject, public common::ExtensionService {
public:
    // Answers at once with no transfers; the interface requires it, but these tests script only
    // the export.
    void currentTransfers(const QString&, const QString&,
        std::function<void(foundation::Result<std::vector<common::Transfer>>)> reply) override
    {
        reply(std::vector<common::Transfer> {});
    }
    void exportLog(std::function<void(foundation::Result<QString>)> reply) override
    {
        ++exports;
        // The answer is copied when the call is made, so a test that changes it afterwards affects
        // the next export and not the reply already queued.
        foundation::globalQueue().post([reply, answer = answer] { reply(answer); });
    }
    foundation::Result<QString> answer = QString();
    int exports = 0;
};

// Hands out the same object on each connection, under the name the host looks for.
class OfferedService final : public fileprovider::Service {
public:
    explicit OfferedService(std::shared_ptr<fileprovider::ServiceObject> object)
        : object_(std::move(object))
    {
    }
    QString name() const override { return common::extensionServiceName; }
    void connect(fileprovider::Handler<std::shared_ptr<fileprovider::ServiceObject>> completion) override
    {
        // The queued reply holds its own share of the object, so it stays valid even if the
        // service map is replaced before the reply runs.
        foundation::globalQueue().post([completion, object = object_] { completion(object); });
    }

private:
    std::shared_ptr<fileprovider::ServiceObject> object_;
};

// A file that cannot be opened yields a marker text instead of empty bytes, so a missing file
// cannot pass for an empty one in a comparison.
QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Replaces whatever the file held. The text is flushed when the local QFile is destroyed, so the
// file is complete once this returns. The assertion leaves only this helper, and the calling test
// runs on.
void write(const QString& path, const QByteArray& text)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(text);
}

class StatusMenuActionsTest : public HostFixture {
protected:
    void SetUp() override
    {
        HostFixture::SetUp();
        // Has to come before the actions are built, because they are given *delegate.
        make();
        ASSERT_TRUE(QDir().mkpath(logs));
        // The later day is written first on purpose: an export that followed creation order would
        // give "second day" before "first day". The third file lacks the "Tessra-" prefix and must
        // not reach an export.
        write(QDir(logs).filePath(s("Tessra-2026-12-02.log")), "second day\n");
        write(QDir(logs).filePath(s("Tessra-2026-12-01.log")), "first day\n");
        write(QDir(logs).filePath(s("Other-2026-12-01.log")), "not ours\n");
        // Version and clock both show up in the proposed file name, and the autostart folder lies
        // inside the test's own folder, so toggling launch at login leaves the user's real entries
        // alone.
        actions = std::make_unique<StatusMenuActions>(StatusMenuActionsDependencies {
            .delegate = *delegate,
            .panels = panels,
            .defaults = *programDefaults,
            .bundle = foundation::BundleInfo(foundation::Dictionary { { s("CFBundleVersion"), foundation::Value(s("7.1.0")) } }),
            .clock = clock,
            .autostart = system::AutostartEntries(folder.filePath(s("autostart"))),
            .program = s("/usr/bin/true"),
            .logDirectory = logs,
        });
    }

    // Gives both things the lookup needs, a domain and a service under the expected name. Without
    // this call an export takes the host's own logs.
    void offerExtension()
    {
        giveDomain();
        system.serviceMap = fileprovider::ServiceMap { { common::extensionServiceName, std::make_shared<OfferedService>(extension) } };
    }

    // Exports and waits for the one alert at the end.
    const appkit::Alert& exportAndWait()
    {
        // Alerts pile up over a test, so the new one is recognised by the count growing past this
        // value.
        const std::size_t before = alerts.shownAlerts().size();
        actions->exportLog();
        EXPECT_TRUE(waitFor([&] { return alerts.shownAlerts().size() > before; }));
        // Gives a second, unwanted alert time to appear; the equality after it would otherwise
        // pass too early.
        settle();
        EXPECT_EQ(alerts.shownAlerts().size(), before + 1);
        // Callers read the alert before they start another export, since the recorded list may
        // grow then.
        return alerts.shownAlerts().back().alert;
    }

    // These paths use the base fixture's folder, which is already constructed when the members
    // here are initialised.
    QString logs = folder.filePath(s("logs"));
    QString destination = folder.filePath(s("saved.log"));
    ScriptedPanels panels;
    std::shared_ptr<ExportingExtension> extension = std::make_shared<ExportingExtension>();
    // Declared last, so it is destroyed first, while the panels and the extension still exist.
    std::unique_ptr<StatusMenuActions> actions;
};

TEST_F(StatusMenuActionsTest, TheExportSavesTheExtensionsLogOverAConfirmedFile)
{
    const QString exported = folder.filePath(s("extension-export.log"));
    write(exported, "extension log\n");
    extension->answer = exported;
    offerExtension();
    // The destination already has text of a different length, so only a full replacement gives
    // exactly the extension's line.
    write(destination, "kept until replaced\n");
    panels.destination = destination;

    const appkit::Alert& alert = exportAndWait();
    EXPECT_EQ(alert.messageText, s("Export completed."));
    EXPECT_EQ(alert.style, appkit::AlertStyle::Informational);
    EXPECT_EQ(contents(destination), QByteArray("extension log\n"));
    // Masks the two read bits for group and others; an empty result means that neither may read
    // the saved log.
    EXPECT_EQ(QFile::permissions(destination) & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());
    EXPECT_EQ(log.count(logging::Level::Info, s("AppDelegate.exportLog(_:) Completed")), 1);
    // The trailing wildcard and the hidden flag also catch leftovers whose names merely begin with
    // the destination's name.
    EXPECT_EQ(QDir(folder.path()).entryList({ s("saved.log*") }, QDir::Files | QDir::Hidden), QStringList { s("saved.log") })
        << "no temporary file left beside it";
}

TEST_F(StatusMenuActionsTest, WithoutTheExtensionsLogTheHostsOwnIsSaved)
{
    panels.destination = destination;
    // Not signed in; the extension refuses; it names a file that is not there.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // The service stays offered from here on, so the last attempt only has to change the
        // answer.
        if (attempt == 1) {
            offerExtension();
            extension->answer = foundation::Error::withDescription(s("test"), 1, s("no log"));
        } else if (attempt == 2) {
            extension->answer = folder.filePath(s("missing.log"));
        }
        // Each attempt must write the file anew; otherwise the previous attempt's text would
        // satisfy the comparison.
        QFile::remove(destination);
        const appkit::Alert& alert = exportAndWait();
        EXPECT_EQ(alert.messageText, s("Export completed.")) << attempt;
        // The two matching logs are joined oldest first, and the "Other-" file is left out.
        EXPECT_EQ(contents(destination), QByteArray("first day\nsecond day\n")) << attempt;
    }
    // Three attempts but two calls: the first has no domain, so the extension is never asked.
    EXPECT_EQ(extension->exports, 2);
    // The host's logs are gathered in a file in the group container before they reach the
    // destination. That file is still there after the export, so its permissions are checked too.
    const auto container = foundation::AppGroupContainer::path(common::appGroupIdentifier());
    ASSERT_TRUE(container.ok());
    const QString intermediate = QDir(container.value()).filePath(common::exportLogFilename);
    EXPECT_EQ(QFile::permissions(intermediate) & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());
}

TEST_F(StatusMenuActionsTest, ACancelledOrFailedExportLeavesTheFilesAlone)
{
    panels.destination.reset();
    // Called directly and not through exportAndWait(), which would fail waiting for an alert that
    // a cancelled panel must not cause.
    actions->exportLog();
    settle();
    EXPECT_TRUE(alerts.shownAlerts().empty());
    EXPECT_TRUE(log.texts(logging::Level::Error).filter(s("exportLog")).isEmpty());

    // The optional is now set but holds a null string: the user confirmed, yet there is no path.
    // Unlike a cancellation, this is reported.
    panels.destination = QString();
    const appkit::Alert& noPath = exportAndWait();
    EXPECT_EQ(noPath.messageText, s("An unexpected error has occurred"));
    EXPECT_EQ(log.count(logging::Level::Error, s("AppDelegate.exportLog(_:) Failed to get output url for log")), 1);

    // The parent folder is missing, so the write fails. The export must report that and not create
    // the folder.
    panels.destination = folder.filePath(s("no-such-folder/saved.log"));
    const appkit::Alert& unwritable = exportAndWait();
    EXPECT_EQ(unwritable.style, appkit::AlertStyle::Critical);
    EXPECT_EQ(unwritable.informativeText, s("Please wait a few minutes and try again."));
    EXPECT_FALSE(QFileInfo::exists(folder.filePath(s("no-such-folder"))));
    // A failed export must leave the source logs as they were.
    EXPECT_EQ(contents(QDir(logs).filePath(s("Tessra-2026-12-01.log"))), QByteArray("first day\n"));

    // The proposed name: date, time with milliseconds, version.
    ASSERT_FALSE(panels.proposed.isEmpty());
    // The fixture's clock stands at this whole second, hence ".000" in the name. Converting to
    // local time keeps the expectation right in any time zone.
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1'700'000'000);
    EXPECT_EQ(panels.proposed.front(), now.toLocalTime().toString(s("yyyy-MM-dd_HH-mm-ss")) + s(".000_7.1.0.log"));
    // Checks the zero padding: 89 milliseconds become "089" and month 3 becomes "03".
    EXPECT_EQ(StatusMenuActions::proposedLogName(QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7, 89)), s("2.0")),
        s("2026-03-04_05-06-07.089_2.0.log"));
}

TEST_F(StatusMenuActionsTest, AboutLocalFileAndLaunchAtLogin)
{
    actions->showAboutPanel();
    // The first About ran without a stored domain and shows "None"; with this key set, the second
    // shows the domain.
    programDefaults->setString(common::defaultsInitialDomainKey, s("staging.example"));
    actions->showAboutPanel();
    // The closing year comes from the clock and not from the build: this instant falls in November
    // 2023, so the notice reads 2018–2023.
    const QString year = QString::number(QDateTime::fromSecsSinceEpoch(1'700'000'000).toLocalTime().date().year());
    const QString rights = s("Copyright © 2018–") + year + s(" Harrowfield Inc.\nAll rights reserved.");
    EXPECT_EQ(panels.abouts, (QStringList { s("None | ") + rights, s("staging.example | ") + rights }));

    giveDomain();
    useSharedLinkWindow();
    // No file is scripted yet, so the panel counts as cancelled. It still uses up the one
    // explanation, which is why the count further down is 1 after two calls.
    actions->createDirectSharedLink();
    settle();
    EXPECT_TRUE(sharedLinkWindows.isEmpty()) << "a cancelled panel shares nothing";
    panels.file = s("/tmp/report one.pdf");
    actions->createDirectSharedLink();
    ASSERT_TRUE(waitFor([&] { return !sharedLinkWindows.isEmpty(); }));
    EXPECT_EQ(sharedLinkRows(sharedLinkWindows.front()),
        QStringList { QUrl::fromLocalFile(s("/tmp/report one.pdf")).toString() });
    EXPECT_EQ(panels.openedIn, (QStringList { QDir::homePath(), QDir::homePath() }));
    EXPECT_EQ(panels.explanations, 1) << "the file manager's entry is explained the first time only";

    appkit::MenuItem& item = delegate->statusMenu().launchAtLoginMenuItem();
    // A second reader over the same folder, so the checks see what was stored on disk and not only
    // the state of the menu item.
    const system::AutostartEntries autostart(folder.filePath(s("autostart")));
    actions->toggleLaunchAtLogin();
    EXPECT_TRUE(item.checked);
    EXPECT_TRUE(autostart.isEnabled(AppDelegate::autostartDesktopId));
    actions->toggleLaunchAtLogin();
    EXPECT_FALSE(item.checked);
    EXPECT_FALSE(autostart.isEnabled(AppDelegate::autostartDesktopId));

    // A folder that cannot be made: the state stays, one error line.
    write(folder.filePath(s("blocked")), "a file, not a folder");
    StatusMenuActions blocked(StatusMenuActionsDependencies {
        .delegate = *delegate,
        .panels = panels,
        .defaults = *programDefaults,
        .autostart = system::AutostartEntries(folder.filePath(s("blocked/autostart"))),
        .program = s("/usr/bin/true"),
    });
    blocked.toggleLaunchAtLogin();
    // The item was unchecked before the failed toggle, so it must still be unchecked.
    EXPECT_FALSE(item.checked);
    EXPECT_EQ(log.texts(logging::Level::Error).filter(s("AppDelegate.toggleLaunchAtLogin(_:) ")).size(), 1);
}

TEST_F(StatusMenuActionsTest, DisconnectReconnectAndReimportGoThroughTheSystem)
{
    // Neither command may reach the system before a domain exists.
    actions->disconnect();
    actions->reimport();
    settle();
    EXPECT_TRUE(system.calls().isEmpty()) << "no domain: nothing";

    giveDomain();
    // This is what the system will list after the disconnection, under the identifier giveDomain()
    // uses. The delegate takes its new state from that listing.
    fileprovider::Domain disconnected(s("example.host"), s("Tessra"));
    disconnected.setDisconnected(true);
    // Runs a command, waits until the named call is recorded, then settles so the handling of the
    // reply is over before the checks. It suits only calls not recorded before, since an earlier
    // one would end the wait at once.
    const auto choose = [&](const std::function<void()>& command, const QString& call) {
        command();
        EXPECT_TRUE(waitFor([&] { return system.calls().contains(call); })) << call.toStdString();
        settle();
    };
    // The unrelated second domain shows that the listing is searched by identifier.
    system.registered = std::vector<fileprovider::Domain> { disconnected, fileprovider::Domain(s("other"), s("O")) };
    choose([&] { actions->disconnect(); }, s("domains"));
    EXPECT_TRUE(system.calls().contains(s("disconnect example.host Disconnected")));
    ASSERT_TRUE(delegate->domain());
    EXPECT_TRUE(delegate->domain()->isDisconnected());
    EXPECT_EQ(debugLines().filter(s("👺 disconnect(_:) Currently connected to domain example.host")).size(), 1);
    // The user is told, and the command now reconnects.
    EXPECT_EQ(delegate->statusMenu().disconnectMenuItem().title, s("Reconnect"));
    EXPECT_EQ(notices.filter(s("Tessra is disconnected: ")).size(), 1) << notices.join('\n').toStdString();

    // Disconnected now: the command reconnects; a failing reconnection changes nothing.
    system.disconnection = RecordingSystem::Answer::failure;
    choose([&] { actions->disconnect(); }, s("reconnect example.host"));
    EXPECT_TRUE(delegate->domain()->isDisconnected());
    EXPECT_EQ(log.texts(logging::Level::Error).filter(s("AppDelegate.disconnect(_:) The system refused.")).size(), 1);
    EXPECT_EQ(notices.filter(s("Tessra could not reconnect: The system refused.")).size(), 1) << notices.join('\n').toStdString();
    EXPECT_EQ(delegate->statusMenu().disconnectMenuItem().title, s("Reconnect"));
    system.disconnection = RecordingSystem::Answer::success;
    // The reconnection now succeeds but the following listing is empty, so the delegate has to
    // drop its domain.
    system.registered = std::vector<fileprovider::Domain> {};
    // Listings were already recorded above, so the wait compares counts; looking for the call by
    // name would succeed immediately.
    const int listings = static_cast<int>(system.calls().count(s("domains")));
    actions->disconnect();
    EXPECT_TRUE(waitFor([&] { return system.calls().count(s("domains")) > listings; }));
    settle();
    EXPECT_FALSE(delegate->domain()) << "the system no longer lists it";
    EXPECT_TRUE(delegate->manager());
    EXPECT_EQ(delegate->statusMenu().disconnectMenuItem().title, s("Disconnect"));

    // The domain was dropped just above, and reimport does nothing without one.
    giveDomain();
    choose([&] { actions->reimport(); }, s("reimport example.host NSFileProviderRootContainerItemIdentifier"));
    EXPECT_TRUE(log.texts(logging::Level::Error).filter(s("reimport")).isEmpty());
    system.reimporting = RecordingSystem::Answer::failure;
    actions->reimport();
    // The reimport call is already on record from the successful run, so the wait is for the error
    // line instead.
    EXPECT_TRUE(waitFor([&] {
        return !log.texts(logging::Level::Error).filter(s("AppDelegate.reimport(_:) The system refused.")).isEmpty();
    }));
}

TEST_F(StatusMenuActionsTest, TheDevelopersShareTakesAtMostTwoFilesOfMyFolder)
{
    signIn(alice, s("alice"));
    auto& directory = service.directory();
    const QString mine = directory.myFolder(alice).itemId;
    // Built separately because this command also needs the shared defaults and the sign-in
    // manager, which the fixture's actions are not given.
    StatusMenuActions developer(StatusMenuActionsDependencies {
        .delegate = *delegate,
        .panels = panels,
        .defaults = *programDefaults,
        .sharedDefaults = defaults.get(),
        .oauth = oauth.get(),
    });
    giveDomain();
    useSharedLinkWindow();
    // Opens one window, reads its rows and closes it again, so each share starts without an open
    // window. The list of windows keeps growing: three shares leave three entries.
    const auto share = [&] {
        const qsizetype before = sharedLinkWindows.size();
        developer.createSharedLink();
        EXPECT_TRUE(waitFor([&] { return sharedLinkWindows.size() > before; }));
        sync_windows::CreateSharedLinkWindowController* window = sharedLinkWindows.back();
        const QStringList items = sharedLinkRows(window);
        if (window) {
            delegate->windowWillClose(window->window());
        }
        return items;
    };
    // A folder is the only child at first, which shows that folders are not picked.
    directory.addChild(mine, s("folder"), true);
    EXPECT_TRUE(share().isEmpty()) << "no files: the window opens empty";
    const QString one = directory.addChild(mine, s("one.txt"), false, "1");
    EXPECT_EQ(share(), QStringList { one });
    const QString two = directory.addChild(mine, s("two.txt"), false, "2");
    const QString three = directory.addChild(mine, s("three.txt"), false, "3");
    const QStringList picked = share();
    // Stops the test here if the count is wrong, because the next lines index both entries. Which
    // two of the three files are picked is left open; they only have to differ and come from this
    // folder.
    ASSERT_EQ(picked.size(), 2);
    EXPECT_NE(picked[0], picked[1]);
    for (const QString& item : picked) {
        EXPECT_TRUE(QStringList({ one, two, three }).contains(item)) << item.toStdString();
    }

    defaults->setDomain(s("nowhere.example"));
    developer.createSharedLink();
    settle();
    EXPECT_EQ(sharedLinkWindows.size(), 3) << "an unknown backend sends nothing";
}

TEST_F(StatusMenuActionsTest, TheFileManagersEntryIsNotExplainedOnceTheUserDeclinedIt)
{
    programDefaults->setBool(common::defaultsShouldNotShowAgainServicesDescrption, true);
    signedInAsAlice();
    actions->createDirectSharedLink();
    // Checked without waiting: the panels are called before the command returns.
    EXPECT_EQ(panels.explanations, 0);
    EXPECT_EQ(panels.openedIn, QStringList { QDir::homePath() }) << "the file chooser still comes";
}

} // namespace
} // namespace tessra::sync_host::testing
