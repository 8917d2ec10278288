/*
 * Tests three small parts of the application shell separately: pages opened in the browser, menu
 * titles and edit commands, and remembered window geometry. UserPage gets its token and base
 * address through callbacks and opens pages through a replaceable opener, so what it would open,
 * log or show in an alert can be compared. The menu test replaces titles with dummies before
 * having them set again. The geometry test closes and recreates controllers over one defaults
 * file.
 */
#include <tessra/testing/LogCapture.h>

#include <tessra/classic_app/MainMenu.h>
#include <tessra/classic_app/UserPage.h>
#include <tessra/classic_app/WindowGeometries.h>
#include <tessra/appkit/AlertPresenter.h>
#include <tessra/appkit/WindowController.h>
#include <tessra/appkit/testing/ScriptedAlertPresenter.h>

#include <QTemporaryDir>

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>

#include <tessra/testing/EventLoop.h>

#include <gtest/gtest.h>

using namespace tessra;
using namespace tessra::classic_app;
using tessra::testing::LogCapture;
using logging::Level;

// Each row gives a token, a base and a path, and expects either one opened address or one error,
// not both.
TEST(UserPage, SignedInPagesGoThroughTheWebSignIn)
{
    struct Case {
        const char* name;
        std::optional<QString> token;
        std::optional<QUrl> base;
        QString path;
        QString opened; // empty: nothing
        QString error;
    };
    const std::vector<Case> cases {
        { "item page", "tok-1", QUrl("https://t.example"), "/f/123",
            "https://t.example/users/sign_in?redirect_url=/f/123&auth=tok-1", {} },
        { "trailing slash kept", "tok-1", QUrl("https://t.example/"), "/d",
            "https://t.example//users/sign_in?redirect_url=/d&auth=tok-1", {} },
        { "no token", std::nullopt, QUrl("https://t.example"), "/f", {},
            "[UserPage] Invalid accessToken: nil or zero length." },
        { "empty token", QString(), QUrl("https://t.example"), "/f", {},
            "[UserPage] Invalid accessToken: nil or zero length." },
        { "token checked first", std::nullopt, std::nullopt, "/a", {},
            "[UserPage] Invalid accessToken: nil or zero length." },
        { "no settings", "tok-1", std::nullopt, "/a", {}, "[UserPage] Invalid baseURLString: nil or zero length." },
    };
    for (const Case& c : cases) {
        // A new log and opener for each row keep one case's results out of the next.
        LogCapture log;
        system::RecordingURLOpener opener;
        const UserPage page({ [&] { return c.token; }, [&] { return c.base; }, &opener, "https://help.example/" });
        page.openWithRedirectPath(c.path);
        if (c.opened.isEmpty()) {
            EXPECT_TRUE(opener.opened.empty()) << c.name;
        } else {
            // Asserted, since the next line reads the first element.
            ASSERT_EQ(opener.opened.size(), 1u) << c.name;
            EXPECT_EQ(opener.opened[0].toString(QUrl::FullyEncoded), c.opened) << c.name;
        }
        EXPECT_EQ(log.texts(Level::Error), c.error.isEmpty() ? QStringList() : QStringList { c.error }) << c.name;
        EXPECT_FALSE(log.anyContains("tok-1")) << c.name << ": the token is never logged";
    }
}

TEST(UserPage, PlainPagesNeedNoToken)
{
    LogCapture log;
    system::RecordingURLOpener opener;
    // The page's callback refers to this variable, so the later reset is seen by the same page.
    std::optional<QUrl> base = QUrl("https://t.example");
    const UserPage page({ [] { return std::nullopt; }, [&] { return base; }, &opener, "https://help.example/hc" });
    page.openSignIn();
    page.openHelp();
    // This string yields no usable address: nothing is opened, and the error is the help page's.
    page.openWithURLString("not a url");
    base.reset();
    page.openSignIn();
    // Four calls give two opened pages and two errors, the errors in the order of the calls.
    ASSERT_EQ(opener.opened.size(), 2u);
    EXPECT_EQ(opener.opened[0], QUrl("https://t.example/users/sign_in"));
    EXPECT_EQ(opener.opened[1], QUrl("https://help.example/hc"));
    EXPECT_EQ(log.texts(Level::Error),
        QStringList({ "[UserPage] Could not create help page url.", "[UserPage] Invalid hostBase: nil or zero length." }));
}

