#include <tessra/classic_actions_views/QRVItemMailWindowController.h>

#include <tessra/appkit/AlertPresenter.h>
#include <tessra/appkit/testing/ScriptedAlertPresenter.h>
#include <tessra/classic_controls/BackendErrorTraits.h>
#include <tessra/security/MemoryKeychain.h>
#include <tessra/testing/EventLoop.h>
#include <tessra/testing/FakeService.h>
#include <tessra/zvwsdk/ZVWErrors.h>
#include <tessra/zvwsdk/ZVWRestClient.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>

using namespace std::chrono_literals;

namespace tessra::classic_actions_views {
namespace {

using classic_records::QRVAddress;
using foundation::Dictionary;
using testing::Fault;
using testing::processEventsUntil;
using testing::processRequestsOf;

// Serves as delegate for both kinds of window. Closing either kind adds to the same counter, which
// runs on through a test with several windows, so the expected values are running totals.
class Outcomes : public QObject, public QRVItemMailWindowControllerDelegate, public QRVDirectItemMailWindowControllerDelegate {
public:
    void itemMailWindowControllerWillClose(QRVItemMailWindowController&) override { ++closes; }
    void itemMailWindowControllerDidSucceed(QRVItemMailWindowController&, const classic_actions::QRVItemMail& mail) override
    {
        sent = mail;
    }
    void directItemMailWindowControllerWillClose(QRVDirectItemMailWindowController&) override { ++closes; }
    void directItemMailWindowControllerDidSucceed(
        QRVDirectItemMailWindowController&, const classic_actions::QRVDirectItemMail&) override
    {
        ++directSuccesses;
    }
    int closes = 0;
    int directSuccesses = 0;
    std::optional<classic_actions::QRVItemMail> sent;
};

// Fills the service, puts matching files on disk and signs in before any window opens, so a test
// can start with open(). Uploads are ended in TearDown(), before the members they use are
// destroyed.
class ItemMailWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(local.isValid());
        ASSERT_TRUE(service.start());
        auto& directory = service.directory();
        const qint64 acme = directory.addEnterprise({ .account = "acme", .name = "Acme" }).id;
        alice = directory.addUser({ .enterpriseId = acme, .login = "alice", .email = "alice@example.com", .password = "alice-pw" }).id;
        const auto& plans = directory.addProject(alice, { .name = "Plans" });
        // The ids are collected in the order in which localItems() returns the files, because the
        // send test compares item_ids with this list as a sequence.
        ids << directory.addChild(plans.itemId, "plan.pdf", false, "pdf");
        ids << directory.addChild(plans.itemId, "Docs", true);
        ids << directory.addChild(plans.itemId, "notes.txt", false, "notes");
        const qint64 ann = directory.addAddress({ .enterpriseId = acme, .email = "ann@example.com" }).id;
        const qint64 bo = directory.addAddress({ .enterpriseId = acme, .email = "bo@example.com" }).id;
        // The second address is in both groups, so picking both shows what happens to a repeated
        // member.
        directory.addAddressGroup({ .enterpriseId = acme, .name = "Sales", .addressIds = { ann, bo } });
        directory.addAddressGroup({ .enterpriseId = acme, .name = "Board", .addressIds = { bo } });
        // The disk gets the same tree as the project, with Docs as a real folder, so that local
        // URLs and service items correspond.
        QDir(local.path()).mkpath("Plans/Docs");
        for (const char* name : { "Plans/plan.pdf", "Plans/notes.txt" }) {
            QFile file(local.filePath(name));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("local");
        }
        client = std::make_unique<zvwsdk::ZVWRestClient>(std::make_shared<security::MemoryKeychain>());
        const QUrl base = service.webBase();
        client->setSettings(zvwsdk::ZVWRestClientSettings(base.scheme(),
            base.host() + QLatin1Char(':') + QString::number(base.port()), service.clientId(), service.clientSecret()));
        client->setRequestTimeout(10s);
        bool signedIn = false;
        // FAIL() in the callback records the failure and leaves just the lambda. signedIn then
        // stays false, and the ASSERT below ends the setup.
        client->authenticateWithParameter(zvwsdk::ZVWAuthParameter("alice", "alice-pw"),
            [&](const auto&) { signedIn = true; }, [](const foundation::Error&) { FAIL(); });
        ASSERT_TRUE(processEventsUntil([&] { return signedIn; }));
        // Set through a free function and not on a window, so TearDown() has to undo it before the
        // next test.
        classic_controls::installBackendErrorTraits(
            { &zvwsdk::isDeviceAuthorizationError, &zvwsdk::tessra_alertMessageWithDefaultMessage,
                &zvwsdk::isAccountForbiddenError });
    }

