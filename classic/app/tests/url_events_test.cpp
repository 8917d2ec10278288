/*
 * Checks how the application takes over its URL scheme, what an address opened through it leads
 * to, how mounts, sleep and wake are handled, and how the autostart entry is switched. An address
 * is parsed into a WrittenURL, passes the scheme and host checks of URLEventHandler and may end in
 * a window, an unmount or a remembered folder, which WorkspaceEventObserver opens after a mount.
 * The fixtures share one environment, stored login and list of recorded calls, read through
 * callbacks, so a test can change them between events. Log counts add up within a test, so
 * expected numbers depend on the order of its steps.
 */
#include "ShellFixture.h"

#include <tessra/classic_app/LoginItem.h>
#include <tessra/classic_app/URLEventHandler.h>
#include <tessra/classic_app/URLSchemeService.h>
#include <tessra/classic_app/WorkspaceEventObserver.h>
#include <tessra/classic_records/VolumesRoot.h>
#include <tessra/foundation/DispatchQueue.h>
#include <tessra/testing/ScopedXdgFolders.h>

#include <QCoreApplication>
#include <QProcess>

using namespace tessra;
using namespace tessra::classic_app;
using logging::Level;
using shell_testing::MemoryURLSchemeHandlers;
using shell_testing::RecordingShellPorts;

