// The search window against the fake service, on a manual clock; reveals go
// to a recording file manager on the test bus.
#include "CommonFixture.h"
#include "WindowsFixture.h"

#include <tessra/testing/LogCapture.h>

#include "tessra/sync_windows/CreateSharedLinkWindowController.h"
#include "tessra/sync_windows/MainLayout.h"
#include "tessra/sync_windows/SearchWindowController.h"
#include "tessra/sync_windows/SharedLinkLayout.h"
#include "tessra/sync_windows/UnarchiveWindowController.h"

#include <tessra/appkit/LayoutRegistry.h>

#include <tessra/common/WebConnection.h>
#include <tessra/foundation/Clock.h>
#include <tessra/testing/EventLoop.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QTableView>
#include <QTest>

namespace tessra::sync_windows {
namespace {

using common::testing::CommonFixture;
using tessra::testing::processEventsUntil;
using namespace std::chrono_literals;

// org.freedesktop.FileManager1 on the test bus, recording what it is asked to show.
class FileManagerRecorder : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    // Grows with each ShowItems call, so comparing the whole list also catches an item revealed
    // twice.
    QStringList shownItems;
public Q_SLOTS:
    void ShowItems(const QStringList& uris, const QString&) { shownItems += uris; }
    // Records nothing, so a reveal sent this way would leave shownItems empty and the wait for it
    // would time out.
    void ShowFolders(const QStringList&, const QString&) { }
};

// The process's service calls, for the barrier that waits for their answers.
struct WebConnectionCalls {
    // The answer comes from a static function and covers the calls of the whole process, so the
    // struct needs no state and a temporary will do.
    bool hasRequestsOnTheirWay() const { return common::WebConnection::hasCallsOnTheirWay(); }
};

class SearchWindow : public CommonFixture {
protected:
    // The order matters: signing in comes before asking for alice's folder, the domain is set
    // before the manager is built from it, and the controller comes last, when host, paths and
    // service data are in place.
    void SetUp() override
    {
        CommonFixture::SetUp();
        signIn(alice, QStringLiteral("alice"));
        auto& directory = service.directory();
        const QString mine = directory.myFolder(alice).itemId;
        // Together the three items fix the hit counts below: "abc" finds this file and the folder,
        // "abc.txt" finds this file alone, and "other" finds the PDF.
        abcFile = directory.addChild(mine, QStringLiteral("abc.txt"), false, QByteArray(1536, 'a'),
            QDateTime::currentDateTimeUtc());
        directory.addChild(mine, QStringLiteral("abc folder"), true);
        directory.addChild(mine, QStringLiteral("other.pdf"), false, QByteArray(10, 'o'));

        fakeHost.domainValue = fileprovider::Domain(host, QStringLiteral("Tessra"));
        // The one item that gets a visible path. The space in "My Folder" is there to show up as
        // %20 in the revealed URI.
        pathSystem.paths.insert(abcFile, QStringLiteral("/visible/Tessra/My Folder/abc.txt"));
        fakeHost.managerValue = std::make_shared<fileprovider::Manager>(*fakeHost.domainValue);
        controller = std::make_unique<SearchWindowController>(
            SearchDependencies { &clock, oauth.get(), &revealer });
    }

    SearchViewController& view() { return *controller->searchViewController(); }

    void show()
    {
        controller->showWindow();
        QCoreApplication::processEvents();
    }

    // Sends real key events that add to the text at the cursor, whereas setText in other tests
    // replaces the whole text at once.
    void type(const QString& text)
    {
        QTest::keyClicks(view().keywordField(), text);
    }

    // Counts what has reached the fake service. A search that is still waiting on the clock, or
    // whose request has not been sent, does not count yet.
    qsizetype searchRequests()
    {
        return service.requestLog().matching("GET", QStringLiteral("/api/v1/items/search")).size();
    }

