/*
 * Checks what the application delegate does when the session ends or the host is lost. The fixture
 * supplies the delegate, the client, the fakes and the captured log; a test launches the
 * application, clears what the launch recorded and then triggers one event. The logout is judged
 * by the windows left visible and by the log lines of the walk, the lost host by the calls
 * recorded on the ports.
 */
#include "ShellFixture.h"

#include <tessra/appkit/WindowController.h>

#include <QWidget>

using namespace tessra;
using namespace tessra::classic_app;
using logging::Level;

namespace {

class SessionEndTest : public shell_testing::ShellFixture {
protected:
    void SetUp() override { startService(); }

    // Counts by prefix because the rest of such a line differs from window to window.
    int linesStartingWith(const QString& prefix)
    {
        const QStringList texts = log.texts(Level::Info);
        return static_cast<int>(std::count_if(
            texts.begin(), texts.end(), [&](const QString& text) { return text.startsWith(prefix); }));
    }
};

// A controller that closes its window when asked, as most of the client's do.
class DismissibleController final : public appkit::WindowController, public appkit::Dismissible {
public:
    // Counts calls, not closed windows, so a second request to an already closed window is seen as
    // well.
    int dismissed = 0;
    void dismiss() override
    {
        ++dismissed;
        close();
    }
};

// Sets up one window of each kind: a controller that can dismiss, one that cannot, a plain widget
// without a controller, and the sign-in window.
TEST_F(SessionEndTest, LogoutDismissesTheWindowsOfControllersThatCanButTheSignInWindow)
{
    launch();
    ASSERT_TRUE(delegate->authWindowController()) << "no stored sign-in: the sign-in window";
    DismissibleController projects;
    projects.window()->setWindowTitle("Projects");
    projects.showWindow();
    appkit::WindowController transfers; // has no dismiss
    transfers.window()->setWindowTitle("Transfers");
    transfers.showWindow();
    QWidget panel; // no controller at all
    panel.setWindowTitle("Panel");
    panel.show();
    // Taken once all windows are shown and before the logout, so it is the number the walk has to
    // log.
    const qsizetype windows = appkit::applicationWindows().size();
    log.sink().clear();

    delegate->logout();
    EXPECT_EQ(projects.dismissed, 1);
    EXPECT_FALSE(projects.isWindowVisible());
    EXPECT_TRUE(transfers.isWindowVisible());
    EXPECT_TRUE(panel.isVisible());
    EXPECT_TRUE(delegate->authWindowController()->isWindowVisible());
    EXPECT_EQ(log.count(Level::Info, "[AppDelegate] NSApp.windows.count: " + QString::number(windows)), 1);
    EXPECT_EQ(linesStartingWith("[AppDelegate] window.title: "), windows);
    for (const char* title : { "Projects", "Transfers", "Panel" }) {
        EXPECT_EQ(log.count(Level::Info, QStringLiteral("[AppDelegate] window.title: ") + title), 1) << title;
    }
    // The two are the Projects and Transfers controllers. The panel has none.
    EXPECT_EQ(linesStartingWith("[AppDelegate] windowController: "), 2) << "not the sign-in controller's";

    // A second logout walks again; the closed window is still one of the application's.
    log.sink().clear();
    delegate->logout();
    // The closed window's controller is asked again, so dismiss must bear being called twice.
    EXPECT_EQ(projects.dismissed, 2);
    EXPECT_TRUE(transfers.isWindowVisible());
}

TEST_F(SessionEndTest, ALostHostStopsOnlyTheRelay)
{
    storeSignIn();
    launch();
    ASSERT_TRUE(waitFor("showProjectsWindow"));
    // Set before the start, so the report of false below is a loss and not the initial state.
    notifiers.reachable = true;
    reachability.start(QStringLiteral("www.tessra.example"));
    // Drops the calls made during launch, so the lists below hold only reactions to the host.
    ports.calls.clear();

    notifiers.last()->report(false);
    EXPECT_EQ(ports.calls, QStringList({ "terminateRelay" })) << "the volumes stay mounted";
    EXPECT_EQ(log.count(Level::Info, "[AppDelegate] reachabilityChangedUnreachable"), 1);
    EXPECT_TRUE(client.isAuthenticated());

    notifiers.last()->report(true);
    EXPECT_EQ(ports.calls, QStringList({ "terminateRelay" })) << "nothing starts the relay again here";
}

} // namespace