namespace {

// Builds one CFBundleURLTypes entry. An empty list still writes the CFBundleURLSchemes key, with
// an empty array, which is a different input from an entry that lacks the key.
foundation::Value schemeType(std::initializer_list<const char*> schemes)
{
    std::vector<foundation::Value> list;
    for (const char* scheme : schemes) {
        list.emplace_back(QString::fromLatin1(scheme));
    }
    return foundation::Value(
        foundation::Dictionary { { "CFBundleURLSchemes", foundation::Value(foundation::Array(std::move(list))) } });
}

// The identifier matters as well as the types: the registration test installs a desktop file named
// after it.
foundation::BundleInfo bundleWith(foundation::Array types)
{
    return foundation::BundleInfo(foundation::Dictionary {
        { "CFBundleIdentifier", foundation::Value("com.harrowfield.TessraOSX") },
        { "CFBundleURLTypes", foundation::Value(std::move(types)) } });
}

// A text that does not parse is recorded as a failure and an empty WrittenURL is returned, so the
// calling test goes on to its other checks. EXPECT is needed here because the fatal ASSERT macros
// only work in functions that return void.
WrittenURL url(const QString& text)
{
    const std::optional<WrittenURL> parsed = WrittenURL::parse(text);
    EXPECT_TRUE(parsed) << text.toStdString();
    return parsed.value_or(WrittenURL {});
}

TEST(URLSchemeServiceTest, TheFirstSchemeOfEachTypeCountsAndComparesExactly)
{
    tessra::testing::LogCapture log;
    MemoryURLSchemeHandlers handlers;
    // Three entries: one with two schemes, of which just the first is taken, one without the
    // scheme key and one with an empty scheme list. The last two add one "is not exist" line each
    // whenever the list is read.
    const foundation::BundleInfo bundle
        = bundleWith({ schemeType({ "tessra", "tessra-second" }), foundation::Value(foundation::Dictionary {}),
            schemeType({}) });
    URLSchemeService service(bundle, handlers);
    EXPECT_EQ(service.bundleURLSchemes(), QStringList { "tessra" });
    EXPECT_EQ(log.count(Level::Info, "[URLSchemeService] CFBundleURLSchemes is not exist."), 2) << "once per entry";

    EXPECT_TRUE(service.canHandleURL(url("tessra://web.example/u")));
    EXPECT_FALSE(service.canHandleURL(url("tessra-second://web.example/u")));
    EXPECT_FALSE(service.canHandleURL(url("Tessra://web.example/u"))) << "letter case counts";
    EXPECT_FALSE(service.canHandleURL(url("//web.example/u")));
    EXPECT_EQ(log.count(Level::Info, "[URLSchemeService] [canHandleURL] url.scheme is nil."), 1);
    // Two lines per reading: the direct call gives 2 and the three canHandleURL calls with a
    // scheme give 6, so 8. The address without a scheme is refused before the list is read and
    // adds none.
    EXPECT_EQ(log.count(Level::Info, "[URLSchemeService] CFBundleURLSchemes is not exist."), 8) << "read each time";
}

TEST(URLSchemeServiceTest, RegistrationMakesTheClientTheDesktopsHandlerOnce)
{
    tessra::testing::LogCapture log;
    const ::tessra::testing::ScopedXdgFolders folders;
    // The desktop file is named after the bundle identifier and claims the scheme in its MimeType
    // line. The checks below rest on it, so the test stops here if it cannot be added.
    ASSERT_TRUE(folders.addApplication("com.harrowfield.TessraOSX.desktop",
        "[Desktop Entry]\nType=Application\nName=Tessra\nExec=/bin/true %u\nMimeType=x-scheme-handler/tessra;\n"));
    // Asks the gio program, a separate process, so the answer comes from the stored association
    // and not from state held in this one. Just the first output line, which names the default
    // application, is kept. When gio cannot run, the result is empty and the endsWith checks fail
    // too.
    const auto readBack = [] {
        QProcess gio;
        gio.start("gio", { "mime", "x-scheme-handler/tessra" });
        EXPECT_TRUE(gio.waitForFinished(10000)) << "gio (libglib2.0-bin) is needed";
        return QString::fromUtf8(gio.readAllStandardOutput()).section('\n', 0, 0);
    };

    system::GioURLSchemeHandlers handlers;
    const foundation::BundleInfo bundle = bundleWith({ schemeType({ "tessra" }) });
    URLSchemeService service(bundle, handlers);
    service.registerURLScheme("tessra");
    EXPECT_EQ(log.count(Level::Info, "[URLSchemeService] registURLScheme: Done"), 1);
    EXPECT_TRUE(readBack().endsWith(": com.harrowfield.TessraOSX.desktop")) << readBack().toStdString();

    // The client is already the default handler, so this call ends with the "Registered default
    // app" line and "Done" stays at 1.
    service.registerURLScheme("tessra");
    EXPECT_EQ(log.count(Level::Info, "[URLSchemeService] Registered default app for \"tessra\" URL scheme."), 1);
    EXPECT_EQ(log.count(Level::Info, "[URLSchemeService] registURLScheme: Done"), 1) << "nothing changed";

    // The desktop knows no such program: the error line, nothing retried.
    const foundation::BundleInfo unknown = foundation::BundleInfo(foundation::Dictionary {
        { "CFBundleIdentifier", foundation::Value("com.example.Unknown") },
        { "CFBundleURLTypes", foundation::Value(foundation::Array { schemeType({ "tessra" }) }) } });
    URLSchemeService(unknown, handlers).registerURLScheme("tessra");
    EXPECT_EQ(log.count(Level::Info, "[URLSchemeService] registURLScheme: Error"), 1);
    // The failed registration leaves the earlier handler in place.
    EXPECT_TRUE(readBack().endsWith(": com.harrowfield.TessraOSX.desktop"));
}

TEST(URLSchemeServiceDeathTest, ABundleWithoutTypesOrIdentifierIsABuildFault)
{
    // In this style the child process starts the test program afresh and runs this test up to the
    // death statement, instead of carrying on from a fork, which is unreliable once other threads
    // exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    MemoryURLSchemeHandlers handlers;
    // Each of the two bundles lacks exactly one key, so the expected message shows which one
    // stopped the program.
    const foundation::BundleInfo noTypes(foundation::Dictionary { { "CFBundleIdentifier", foundation::Value("x") } });
    EXPECT_DEATH(URLSchemeService(noTypes, handlers).bundleURLSchemes(), "CFBundleURLTypes is not exist");
    const foundation::BundleInfo noIdentifier(foundation::Dictionary {
        { "CFBundleURLTypes", foundation::Value(foundation::Array { schemeType({ "tessra" }) }) } });
    EXPECT_DEATH(URLSchemeService(noIdentifier, handlers).registerURLScheme("tessra"),
        "Bundle.main.bundleIdentifier is nil");
}

TEST(WrittenURLTest, SchemeHostAndPathStayAsWritten)
{
    // The "%2F" makes the whole path unusable as components: decoded, it would add a separator
    // that the written path does not have and turn one folder name into two.
    const WrittenURL folder = url("Tessra://Web.Example:8443/user1/Reports%2FQ3/a%20b?x=1#f");
    EXPECT_EQ(folder.scheme, "Tessra");
    EXPECT_EQ(folder.host, "Web.Example") << "no port, no lower-casing";
    EXPECT_EQ(folder.pathComponents(), std::nullopt) << "an encoded \"/\" inside a component";
    // The leading "/" is a component of its own, percent codes are decoded and a trailing "/" adds
    // nothing. An empty path gives an empty list, which differs from the single "/" of a bare
    // root.
    EXPECT_EQ(url("tessra://w/user1/a%20b/").pathComponents(), (QStringList { "/", "user1", "a b" }));
    EXPECT_EQ(url("tessra://w").pathComponents(), QStringList {});
    EXPECT_EQ(url("tessra://w/").pathComponents(), QStringList { "/" });
    EXPECT_EQ(url("tessra://me:secret@w/u").display, "tessra://w/u") << "user information is never logged";
    const WrittenURL huge = url("tessra://w/" + QString(100000, QLatin1Char('u')));
    EXPECT_LT(huge.display.size(), 600) << "a long address is clipped for the log";
    // The 100000 letters plus the leading "/" make 100001.
    EXPECT_EQ(huge.encodedPath.size(), 100001) << "but kept whole for use";
    EXPECT_EQ(folder.port, "8443");
    // The brackets belong to the host, so the colons inside them are not taken for the one before
    // the port.
    EXPECT_EQ(url("tessra://[::1]:80/u").host, "[::1]");
    EXPECT_EQ(url("tessra://[::1]:80/u").port, "80");
    EXPECT_EQ(url("tessra://[::1]/u").port, std::nullopt);
    // Parsing accepts an address without a host and leaves the host none; refusing it is up to the
    // handler.
    EXPECT_EQ(url("tessra:/only/a/path").host, std::nullopt);
    EXPECT_EQ(url("tessra://launched_by/launcher").host, "launched_by");
    EXPECT_EQ(WrittenURL::parse("tessra://[broken/"), std::nullopt);
    // Each of these addresses still parses; it is pathComponents() that refuses parent, current
    // and empty components and a NUL, plain or percent-encoded. Joined to a folder, a ".." could
    // lead out of it.
    for (const char* hostile : { "/u/../x", "/u/./x", "/u//x", "/../x", "/u/%2E%2E/x", "/u/a%00b", "/%2E%2E" }) {
        EXPECT_EQ(url(QStringLiteral("tessra://w") + hostile).pathComponents(), std::nullopt) << hostile;
    }
}

// Members are built in the order they are declared: the volumes folder before the root that points
// at it, the scheme service before the handler that uses it. Keep that order when adding members.
// Shell calls are recorded in ports.calls, requested windows in shown.
class URLEventHandlerTest : public ::testing::Test {
protected:
    tessra::testing::LogCapture log;
    QTemporaryDir volumes;
    classic_records::ScopedVolumesRoot root { volumes.path() };
    RecordingShellPorts ports;
    MemoryURLSchemeHandlers handlers;
    foundation::BundleInfo bundle = bundleWith({ schemeType({ "tessra" }) });
    URLSchemeService schemes { bundle, handlers };
    std::optional<classic_auth::AppEnvironment> environment = classic_auth::AppEnvironment {
        classic_auth::APIClientSettings::make({ { "scheme", foundation::Value("https") },
            { "host", foundation::Value("web.example") }, { "client_id", foundation::Value("c") },
            { "client_secret", foundation::Value("s") } }),
        nullptr };
    std::optional<QString> login = QStringLiteral("user1");
    QStringList shown;
    // The callbacks read the members when they are called, so a test can reset environment or
    // login between events. The first one names its return type because the lambda would otherwise
    // return a copy of the optional, not a reference to the member.
    URLEventHandler handler { schemes, ports,
        { .appEnvironment = [this]() -> const std::optional<classic_auth::AppEnvironment>& { return environment; },
            .storedLogin = [this] { return login; },
            .showProjectsWindow = [this] { shown << "projects"; },
            .showAuthWindow = [this](const QString& host) { shown << "auth " + host; } } };