    QString lastKeyword()
    {
        const auto request = service.requestLog().last("GET", QStringLiteral("/api/v1/items/search"));
        // Full decoding turns escapes back into characters, so "100%25" on the wire compares equal
        // to "100%". Without a logged request the result is a null string, which equals an empty
        // one.
        return request ? request->query.queryItemValue(QStringLiteral("keyword"), QUrl::FullyDecoded) : QString();
    }

    // The manual clock does not move in here. A search started by typing needs its 2 s advanced
    // first, or this runs into the 10 s limit and returns false.
    bool waitForIdle()
    {
        return processEventsUntil([this] { return !view().isSearchPending() && !view().isIndicatorAnimating(); }, 10s);
    }

    QString abcFile;
    testing::FakeHost fakeHost;
    testing::PathSystem pathSystem;
    // Built from the member above it, as is scopedHost, so each fake has to be declared before the
    // scope that installs it.
    fileprovider::ScopedSystem scopedSystem { pathSystem };
    ScopedHostDelegate scopedHost { fakeHost };
    foundation::ManualClock clock;
    system::FileManagerItemRevealer revealer { QDBusConnection::sessionBus() };
    // Declared last and so destroyed first, while the clock and the revealer it was given pointers
    // to still exist.
    std::unique_ptr<SearchWindowController> controller;
};

// The keys fall at 0 s, 1 s and 2.9 s on the manual clock. A wait counted from "a" would end at 2
// s and one from "b" at 3 s, so silence at 4.8 s shows that each key restarts it.
TEST_F(SearchWindow, TypingSendsOneRequestTwoSecondsAfterTheLastKey)
{
    show();
    type(QStringLiteral("a"));
    clock.advance(1s);
    type(QStringLiteral("b"));
    clock.advance(1900ms);
    type(QStringLiteral("c"));
    clock.advance(1900ms);
    QCoreApplication::processEvents();
    EXPECT_EQ(searchRequests(), 0);
    // The indicator already runs during the wait, before anything is sent.
    EXPECT_TRUE(view().isIndicatorAnimating());

    // Now at 5.0 s, which is 2.1 s after "c" and just past the 2 s wait.
    clock.advance(200ms);
    ASSERT_TRUE(waitForIdle());
    EXPECT_EQ(searchRequests(), 1);
    EXPECT_EQ(lastKeyword(), QStringLiteral("abc"));
    ASSERT_EQ(view().searchItems().size(), 2u);
    EXPECT_FALSE(view().itemsTableView()->horizontalHeader()->isHidden());
    EXPECT_TRUE(view().searchIndicatorView()->isHidden());
    // The first hit is selected without a click, which is what lets Return in the table act on it.
    const QModelIndexList selected = view().itemsTableView()->selectionModel()->selectedRows();
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(selected.first().row(), 0);
}

TEST_F(SearchWindow, BlankKeywordsStartNothingAndEscapeThenCloses)
{
    show();
    type(QStringLiteral("   "));
    EXPECT_FALSE(view().isSearchPending());
    QTest::keyClick(view().keywordField(), Qt::Key_Return);
    EXPECT_FALSE(view().isSearchPending());
    // Well past the 2 s wait, so a search started by the spaces would have been due by now.
    clock.advance(5s);
    QCoreApplication::processEvents();
    EXPECT_EQ(searchRequests(), 0);
    // One Escape is enough although the field still holds three spaces: blank text counts as empty
    // here. With a real keyword the first Escape would just clear the field.
    QTest::keyClick(view().keywordField(), Qt::Key_Escape);
    EXPECT_FALSE(controller->isWindowVisible());
}

TEST_F(SearchWindow, ReturnSearchesAtOnceFocusesTheTableAndReturnThereRevealsTheFirstHit)
{
    // A connection of its own, apart from the sessionBus() one the revealer uses, so the reveal
    // crosses the bus to another client. Its unique name also identifies the recorder as owner
    // below.
    QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fm1-recorder"));
    FileManagerRecorder recorder;
    // The object is exported before the name is requested, so whoever finds the name also finds
    // something to call.
    ASSERT_TRUE(bus.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &recorder,
        QDBusConnection::ExportAllSlots));
    // If the name is taken, the request queues instead of failing. Ownership may therefore come
    // later, and the wait below compares the owner with this connection's unique name.
    bus.interface()->registerService(QStringLiteral("org.freedesktop.FileManager1"),
        QDBusConnectionInterface::QueueService, QDBusConnectionInterface::AllowReplacement);
    ASSERT_TRUE(processEventsUntil(
        [&] {
            return bus.interface()->serviceOwner(QStringLiteral("org.freedesktop.FileManager1")).value()
                == bus.baseService();
        },
        10s))
        << "no other test may hold org.freedesktop.FileManager1";