    void TearDown() override
    {
        // A test may end with an upload still running. Cancelling completes through the event
        // loop, so the count has to reach zero here, while the client and the service still exist.
        manager.cancelAll();
        EXPECT_TRUE(processEventsUntil([&] { return manager.operationCount().get() == 0; }));
        classic_controls::resetBackendErrorTraits();
    }

    // Hands out pointers to fixture members, so a window must not outlive the fixture. The upload
    // manager belongs to the fixture and not to a window, which is what lets an upload go on after
    // its window is gone. The contacts source stands for a machine without a desktop address book.
    ItemMailWindowServices services()
    {
        return { .client = client.get(), .accountCache = &accounts, .addressCache = &addresses,
            .contacts = std::make_shared<UnavailableContactsSource>(), .directItemMailManager = &manager };
    }

    // A window for the three items, loaded.
    template <class Window> std::unique_ptr<Window> open(QList<QUrl> urls, QStringList paths = {})
    {
        auto window = std::make_unique<Window>(services());
        window->setDelegate(&outcomes);
        // Decided at compile time, so the ordinary window's type need not have this method. The
        // direct window gets both delegates.
        if constexpr (std::is_same_v<Window, QRVDirectItemMailWindowController>) {
            window->setDirectItemMailDelegate(&outcomes);
        }
        window->setUrls(std::move(urls));
        window->setRelativePaths(std::move(paths));
        window->showWindow();
        // An enabled Send button is the sign that loading has finished, as a failed load leaves it
        // disabled. This is an EXPECT because ASSERT can stand only in functions returning void.
        EXPECT_TRUE(processEventsUntil([&] { return window->footerViewController().sendButton()->isEnabled(); }));
        return window;
    }

    QList<QUrl> localItems() const
    {
        return { QUrl::fromLocalFile(local.filePath("Plans/plan.pdf")), QUrl::fromLocalFile(local.filePath("Plans/Docs")),
            QUrl::fromLocalFile(local.filePath("Plans/notes.txt")) };
    }

    // Uses the entry point for address-book entries, which takes the text as it is. Invalid
    // addresses can get into the form this way, while the Add button would stay off for them.
    static void addRecipient(QRVItemMailWindowController& window, const QString& email)
    {
        QRVAddress address;
        address.email = email;
        window.destinationsViewController().addAddresses({ address });
    }

    qsizetype posts(const char* path) { return service.requestLog().matching("POST", QString::fromLatin1(path)).size(); }
    // Empty when no alert has been shown yet. Otherwise it is the latest of the whole test, which
    // may come from an earlier step.
    QString lastAlert() const { return alerts.shownAlerts().empty() ? QString() : alerts.shownAlerts().back().alert.messageText; }

    // The order of the members matters: addresses is built on accounts and scopedAlerts on alerts,
    // so each has to follow its source. Destruction runs backwards, so the manager goes before the
    // client and the service.
    QTemporaryDir local;
    testing::FakeService service;
    qint64 alice = 0;
    QStringList ids;
    std::unique_ptr<zvwsdk::ZVWRestClient> client;
    classic_records::QRVUsersManager accounts;
    classic_actions::QRVAddressesManager addresses { accounts };
    classic_actions::QRVDirectItemMailManager manager;
    Outcomes outcomes;
    appkit::testing::ScriptedAlertPresenter alerts;
    appkit::ScopedAlertPresenter scopedAlerts { alerts };
};