    // The closing bracket is left out: tests append either "]" for the bare line that begins an
    // event, or "]" and a message.
    QString tag() const { return "[AppDelegate][handleURLEvent(_:withReplyEvent:)"; }
};

TEST_F(URLEventHandlerTest, RejectedAddressesAreOneLineEach)
{
    struct Case {
        std::optional<QString> url;
        Level level;
        QString line;
    };
    // The second address parses but has no host, so it is reported like one that does not parse.
    // The third is logged without its user information. Scheme and host are both compared with
    // letter case, which makes "TESSRA" and "Web.example" mismatches.
    const std::vector<Case> cases {
        { std::nullopt, Level::Warning, "] urlString is nil." },
        { "tessra:/user1/x", Level::Warning, "] could not create url with tessra:/user1/x." },
        { "tessra://a:pw@[x/", Level::Warning, "] could not create url with tessra://[x/." },
        { "other://web.example/user1", Level::Error, "] URL scheme mismatch. (other://web.example/user1)" },
        { "TESSRA://web.example/user1", Level::Error, "] URL scheme mismatch. (TESSRA://web.example/user1)" },
        { "tessra://Web.example/user1", Level::Warning, "]  Web FQDN mismatch. Web.example : web.example" },
        { "tessra://launched_by/launcher", Level::Warning, "]  Web FQDN mismatch. launched_by : web.example" },
    };
    // The log is kept over the whole loop, so the number of opening lines grows by one per event,
    // while the line of each case is unique and stays at 1.
    int events = 0;
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.line.toStdString());
        handler.handleURLEvent(entry.url);
        EXPECT_EQ(log.count(Level::Info, tag() + "]"), ++events) << "each event begins with the tag alone";
        EXPECT_EQ(log.count(entry.level, tag() + entry.line), 1) << log.texts(entry.level).join('\n').toStdString();
    }
    environment.reset();
    handler.handleURLEvent(QStringLiteral("tessra://web.example/user1"));
    EXPECT_EQ(log.count(Level::Warning, tag() + "] webFQDN is nil."), 1);
    // Neither list was cleared in this test, so these checks cover the events of the loop as well
    // as the last one.
    EXPECT_EQ(ports.calls, QStringList {});
    EXPECT_EQ(shown, QStringList {});
    EXPECT_EQ(handler.needsToOpenFolderPathAfterMounting(), std::nullopt);
}