    // Capturing starts before the window is shown, so the check at the end covers the search as
    // well as the reveal.
    tessra::testing::LogCapture log;
    show();
    view().keywordField()->setText(QStringLiteral("abc.txt"));
    QTest::keyClick(view().keywordField(), Qt::Key_Return);
    EXPECT_EQ(searchRequests(), 0) << "sent once the event loop runs, with no wait on the clock";
    ASSERT_TRUE(waitForIdle());
    EXPECT_EQ(searchRequests(), 1);
    ASSERT_EQ(view().searchItems().size(), 1u);
    // A widget has focus only while its window is active, and a test platform may not activate
    // windows, so an inactive window is accepted too.
    EXPECT_TRUE(view().itemsTableView()->hasFocus() || QApplication::focusWidget() == view().itemsTableView()
        || !controller->window()->isActiveWindow());

    QTest::keyClick(view().itemsTableView(), Qt::Key_Return);
    ASSERT_TRUE(processEventsUntil([&] { return !recorder.shownItems.isEmpty(); }, 10s));
    EXPECT_EQ(recorder.shownItems,
        QStringList { QStringLiteral("file:///visible/Tessra/My%20Folder/abc.txt") });
    // The reveal's busy bar ends with it, and the path stays out of the log.
    EXPECT_TRUE(processEventsUntil([&] { return !view().isIndicatorAnimating(); }, 10s));
    EXPECT_TRUE(view().searchIndicatorView()->isHidden());
    // "abc" is part of both the keyword "abc.txt" and the revealed path, so one check covers the
    // two.
    EXPECT_FALSE(log.anyContains(QStringLiteral("abc"))) << "neither the keyword nor the path";

    bus.unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
    QDBusConnection::disconnectFromBus(QStringLiteral("fm1-recorder"));
}

TEST_F(SearchWindow, EscapeEmptiesTheFieldKeepingTheHitsAndASecondEscapeCloses)
{
    show();
    view().keywordField()->setText(QStringLiteral("abc"));
    // Starts the search at once, as Return does, so the clock needs no advance.
    view().insertNewline();
    ASSERT_TRUE(waitForIdle());
    ASSERT_EQ(view().searchItems().size(), 2u);
    // A hit opened whose place cannot be found: the bar still stops.
    view().tableViewDoubleAction(0);
    ASSERT_TRUE(processEventsUntil([&] { return !view().isIndicatorAnimating(); }, 10s));
    QTest::keyClick(view().keywordField(), Qt::Key_Escape);
    EXPECT_TRUE(view().keywordField()->text().isEmpty());
    // The first Escape clears the text and leaves the two hits; the list is emptied when the
    // window is shown again.
    EXPECT_EQ(view().searchItems().size(), 2u);
    EXPECT_TRUE(processEventsUntil([&] { return view().searchIndicatorView()->isHidden(); }, 10s));
    EXPECT_FALSE(view().isIndicatorAnimating());
    EXPECT_TRUE(controller->isWindowVisible());
    QTest::keyClick(view().keywordField(), Qt::Key_Escape);
    EXPECT_FALSE(controller->isWindowVisible());

    // Shown again: an empty field, the hot key in the placeholder, no indicator, no list.
    show();
    EXPECT_TRUE(view().keywordField()->text().isEmpty());
    EXPECT_TRUE(view().keywordField()->placeholderText().endsWith(QStringLiteral(" - Ctrl+Alt+J")));
    EXPECT_TRUE(view().searchIndicatorView()->isHidden());
    EXPECT_TRUE(view().searchItems().empty());
    EXPECT_TRUE(view().itemsTableView()->horizontalHeader()->isHidden());
}