TEST_F(ItemMailWindowTest, TheSendChecksComeInOrderAndSendNothing)
{
    auto window = open<QRVItemMailWindowController>(localItems(), { "/Plans/plan.pdf", "/Plans/Docs", "/Plans/notes.txt" });
    struct Case {
        QStringList recipients;
        QString message;
        QString alert;
    };
    const Case cases[] = {
        { {}, {}, "Add at least one recipient." },
        { { "ann@example.com", "bad", "worse" }, {}, "\"bad\" is not a valid e-mail address." },
        { { "jöe@example.com" }, {}, "\"jöe@example.com\" is not a valid e-mail address." },
        { { "ann@example.com" }, QStringLiteral("Hi \U0001F600 there"), QStringLiteral("The message contains characters that cannot be sent: \U0001F600") },
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.alert.toStdString());
        window = open<QRVItemMailWindowController>(localItems(), { "/Plans/plan.pdf", "/Plans/Docs", "/Plans/notes.txt" });
        for (const QString& email : row.recipients) {
            addRecipient(*window, email);
        }
        window->messageComposeViewController().messageTextField()->setText(row.message);
        const std::size_t before = alerts.shownAlerts().size();
        window->footerViewController().sendButton()->click();
        ASSERT_TRUE(processEventsUntil([&] { return alerts.shownAlerts().size() > before; }));
        // Whatever the click sent has been answered, and what that answer queued has run.
        ASSERT_TRUE(processRequestsOf(*client));
        EXPECT_EQ(alerts.shownAlerts().size(), before + 1);
        EXPECT_EQ(lastAlert(), row.alert);
        EXPECT_TRUE(window->footerViewController().sendButton()->isEnabled()) << "the form stays ready";
    }
    EXPECT_EQ(posts("/api/v1/item_mails"), 0);
}

TEST_F(ItemMailWindowTest, SendsTheItemsInTheirOrderThenCloses)
{
    auto window = open<QRVItemMailWindowController>(localItems(), { "/Plans/plan.pdf", "/Plans/Docs", "/Plans/notes.txt" });
    addRecipient(*window, "ann@example.com");
    window->messageComposeViewController().messageTextField()->setText("Hello");
    window->footerViewController().sendButton()->click();
    ASSERT_TRUE(processEventsUntil([&] { return outcomes.sent.has_value(); }));
    const auto request = service.requestLog().last("POST", "/api/v1/item_mails");
    ASSERT_TRUE(request.has_value());
    const QJsonObject body = request->jsonBody();
    EXPECT_EQ(body.value("item_ids").toArray(), QJsonArray::fromStringList(ids)) << "folders looked up as folders, in order";
    EXPECT_TRUE(body.value("async").toBool());
    EXPECT_EQ(body.value("destinations").toArray().size(), 1);
    EXPECT_FALSE(outcomes.sent->isDirect);
    ASSERT_TRUE(processEventsUntil([&] { return outcomes.closes >= 1; }));
    ASSERT_TRUE(processRequestsOf(*client));
    EXPECT_EQ(outcomes.closes, 1) << "told once";
}