TEST_F(URLEventHandlerTest, AMountedVolumeDecidesByTheStoredLogin)
{
    // With a volume connected the relay is not looked at: the calls recorded in this test are
    // unmounts only.
    ports.volumeConnected = true;
    handler.handleURLEvent(QStringLiteral("tessra://web.example:443/user1/Reports"));
    EXPECT_EQ(log.count(Level::Info, tag() + "] handleURLEvent url: tessra://web.example:443/user1/Reports"), 1);
    EXPECT_EQ(shown, QStringList { "projects" }) << "a web host without a port: the host alone counts";
    EXPECT_EQ(handler.needsToOpenFolderPathAfterMounting(), std::nullopt);

    shown.clear();
    // User names are compared with letter case. The single expected call also shows that the first
    // event unmounted nothing, as ports.calls was not cleared in between.
    handler.handleURLEvent(QStringLiteral("tessra://web.example/User1/Reports"));
    EXPECT_EQ(log.count(Level::Info, tag() + "] username mismatch. user1 : User1"), 1);
    EXPECT_EQ(ports.calls, QStringList { "unmountVolumes" });
    EXPECT_EQ(shown, QStringList { "auth web.example" });

    // The unmount failed (its alert is shown): nothing more.
    shown.clear();
    ports.calls.clear();
    // Makes the unmount report a failure. The sign-in window opens only after a successful
    // unmount, so shown stays empty.
    ports.unmountResults = { false };
    handler.handleURLEvent(QStringLiteral("tessra://web.example/other"));
    EXPECT_EQ(ports.calls, QStringList { "unmountVolumes" });
    EXPECT_EQ(shown, QStringList {});

    // No stored login, or no user in the path: nothing at all.
    ports.calls.clear();
    login.reset();
    handler.handleURLEvent(QStringLiteral("tessra://web.example/other"));
    login = "user1";
    // The login is back, so the path without a user is what stops this event.
    handler.handleURLEvent(QStringLiteral("tessra://web.example/"));
    EXPECT_EQ(ports.calls, QStringList {});
    EXPECT_EQ(shown, QStringList {});
}

