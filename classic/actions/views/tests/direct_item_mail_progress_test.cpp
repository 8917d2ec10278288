#include <tessra/classic_actions_views/DirectItemMailProgress.h>
#include <tessra/classic_actions_views/QRVItemMailFooterViewController.h>

#include <tessra/classic_records/QRVUsersManager.h>
#include <tessra/security/MemoryKeychain.h>
#include <tessra/testing/EventLoop.h>
#include <tessra/testing/FakeService.h>
#include <tessra/zvwsdk/ZVWRestClient.h>

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

using namespace std::chrono_literals;

namespace tessra::classic_actions_views {
namespace {

using classic_actions::QRVDirectItemMail;
using classic_actions::QRVDirectItemMailManager;
using classic_actions::QRVDirectItemMailOperation;
using foundation::Array;
using foundation::Dictionary;
using foundation::Value;
using testing::Fault;
using testing::processEventsUntil;
using testing::processQueuedCalls;

class DirectItemMailProgressTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        ASSERT_TRUE(service.start());
        auto& directory = service.directory();
        const qint64 acme = directory.addEnterprise({ .account = "acme", .name = "Acme" }).id;
        // The password is needed because this fixture signs in through the client instead of
        // taking a token from the service.
        directory.addUser({ .enterpriseId = acme, .login = "alice", .password = "alice-pw" });
        client = std::make_unique<zvwsdk::ZVWRestClient>(std::make_shared<security::MemoryKeychain>());
        const QUrl base = service.webBase();
        client->setSettings(zvwsdk::ZVWRestClientSettings(base.scheme(),
            base.host() + QLatin1Char(':') + QString::number(base.port()), service.clientId(), service.clientSecret()));
        bool signedIn = false;
        client->authenticateWithParameter(zvwsdk::ZVWAuthParameter("alice", "alice-pw"),
            [&](const auto&) { signedIn = true; }, [](const foundation::Error&) { FAIL(); });
        // The callback writes to a local variable by reference, so a successful sign-in has to be
        // waited for here. On an error FAIL() leaves only the callback; this assertion is what
        // ends SetUp().
        ASSERT_TRUE(processEventsUntil([&] { return signedIn; }));
    }

    void TearDown() override
    {
        // Cancelling does not empty the queue at once. The wait below lets the operations end
        // before the client and the accounts they point to are destroyed.
        manager.cancelAll();
        EXPECT_TRUE(processEventsUntil([&] { return manager.operationCount().get() == 0; }));
    }

    // Creates the first attachment with the given size and starts its delivery. The second
    // attachment, second.txt, is only named here, so a test has to write it beforehand.
    std::shared_ptr<QRVDirectItemMailOperation> queue(const QString& name, qsizetype size)
    {
        QFile out(folder.filePath(name));
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(QByteArray(size, 'x'));
        out.close();
        auto op = std::make_shared<QRVDirectItemMailOperation>(
            QRVDirectItemMail({ QUrl::fromLocalFile(out.fileName()), QUrl::fromLocalFile(folder.filePath("second.txt")) },
                Dictionary { { "destinations", Array { Value(Dictionary { { "email", QStringLiteral("a@example.com") } }) } } }),
            QRVDirectItemMailOperation::Environment { .client = client.get(), .accountCache = &accounts });
        manager.addOperation(op);
        return op;
    }

    QTemporaryDir folder;
    testing::FakeService service;
    std::unique_ptr<zvwsdk::ZVWRestClient> client;
    classic_records::QRVUsersManager accounts;
    QRVDirectItemMailManager manager;
    // Moves only when a test calls advance(), whatever time really passes.
    foundation::ManualClock clock;
};

TEST_F(DirectItemMailProgressTest, TheListShowsEachRunningDeliveryAndItsEnding)
{
    QFile second(folder.filePath("second.txt"));
    ASSERT_TRUE(second.open(QIODevice::WriteOnly));
    second.write("2");
    second.close();

    DirectItemMailProgressViewController list(&manager, &clock);
    list.showEmptyView(true);
    EXPECT_TRUE(list.isEmptyViewShown());
    EXPECT_EQ(list.emptyLabel()->text(), QStringLiteral("No items"));
    EXPECT_FALSE(list.tableView()->alternatingRowColors());

    // The first waits for its answer at 100%; the second is refused.
    service.faults().add("POST", "/api/v1/item_mails/direct", Fault::noAnswer().times(1));
    const auto waiting = queue("a.pdf", 200 * 1024);
    ASSERT_TRUE(processEventsUntil([&] { return service.requestLog().last("POST", "/api/v1/item_mails/direct").has_value(); }));
    service.faults().add("POST", "/api/v1/item_mails/direct", Fault::errorAnswer(403, "forbidden", "Not allowed.").after(1s).times(1));
    const auto refused = queue("b.txt", 10);
    ASSERT_TRUE(processEventsUntil([&] { return refused->executing().get(); }));

    list.showEmptyView(false);
    list.reloadData();
    EXPECT_FALSE(list.isEmptyViewShown());
    EXPECT_TRUE(list.tableView()->alternatingRowColors());
    ASSERT_EQ(list.numberOfRows(), 2);
    EXPECT_EQ(list.tableView()->rowHeight(0), 60);
    DirectItemMailProgressTableCellView* first = list.cellAtRow(0);
    DirectItemMailProgressTableCellView* rejected = list.cellAtRow(1);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(rejected, nullptr);
    EXPECT_EQ(first->nameLabel()->text(), QStringLiteral("a.pdf, second.txt"));
    EXPECT_FALSE(first->itemImageView()->pixmap().isNull());
    // A list opened while deliveries run shows them from the start.
    DirectItemMailProgressViewController opened(&manager, &clock);
    EXPECT_EQ(opened.tableView()->rowCount(), 2);
    ASSERT_NE(opened.cellAtRow(1), nullptr);
    EXPECT_EQ(opened.cellAtRow(1)->nameLabel()->text(), QStringLiteral("b.txt, second.txt"));

    ASSERT_TRUE(processEventsUntil([&] { return first->timeLabel()->text().endsWith("Processing on the server..."); }))
        << first->timeLabel()->text().toStdString();
    EXPECT_TRUE(first->timeLabel()->text().contains("(100%)"));
    EXPECT_TRUE(first->timeLabel()->text().contains(" KB / ")) << "sizes in the 1024-based style";
    EXPECT_FALSE(first->progressValue().has_value()) << "indeterminate until the service answers";

    ASSERT_TRUE(processEventsUntil([&] { return rejected->timeLabel()->text().startsWith("Filed to send."); }, 20s));
    EXPECT_EQ(rejected->timeLabel()->text(), QStringLiteral("Filed to send. Not allowed."))
        << "the failure comes after the finished state";
    EXPECT_FALSE(rejected->isObserving());

    // A cancelled delivery keeps its last status.
    manager.cancelOperation(waiting);
    ASSERT_TRUE(processEventsUntil([&] { return !first->isObserving(); }));
    ASSERT_TRUE(tessra::testing::processQueuedCalls());
    EXPECT_FALSE(first->timeLabel()->text().startsWith("Filed"));

    // Rows beyond the queue's current operations get no view.
    ASSERT_TRUE(processEventsUntil([&] { return manager.operationCount().get() == 0; }));
    list.reloadData();
    EXPECT_EQ(list.numberOfRows(), 0);
}