// A desktop where nothing takes a web page.
class RefusingURLOpener final : public system::URLOpener {
public:
    // The address is recorded before refusing, so a test can see that opening was attempted.
    bool open(const QUrl& url) override
    {
        tried.push_back(url);
        return false;
    }
    std::vector<QUrl> tried;
};

// The address put in front of the user and into the log must be the opened one without its auth
// part, since that part signs the user in.
TEST(UserPage, APageNoApplicationOpensIsToldWithItsAddressButNeverTheToken)
{
    LogCapture log;
    RefusingURLOpener opener;
    appkit::testing::ScriptedAlertPresenter alerts;
    const appkit::ScopedAlertPresenter scopedAlerts { alerts };
    // The answer has to be queued before the page is opened, because the alert is shown during
    // that call. Button 0 is "Copy Address", the first title.
    alerts.enqueueResponse(appkit::Alert::responseForButton(0));
    const UserPage page({ [] { return QString("tok-1"); }, [] { return QUrl("https://t.example"); }, &opener,
        "https://help.example/" });
    page.openFile();

    ASSERT_EQ(opener.tried.size(), 1u) << "the page itself is tried first";
    ASSERT_EQ(alerts.shownAlerts().size(), 1u) << "the user is told, not only the log";
    const appkit::Alert& alert = alerts.shownAlerts()[0].alert;
    const QString address = "https://t.example/users/sign_in?redirect_url=/f";
    EXPECT_EQ(alert.messageText, "Could not open “" + address + "”.");
    EXPECT_EQ(alert.buttonTitles, (QStringList { "Copy Address", "Close" }));
    // The clipboard is filled as a result of the queued answer.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), address) << "the offered copy, without the token";
    EXPECT_FALSE(alert.messageText.contains("tok-1") || alert.informativeText.contains("tok-1"));
    EXPECT_EQ(log.texts(Level::Error), QStringList { "[UserPage] No application opened " + address });
    EXPECT_FALSE(log.anyContains("tok-1"));

    // A page that opens tells nothing.
    system::RecordingURLOpener working;
    const UserPage opened({ [] { return QString("tok-1"); }, [] { return QUrl("https://t.example"); }, &working,
        "https://help.example/" });
    opened.openFile();
    EXPECT_EQ(working.opened.size(), 1u);
    // Still the one alert from the refused page.
    EXPECT_EQ(alerts.shownAlerts().size(), 1u);
}

