/*
 * Drives the share link window against the fixture's test service, from loading the items to
 * creating links, changing them and closing. Opening a window starts loading, and the request
 * button becomes enabled when that is over, which is what ready() waits for. A request then sends
 * a POST for a new share link or, after Edit in the result sheet, a PUT for the same one. The
 * tests compare the window's state with the service's request log and the alerts shown, and use
 * injected faults to reach the failure paths.
 */
#include "MetadataFixture.h"

#include <tessra/classic_actions_views/QRVShareLinkWindowController.h>
#include <tessra/classic_texts/LocalizedStrings.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

namespace tessra::classic_actions_views::testing {
namespace {

namespace L = classic_texts::LocalizedStrings;

class ShareLinkWindowTest : public MetadataFixture {
protected:
    // Local and remote paths are parallel lists: entry i of both describes the same item. They are
    // set before the window is shown.
    std::unique_ptr<QRVShareLinkWindowController> open(const QStringList& locals, const QStringList& remotes)
    {
        auto controller = std::make_unique<QRVShareLinkWindowController>(client.get(), &cache);
        controller->setCreationPoster([this] { ++created; });
        std::vector<QUrl> urls;
        for (const QString& local : locals) {
            urls.push_back(localURL(local));
        }
        controller->setUrls(urls);
        controller->setRelativePaths(remotes);
        controller->showWindow();
        controller->updateViews();
        return controller;
    }

    // Returns false if the button stays disabled, so callers wrap it in ASSERT_TRUE. The settle
    // afterwards lets work still queued finish before the test goes on.
    bool ready(QRVShareLinkWindowController& window)
    {
        const bool done = processEventsUntil([&] { return window.requestButton()->isEnabled(); });
        settle();
        return done;
    }

    // Gives an empty object when no such request was logged, so a missing request shows up as
    // failed expectations on the body.
    QJsonObject lastBody(const QByteArray& method, const QString& path)
    {
        const auto request = service.requestLog().last(method, "/api/v1" + path);
        return request ? QJsonDocument::fromJson(request->body).object() : QJsonObject {};
    }

    void nameLink(QRVShareLinkWindowController& window, int row, const QString& name)
    {
        auto* cell = qobject_cast<QRVShareLinkNameTableCellView*>(window.shareLinksViewController().tableView()->cellWidget(
            row, QRVShareLinksViewController::LinkNameColumn));
        // ASSERT leaves just this helper, not the calling test; the failure is recorded all the
        // same.
        ASSERT_NE(cell, nullptr);
        QTest::keyClicks(cell->nameTextField(), name);
    }

    // Windows keep a pointer to this cache. They are locals of the test body, so they are gone
    // before the fixture's members are destroyed.
    classic_records::QRVUsersManager cache;
    int created = 0;
};

TEST_F(ShareLinkWindowTest, CreatesTheLinksThenChangesTheSameShareLink)
{
    auto window = open({ "Plans/plan.pdf", "Plans/Docs" }, { "/Plans/plan.pdf", "/Plans/Docs" });
    EXPECT_TRUE(window->isLoadingViewShown());
    EXPECT_FALSE(window->requestButton()->isEnabled()) << "not before the enterprise and the identifiers";
    ASSERT_TRUE(ready(*window));
    EXPECT_FALSE(window->isLoadingViewShown());
    EXPECT_EQ(window->uiState(), 0u);
    EXPECT_EQ(window->window()->windowTitle(), L::shareLinkWindowTitle());
    EXPECT_EQ(window->requestButton()->text(), L::shareLinkWindowButtonCreateTitle());
    // The identifiers keep the order of the paths given to open(), file first and folder second.
    EXPECT_EQ(window->itemIDs(), QStringList({ fileID, folderID }));
    EXPECT_EQ(window->itemSummaryViewController().itemIDs(), window->itemIDs()) << "the summary knows the items";

    nameLink(*window, 0, "Clients");
    // Adds a second link that is left unnamed, to see the default name "URL 1" in the body next to
    // the typed "Clients".
    window->shareLinksViewController().addLinkAction();
    window->requestAction();
    ASSERT_TRUE(processEventsUntil([&] { return window->createdItemMail().has_value(); }));
    const QJsonObject body = lastBody("POST", "/item_mails");
    EXPECT_EQ(body.value("item_ids").toArray(), (QJsonArray { fileID, folderID }));
    ASSERT_EQ(body.value("destinations").toArray().size(), 2);
    EXPECT_EQ(body.value("destinations").toArray()[0].toObject().value("identifier"), "Clients");
    EXPECT_EQ(body.value("destinations").toArray()[1].toObject().value("identifier"), "URL 1");
    // New links carry no id; the PUT further down must carry one for each link.
    EXPECT_FALSE(body.value("destinations").toArray()[0].toObject().contains("id"));
    EXPECT_TRUE(body.value("share_link").toBool());
    EXPECT_TRUE(body.value("async").toBool());
    EXPECT_EQ(created, 1);
    QWidget* sheet = window->resultWindowController().window();
    ASSERT_TRUE(processEventsUntil([&] { return sheet->isVisible(); }));
    // The result is a sheet: modal to its parent window alone, not to the whole application.
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet->parentWidget(), window->window());