TEST_F(ItemMailWindowTest, FailuresAlertAndKeepTheForm)
{
    // A look-up that fails sends nothing.
    auto window = open<QRVItemMailWindowController>(localItems(), { "/Plans/plan.pdf", "/Plans/Gone", "/Plans/notes.txt" });
    addRecipient(*window, "ann@example.com");
    window->footerViewController().sendButton()->click();
    ASSERT_TRUE(processEventsUntil([&] { return !alerts.shownAlerts().empty(); }));
    // The service has no item called Gone, while its two neighbours exist: one failed look-up
    // holds back the whole mail.
    EXPECT_EQ(posts("/api/v1/item_mails"), 0);
    EXPECT_TRUE(window->footerViewController().sendButton()->isEnabled());

    // The service refuses: its text, and the form kept for another try.
    window = open<QRVItemMailWindowController>(localItems(), { "/Plans/plan.pdf", "/Plans/Docs", "/Plans/notes.txt" });
    addRecipient(*window, "ann@example.com");
    service.faults().add("POST", "/api/v1/item_mails", Fault::errorAnswer(422, "invalid_parameters", "Not now.").times(1));
    // The failed look-up has already left an alert, so the later steps count from here: one more
    // for the refusal, two more after the failed load.
    const std::size_t before = alerts.shownAlerts().size();
    window->footerViewController().sendButton()->click();
    ASSERT_TRUE(processEventsUntil([&] { return alerts.shownAlerts().size() == before + 1; }));
    EXPECT_EQ(lastAlert(), "Not now.");
    EXPECT_TRUE(window->footerViewController().sendButton()->isEnabled());
    // The recipient is still in the form, so another try needs no new input.
    EXPECT_EQ(window->destinationsViewController().destinations().size(), 1u);

    // A failed load leaves Send disabled.
    service.faults().add("GET", "/api/v1/enterprises/current", Fault::errorAnswer(500, "internal_error").times(1));
    // Built by hand, because open() expects Send to become enabled and this window must not get
    // that far. The fault is added after the other windows have loaded and answers a single
    // request.
    auto broken = std::make_unique<QRVItemMailWindowController>(services());
    broken->showWindow();
    ASSERT_TRUE(processEventsUntil([&] { return alerts.shownAlerts().size() == before + 2; }));
    EXPECT_FALSE(broken->footerViewController().sendButton()->isEnabled());
}

TEST_F(ItemMailWindowTest, TheItemListPopoverOpensAndClosesAtItsSize)
{
    QList<QUrl> twelve;
    QStringList paths;
    // The same file over and over is enough, as the number of entries is what matters here.
    for (int i = 0; i < 12; ++i) {
        twelve << QUrl::fromLocalFile(local.filePath("Plans/plan.pdf"));
        paths << "/Plans/plan.pdf";
    }
    // Twelve entries give a height of 400 and two give 90, while the width stays at 320. The paths
    // are cut to the number of URLs, since the two lists belong together by position.
    for (const auto& [urls, height] : { std::pair { twelve, 400 }, std::pair { twelve.mid(0, 2), 90 } }) {
        auto window = open<QRVItemMailWindowController>(urls, paths.mid(0, urls.size()));
        QPushButton* button = window->itemSummaryViewController().showItemsButton();
        // The same action opens the popover and, called a second time, closes it.
        window->itemSummaryViewController().showItemsAction();
        EXPECT_TRUE(window->itemsPopover().isShown());
        EXPECT_EQ(window->itemsPopover().contentSize(), QSize(320, height));
        window->itemSummaryViewController().showItemsAction();
        EXPECT_FALSE(window->itemsPopover().isShown());
        (void)button;
    }
}

TEST_F(ItemMailWindowTest, TheAddressBookSheetHandsTwoGroupsMembers)
{
    auto window = open<QRVItemMailWindowController>(localItems(), { "/Plans/plan.pdf", "/Plans/Docs", "/Plans/notes.txt" });
    window->destinationsViewController().addressButtonAction();
    QRVAddressBookWindowController& book = window->addressBookWindowController();
    // Waits for the sheet, the end of the progress display and the content together; rows selected
    // before the lists have loaded would pick nothing.
    ASSERT_TRUE(processEventsUntil([&] { return book.isSheetShown() && !book.isProgressViewShown()
                                                && book.addressBookViewController().isContentShown(); }));
    // Row 2 of the source list is the one for groups; selectAll() then takes both of them.
    book.addressBookViewController().sourceTableView()->selectRow(2);
    book.addressBookViewController().addressGroupsTableView()->selectAll();
    book.selectButton()->click();
    EXPECT_FALSE(book.isSheetShown());
    QStringList emails;
    for (const Dictionary& row : window->destinationsViewController().destinations()) {
        emails << *row.find(QStringLiteral("email"))->asString();
    }
    // Sales gives ann and bo, Board gives bo again. Repeated members are kept, just as equal
    // entries are when added directly.
    EXPECT_EQ(emails, (QStringList { "ann@example.com", "bo@example.com", "bo@example.com" }));

    // The filter: case-insensitive on the group's name.
    window->destinationsViewController().addressButtonAction();
    book.addressBookViewController().searchField()->setText("BOA");
    // Of Sales and Board, BOA fits the second alone.
    EXPECT_EQ(book.addressGroupsArrayController()->rowCount(), 1);
    // Without a desktop address book the segment says so.
    book.segmentedControlAction(1);
    ASSERT_TRUE(processEventsUntil([&] { return !book.contactsUnavailableLabel()->isHidden(); }));
    book.selectButton()->click();
    // The three recipients come from the first visit to the sheet. Choosing without a selection
    // closes nothing off and simply leaves them as they were.
    EXPECT_EQ(window->destinationsViewController().destinations().size(), 3u) << "nothing picked, nothing added";
}

