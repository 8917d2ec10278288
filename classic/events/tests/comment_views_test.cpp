/*
 * Exercises the comment views one by one: the reply and delete popovers, the header, and the
 * thread with its rows, buttons and overlays. Recording delegates turn each callback into a short
 * string, so one list shows what was reported and in which order. Input comes from QTest, from
 * events sent straight to a widget or from calling an action; settle() then lets scheduled view
 * changes run before the checks. The header tests build on the service fixture, while the popover
 * and thread tests need no service.
 */
#include "CommentFixture.h"

#include "tessra/classic_events/CommentHeaderViewController.h"
#include "tessra/classic_events/CommentMessagesViewController.h"
#include "tessra/classic_events/CommentPopovers.h"

#include <tessra/classic_records/QRVEnterprise.h>

#include <QTest>

namespace tessra::classic_events {
namespace {

using classic_records::QRVComment;
using classic_records::QRVItem;
using namespace testing;

// One recorder serves both popovers. It never closes them, so a test can go on using a popover
// after a callback.
class RecordingPopoverDelegate : public QObject,
                                 public ReplyCommentPopoverViewControllerDelegate,
                                 public DeleteCommentPopoverViewControllerDelegate {
public:
    QStringList calls;
    void replyCommentPopoverViewControllerDidClickReplyButton(ReplyCommentPopoverViewController& popover) override
    {
        calls.append(s("reply:") + popover.textField()->text());
    }
    void deleteCommentPopoverViewControllerDidSelectOK(DeleteCommentPopoverViewController&) override
    {
        calls.append(s("yes"));
    }
    void deleteCommentPopoverViewControllerDidSelectCancel(DeleteCommentPopoverViewController&) override
    {
        calls.append(s("no"));
    }
};

TEST(ReplyPopoverTest, ReplyNeedsTextAndAValidOne)
{
    auto popover = ReplyCommentPopoverViewController::instantiate();
    ASSERT_TRUE(popover);
    RecordingPopoverDelegate delegate;
    popover->setDelegate(&delegate);
    QWidget* view = popover->view();
    view->show();
    // The key clicks below need a field that can take the focus, so the window has to be on screen
    // first.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view));
    EXPECT_EQ(popover->replyButton()->text(), s("Reply"));
    EXPECT_FALSE(popover->replyButton()->isEnabled());
    popover->textField()->setFocus();
    QTest::keyClicks(popover->textField(), s("ok"));
    EXPECT_TRUE(popover->replyButton()->isEnabled());
    QTest::keyClick(popover->textField(), Qt::Key_Return);
    QTest::keyClicks(popover->textField(), s("<b>x</b>"));
    EXPECT_TRUE(delegate.calls.isEmpty()) << "Return breaks the line";
    QTest::mouseClick(popover->replyButton(), Qt::LeftButton);
    // Return put a line break into the text and sent nothing. The markup arrives as it was typed,
    // so the field treats it as plain characters.
    EXPECT_EQ(delegate.calls, QStringList { "reply:ok\n<b>x</b>" });

    struct Case {
        QString text;
        QString error;
    };
    // 1001 characters are one over the limit. The emoji lies outside the basic plane and takes two
    // UTF-16 units in a QString, so the expected message checks that it is quoted whole and not as
    // half a pair.
    for (const Case& test : std::vector<Case> { { s("x").repeated(1001), s("Too long comment. Max number of characters : 1000") },
             { s("hi \U0001F600"), s("Invalid character '\U0001F600'") } }) {
        popover->textField()->setText(test.text);
        popover->replyAction();
        EXPECT_EQ(popover->errorTextField()->text(), test.error);
        EXPECT_EQ(popover->errorTextField()->toolTip(), test.error);
    }
    EXPECT_EQ(delegate.calls.size(), 1) << "refused texts are not passed on";
    // Exactly 1000 characters still pass, so the limit is inclusive. This also shows that an
    // earlier refusal does not block a later reply.
    popover->textField()->setText(s("x").repeated(1000));
    popover->replyAction();
    EXPECT_EQ(delegate.calls.size(), 2);
}

TEST(DeletePopoverTest, YesAndNo)
{
    auto popover = DeleteCommentPopoverViewController::instantiate();
    RecordingPopoverDelegate delegate;
    popover->setDelegate(&delegate);
    // The result is not used; the call makes sure the view exists before its labels and buttons
    // are read.
    popover->view();
    EXPECT_EQ(popover->label()->text(), s("Delete this message?"));
    EXPECT_EQ(popover->okButton()->text(), s("YES"));
    EXPECT_EQ(popover->cancelButton()->text(), s("NO"));
    QTest::mouseClick(popover->cancelButton(), Qt::LeftButton);
    QTest::mouseClick(popover->okButton(), Qt::LeftButton);
    EXPECT_EQ(delegate.calls, (QStringList { "no", "yes" }));
    // Without a delegate the OK action must do nothing, so the count stays at 2.
    popover->setDelegate(nullptr);
    popover->okAction();
    EXPECT_EQ(delegate.calls.size(), 2);
}

class CommentHeaderTest : public CommentFixture { };

TEST_F(CommentHeaderTest, NameCountAndThumbnail)
{
    CommentHeaderViewController header(client.get());
    header.view();
    // Reloading before a URL or an item is set must work and leave the name empty.
    header.reloadContent();
    settle();
    EXPECT_TRUE(header.filenameLabel()->text().isEmpty()) << "nothing before the item";

    header.setURL(localURL("Plans/report.pdf"));
    struct Case {
        int comments;
        const char* text;
    };
    for (const Case& test : std::vector<Case> { { 0, "" }, { 1, "1 comment" }, { 12, "12 comments" } }) {
        QRVItem item;
        item.identifier = fileId;
        // The name differs from the local file on purpose: the checks after the loop expect
        // "report.pdf", so the label has to come from the URL and not from the item.
        item.name = s("Renamed on the service.pdf");
        // Default comments will do, since just their number is shown: 0 gives an empty text, 1 the
        // singular and 12 the plural.
        item.comments = std::vector<QRVComment>(static_cast<std::size_t>(test.comments));
        header.setItem(item);
        header.reloadContent();
        settle();
        EXPECT_EQ(header.descriptionLabel()->text(), s(test.text));
    }
    EXPECT_EQ(header.filenameLabel()->text(), s("report.pdf"));
    EXPECT_EQ(header.filenameLabel()->toolTip(), s("report.pdf"));
    EXPECT_EQ(header.thumbnailImageView()->itemID(), fileId);
}

} // namespace
} // namespace tessra::classic_events

