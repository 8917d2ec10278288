/*
 * Follows the tag window from loading an item's tags to saving them, against the fixture's test
 * service. ready() waits until an item is there and the loading view is gone; a test then puts
 * text in the token field, calls saveAction and looks at the PATCH in the request log, the tags
 * held by the service's directory and the alerts. Faults placed on the PATCH path produce the
 * service's refusals. Alerts, log entries and notices add up over a test, so repeated cases
 * compare them with counts taken just before.
 */
#include "MetadataFixture.h"

#include <tessra/classic_actions_views/QRVTagWindowController.h>
#include <tessra/classic_texts/LocalizedStrings.h>

#include <tessra/foundation/NotificationCenter.h>
#include <tessra/zvwsdk/ZVWErrors.h>

#include <QJsonArray>
#include <QJsonDocument>

namespace tessra::classic_actions_views::testing {
namespace {

namespace L = classic_texts::LocalizedStrings;

// Counts the closing calls, so that a test can tell one call from several.
class RecordingTagDelegate : public QObject, public QRVTagWindowControllerDelegate {
public:
    void tagWindowControllerWillClose(QRVTagWindowController&) override { ++closed; }
    int closed = 0;
};

class TagWindowTest : public MetadataFixture {
protected:
    std::unique_ptr<QRVTagWindowController> open(const QString& localPath, const QString& remotePath)
    {
        auto controller = std::make_unique<QRVTagWindowController>(client.get());
        controller->setDelegate(&delegate);
        controller->setUrl(localURL(localPath));
        controller->setRelativePath(remotePath);
        controller->showWindow();
        controller->updateViews();
        return controller;
    }

    // Needs a loaded item, so it returns false for one that cannot be found; such a test waits for
    // the alert instead.
    bool ready(QRVTagWindowController& window)
    {
        const bool done = processEventsUntil([&] { return window.item() && !window.isLoadingViewShown(); });
        settle();
        return done;
    }

    // The tags of the last PATCH to `path`.
    QJsonArray patchedTags(const QString& path)
    {
        const auto request = service.requestLog().last("PATCH", "/api/v1" + path);
        // An empty array can mean that no PATCH was sent or that its tags were empty. Waiting for
        // it to fill works only for a save with tags.
        return request ? QJsonDocument::fromJson(request->body).object().value("tags").toArray() : QJsonArray {};
    }