// Titles have to follow an item's tag, not its position, and items with an unknown tag or without
// a submenu have to keep their text.
TEST(MainMenu, TitlesByTagAndEditItemsOnTheFocus)
{
    MainMenu main;
    QMenuBar* bar = main.menuBar();
    main.applicationMenu()->setTitle("App");
    QMenu stray("Stray");
    // Inserted ahead of the Project item, so titles given out by position would land on the wrong
    // menus.
    bar->insertMenu(main.item(MainMenuTag::project), &stray)->setData(0);
    QMenu later("Later");
    bar->addMenu(&later)->setData(106);
    QAction* bare = bar->addAction("Bare");
    // Shares its tag with the real Help item. It has no submenu to rename, and it must not keep
    // the real one from getting its title.
    bare->setData(static_cast<int>(MainMenuTag::help)); // a tagged item without a submenu
    // The tagged menus get a dummy title, so the names expected below can only come from the
    // configuring call.
    for (QAction* item : bar->actions()) {
        if (item->menu() && item->menu() != &stray && item->menu() != &later && item->menu() != main.applicationMenu()) {
            item->menu()->setTitle("English");
        }
    }

    configureMainMenuTitles(bar);
    // A missing menu bar is accepted and changes nothing.
    configureMainMenuTitles(nullptr);
    EXPECT_EQ(main.applicationMenu()->title(), "App");
    EXPECT_EQ(stray.title(), "Stray");
    EXPECT_EQ(later.title(), "Later");
    EXPECT_EQ(bare->text(), "Bare");
    EXPECT_EQ(main.item(MainMenuTag::project)->menu()->title(), "Project");
    EXPECT_EQ(main.item(MainMenuTag::edit)->menu()->title(), "Edit");
    EXPECT_EQ(main.developmentMenu()->menu()->title(), "Development");
    EXPECT_EQ(main.windowMenu()->menu()->title(), "Window");
    EXPECT_EQ(main.item(MainMenuTag::help)->menu()->title(), "Help");

    auto* edit = qobject_cast<EditMenu*>(main.item(MainMenuTag::edit)->menu());
    ASSERT_TRUE(edit);
    edit->cut()->setText("x");
    // Opening the menu sets the item texts anew. The second call checks that repeating it gives
    // the same result.
    edit->menuWillOpen();
    edit->menuWillOpen();
    EXPECT_EQ(edit->cut()->text(), "Cut");
    EXPECT_EQ(edit->selectAll()->text(), "Select All");

    QWidget window;
    auto* field = new QLineEdit("hello world", &window);
    window.show();
    // A widget has the application's focus only inside the active window, and the change may come
    // with a later event, hence the wait below.
    QApplication::setActiveWindow(&window);
    field->setFocus();
    ASSERT_TRUE(tessra::testing::processEventsUntil([&] { return QApplication::focusWidget() == field; }));
    // The edit commands act on the focused widget: this one selects the whole text, and the delete
    // below then removes that selection.
    edit->selectAll()->trigger();
    EXPECT_EQ(field->selectedText(), "hello world");
    edit->deleteItem()->trigger();
    EXPECT_EQ(field->text(), QString());
}

TEST(WindowGeometries, ANamedWindowComesBackWhereTheUserLeftIt)
{
    QTemporaryDir dir;
    foundation::UserDefaults defaults(dir.filePath("defaults.ini"));
    WindowGeometries geometries(defaults);
    // The window's object name is what its geometry is stored under, so it is set before the
    // window is shown. The 300 by 200 size makes a restored size easy to tell from an untouched
    // one.
    const auto named = [](const QString& name) {
        auto controller = std::make_unique<appkit::WindowController>();
        controller->window()->setObjectName(name);
        controller->window()->resize(300, 200);
        return controller;
    };

    auto first = named("Projects");
    first->showWindow();
    first->window()->setGeometry(40, 50, 700, 450);
    // Closing writes the geometry, as the next check shows.
    first->close();
    ASSERT_TRUE(defaults.data(WindowGeometries::key("Projects")));

    auto again = named("Projects");
    auto other = named("Search");
    // Showing brings back the stored size: "Projects" goes from 300 by 200 to 700 by 450, while
    // "Search" has nothing stored and keeps its own.
    again->showWindow();
    other->showWindow();
    EXPECT_EQ(again->window()->size(), QSize(700, 450));
    EXPECT_EQ(other->window()->size(), QSize(300, 200)) << "each window by its own name";

    // Still open when the program ends: written all the same.
    other->window()->resize(500, 400);
    // The Search window has not been closed, so without this call its 500 by 400 would not be
    // stored for the next one.
    geometries.saveAll();
    auto last = named("Search");
    last->showWindow();
    EXPECT_EQ(last->window()->size(), QSize(500, 400));

    // This widget has a name but no controller, so hiding it must leave no entry.
    QWidget plain;
    plain.setObjectName("Plain");
    plain.show();
    plain.hide();
    EXPECT_FALSE(defaults.data(WindowGeometries::key("Plain"))) << "only the controllers' windows";

}
