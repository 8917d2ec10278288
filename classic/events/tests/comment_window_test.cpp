/*
 * Runs the whole comment window against the fake service: loading, replying, deleting, composing,
 * failures, command keys and closing. open() builds a window and starts it, loaded() processes
 * events until the expected rows are there and the panes are idle, and the tests then compare
 * labels, alerts and the request log. Answers come through the event loop, so checks have to
 * follow a wait. That something did not happen is checked after a settle() that gives it time to
 * happen.
 */
#include "CommentFixture.h"

#include "tessra/classic_events/CommentWindowController.h"

#include <QTest>

#include <algorithm>

namespace tessra::classic_events {
namespace {

using classic_records::QRVComment;
using namespace testing;

// A counter and not a flag, so that a close reported twice is noticed.
class RecordingWindowDelegate : public QObject, public CommentWindowControllerDelegate {
public:
    int closes = 0;
    void commentWindowControllerWillClose(CommentWindowController&) override { ++closes; }
};

class CommentWindowTest : public CommentFixture {
protected:
    void SetUp() override
    {
        // The base must run first: it creates the file and the users that the comments below refer
        // to.
        CommentFixture::SetUp();
        auto& directory = service.directory();
        // The window shows these as first, reply, own, and the tests pick rows by these positions.
        // Alice is the reader, so bob's comment is the one that counts as unread.
        first = directory.addComment({ .itemId = fileId, .userId = bob, .message = s("Looks good <img src=x>") }).id;
        reply = directory.addComment({ .itemId = fileId, .userId = alice, .message = s("Thanks"), .parentId = first }).id;
        own = directory.addComment({ .itemId = fileId, .userId = alice, .message = s("One more\nline") }).id;
    }

    std::unique_ptr<CommentWindowController> open(const char* local, const char* path)
    {
        auto controller = std::make_unique<CommentWindowController>(client.get(), &cache);
        controller->setDelegate(&delegate);
        // The parameter hides the fixture's folder of the same name; localURL() still resolves
        // against that folder. Delegate, URL and path are set before the window is shown and
        // updated, so the first load already has them.
        controller->setURL(localURL(local));
        controller->setRelativePath(s(path));
        controller->showWindow();
        controller->updateViews();
        return controller;
    }

    // Waits until the item came and both panes are idle.
    bool loaded(CommentWindowController& controller, std::size_t rows)
    {
        // The number of rows alone is not enough: during a reload the old rows may already match
        // it. The overlay must be gone and the compose field enabled as well.
        const bool done = processEventsUntil([&] {
            return controller.messagesViewController().rows().size() == rows
                && !controller.messagesViewController().isLoadingViewShown()
                && controller.composeViewController().textField()->isEnabled();
        });
        if (!done) {
            // On a timeout the state of the panes, the last alert and each logged request are
            // written out, since a bare false would not tell which step hung. The caller's
            // ASSERT_TRUE then ends the test.
            ADD_FAILURE() << "rows " << controller.messagesViewController().rows().size() << " loading "
                          << controller.messagesViewController().isLoadingViewShown() << " field "
                          << controller.composeViewController().textField()->isEnabled() << " alerts "
                          << alerts.shownAlerts().size() << " "
                          << (alerts.shownAlerts().empty() ? std::string() : alerts.shownAlerts().back().alert.messageText.toStdString());
            for (const auto& request : service.requestLog().all()) {
                ADD_FAILURE() << request.method.toStdString() << " " << request.path.toStdString();
            }
        }
        return done;
    }

    QStringList messagesShown(CommentWindowController& controller)
    {
        QStringList texts;
        for (auto* row : controller.messagesViewController().rows()) {
            texts.append(row->commentLabel()->text());
        }
        return texts;
    }