    // Edit: the window stays, now changing the same share link.
    window->resultWindowController().editAction();
    settle();
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_TRUE(window->isWindowVisible());
    // State 0 is creating and state 1 is changing; the state also decides the titles of the two
    // buttons checked next.
    EXPECT_EQ(window->uiState(), 1u);
    EXPECT_EQ(window->cancelButton()->text(), L::close());
    EXPECT_EQ(window->requestButton()->text(), L::shareLinkWindowButtonUpdateTitle());
    // The service chose this id in its answer to the POST, and the PUT has to address it.
    const qint64 mailID = window->createdItemMail()->identifier->toInt64();
    window->requestAction();
    ASSERT_TRUE(processEventsUntil([&] { return service.requestLog().last("PUT", "/api/v1/item_mails/" + QString::number(mailID)).has_value(); }));
    const QJsonArray changed = lastBody("PUT", "/item_mails/" + QString::number(mailID)).value("destinations").toArray();
    ASSERT_EQ(changed.size(), 2);
    for (const QJsonValue& destination : changed) {
        // JSON has a single number type, so isDouble is also the test for a whole-number id.
        EXPECT_TRUE(destination.toObject().value("id").isDouble()) << "each link names itself";
    }
    ASSERT_TRUE(processEventsUntil([&] { return sheet->isVisible(); }));
    EXPECT_EQ(created, 1) << "a change posts no notification";
    // Still one POST after the second request, so the change did not create another share link.
    EXPECT_EQ(service.requestLog().matching("POST", "/api/v1/item_mails").size(), 1);

    // Done closes the window.
    window->resultWindowController().doneAction();
    ASSERT_TRUE(processEventsUntil([&] { return !window->isWindowVisible(); }));
}

TEST_F(ShareLinkWindowTest, FailuresKeepTheStateAndAnUnknownItemStopsTheRequest)
{
    auto window = open({ "Plans/plan.pdf" }, { "/Plans/plan.pdf" });
    ASSERT_TRUE(ready(*window));
    // The fault is used up by one request, so the same action succeeds when it is repeated below.
    service.faults().add("POST", "/api/v1/item_mails", Fault::errorAnswer(500, "internal_error", "down").times(1));
    window->requestAction();
    ASSERT_TRUE(processEventsUntil([&] { return alerts.shownAlerts().size() == 1; }));
    ASSERT_TRUE(ready(*window));
    EXPECT_EQ(alerts.shownAlerts().back().alert.messageText, "down");
    // A failed creation leaves the window in the creating state, and the next requestAction is
    // again a POST.
    EXPECT_EQ(window->uiState(), 0u);

    window->requestAction();
    ASSERT_TRUE(processEventsUntil([&] { return window->createdItemMail().has_value(); }));
    window->resultWindowController().editAction();
    // The id is not known in advance, so the fault is registered on the path pattern.
    service.faults().add("PUT", "/api/v1/item_mails/{id}", Fault::errorAnswer(500, "internal_error", "down again").times(1));
    ASSERT_TRUE(ready(*window));
    window->requestAction();
    ASSERT_TRUE(processEventsUntil([&] { return alerts.shownAlerts().size() == 2; }));
    ASSERT_TRUE(ready(*window));
    EXPECT_EQ(window->uiState(), 1u) << "a failed change can be tried again";

    // An item that cannot be found: named, and nothing is sent.
    auto other = open({ "Plans/plan.pdf", "Plans/gone.pdf" }, { "/Plans/plan.pdf", "/Plans/gone.pdf" });
    ASSERT_TRUE(ready(*other));
    // The log already holds this test's earlier POSTs, so the count is compared before and after
    // instead of with zero.
    const qsizetype posts = service.requestLog().matching("POST", "/api/v1/item_mails").size();
    other->requestAction();
    ASSERT_TRUE(processEventsUntil([&] { return alerts.shownAlerts().size() == 3; }));
    // Of the two items, the alert names the one that is missing; the one that was found is not
    // shared by itself.
    EXPECT_EQ(alerts.shownAlerts().back().alert.messageText, L::shareLinkAlertItemNotFound("gone.pdf"));
    // Gives a request that should not exist time to arrive before the log is counted.
    settle();
    EXPECT_EQ(service.requestLog().matching("POST", "/api/v1/item_mails").size(), posts);
    EXPECT_EQ(other->uiState(), 0u);

    // Without the enterprise the window still serves, with the settings' defaults.
    service.faults().add("GET", "/api/v1/enterprises/current", Fault::errorAnswer(500, "internal_error", "no enterprise").times(1));
    auto third = open({ "Plans/plan.pdf" }, { "/Plans/plan.pdf" });
    // The button becomes enabled despite the failed load; the failure is told in an alert and does
    // not block the window.
    ASSERT_TRUE(ready(*third));
    EXPECT_EQ(alerts.shownAlerts().back().alert.messageText, "no enterprise");
    EXPECT_EQ(third->uiState(), 0u);
}

TEST_F(ShareLinkWindowTest, ItemsPopoverGrowsWithTheItemsUpTo400)
{
    // Three items give a popover 130 high, below the limit; twelve reach the limit of 400. The
    // width is 320 in both cases.
    for (const int count : { 3, 12 }) {
        QStringList locals;
        QStringList remotes;
        for (int i = 0; i < count; ++i) {
            locals << QString("Plans/f%1.txt").arg(i);
            remotes << QString("/Plans/f%1.txt").arg(i);
        }
        auto window = open(locals, remotes);
        window->itemSummaryViewController().showItemsButton()->click();
        ASSERT_TRUE(window->itemsPopover());
        EXPECT_EQ(window->itemsPopover()->contentSize(), QSize(320, count == 3 ? 130 : 400));
        EXPECT_TRUE(window->itemsPopover()->isShown());
        // The same button closes the popover again.
        window->itemSummaryViewController().showItemsButton()->click();
        EXPECT_FALSE(window->itemsPopover()->isShown());
        // The window is destroyed at the end of each pass, so its lookups are allowed to finish
        // first.
        ASSERT_TRUE(processEventsUntil([&] { return window->identifiersResolved(); }));
    }
}

} // namespace
} // namespace tessra::classic_actions_views::testing