    RecordingTagDelegate delegate;
};

TEST_F(TagWindowTest, SavesTheTagsAndShowsWhatTheServiceReturned)
{
    // Set before the window opens, so that loading has a tag to bring into the editor.
    service.directory().itemById(fileID)->tags = { "old" };
    auto window = open("Plans/plan.pdf", "/Plans/plan.pdf");
    EXPECT_FALSE(window->saveButton()->isEnabled()) << "not before the item has loaded";
    ASSERT_TRUE(ready(*window));
    EXPECT_EQ(window->window()->windowTitle(), L::metadataWindowTitle() + " | plan.pdf");
    EXPECT_EQ(window->tagViewController().tokenField()->text(), "old");
    EXPECT_TRUE(window->saveButton()->isEnabled());

    window->tagViewController().tokenField()->setText("a,b,c");
    window->saveAction();
    ASSERT_TRUE(processEventsUntil([&] { return !patchedTags("/files/" + fileID + "/tags").isEmpty(); }));
    // The PATCH is logged before its answer has been handled, so the window must be ready again
    // before its contents are checked.
    ASSERT_TRUE(ready(*window));
    EXPECT_EQ(patchedTags("/files/" + fileID + "/tags"), (QJsonArray { "a", "b", "c" }));
    EXPECT_EQ(service.directory().itemById(fileID)->tags, QStringList({ "a", "b", "c" }));
    EXPECT_TRUE(window->isWindowVisible()) << "the window stays open";
    // The editor holds the answer's tags.
    service.directory().itemById(fileID)->tags = { "changed elsewhere" };
    // The text was entered as "a,b,c" and now reads "a, b, c": the field was filled again from the
    // tags and does not just keep what was typed.
    EXPECT_EQ(window->tagViewController().tokenField()->text(), "a, b, c");

    window->tagViewController().tokenField()->clear();
    window->saveAction();
    // Clearing the field is a valid save that removes the tags. The directory is watched here
    // because patchedTags would be empty even without a request.
    ASSERT_TRUE(processEventsUntil([&] { return service.directory().itemById(fileID)->tags.isEmpty(); }));
    ASSERT_TRUE(ready(*window));
    EXPECT_TRUE(alerts.shownAlerts().empty());

    window->cancelButton()->click();
    ASSERT_TRUE(processEventsUntil([&] { return !window->isWindowVisible(); }));
    EXPECT_EQ(delegate.closed, 1);
}

TEST_F(TagWindowTest, AFolderIsLoadedAndSavedAsAFolder)
{
    auto window = open("Plans/Docs", "/Plans/Docs");
    ASSERT_TRUE(ready(*window));
    EXPECT_TRUE(window->item()->isFolder());
    window->tagViewController().tokenField()->setText("shared");
    window->saveAction();
    ASSERT_TRUE(processEventsUntil([&] { return service.directory().itemById(folderID)->tags == QStringList { "shared" }; }));
    // The path holds "/folders/", so the item's kind chose the endpoint; a file's tags go to
    // "/files/".
    EXPECT_EQ(service.requestLog().matching("PATCH", "/api/v1/folders/" + folderID + "/tags").size(), 1);
}

TEST_F(TagWindowTest, RefusalsAndFailuresLeaveTheWindowAsItWas)
{
    service.directory().itemById(fileID)->tags = { "old" };
    auto window = open("Plans/plan.pdf", "/Plans/plan.pdf");
    ASSERT_TRUE(ready(*window));
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
    const QString patchPath = "/api/v1/files/" + fileID + "/tags";
    // A case without a fault is one the window refuses by itself, before anything is sent.
    struct Case {
        const char* what;
        QString text;
        std::optional<tessra::testing::Fault> fault;
        QString alert; // empty: none
        int applicationNotices = 0; // the forbidden notices the application alerts for
    };
    const Case cases[] = {
        { "too long", QString(191, u'x'), std::nullopt, L::metadataAlertTagInvalidLength(190) },
        { "emoji", "ok," + emoji, std::nullopt, L::metadataAlertTagInvalidChar(emoji) },
        { "service error", "new", Fault::errorAnswer(500, "internal_error", "down").times(1), "down" },
        // The library's own text for an unreadable answer.
        { "no JSON", "new", Fault::scriptedAnswer(200, "<html>").times(1), "*" },
        { "device restriction", "new",
            Fault::errorAnswer(403, "forbidden", "Device not approved", QJsonObject { { "device_authorization", true } })
                .times(1),
            {} },
        // Each refusal is told once: by the window that asked, or by the application for the account.
        { "refused item", "new", Fault::errorAnswer(403, "forbidden", "Not yours to change.").times(1),
            "Not yours to change.", 0 },
        { "refused account", "new", Fault::errorAnswer(403, "ip_address_restricted", "Not from here.").times(1), {},
            1 },
    };
    int notices = 0;
    // Counts the notices with which the client reports a forbidden answer that concerns the
    // account and not the item.
    auto observer = foundation::NotificationCenter::defaultCenter().addObserver(
        zvwsdk::kReceivedForbiddenErrorNotification, [&](const foundation::Notification&) { ++notices; });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.fault) {
            // Each fault serves one request, so none is left over for the next case.
            service.faults().add("PATCH", patchPath, *c.fault);
        }
        const std::size_t before = alerts.shownAlerts().size();
        const int noticesBefore = notices;
        const qsizetype sent = service.requestLog().matching("PATCH", patchPath).size();
        window->tagViewController().tokenField()->setText(c.text);
        window->saveAction();
        if (c.fault) {
            // ready() may already hold before the request has gone out, so the request is awaited
            // first; otherwise the checks could run too early.
            ASSERT_TRUE(processEventsUntil([&] { return service.requestLog().matching("PATCH", patchPath).size() == sent + 1; }));
        }
        ASSERT_TRUE(ready(*window));
        if (c.alert.isEmpty()) {
            EXPECT_EQ(alerts.shownAlerts().size(), before);
        } else {
            ASSERT_TRUE(processEventsUntil([&] { return alerts.shownAlerts().size() == before + 1; }));
            // The star accepts any text that is not empty, since the wording comes from the
            // library.
            if (c.alert == "*") {
                EXPECT_FALSE(alerts.shownAlerts().back().alert.messageText.isEmpty());
            } else {
                EXPECT_EQ(alerts.shownAlerts().back().alert.messageText, c.alert);
            }
        }
        EXPECT_EQ(notices - noticesBefore, c.applicationNotices);
        // One more PATCH if the case has a fault, none if the window refused the text: the refusal
        // costs no request and a failure is not retried.
        EXPECT_EQ(service.requestLog().matching("PATCH", patchPath).size(), sent + (c.fault ? 1 : 0));
        // The service still holds "old" after every case, so the cases do not depend on one
        // another.
        EXPECT_EQ(service.directory().itemById(fileID)->tags, QStringList { "old" });
        EXPECT_TRUE(window->saveButton()->isEnabled());
    }
    // Exactly one entry over all cases, so the other two 403 answers were not taken for a device
    // restriction.
    EXPECT_EQ(sink->texts(logging::Level::Error).filter("[QRVTagWindowController] DeviceAuthorizationError.").size(), 1);
}

TEST_F(TagWindowTest, AnItemThatCannotBeFoundIsReportedAndNothingCanBeSaved)
{
    auto window = open("Plans/gone.pdf", "/Plans/gone.pdf");
    ASSERT_TRUE(processEventsUntil([&] { return alerts.shownAlerts().size() == 1; }));
    settle();
    EXPECT_FALSE(window->isLoadingViewShown());
    EXPECT_FALSE(window->saveButton()->isEnabled());
    window->tagViewController().tokenField()->setText("x");
    // Called directly, past the disabled button: the action itself must also do nothing without an
    // item.
    window->saveAction();
    settle();
    EXPECT_TRUE(service.requestLog().matching("PATCH", "/api/v1/files/{id}/tags").isEmpty());
    // Wider than the check above: looking for the item may read from the service but must not
    // change anything there.
    for (const auto& request : service.requestLog().all()) {
        EXPECT_EQ(request.method, "GET");
    }
    EXPECT_EQ(sink->texts(logging::Level::Error).filter("[TagWindowController] Error Get Item: ").size(), 1);
}

} // namespace
} // namespace tessra::classic_actions_views::testing