TEST_F(URLEventHandlerTest, WithoutAVolumeTheFolderIsRememberedUnderTheVolumesRoot)
{
    handler.handleURLEvent(QStringLiteral("tessra://web.example/user1/Reports/Q%203"));
    // The relay is found running, so no launch is recorded, and the unmount is requested although
    // no volume is connected. The stored path holds "Q%203" decoded, as "Q 3".
    EXPECT_EQ(ports.calls, (QStringList { "isRelayRunning", "unmountVolumes" }));
    EXPECT_EQ(handler.needsToOpenFolderPathAfterMounting(), volumes.path() + "/user1/Reports/Q 3");
    EXPECT_EQ(shown, QStringList { "projects" });

    // Another user: the mismatch line, the sign-in window, and the later path replaces the earlier.
    shown.clear();
    handler.handleURLEvent(QStringLiteral("tessra://web.example/user2"));
    // A user without a folder gives the user's own root with a trailing "/". It is remembered even
    // though the user differs from the stored login.
    EXPECT_EQ(handler.needsToOpenFolderPathAfterMounting(), volumes.path() + "/user2/");
    EXPECT_EQ(log.count(Level::Error, "[AppDelegate][handleOpenFinderRequest(with:)] mismatch username user2 != user1"), 1);
    EXPECT_EQ(shown, QStringList { "auth web.example" });
    // Taking the folder hands it over and clears it, so the second call finds none. This is what
    // lets a mount open a folder only once.
    EXPECT_EQ(handler.takeFolderToOpen(), volumes.path() + "/user2/");
    EXPECT_EQ(handler.takeFolderToOpen(), std::nullopt);

    // No stored login: the sign-in window.
    shown.clear();
    login.reset();
    handler.handleURLEvent(QStringLiteral("tessra://web.example/user1"));
    EXPECT_EQ(shown, QStringList { "auth web.example" });
}

TEST_F(URLEventHandlerTest, AWebHostWithAPortIsMatchedByHostAndPort)
{
    // The configured host holds a port here, so the port takes part in the match. In the fixture's
    // own environment it holds none, and a port in the address is ignored.
    environment = classic_auth::AppEnvironment { classic_auth::APIClientSettings::make({ { "scheme", foundation::Value("http") },
                                                     { "host", foundation::Value("127.0.0.1:8080") },
                                                     { "client_id", foundation::Value("c") },
                                                     { "client_secret", foundation::Value("s") } }),
        nullptr };
    ports.volumeConnected = true;
    handler.handleURLEvent(QStringLiteral("tessra://127.0.0.1:8080/user1/Reports"));
    EXPECT_EQ(shown, QStringList { "projects" });
    // No port, another port, another host: each is refused. The mismatch line shows a port for the
    // address only when one was written.
    for (const char* other : { "tessra://127.0.0.1/user1", "tessra://127.0.0.1:8081/user1", "tessra://127.0.0.2:8080/user1" }) {
        handler.handleURLEvent(QString::fromLatin1(other));
    }
    EXPECT_EQ(shown, QStringList { "projects" }) << "another port or host is another server";
    EXPECT_EQ(log.count(Level::Warning, tag() + "]  Web FQDN mismatch. 127.0.0.1 : 127.0.0.1:8080"), 1);
    EXPECT_EQ(log.count(Level::Warning, tag() + "]  Web FQDN mismatch. 127.0.0.1:8081 : 127.0.0.1:8080"), 1);
}