namespace tessra::classic_events {
namespace {

using classic_records::QRVComment;
using classic_records::QRVUser;
using foundation::Number;
using namespace testing;

// The author's name is built from the account, not from the id: account 2 gives "user2". The
// message is free, so that the delegate's records can name a comment by its letter.
QRVComment threadComment(qint64 id, std::optional<qint64> parent, qint64 account, const char* message)
{
    QRVComment c;
    c.identifier = Number::integer(id);
    c.message = s(message);
    // Built without a time zone, this is local time, so the date and time expected in the labels
    // do not depend on the zone of the machine.
    c.createdAt = QDateTime(QDate(2024, 5, 1), QTime(9, 30));
    if (parent) {
        c.parentMessage = classic_records::QRVParentMessage {};
        c.parentMessage->identifier = Number::integer(*parent);
    }
    QRVUser author;
    author.name = QStringLiteral("user%1").arg(account);
    author.accountID = Number::integer(account);
    c.user = author;
    return c;
}

// Each record names the comment by its message, which must be set because it is read without a
// check. A "+" after a delete record means that the comment has children.
class RecordingThreadDelegate : public QObject, public CommentMessagesViewControllerDelegate {
public:
    QStringList calls;
    void commentMessagesViewControllerWillDisplay(CommentMessagesViewController&, const QRVComment& c) override
    {
        calls.append(s("display:") + *c.message);
    }
    void commentMessagesViewControllerDelete(CommentMessagesViewController&, const QRVComment& c, bool children) override
    {
        calls.append(s("delete:") + *c.message + (children ? s("+") : s("")));
    }
    void commentMessagesViewControllerReply(CommentMessagesViewController&, const QRVComment& c, const QString& text) override
    {
        calls.append(s("reply:") + *c.message + u':' + text);
    }
};

// The event is sent straight to the row, so the result does not hang on where the real pointer is.
// settle() then gives the row time to update its buttons.
void hover(QWidget& row)
{
    QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
    QCoreApplication::sendEvent(&row, &enter);
    settle();
}

TEST(CommentThreadViewTest, RowsButtonsAndOverlays)
{
    classic_records::QRVUsersManager cache;
    QRVUser me;
    // Account 1 is the reader and the enterprise allows deletion, so B and C are the reader's own
    // and can show the trash, while A and D belong to account 2.
    me.accountID = Number::integer(1);
    cache.setMe(me);
    classic_records::QRVEnterprise enterprise;
    enterprise.settings = classic_records::QRVEnterpriseSettings {};
    enterprise.settings->comments = classic_records::QRVEnterpriseCommentsSettings {};
    enterprise.settings->comments->deletable = true;
    cache.setCurrentEnterprise(enterprise);

    CommentMessagesViewController thread(&cache);
    RecordingThreadDelegate delegate;
    thread.setDelegate(&delegate);
    thread.setNeedsToShowHonorific(true);
    QWidget* view = thread.view();
    view->resize(400, 600);
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view));
    // Given as B, A, C, D. B and D are replies to A, so the rows must come out as A, B, D, C, and
    // the delegate hears of each row once in that order.
    thread.setComments({ threadComment(2, 1, 1, "B"), threadComment(1, std::nullopt, 2, "A"),
        threadComment(3, std::nullopt, 1, "C"), threadComment(4, 1, 2, "D") });
    thread.finishLoading();
    settle();
    EXPECT_EQ(delegate.calls, (QStringList { "display:A", "display:B", "display:D", "display:C" }));
    EXPECT_FALSE(thread.isEmptyViewShown());
    // These are pointers to the row widgets, taken once for the checks below. They are not used
    // again after setComments({}) at the end.
    const auto rows = thread.rows();
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0]->nameLabel()->text(), s("user2 "));
    EXPECT_EQ(rows[1]->objectName(), s("child"));
    EXPECT_EQ(rows[0]->dateLabel()->text(), s("2024/05/01"));
    EXPECT_EQ(rows[0]->timeLabel()->text(), s("09:30"));
    EXPECT_EQ(thread.heightOfRow(0), 70);

    // Reply on the last row of each thread; trash on account 1's comments.
    struct Case {
        std::size_t row;
        bool reply;
        bool trash;
    };
    // A is followed by its replies and belongs to account 2, so it offers nothing. B is the
    // reader's own but not the last row of its thread; D is the last but another's; C is both.
    for (const Case& test : std::vector<Case> { { 0, false, false }, { 1, false, true }, { 2, true, false }, { 3, true, true } }) {
        hover(*rows[test.row]);
        EXPECT_FALSE(rows[test.row]->actionView()->isHidden()) << test.row;
        // isHidden() reports the button's own state. isVisible() would also be false because of a
        // hidden parent, and so could not tell the two buttons apart.
        EXPECT_EQ(!rows[test.row]->replyButton()->isHidden(), test.reply) << test.row;
        EXPECT_EQ(!rows[test.row]->trashButton()->isHidden(), test.trash) << test.row;
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(rows[test.row], &leave);
        settle();
        EXPECT_TRUE(rows[test.row]->actionView()->isHidden());
    }

    // An indented reply's delete mark stays inside the pane's visible width.
    ASSERT_EQ(rows[1]->objectName(), s("child"));
    hover(*rows[1]);
    QPushButton* trash = rows[1]->trashButton();
    // Wait until the button is really on screen, since its position and size are measured next.
    ASSERT_TRUE(tessra::testing::processEventsUntil([&] { return trash->isVisible(); }));
    const QRect shown(trash->mapTo(view, QPoint(0, 0)), trash->size());
    // QRect::right() is the last column inside the rectangle, so in a view 400 wide the greatest
    // allowed value is 399.
    EXPECT_LE(shown.right(), view->width() - 1) << "clipped at the right edge";
    // The button must begin at or after the right end of the time label, so that it does not cover
    // the time.
    EXPECT_GE(shown.left(), rows[1]->timeLabel()->mapTo(view, QPoint(rows[1]->timeLabel()->width(), 0)).x());
    EXPECT_LE(trash->width(), trash->height() + 2) << "the mark's size";
    {
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(rows[1], &leave);
        settle();
    }

    // While loading nothing is offered, and the loading view covers the pane.
    thread.setState(CommentMessagesViewController::State::loading);
    settle();
    EXPECT_TRUE(thread.isLoadingViewShown());
    // Row 3 is the one that offered both buttons above, so their absence here comes from the
    // loading state alone.
    hover(*rows[3]);
    EXPECT_TRUE(rows[3]->replyButton()->isHidden());
    EXPECT_TRUE(rows[3]->trashButton()->isHidden());
    thread.setState(CommentMessagesViewController::State::completed);
    settle();
    EXPECT_FALSE(thread.isLoadingViewShown());

    // A second reply popover replaces the first; the reply passes its text on.
    thread.showReplyPopover(*rows[2]);
    // The content must now hold C from row 3 and not D from row 2, which shows that the first
    // popover was replaced and not kept.
    thread.showReplyPopover(*rows[3]);
    ASSERT_TRUE(thread.replyCommentPopover().isShown());
    EXPECT_EQ(*thread.replyPopoverContent()->comment()->message, s("C"));
    thread.replyPopoverContent()->textField()->setText(s("thanks"));
    thread.replyPopoverContent()->replyAction();
    EXPECT_FALSE(thread.replyCommentPopover().isShown());
    // The action is called directly, although A shows no trash to this reader. A has replies, so
    // its record ends in "+".
    thread.deleteAction(*rows[0]);
    thread.deletePopoverContent()->okAction();
    thread.deleteAction(*rows[1]);
    // Cancelling closes the popover but reports nothing, hence no entry for B in the list below.
    thread.deletePopoverContent()->cancelAction();
    EXPECT_FALSE(thread.deleteCommentPopover().isShown());
    // The first four entries are the display records from loading, so the comparison starts after
    // them.
    EXPECT_EQ(delegate.calls.mid(4), (QStringList { "reply:C:thanks", "delete:A+" }));

    thread.setComments({});
    thread.finishLoading();
    settle();
    EXPECT_TRUE(thread.isEmptyViewShown());
    EXPECT_EQ(thread.emptyLabel()->text(), s("No Messages"));
}

} // namespace
} // namespace tessra::classic_events
