#include "CommentFixture.h"

#include "tessra/classic_events/CommentHeaderViewController.h"
#include "tessra/classic_events/CommentPopovers.h"

#include <QTest>

namespace tessra::classic_events {
namespace {

using classic_records::QRVComment;
using classic_records::QRVItem;
using namespace testing;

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
    EXPECT_EQ(delegate.calls, QStringList { "reply:ok\n<b>x</b>" });

    struct Case {
        QString text;
        QString error;
    };
    for (const Case& test : std::vector<Case> { { s("x").repeated(1001), s("Too long comment. Max number of characters : 1000") },
             { s("hi \U0001F600"), s("Invalid character '\U0001F600'") } }) {
        popover->textField()->setText(test.text);
        popover->replyAction();
        EXPECT_EQ(popover->errorTextField()->text(), test.error);
        EXPECT_EQ(popover->errorTextField()->toolTip(), test.error);
    }
    EXPECT_EQ(delegate.calls.size(), 1) << "refused texts are not passed on";
    popover->textField()->setText(s("x").repeated(1000));
    popover->replyAction();
    EXPECT_EQ(delegate.calls.size(), 2);
}

TEST(DeletePopoverTest, YesAndNo)
{
    auto popover = DeleteCommentPopoverViewController::instantiate();
    RecordingPopoverDelegate delegate;
    popover->setDelegate(&delegate);
    popover->view();
    EXPECT_EQ(popover->label()->text(), s("Delete this message?"));
    EXPECT_EQ(popover->okButton()->text(), s("YES"));
    EXPECT_EQ(popover->cancelButton()->text(), s("NO"));
    QTest::mouseClick(popover->cancelButton(), Qt::LeftButton);
    QTest::mouseClick(popover->okButton(), Qt::LeftButton);
    EXPECT_EQ(delegate.calls, (QStringList { "no", "yes" }));
    popover->setDelegate(nullptr);
    popover->okAction();
    EXPECT_EQ(delegate.calls.size(), 2);
}

class CommentHeaderTest : public CommentFixture { };

TEST_F(CommentHeaderTest, NameCountAndThumbnail)
{
    CommentHeaderViewController header(client.get());
    header.view();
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
        item.name = s("Renamed on the service.pdf");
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