// Calls the request directly, without the scheme and host checks of handleURLEvent. The steps run
// in a fixed order, relay check, launch if needed, unmount, then path, and a failure ends the
// request before the next step.
TEST_F(URLEventHandlerTest, TheOpenRequestEndsEarlyAndKeepsPathsInsideTheVolume)
{
    struct Case {
        const char* path;
        bool relayRuns;
        bool relayStarts;
        bool unmounts;
        QStringList calls;
    };
    // The first row launches the relay and unmounts, then stops at a path without a user. The
    // second stops at the failed launch, the third at the failed unmount. The remaining rows get
    // through those steps and are stopped by the path alone: empty, climbing upward in plain or
    // encoded form, holding a NUL or an empty component.
    const std::vector<Case> cases {
        { "/", false, true, true, { "isRelayRunning", "launchStone", "unmountVolumes" } },
        { "/user1/x", false, false, true, { "isRelayRunning", "launchStone" } },
        { "/user1/x", true, true, false, { "isRelayRunning", "unmountVolumes" } },
        { "", true, true, true, { "isRelayRunning", "unmountVolumes" } },
        { "/user1/../../etc", true, true, true, { "isRelayRunning", "unmountVolumes" } },
        { "/..", true, true, true, { "isRelayRunning", "unmountVolumes" } },
        { "/user1/%2E%2E", true, true, true, { "isRelayRunning", "unmountVolumes" } },
        { "/user1/a%2F..%2F..", true, true, true, { "isRelayRunning", "unmountVolumes" } },
        { "/user1/a%00", true, true, true, { "isRelayRunning", "unmountVolumes" } },
        { "//x", true, true, true, { "isRelayRunning", "unmountVolumes" } },
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.path);
        // Handler and ports are shared by all rows, so the recorded calls and the scripted
        // outcomes are set anew for each. stoneRuns decides whether a launch in this row succeeds.
        ports.calls.clear();
        ports.relayRuns = entry.relayRuns;
        ports.stoneRuns = entry.relayStarts;
        ports.unmountResults = { entry.unmounts };
        handler.handleOpenFinderRequest(url(QStringLiteral("tessra://web.example") + entry.path));
        EXPECT_EQ(ports.calls, entry.calls);
        EXPECT_EQ(handler.needsToOpenFolderPathAfterMounting(), std::nullopt);
        EXPECT_EQ(shown, QStringList {});
    }
    // Two rows begin with the relay down, and the line is written for both, including the one
    // whose launch succeeds.
    EXPECT_EQ(log.count(Level::Info, "[AppDelegate][handleOpenFinderRequest(with:)] stone is not running"), 2);
    EXPECT_EQ(log.count(Level::Warning,
                  "[AppDelegate][handleOpenFinderRequest(with:)] unusable folder path: tessra://web.example/user1/../../etc"),
        1);
}

// Adds the observer to the same handler, so the folder remembered by an address event is the one a
// mount takes. The session and reachability callbacks write into ports.calls beside the shell's
// own calls, so one list checks the order of them all.
class WorkspaceEventObserverTest : public URLEventHandlerTest {
protected:
    foundation::ManualClock clock;
    WorkspaceEventObserver observer { ports,
        { .appEnvironment = [this]() -> const std::optional<classic_auth::AppEnvironment>& { return environment; },
            .takeFolderToOpen = [this] { return handler.takeFolderToOpen(); },
            .disposeLoginSession = [this] { ports.calls << "disposeLoginSession"; },
            .stopReachability = [this] { ports.calls << "stopReachability"; },
            .startReachability = [this](const QString& host) { ports.calls << "startReachability " + host; } },
        clock };

    // No real time passes: the manual clock is moved and the event loop is run. The second pass
    // picks up work that the first may have left queued.
    void advance(std::chrono::milliseconds by)
    {
        clock.advance(by);
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }
};

TEST_F(WorkspaceEventObserverTest, AMountOpensTheRememberedFolderTwoSecondsLaterOnce)
{
    handler.handleURLEvent(QStringLiteral("tessra://web.example/user1/Reports"));
    // Drops the calls made while the folder was being remembered, so the list checked below holds
    // those of the mount alone.
    ports.calls.clear();
    ports.volumeURLs = QStringList { volumes.path() + "/user1" };
    observer.didMountVolume();
    EXPECT_EQ(ports.calls,
        (QStringList { "stopReachability", "startReachability web.example", "sendTarget " + volumes.path() + "/user1" }));
    EXPECT_EQ(handler.needsToOpenFolderPathAfterMounting(), std::nullopt) << "cleared at once";
    // The delay is 2000 ms: nothing is opened at 1999, and the one millisecond that follows opens
    // the folder.
    advance(std::chrono::milliseconds(1999));
    EXPECT_EQ(ports.count("openFile " + volumes.path() + "/user1/Reports"), 0);
    advance(std::chrono::milliseconds(1));
    EXPECT_EQ(ports.count("openFile " + volumes.path() + "/user1/Reports"), 1);

    // The first mount took the folder, so even 3 seconds, longer than the delay, bring no second
    // opening.
    observer.didMountVolume();
    advance(std::chrono::seconds(3));
    EXPECT_EQ(ports.calls.filter("openFile").size(), 1) << "a second mount opens nothing";
    EXPECT_EQ(log.count(Level::Info, "[WorkspaceEvent] didMountVolume"), 2);
}