TEST_F(DirectItemMailProgressTest, StatusUpdatesAreThrottledButNeverTheLast)
{
    QFile second(folder.filePath("second.txt"));
    ASSERT_TRUE(second.open(QIODevice::WriteOnly));
    second.close();
    const auto done = queue("done.txt", 4096);
    ASSERT_TRUE(processEventsUntil([&] { return done->isFinished(); }));
    DirectItemMailProgressTableCellView cell(clock);
    cell.configure(done);
    EXPECT_EQ(cell.timeLabel()->text(), QStringLiteral("Finished"));
    ASSERT_TRUE(tessra::testing::processQueuedCalls());

    cell.showFraction(0.25);
    EXPECT_EQ(cell.timeLabel()->text(), QStringLiteral("Finished")) << "within 0.1 s of the cell's creation";
    clock.advance(150ms);
    cell.showFraction(0.25);
    EXPECT_TRUE(cell.timeLabel()->text().startsWith("Uploading... ")) << cell.timeLabel()->text().toStdString();
    EXPECT_TRUE(cell.timeLabel()->text().endsWith("(25%)"));
    EXPECT_DOUBLE_EQ(*cell.progressValue(), 0.25);
    cell.showFraction(0.5);
    EXPECT_TRUE(cell.timeLabel()->text().endsWith("(25%)")) << "skipped: too soon";
    cell.showFraction(1.0);
    EXPECT_TRUE(cell.timeLabel()->text().endsWith("(100%) Processing on the server..."));
    EXPECT_FALSE(cell.progressValue().has_value());
}

// Counts the clicks the footer reports, so a test can tell one call from two.
class FooterRecorder : public QRVItemMailFooterViewControllerDelegate {
public:
    void itemMailFooterViewControllerDidClickSendButton(QRVItemMailFooterViewController*) override { ++sends; }
    void itemMailFooterViewControllerDidCancel(QRVItemMailFooterViewController*) override { ++cancels; }
    int sends = 0;
    int cancels = 0;
};

TEST_F(DirectItemMailProgressTest, TheWindowOpensWithRoomForTheList)
{
    // The window controller takes ownership of the list controller. The manager and the clock stay
    // with the fixture and outlive both.
    DirectItemMailProgressWindowController window(std::make_unique<DirectItemMailProgressViewController>(&manager, &clock));
    EXPECT_GE(window.window()->width(), 420);
    EXPECT_GE(window.window()->height(), 300);
}

TEST(ItemMailFooterTest, ButtonsReachTheDelegate)
{
    QRVItemMailFooterViewController footer;
    footer.sendButton()->click(); // no delegate: nothing
    FooterRecorder recorder;
    footer.setDelegate(&recorder);
    footer.sendButton()->click();
    footer.cancelButton()->click();
    // The button was clicked twice, but the first click came before the delegate was set and is
    // not made up for later.
    EXPECT_EQ(recorder.sends, 1);
    EXPECT_EQ(recorder.cancels, 1);
    EXPECT_EQ(footer.sendButton()->text(), QStringLiteral("Send"));
    EXPECT_EQ(footer.cancelButton()->text(), QStringLiteral("Cancel"));
    EXPECT_FALSE(footer.attentionLabel()->text().isEmpty());
}

TEST(ItemsViewTest, ListsTheFilesByName)
{
    ItemsViewController items;
    items.setUrls({ QUrl::fromLocalFile("/tmp/a.txt"), QUrl::fromLocalFile("/tmp/b c.png") });
    ASSERT_EQ(items.tableView()->count(), 2);
    // The name is shown with its plain space, not with the "%20" that the URL's encoded form has.
    EXPECT_EQ(items.tableView()->item(1)->text(), QStringLiteral("b c.png"));
}

} // namespace
} // namespace tessra::classic_actions_views