    // The cache and the delegate are members, so they outlive the windows, which are locals of the
    // test bodies.
    classic_records::QRVUsersManager cache;
    RecordingWindowDelegate delegate;
    qint64 first = 0;
    qint64 reply = 0;
    qint64 own = 0;
};

TEST_F(CommentWindowTest, LoadsTheThreadAndMarksOnlyUnreadCommentsRead)
{
    auto window = open("Plans/report.pdf", "/Plans/report.pdf");
    EXPECT_EQ(window->window()->windowTitle(), s("Comment | report.pdf"));
    ASSERT_TRUE(loaded(*window, 3));
    settle();
    // The img tag must appear letter for letter. With the check for Qt::PlainText below, this
    // keeps a comment's text from being rendered as rich text.
    EXPECT_EQ(messagesShown(*window), (QStringList { "Looks good <img src=x>", "Thanks", "One more\nline" }));
    EXPECT_EQ(window->headerViewController().descriptionLabel()->text(), s("3 comments"));
    EXPECT_EQ(window->messagesViewController().rows().at(0)->nameLabel()->text(), s("Bob"));
    EXPECT_EQ(window->messagesViewController().rows().at(0)->nameLabel()->textFormat(), Qt::PlainText);
    ASSERT_TRUE(cache.currentEnterprise());
    EXPECT_EQ(requests("GET", s("/files/lookup")), 1);
    EXPECT_EQ(service.requestLog().last("GET", s("/api/v1/files/") + fileId)->query.queryItemValue(s("fields")),
        s("comments"));
    ASSERT_TRUE(processEventsUntil([&] { return requests("PUT", s("/files/%1/comments/%2/read").arg(fileId).arg(first)) == 1; }));
    // After the first mark has arrived, leave time for unwanted further ones; without this wait
    // the count below could be taken too early.
    settle(200ms);
    qsizetype marks = 0;
    for (const auto& request : service.requestLog().all()) {
        // Counts the PUT requests whatever their path, so a mark sent for a wrong comment would
        // show too.
        marks += request.method == "PUT" ? 1 : 0;
    }
    EXPECT_EQ(marks, 1) << "the comments read before are not marked again";
    EXPECT_EQ(marks, 1) << "the reader's own comments are not unread";
    EXPECT_TRUE(alerts.shownAlerts().empty());
}

TEST_F(CommentWindowTest, AFolderIsLookedUpAndFetchedAsAFolder)
{
    service.directory().addComment({ .itemId = folderId, .userId = bob, .message = s("on the folder") });
    auto window = open("Plans/Docs", "/Plans/Docs");
    ASSERT_TRUE(loaded(*window, 1));
    // The kind of the local item decides the route: a folder uses the folders lookup and the
    // folders fetch, where the report used the files ones.
    EXPECT_EQ(requests("GET", s("/folders/lookup")), 1);
    EXPECT_EQ(requests("GET", s("/folders/") + folderId), 1);
}

TEST_F(CommentWindowTest, AProjectFolderSaysSoAndTheWindowCloses)
{
    auto window = open("Plans", "/Plans");
    // "Plans" is the project itself. The window reports its closing once, with one alert shown and
    // neither rows nor a file name left in the views.
    ASSERT_TRUE(processEventsUntil([&] { return delegate.closes == 1; }));
    ASSERT_EQ(alerts.shownAlerts().size(), 1u);
    EXPECT_EQ(alerts.shownAlerts().at(0).alert.messageText, s("Comments are not available for project folders."));
    EXPECT_FALSE(window->isWindowVisible());
    EXPECT_TRUE(window->messagesViewController().rows().empty());
    EXPECT_TRUE(window->headerViewController().filenameLabel()->text().isEmpty());
}

TEST_F(CommentWindowTest, AReplyToAReplyJoinsTheTopLevelThread)
{
    auto window = open("Plans/report.pdf", "/Plans/report.pdf");
    ASSERT_TRUE(loaded(*window, 3));
    // Row 1 is "Thanks", itself a reply to the first comment. The request must therefore carry the
    // identifier of first, as threads have a single level.
    const QRVComment replyRow = window->messagesViewController().arrangedComments().at(1);
    window->commentMessagesViewControllerReply(window->messagesViewController(), replyRow, s("me too"));
    ASSERT_TRUE(loaded(*window, 4));
    EXPECT_EQ(requests("POST", s("/files/%1/comments/%2/replies").arg(fileId).arg(first)), 1);
    // The new reply joins the end of the first thread, at index 2, and so pushes the own comment
    // from 2 to 3.
    EXPECT_EQ(messagesShown(*window).at(2), s("me too"));

    // Replying to a top-level comment sends its own identifier.
    const QRVComment ownRow = window->messagesViewController().arrangedComments().at(3);
    window->commentMessagesViewControllerReply(window->messagesViewController(), ownRow, s("again"));
    ASSERT_TRUE(loaded(*window, 5));
    EXPECT_EQ(requests("POST", s("/files/%1/comments/%2/replies").arg(fileId).arg(own)), 1);
}

TEST_F(CommentWindowTest, DeletingACommentWithRepliesAsksFirst)
{
    auto window = open("Plans/report.pdf", "/Plans/report.pdf");
    ASSERT_TRUE(loaded(*window, 3));
    const QRVComment top = window->messagesViewController().arrangedComments().at(0);
    ASSERT_TRUE(top.hasChildren);

    // The answer is queued before the call, so it is there when the alert asks for it. The buttons
    // are YES and NO, so the second one declines.
    alerts.enqueueResponse(appkit::ModalResponse::SecondButton);
    window->commentMessagesViewControllerDelete(window->messagesViewController(), top, top.hasChildren);
    ASSERT_TRUE(processEventsUntil([&] { return alerts.shownAlerts().size() == 1; }));
    const appkit::Alert& asked = alerts.shownAlerts().at(0).alert;
    EXPECT_EQ(asked.messageText, s("All replies to this comment are deleted. Are you sure?"));
    EXPECT_EQ(asked.informativeText, s("Looks good <img src=x>"));
    EXPECT_EQ(asked.buttonTitles, (QStringList { "YES", "NO" }));
    // Give a wrongly sent DELETE time to reach the log before checking that there is none.
    settle(200ms);
    EXPECT_EQ(requests("DELETE", s("/comments/%1").arg(first)), 0);

    // bob's comment is not alice's to delete: the service refuses, the sheet
    // says so and the item is fetched again.
    alerts.enqueueResponse(appkit::ModalResponse::FirstButton);
    const qsizetype beforeRefusal = requests("GET", s("/files/") + fileId);
    window->commentMessagesViewControllerDelete(window->messagesViewController(), top, true);
    // Three alerts by now: the question answered NO, the question answered YES, and the refusal at
    // index 2.
    ASSERT_TRUE(processEventsUntil([&] { return alerts.shownAlerts().size() == 3; }));
    EXPECT_EQ(alerts.shownAlerts().at(2).alert.messageText, s("This comment cannot be deleted."));
    ASSERT_TRUE(processEventsUntil([&] { return requests("GET", s("/files/") + fileId) == beforeRefusal + 1; }));
    ASSERT_TRUE(loaded(*window, 3));
    settle(200ms);

    // Her own comment without replies goes at once, and the thread is fetched again.
    const qsizetype fetches = requests("GET", s("/files/") + fileId);
    const QRVComment mine = window->messagesViewController().arrangedComments().at(2);
    // Without children no question is asked, so no answer is queued and the number of alerts stays
    // at 3.
    window->commentMessagesViewControllerDelete(window->messagesViewController(), mine, false);
    ASSERT_TRUE(loaded(*window, 2));
    EXPECT_EQ(requests("DELETE", s("/comments/%1").arg(own)), 1);
    EXPECT_EQ(requests("GET", s("/files/") + fileId), fetches + 1);
    EXPECT_EQ(alerts.shownAlerts().size(), 3u);
}

TEST_F(CommentWindowTest, FailuresEndTheBusyStates)
{
    // The enterprise: nothing shown, no item asked.
    service.faults().add("GET", s("/api/v1/enterprises/current"), Fault::errorAnswer(500, s("internal_error")).times(1));
    auto quiet = open("Plans/report.pdf", "/Plans/report.pdf");
    ASSERT_TRUE(processEventsUntil([&] { return requests("GET", s("/enterprises/current")) == 1; }));
    settle(300ms);
    EXPECT_FALSE(quiet->messagesViewController().isLoadingViewShown());
    EXPECT_EQ(requests("GET", s("/files/lookup")), 0);
    EXPECT_TRUE(alerts.shownAlerts().empty());
    // This window has to be gone before the loop starts, so that it cannot add requests or alerts
    // to the cases.
    quiet.reset();

    struct Case {
        const char* name;
        QString path; // the faulted route
        Fault fault;
        std::optional<QString> sheet;
    };
    const QJsonObject device { { s("device_authorization"), true } };
    // Each fault hits one request. The device restriction expects no sheet from this window, and a
    // 404 shows the service's own message. A 503 and a 200 whose item has no identifier both end
    // in the general text, so an answer that arrives but cannot be used counts as a failure.
    for (const Case& test : std::vector<Case> {
             { "device restriction", s("/api/v1/files/") + fileId,
                 Fault::errorAnswer(401, s("this_device_does_not_be_permitted_by_admin"), s("Not approved."), device).times(1),
                 std::nullopt },
             { "service down", s("/api/v1/files/") + fileId, Fault::errorAnswer(503, s("service_unavailable")).times(1),
                 s("Failed to get comments.") },
             { "unknown path", s("/api/v1/files/lookup"), Fault::errorAnswer(404, s("not_found"), s("No such file.")).times(1),
                 s("No such file.") },
             { "no usable item", s("/api/v1/files/") + fileId, Fault::scriptedAnswer(200, R"({"name": "x"})").times(1),
                 s("Failed to get comments.") },
         }) {
        SCOPED_TRACE(test.name);
        // Alerts pile up over the cases, so each one compares with the number before it.
        const std::size_t before = alerts.shownAlerts().size();
        service.faults().add("GET", test.path, test.fault);
        auto window = open("Plans/report.pdf", "/Plans/report.pdf");
        ASSERT_TRUE(processEventsUntil([&] { return requests("GET", s("/files/lookup")) > 0; }));
        settle(400ms);
        EXPECT_FALSE(window->messagesViewController().isLoadingViewShown());
        EXPECT_TRUE(window->composeViewController().textField()->isEnabled());
        if (test.sheet) {
            ASSERT_EQ(alerts.shownAlerts().size(), before + 1);
            EXPECT_EQ(alerts.shownAlerts().back().alert.messageText, *test.sheet);
        } else {
            EXPECT_EQ(alerts.shownAlerts().size(), before);
        }
        // The wait for the lookup above tests for more than 0, so the log must be emptied or the
        // next case would pass that wait at once.
        service.requestLog().clear();
    }
}

TEST_F(CommentWindowTest, ComposeValidatesSendsAndKeepsTextOnFailure)
{
    auto window = open("Plans/report.pdf", "/Plans/report.pdf");
    ASSERT_TRUE(loaded(*window, 3));
    auto& compose = window->composeViewController();
    settle();
    EXPECT_FALSE(compose.sendButton()->isEnabled());

    struct Case {
        QString text;
        QString sheet;
    };
    // One character over the limit, then a character outside the basic plane. Both must be refused
    // before anything is sent, as the count of POST requests after the loop confirms.
    for (const Case& test : std::vector<Case> {
             { s("x").repeated(1001), s("Too long comment. Max number of characters : 1000") },
             { s("\U0001F600 hi"), s("The comment contains an invalid character '\U0001F600'.") } }) {
        const std::size_t before = alerts.shownAlerts().size();
        compose.textField()->setText(test.text);
        compose.validateAndSend();
        ASSERT_TRUE(processEventsUntil([&] { return alerts.shownAlerts().size() == before + 1; }));
        EXPECT_EQ(alerts.shownAlerts().back().alert.messageText, test.sheet);
    }
    EXPECT_EQ(requests("POST", s("/files/%1/comments").arg(fileId)), 0);

    // The service refuses: the text stays, Send is enabled again.
    service.faults().add("POST", s("/api/v1/files/{x}/comments"), Fault::errorAnswer(500, s("internal_error"), s("Broken.")).times(1));
    compose.textField()->setText(s("first try"));
    compose.validateAndSend();
    // Two sheets came from the refused texts, so the service's refusal is the third.
    ASSERT_TRUE(processEventsUntil([&] { return alerts.shownAlerts().size() == 3; }));
    EXPECT_EQ(alerts.shownAlerts().back().alert.messageText, s("Broken."));
    settle();
    EXPECT_EQ(compose.textField()->text(), s("first try"));
    EXPECT_TRUE(compose.sendButton()->isEnabled());

    // The fault was used up by the first try, so this one goes through. It also shows that exactly
    // 1000 characters are accepted.
    compose.textField()->setText(s("x").repeated(1000));
    compose.validateAndSend();
    ASSERT_TRUE(loaded(*window, 4));
    settle();
    EXPECT_TRUE(compose.textField()->text().isEmpty());
    EXPECT_FALSE(compose.sendButton()->isEnabled());
    EXPECT_EQ(window->headerViewController().descriptionLabel()->text(), s("4 comments"));
    // The thread is no longer loading: its rows offer Reply again.
    EXPECT_EQ(window->messagesViewController().state(), CommentMessagesViewController::State::completed);
    const auto rows = window->messagesViewController().rows();
    // It is enough that one row offers Reply, since replies are offered just on the last row of a
    // thread.
    EXPECT_TRUE(std::any_of(rows.begin(), rows.end(),
        [&](const CommentMessageTableCellView* row) { return window->messagesViewController().shouldShowReplyButton(*row); }));
}

TEST_F(CommentWindowTest, CommandKeysFromAFocusedFieldCloseAndMinimise)
{
    auto window = open("Plans/report.pdf", "/Plans/report.pdf");
    ASSERT_TRUE(loaded(*window, 3));
    QWidget* shown = window->window();
    shown->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(shown));
    auto* field = window->composeViewController().textField();
    field->setFocus();
    // The field's key monitor must be in place before keys are sent; otherwise the command keys
    // could miss the window.
    ASSERT_TRUE(processEventsUntil([&] { return field->hasKeyDownMonitor(); }));
    QTest::keyClick(field, Qt::Key_A);
    // A command key that means neither close nor minimise must leave the window as it is.
    window->keyDown(appkit::KeyDownEvent { .key = Qt::Key_X, .command = true, .characters = s("x") });
    EXPECT_TRUE(window->isWindowVisible());
    EXPECT_FALSE(shown->isMinimized());
    // On macOS Qt reports the Command key as ControlModifier, so this is the minimise shortcut and
    // not a typed letter.
    QTest::keyClick(field, Qt::Key_M, Qt::ControlModifier);
    ASSERT_TRUE(processEventsUntil([&] { return shown->isMinimized(); }));
    EXPECT_EQ(delegate.closes, 0);
    // A minimised window cannot take the focus, so it is restored and made active before the next
    // shortcut.
    shown->showNormal();
    shown->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(shown));
    field->setFocus();
    QTest::keyClick(field, Qt::Key_W, Qt::ControlModifier);
    ASSERT_TRUE(processEventsUntil([&] { return delegate.closes == 1; }));
    EXPECT_FALSE(window->isWindowVisible());
    // Just the plain A was typed: the letters of the two shortcuts must not end up in the text.
    EXPECT_EQ(field->text(), s("a"));
}

TEST_F(CommentWindowTest, ClosingWhileFetchingTellsOnceAndIgnoresTheAnswer)
{
    // The answer takes 400 ms, which leaves time to close and destroy the window while the fetch
    // is still pending.
    service.faults().add("GET", s("/api/v1/files/") + fileId, Fault::delayedAnswer(400ms));
    auto window = open("Plans/report.pdf", "/Plans/report.pdf");
    ASSERT_TRUE(processEventsUntil([&] { return requests("GET", s("/files/lookup")) == 1; }));
    window->close();
    window.reset();
    // Twice the delay, so the late answer comes while this runs. It must find no window to act on:
    // no alert appears, and close() followed by destruction is reported once.
    settle(800ms);
    EXPECT_EQ(delegate.closes, 1);
    EXPECT_TRUE(alerts.shownAlerts().empty());
}

} // namespace
} // namespace tessra::classic_events