TEST_F(WorkspaceEventObserverTest, TheOtherEventsInTheirOrder)
{
    // Waking restarts the relay of the current host, whether or not it still runs.
    environment->afpSettings
        = classic_auth::AFPClientSettings::make({ { "stone_host_port", "127.0.0.1:8548" }, { "stone_sport", "10548" } });
    ports.calls.clear();
    observer.didWake();
    EXPECT_EQ(ports.calls, QStringList { "restartRelay 127.0.0.1:8548 10548" });

    // No environment: the error line, and the remembered folder waits.
    handler.handleURLEvent(QStringLiteral("tessra://web.example/user1"));
    environment.reset();
    ports.calls.clear();
    // Reachability is stopped before the environment is looked up, so that call is recorded even
    // here. The event ends before the folder is taken, which keeps it for a later mount.
    observer.didMountVolume();
    EXPECT_EQ(ports.calls, QStringList { "stopReachability" });
    EXPECT_EQ(log.count(Level::Error, "[QRVAppDelegate.didMountVolume] appEnvironment is nil."), 1);
    EXPECT_TRUE(handler.needsToOpenFolderPathAfterMounting());

    // Clears the list before the event runs, so the returned calls are those of this event alone.
    const auto calls = [this](const std::function<void()>& event) {
        ports.calls.clear();
        event();
        return ports.calls;
    };
    ports.volumeURLs.reset();
    EXPECT_EQ(calls([&] { observer.didUnmountVolume(); }), QStringList { "sendTarget " }) << "none listed: empty";
    EXPECT_EQ(calls([&] { observer.willUnmountVolume(); }), QStringList {});
    EXPECT_EQ(calls([&] { observer.willSleep(); }), QStringList { "disposeLoginSession" });
    EXPECT_EQ(calls([&] { observer.didWake(); }), QStringList {}) << "no host: no relay to restart";
    EXPECT_EQ(calls([&] { observer.willPoweroff(); }), QStringList { "disposeLoginSession" });
    EXPECT_EQ(calls([&] { observer.sessionDidResignActive(); }), QStringList { "disposeLoginSession" });
    // didWake ran twice, first with an environment and later without one; the others in this list
    // ran once.
    for (const char* line : { "didUnmountVolume", "willUnmountVolume", "didWake", "willPoweroff", "sessionDidResignActive" }) {
        EXPECT_EQ(log.count(Level::Info, QStringLiteral("[WorkspaceEvent] ") + line), QString(line) == "didWake" ? 2 : 1)
            << line;
    }
    EXPECT_EQ(log.texts(Level::Info).filter("willSleep").size(), 0) << "sleep writes no line of its own";
}

TEST(LoginItemTest, TheStatusSwitchesTheAutostartEntry)
{
    tessra::testing::LogCapture log;
    QTemporaryDir scratch;
    const LoginItem item(system::AutostartEntries(scratch.path()), "/bin/true");
    const LoginItemProxy proxy(item);
    const QRVLoginItemStatus status(proxy);
    const QString file = scratch.filePath("com.harrowfield.TessraOSXLauncher.desktop");
    // successes is the running total of "success" lines, not the number written by one step.
    struct Step {
        int set;
        int registered;
        int successes;
    };
    // -1 (the mixed state) and repeats change nothing.
    for (const Step& step : std::vector<Step> { { 1, 1, 1 }, { 1, 1, 1 }, { -1, 1, 1 }, { 0, 0, 2 }, { 0, 0, 2 },
             { -1, 0, 2 }, { 2, 0, 2 }, { 1, 1, 3 } }) {
        SCOPED_TRACE(step.set);
        // Only 0 and 1 act, and only when they change the state: the first 1 gives one success,
        // the first 0 a second and the last 1 a third. A 2 while the entry is off leaves it off,
        // so the value is not treated as a plain true or false.
        status.setRegistered(step.set);
        EXPECT_EQ(status.registered(), step.registered);
        EXPECT_EQ(QFile::exists(file), step.registered == 1);
        EXPECT_EQ(log.count(Level::Info, "success"), step.successes);
    }

    // Without the launcher the registration fails and says so.
    const LoginItem missing(system::AutostartEntries(scratch.filePath("other")), scratch.filePath("TessraOSXLauncher"));
    // The loop leaves the entry enabled in the scratch folder. This item works in a folder of its
    // own, so isEnabled() cannot answer from that earlier file.
    missing.enable("TessraOSX", scratch.path());
    EXPECT_EQ(log.count(Level::Info, "failure"), 1);
    EXPECT_FALSE(missing.isEnabled());
}

} // namespace