TEST_F(SearchWindow, TheAnswerOfASupersededSearchIsDropped)
{
    show();
    view().keywordField()->setText(QStringLiteral("other"));
    view().insertNewline(); // sent at once
    // setText left the cursor at the end, so the key makes "otherx". It arrives before the event
    // loop has run, so "other" is superseded before its answer can be handled.
    type(QStringLiteral("x")); // "otherx" now waits for its 2 s
    // The count reaches 1 when the request arrives, which may be before its answer is back. The
    // barrier that follows is needed because an empty list would prove nothing until then.
    ASSERT_TRUE(processEventsUntil([&] { return searchRequests() == 1; }, 10s));
    // The first answer comes in and has been handed on.
    ASSERT_TRUE(tessra::testing::processRequestsOf(WebConnectionCalls {}));
    EXPECT_TRUE(view().searchItems().empty()) << "the hits of \"other\" must not show for \"otherx\"";
    // The clock has not moved since "x" was typed, so exactly 2 s makes the second search due.
    clock.advance(2s);
    ASSERT_TRUE(waitForIdle());
    EXPECT_EQ(lastKeyword(), QStringLiteral("otherx"));
    // Empty this time because no item name contains "otherx".
    EXPECT_TRUE(view().searchItems().empty());
}

TEST_F(SearchWindow, KeywordsReachTheServiceTrimmedAndUnchanged)
{
    show();
    // Characters with a meaning of their own in a URL, plus non-ASCII text with an inner space,
    // which must survive while the padding around it is trimmed.
    for (const char* keyword : { "a+b", "x&y=z", "日本 語", "100%", "#tag?" }) {
        view().keywordField()->setText(QStringLiteral("  ") + QString::fromUtf8(keyword) + QStringLiteral("\t"));
        view().insertNewline();
        // Waiting in each round makes sure the last logged request belongs to this keyword and not
        // to the one before.
        ASSERT_TRUE(waitForIdle());
        EXPECT_EQ(lastKeyword(), QString::fromUtf8(keyword));
    }
}

TEST_F(SearchWindow, AFailedSearchIsLoggedAndLeavesTheListEmpty)
{
    testing::CapturedLogs logs;
    // The message given here has to come back in the error log, after the name of the method that
    // failed.
    service.faults().add("GET", QStringLiteral("/api/v1/items/search"),
        tessra::testing::Fault::errorAnswer(500, QStringLiteral("internal_error"), QStringLiteral("Broken.")));
    show();
    view().keywordField()->setText(QStringLiteral("abc"));
    view().insertNewline();
    ASSERT_TRUE(waitForIdle());
    EXPECT_TRUE(view().searchItems().empty());
    EXPECT_TRUE(logs.texts(logging::Level::Error).contains(QStringLiteral("SearchViewController.search(_:waiting:) Broken.")))
        << logs.texts(logging::Level::Error).join(QLatin1Char('\n')).toStdString();
}

