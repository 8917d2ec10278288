/*
 * Shows a flat list of comments as a scrolling thread and collects the user's replies and
 * deletions. An assigned list is kept as received and also in arranged form, and the rows follow
 * the arranged one. Each cell asks the pane, through its delegate, which buttons to offer, and
 * hands taps back through two function members. The pane owns one popover for replying and one for
 * deleting, is itself the delegate type for both, and has matching callbacks for passing the
 * result to its own delegate. It holds no REST client, so the service work belongs to that
 * delegate.
 */
#pragma once

#include <tessra/appkit/Popover.h>
#include <tessra/appkit/ViewController.h>
#include <tessra/classic_controls/MultiLineMessageTextField.h>
#include <tessra/classic_controls/SmallViews.h>
#include <tessra/classic_events/CommentPopovers.h>
#include <tessra/classic_records/QRVComment.h>
#include <tessra/classic_records/QRVUsersManager.h>

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tessra::classic_events {

class CommentMessagesViewController;
class CommentMessageTableCellView;

// The pane hands over the comment itself and not a row number, so the owner does not depend on the
// display order, which can change with each new list.
class CommentMessagesViewControllerDelegate {
public:
    virtual ~CommentMessagesViewControllerDelegate() = default;
    virtual void commentMessagesViewControllerWillDisplay(
        CommentMessagesViewController& view, const classic_records::QRVComment& comment) = 0;
    // The arranging step sets hasChildren on its copies only, so take the flag from
    // arrangedComments() and not from comments().
    virtual void commentMessagesViewControllerDelete(
        CommentMessagesViewController& view, const classic_records::QRVComment& comment, bool hasChildren) = 0;
    virtual void commentMessagesViewControllerReply(
        CommentMessagesViewController& view, const classic_records::QRVComment& comment, const QString& text) = 0;
};

// Asked as questions and not stored in the cell, because the answers depend on the loading state
// and on the comment's place in the thread, and both can change while the cell exists. The cell
// passes itself so that the delegate can read its comment().
class CommentMessageTableCellViewDelegate {
public:
    virtual ~CommentMessageTableCellViewDelegate() = default;
    virtual bool shouldShowReplyButton(const CommentMessageTableCellView& row) const = 0;
    virtual bool shouldShowTrashButton(const CommentMessageTableCellView& row) const = 0;
};

// One comment: author, date, time and text; Reply and trash while the
// pointer is over it, when the thread allows them.
class CommentMessageTableCellView : public QWidget {
    Q_OBJECT
public:
    explicit CommentMessageTableCellView(QWidget* parent = nullptr);
    ~CommentMessageTableCellView() override;

    // A raw pointer, since the interface is not a QObject and so cannot be held in a QPointer. The
    // delegate must outlive the cell or be cleared first.
    void setDelegate(CommentMessageTableCellViewDelegate* delegate) { m_delegate = delegate; }
    const std::optional<classic_records::QRVComment>& comment() const { return m_comment; }
    // Only stores the comment, as the two flag setters below only store theirs. Set all three
    // before configureViews(), or that pass works with the old values.
    void setComment(std::optional<classic_records::QRVComment> comment) { m_comment = std::move(comment); }
    void setNeedsToShowGroupIcon(bool show) { m_needsToShowGroupIcon = show; }
    void setNeedsToShowHonorific(bool show) { m_needsToShowHonorific = show; }
    // Empty until the owner assigns it. Calling an empty std::function throws
    // std::bad_function_call, so test it first. The cell is passed along so that one handler can
    // serve many rows.
    std::function<void(CommentMessageTableCellView&)> onReplyButtonTapped;
    std::function<void(CommentMessageTableCellView&)> onTrashButtonTapped;

    void configureViews();
    void showActionButtons();
    void hideActionButtons();
    void replyAction();
    void trashAction();

    classic_controls::MultiLineMessageTextField* commentLabel() const { return m_commentLabel; }
    QWidget* actionView() const { return m_actionView; }
    QLabel* nameLabel() const { return m_nameLabel; }
    QLabel* dateLabel() const { return m_dateLabel; }
    QLabel* timeLabel() const { return m_timeLabel; }
    QPushButton* replyButton() const { return m_replyButton; }
    QPushButton* trashButton() const { return m_trashButton; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    CommentMessageTableCellViewDelegate* m_delegate = nullptr;
    std::optional<classic_records::QRVComment> m_comment;
    bool m_needsToShowGroupIcon = false;
    bool m_needsToShowHonorific = false;
    QPointer<classic_controls::MultiLineMessageTextField> m_commentLabel;
    QPointer<QWidget> m_actionView;
    QPointer<QLabel> m_nameLabel;
    QPointer<QLabel> m_dateLabel;
    QPointer<QLabel> m_timeLabel;
    QPointer<QPushButton> m_replyButton;
    QPointer<QPushButton> m_trashButton;
};

// The thread pane: top-level comments each followed by their replies, a
// loading view while the owner works and an empty view without comments.
// Rows are made for the whole arranged list on every assignment of comments.
class CommentMessagesViewController : public appkit::ViewController,
                                      public CommentMessageTableCellViewDelegate,
                                      public ReplyCommentPopoverViewControllerDelegate,
                                      public DeleteCommentPopoverViewControllerDelegate,
                                      public classic_controls::MultiLineMessageTextFieldDelegate {
    Q_OBJECT
public:
    // While loading, the rules in CommentRules.h offer neither Reply nor trash on any row.
    enum class State { loading, completed };

    // The account cache defaults to the shared one.
    explicit CommentMessagesViewController(classic_records::QRVUsersManager* cache = nullptr, QObject* parent = nullptr);
    ~CommentMessagesViewController() override;

    void setDelegate(QObject* delegate) { m_delegate = delegate; }
    State state() const { return m_state; }
    void setState(State state);
    const std::vector<classic_records::QRVComment>& comments() const { return m_comments; }
    // For the list A, B, a1 (a reply to A) and x (a reply to a1), the arranged list is A, a1, B: x
    // is dropped because only direct replies are kept. Rows are made anew here, so do not keep
    // cell pointers from an earlier rows() call.
    void setComments(std::vector<classic_records::QRVComment> comments);
    const std::vector<classic_records::QRVComment>& arrangedComments() const { return m_arrangedComments; }
    bool needsToShowGroupIcon() const { return m_needsToShowGroupIcon; }
    // Cells hold their own copy of this flag and this setter does not reach them, so set it before
    // assigning the comments.
    void setNeedsToShowGroupIcon(bool show) { m_needsToShowGroupIcon = show; }
    bool needsToShowHonorific() const { return m_needsToShowHonorific; }
    void setNeedsToShowHonorific(bool show) { m_needsToShowHonorific = show; }

    void finishLoading();
    void removeKeyDownMonitors();
    void showReplyPopover(CommentMessageTableCellView& row);
    void deleteAction(CommentMessageTableCellView& row);

    // The rows in display order, and their heights.
    std::vector<CommentMessageTableCellView*> rows() const;
    // The index counts arranged comments, which can be fewer than comments(). By the rule in
    // CommentRules.h a message measured at 39.9 gives a row of 70, while 40 gives 83 and 52.7
    // gives 95.
    int heightOfRow(std::size_t index) const;
    bool isLoadingViewShown() const;
    bool isEmptyViewShown() const;
    QLabel* emptyLabel() const { return m_emptyLabel; }
    // Returns a reference although the member behind it starts as an empty pointer, so the popover
    // has to exist by the time this returns. The two content accessors below return plain pointers
    // that can be null.
    appkit::Popover& replyCommentPopover();
    appkit::Popover& deleteCommentPopover();
    ReplyCommentPopoverViewController* replyPopoverContent() const { return m_replyContent.get(); }
    DeleteCommentPopoverViewController* deletePopoverContent() const { return m_deleteContent.get(); }

    // The rule needs the arranged list and the loading state, which the cell does not have. With
    // rows A, a1, B, where a1 answers A, Reply is offered on a1 and B but not on A.
    bool shouldShowReplyButton(const CommentMessageTableCellView& row) const override;
    bool shouldShowTrashButton(const CommentMessageTableCellView& row) const override;
    // The callback carries no text, so the comment and the typed reply have to be read from the
    // popover's comment() and textField().
    void replyCommentPopoverViewControllerDidClickReplyButton(ReplyCommentPopoverViewController& popover) override;
    void deleteCommentPopoverViewControllerDidSelectOK(DeleteCommentPopoverViewController& popover) override;
    void deleteCommentPopoverViewControllerDidSelectCancel(DeleteCommentPopoverViewController& popover) override;
    void messageTextFieldDidReceiveKeyDownEvent(
        classic_controls::MultiLineMessageTextField& field, const appkit::KeyDownEvent& event) override;

protected:
    std::unique_ptr<QWidget> loadView() override;
    void viewDidLoad() override;
    // In Qt, returning true from an event filter keeps the event from the watched object, so
    // events that are merely observed must return false or go to the base class.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    CommentMessagesViewControllerDelegate* delegate() const;
    void reloadRows();
    // Messages wrap to the table's width, so a change of width makes earlier heights wrong. At a
    // width of 600 a top-level message wraps at 600 − 50 − 87 = 463 and a reply at 438.
    void updateVisibleRowHeights();
    void showLoadingView(bool show);
    void showEmptyView(bool show);

    classic_records::QRVUsersManager& m_cache;
    QPointer<QObject> m_delegate;
    State m_state = State::completed;
    std::vector<classic_records::QRVComment> m_comments;
    // Derived from m_comments. Change the two together, or the rows and the Reply rule will work
    // on a thread that no longer matches the list received.
    std::vector<classic_records::QRVComment> m_arrangedComments;
    bool m_needsToShowGroupIcon = false;
    bool m_needsToShowHonorific = false;
    QPointer<QScrollArea> m_scrollView;
    QPointer<QWidget> m_tableView;
    QPointer<QVBoxLayout> m_tableLayout;
    std::vector<QPointer<classic_controls::TessraTableRowView>> m_rowViews;
    // A deleted widget leaves a null entry and does not shorten the vector, so test each entry
    // before use.
    std::vector<QPointer<CommentMessageTableCellView>> m_cells;
    QPointer<classic_controls::QRVLoadingView> m_loadingView;
    QPointer<QWidget> m_emptyView;
    QPointer<QLabel> m_emptyLabel;
    // Members are destroyed in reverse order of declaration, so both content controllers go before
    // both popovers. Moving these lines changes that order.
    std::unique_ptr<appkit::Popover> m_replyCommentPopover;
    std::unique_ptr<appkit::Popover> m_deleteCommentPopover;
    std::unique_ptr<ReplyCommentPopoverViewController> m_replyContent;
    std::unique_ptr<DeleteCommentPopoverViewController> m_deleteContent;
};

} // namespace tessra::classic_events