TEST_F(ItemMailWindowTest, DirectMailsUploadWithoutItemIdsAndOutliveTheWindow)
{
    const QList<QUrl> files { QUrl::fromLocalFile(local.filePath("Plans/plan.pdf")) };
    auto window = open<QRVDirectItemMailWindowController>(files);
    EXPECT_EQ(window->window()->windowTitle(), QStringLiteral("Direct File Delivery"));
    addRecipient(*window, "ann@example.com");
    service.faults().add("POST", "/api/v1/item_mails/direct", Fault::noAnswer().times(1));
    window->footerViewController().sendButton()->click();
    ASSERT_TRUE(processEventsUntil([&] { return window->footerViewController().sendButton()->isEnabled(); }))
        << "enabled again at the first progress report";
    EXPECT_EQ(window->footerViewController().sendButton()->text(), QStringLiteral("Close"));
    EXPECT_TRUE(window->progressView()->messageLabel()->text().startsWith("Uploading "));
    const auto upload = window->operation();
    // Send, now Close, leaves the upload running.
    window->footerViewController().sendButton()->click();
    ASSERT_TRUE(processEventsUntil([&] { return outcomes.closes == 1; }));
    window.reset();
    EXPECT_FALSE(upload->isFinished());
    manager.cancelOperation(upload);

    // A second window: the fields without item_ids or async, success closes it.
    window = open<QRVDirectItemMailWindowController>(files);
    addRecipient(*window, "bo@example.com");
    window->footerViewController().sendButton()->click();
    ASSERT_TRUE(processEventsUntil([&] { return outcomes.directSuccesses == 1 && outcomes.closes == 2; }));
    EXPECT_EQ(window->footerViewController().sendButton()->text(), QStringLiteral("Send"));
    const auto mail = service.directItemMails().last();
    EXPECT_FALSE(mail.field("item_ids[]").has_value());
    EXPECT_FALSE(mail.field("async").has_value());
    EXPECT_EQ(mail.field("destinations[][email]"), QByteArray("bo@example.com"));

    // Cancel while uploading: closed, cancelled, no alert.
    window = open<QRVDirectItemMailWindowController>(files);
    addRecipient(*window, "bo@example.com");
    service.faults().add("POST", "/api/v1/item_mails/direct", Fault::noAnswer().times(1));
    const std::size_t before = alerts.shownAlerts().size();
    window->footerViewController().sendButton()->click();
    ASSERT_TRUE(processEventsUntil([&] { return window->footerViewController().sendButton()->isEnabled(); }));
    const auto cancelled = window->operation();
    window->footerViewController().cancelButton()->click();
    ASSERT_TRUE(processEventsUntil([&] { return cancelled->isFinished() && outcomes.closes == 3; }));
    // The withdrawn upload's end has come in and been handled.
    ASSERT_TRUE(processRequestsOf(*client));
    EXPECT_EQ(alerts.shownAlerts().size(), before);
}

} // namespace
} // namespace tessra::classic_actions_views