TEST_F(SearchWindow, WithoutAHostTheWindowOpensAndASearchOnlyLogs)
{
    testing::CapturedLogs logs;
    // The fixture's controller was built with a signed-in host, so it is dropped and a new one is
    // built and shown under a host with neither domain nor manager.
    controller.reset();
    {
        testing::FakeHost signedOut;
        ScopedHostDelegate noAccount(signedOut);
        controller = std::make_unique<SearchWindowController>(SearchDependencies { &clock, oauth.get(), &revealer });
        show();
    }
    // Checked after the block has ended: the window stays without a backend, and the search below
    // does not get one either.
    EXPECT_FALSE(view().hasBackend());
    view().keywordField()->setText(QStringLiteral("abc"));
    view().insertNewline();
    ASSERT_TRUE(waitForIdle());
    EXPECT_EQ(searchRequests(), 0);
    EXPECT_TRUE(logs.texts(logging::Level::Error)
                    .contains(QStringLiteral("SearchViewController.search(_:waiting:) Could not create TessraBackend")));
    view().tableViewDoubleAction(0); // nothing to reveal, nothing breaks
}

TEST(WindowLayouts, HoldTheControllersUnderTheNamesTheHostAsksFor)
{
    // Registration fills the shared registry and has to come before the lookups. The names are
    // plain strings, so a renamed layout or controller shows up here and not at compile time.
    registerMainLayout();
    registerSharedLinkLayout();
    const appkit::LayoutRegistry& registry = appkit::LayoutRegistry::shared();
    EXPECT_TRUE(registry.instantiateWindowController<SearchWindowController>(
        QStringLiteral("Main"), QStringLiteral("SearchWindowController")));
    EXPECT_TRUE(registry.instantiateWindowController<UnarchiveWindowController>(
        QStringLiteral("Main"), QStringLiteral("UnarchiveWindowController")));
    auto shared = registry.instantiateWindowController<CreateSharedLinkWindowController>(
        QStringLiteral("SharedLink"), QStringLiteral("CreateSharedLinkWindowController"));
    // Stops the test on null, since the next line dereferences it.
    ASSERT_TRUE(shared);
    EXPECT_EQ(shared->window()->objectName(), QStringLiteral("CreateSharedLinkWindow"));
    EXPECT_TRUE(registry.instantiateViewController<PasswordPopoverViewController>(
        QStringLiteral("SharedLink"), QStringLiteral("PasswordPopoverViewController")));
}

TEST(SearchResultsCells, ShowTheColumnsOfEachKind)
{
    // Pins the default locale so that the expected texts do not depend on the machine; the last
    // line sets it to C for the tests that follow.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    common::ZVWItem file;
    file.name = QStringLiteral("report.final.pdf");
    file.size = 1536;
    // A file of unknown size shows "Zero KB", not a blank cell.
    common::ZVWItem unsized = file;
    unsized.size.reset();
    common::ZVWItem folder;
    folder.name = QStringLiteral("Reports");
    folder.isFolder = true;
    // Has a size on purpose: the size cell of a folder must stay blank even so.
    folder.size = 4096;
    struct Case {
        // Points at the three items above, which outlive the loop.
        const common::ZVWItem* item;
        const char* column;
        const char* text;
    };
    // The extension is what follows the last dot, so "report.final.pdf" gives "pdf". Sizes round
    // to whole KB, so 1536 bytes gives "2 KB". An unset date and an unknown column both give empty
    // text.
    for (const Case& c : std::vector<Case> { { &file, "name", "report.final.pdf" }, { &file, "ext", "pdf" },
             { &file, "size", "2 KB" }, { &file, "type", "file" }, { &file, "modified_at", "" },
             { &unsized, "size", "Zero KB" }, { &folder, "size", "" }, { &folder, "ext", "" },
             { &folder, "type", "folder" }, { &file, "unknown", "" } }) {
        EXPECT_EQ(SearchResultsModel::cellText(*c.item, QString::fromLatin1(c.column)), QString::fromUtf8(c.text))
            << c.column;
    }
    QLocale::setDefault(QLocale::c());
}

} // namespace
} // namespace tessra::sync_windows

#include "search_window_test.moc"
