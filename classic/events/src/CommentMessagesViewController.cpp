/*
 * Shows a comment thread as a column of row widgets, with popovers for reply and delete and
 * overlays for loading and for an empty thread. setComments arranges the comments and rebuilds the
 * rows; hovering over a row asks the controller which buttons apply, and a click opens a popover
 * whose confirmation is passed to the delegate. The thread itself changes only through
 * setComments. Arranged comments, row views and cells are parallel lists with one index, so they
 * must be rebuilt together. Hover and loading changes run on the main queue and are dropped if
 * their target is gone.
 */
#include "tessra/classic_events/CommentMessagesViewController.h"

#include "EventsLog.h"

#include <tessra/appkit/AttributedString.h>
#include <tessra/classic_controls/TextDisplay.h>
#include <tessra/classic_events/CommentRules.h>
#include <tessra/classic_events/KeyDownForwarding.h>
#include <tessra/classic_texts/LocalizedStrings.h>
#include <tessra/foundation/DispatchQueue.h>

#include <QEvent>
#include <QHBoxLayout>
#include <QScrollBar>

namespace tessra::classic_events {

using classic_records::QRVComment;
namespace L = classic_texts::LocalizedStrings;

// ---- one row ----

CommentMessageTableCellView::CommentMessageTableCellView(QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 4, 8, 4);
    auto* top = new QHBoxLayout;
    m_nameLabel = new QLabel(this);
    m_dateLabel = new QLabel(this);
    m_timeLabel = new QLabel(this);
    // Names come from comment data; as plain text, "<b>Ann</b>" appears as written instead of in
    // bold.
    for (QLabel* label : { m_nameLabel.data(), m_dateLabel.data(), m_timeLabel.data() }) {
        label->setTextFormat(Qt::PlainText);
    }
    QFont bold = m_nameLabel->font();
    bold.setBold(true);
    m_nameLabel->setFont(bold);
    // The name gives way first (it keeps its tool tip) so the actions stay inside.
    m_nameLabel->setMinimumWidth(1);
    // Maximum lets the label shrink below its preferred width but not grow past it, so the date
    // stays next to the name and the stretch takes the spare room.
    m_nameLabel->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
    top->addWidget(m_nameLabel);
    top->addWidget(m_dateLabel);
    top->addWidget(m_timeLabel);
    top->addStretch(1);
    m_actionView = new QWidget(this);
    auto* actions = new QHBoxLayout(m_actionView);
    actions->setContentsMargins(0, 0, 0, 0);
    m_replyButton = new QPushButton(m_actionView);
    m_trashButton = new QPushButton(QStringLiteral("\u2715"), m_actionView);
    m_trashButton->setToolTip(L::commentMenuDelete());
    // A mark, not a word: a push button's usual width would push it past the
    // right edge of an indented reply in a narrow window.
    const int side = m_trashButton->sizeHint().height();
    m_trashButton->setFixedSize(side, side);
    actions->addWidget(m_replyButton);
    actions->addWidget(m_trashButton);
    top->addWidget(m_actionView);
    layout->addLayout(top);
    m_commentLabel = new classic_controls::MultiLineMessageTextField(this);
    // Must come before the interaction flags: setReadOnly replaces them with its own set, which
    // would undo the line below.
    m_commentLabel->setReadOnly(true);
    m_commentLabel->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_commentLabel->setFrameShape(QFrame::NoFrame);
    // The row is given a height measured from its message, so the text is not meant to scroll
    // inside it.
    m_commentLabel->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_commentLabel->setFont(appkit::systemFont(13));
    layout->addWidget(m_commentLabel, 1);
    // As loaded: selectable, not editable, Reply titled, actions hidden.
    m_replyButton->setText(L::commentButtonReply());
    m_actionView->hide();
    QObject::connect(m_replyButton, &QPushButton::clicked, this, [this] { replyAction(); });
    QObject::connect(m_trashButton, &QPushButton::clicked, this, [this] { trashAction(); });
}

CommentMessageTableCellView::~CommentMessageTableCellView()
{
    // The label still exists here, because QWidget deletes its children in its own destructor,
    // after this body.
    if (m_commentLabel) {
        m_commentLabel->removeKeyDownMonitor();
    }
}

// Copies the comment and the honorific setting into the widgets, so both must be set first, and a
// later change to either needs another call.
void CommentMessageTableCellView::configureViews()
{
    setAttribute(Qt::WA_Hover, true);
    m_nameLabel->setText(m_comment ? commentAuthorName(*m_comment, m_needsToShowHonorific) : QString());
    m_nameLabel->setToolTip(m_nameLabel->text());
    m_commentLabel->setText(m_comment ? m_comment->message.value_or(QString()) : QString());
    m_commentLabel->setMonitorEvents(true);
    m_commentLabel->setForceMonitorEvents(true);
    classic_controls::DateFormatter formatter = classic_controls::makeLocalFormatter();
    // A missing comment or creation date becomes an invalid QDateTime.
    const QDateTime created = m_comment && m_comment->createdAt ? *m_comment->createdAt : QDateTime();
    // One formatter serves both labels, so the pattern must be set again before each use: 5 March
    // 2024, 14:07 gives "2024/03/05" and then "14:07".
    formatter.setDateFormat(QStringLiteral("yyyy/MM/dd"));
    m_dateLabel->setText(formatter.stringFromDate(created));
    formatter.setDateFormat(QStringLiteral("HH:mm"));
    m_timeLabel->setText(formatter.stringFromDate(created));
    m_replyButton->hide();
}

void CommentMessageTableCellView::showActionButtons()
{
    // The delegate is asked on each hover, so the buttons follow the thread's present state and
    // not the one the row was built in. Without a delegate the container is shown but both buttons
    // stay hidden.
    m_actionView->show();
    if (m_delegate == nullptr) {
        m_replyButton->hide();
        m_trashButton->hide();
        return;
    }
    m_replyButton->setVisible(m_delegate->shouldShowReplyButton(*this));
    m_trashButton->setVisible(m_delegate->shouldShowTrashButton(*this));
}

void CommentMessageTableCellView::hideActionButtons()
{
    m_actionView->hide();
    m_replyButton->hide();
    m_trashButton->hide();
}

void CommentMessageTableCellView::replyAction()
{
    if (onReplyButtonTapped) {
        onReplyButtonTapped(*this);
    }
}

void CommentMessageTableCellView::trashAction()
{
    if (onTrashButtonTapped) {
        onTrashButtonTapped(*this);
    }
}

void CommentMessageTableCellView::enterEvent(QEnterEvent* event)
{
    QWidget::enterEvent(event);
    // The row may be deleted by a reload before the block runs, hence the weak pointer.
    QPointer<CommentMessageTableCellView> weak(this);
    foundation::mainQueue().post([weak] {
        if (weak) {
            weak->showActionButtons();
        }
    });
}

void CommentMessageTableCellView::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    // Queued just as the showing is, so a quick enter and leave are applied in that order and the
    // buttons end up hidden.
    QPointer<CommentMessageTableCellView> weak(this);
    foundation::mainQueue().post([weak] {
        if (weak) {
            weak->hideActionButtons();
        }
    });
}

// ---- the thread ----

CommentMessagesViewController::CommentMessagesViewController(classic_records::QRVUsersManager* cache, QObject* parent)
    : ViewController(parent)
    , m_cache(cache != nullptr ? *cache : classic_records::QRVUsersManager::sharedManager())
{
}

CommentMessagesViewController::~CommentMessagesViewController()
{
    // Cleared first, so that nothing set off by closing the popovers reaches the owner during
    // destruction.
    m_delegate = nullptr;
    if (m_replyCommentPopover) {
        m_replyCommentPopover->close();
        // The popover was given a plain pointer to content this controller owns; detaching it
        // keeps the popover from holding a pointer to a destroyed controller while the members go.
        m_replyCommentPopover->setContentViewController(nullptr);
    }
    if (m_deleteCommentPopover) {
        m_deleteCommentPopover->close();
        m_deleteCommentPopover->setContentViewController(nullptr);
    }
}

std::unique_ptr<QWidget> CommentMessagesViewController::loadView()
{
    auto view = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(view.get());
    layout->setContentsMargins(0, 0, 0, 0);
    m_scrollView = new QScrollArea(view.get());
    // The table takes the viewport's width, so messages wrap to it; sideways scrolling is off.
    m_scrollView->setWidgetResizable(true);
    m_scrollView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_tableView = new QWidget;
    m_tableLayout = new QVBoxLayout(m_tableView);
    m_tableLayout->setContentsMargins(0, 0, 0, 0);
    m_tableLayout->setSpacing(0);
    // The stretch stays last and pushes the rows to the top. reloadRows inserts each row at its
    // own index, which keeps it ahead of the stretch.
    m_tableLayout->addStretch(1);
    m_scrollView->setWidget(m_tableView);
    layout->addWidget(m_scrollView);
    // Not added to the layout: this view lies over the scroll area, and its geometry is set by
    // hand in showEmptyView and on resize.
    m_emptyView = new QWidget(view.get());
    auto* emptyLayout = new QVBoxLayout(m_emptyView);
    m_emptyLabel = new QLabel(m_emptyView);
    m_emptyLabel->setAlignment(Qt::AlignCenter);
    emptyLayout->addWidget(m_emptyLabel);
    m_emptyView->hide();
    m_loadingView = new classic_controls::QRVLoadingView(view.get());
    m_loadingView->hide();
    return view;
}

void CommentMessagesViewController::viewDidLoad()
{
    m_emptyLabel->setText(L::commentWindowMessagesLabelEmpty());
    // Row heights depend on the viewport's width, which also changes when the vertical scroll bar
    // appears, so the viewport is watched and not just the outer view.
    m_scrollView->viewport()->installEventFilter(this);
    view()->installEventFilter(this);
}

bool CommentMessagesViewController::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Resize) {
        // A viewport resize changes how messages wrap, so rows are measured again; a resize of the
        // outer view only has to stretch the empty overlay.
        if (m_scrollView && watched == m_scrollView->viewport()) {
            updateVisibleRowHeights();
        } else if (watched == view() && m_emptyView) {
            m_emptyView->setGeometry(view()->rect());
        }
    }
    // Resize events are observed, not consumed, so the widgets still handle them.
    return ViewController::eventFilter(watched, event);
}

CommentMessagesViewControllerDelegate* CommentMessagesViewController::delegate() const
{
    return dynamic_cast<CommentMessagesViewControllerDelegate*>(m_delegate.data());
}

void CommentMessagesViewController::setState(State state)
{
    // The button rules read this value at the next hover and treat every state but completed as
    // busy.
    m_state = state;
    showLoadingView(state == State::loading);
}

void CommentMessagesViewController::setComments(std::vector<QRVComment> comments)
{
    // The parameter is empty after the move, so the arranging has to read the member.
    m_comments = std::move(comments);
    m_arrangedComments = arrangeComments(m_comments);
    reloadRows();
}

void CommentMessagesViewController::reloadRows()
{
    view();
    // Deleting a row view also deletes the cell inside it, and at once. A reload must therefore
    // not be started from within a row's own handler, or that row would vanish while its code is
    // still running.
    for (auto& row : m_rowViews) {
        delete row.data();
    }
    m_rowViews.clear();
    m_cells.clear();
    QPointer<CommentMessagesViewController> weak(this);
    for (std::size_t index = 0; index < m_arrangedComments.size(); ++index) {
        const QRVComment& comment = m_arrangedComments[index];
        auto* rowView = new classic_controls::TessraTableRowView(m_tableView);
        // Only a parent comment has a line above it, so replies read as part of the comment they
        // follow.
        rowView->setDrawUpperSeparator(!comment.isChild());
        auto* rowLayout = new QHBoxLayout(rowView);
        // A reply starts 25 pixels further in than a parent. That leaves it less width for text,
        // which is why heightOfRow passes isChild to the measurement too.
        rowLayout->setContentsMargins(comment.isChild() ? 75 : 50, 0, 0, 0);
        auto* cell = new CommentMessageTableCellView(rowView);
        cell->setObjectName(comment.isChild() ? QStringLiteral("child") : QStringLiteral("parent"));
        rowLayout->addWidget(cell);
        // Comes before the cell is filled, so display flags the owner sets here still reach this
        // cell. The owner must not call setComments from here: the loop holds a reference into the
        // arranged list.
        if (auto* owner = delegate()) {
            owner->commentMessagesViewControllerWillDisplay(*this, comment);
        }
        cell->setNeedsToShowGroupIcon(m_needsToShowGroupIcon);
        cell->setNeedsToShowHonorific(m_needsToShowHonorific);
        cell->setComment(comment);
        cell->setDelegate(this);
        cell->commentLabel()->setDelegate(this);
        // Last of the setup, because it reads the comment and flags set above.
        cell->configureViews();
        cell->onReplyButtonTapped = [weak](CommentMessageTableCellView& row) {
            if (weak) {
                weak->showReplyPopover(row);
            }
        };
        cell->onTrashButtonTapped = [weak](CommentMessageTableCellView& row) {
            if (weak) {
                weak->deleteAction(row);
            }
        };
        rowView->setFixedHeight(heightOfRow(index));
        m_tableLayout->insertWidget(static_cast<int>(index), rowView);
        m_rowViews.emplace_back(rowView);
        m_cells.emplace_back(cell);
    }
}

int CommentMessagesViewController::heightOfRow(std::size_t index) const
{
    // An index past the end gives 0 instead of reading outside the list.
    if (index >= m_arrangedComments.size()) {
        return 0;
    }
    const QRVComment& comment = m_arrangedComments[index];
    const int width = m_scrollView ? m_scrollView->viewport()->width() : 0;
    return rowHeightForMeasuredHeight(
        measuredMessageHeight(comment.message.value_or(QString()), width, comment.isChild()));
}

void CommentMessagesViewController::updateVisibleRowHeights()
{
    if (!m_scrollView) {
        return;
    }
    const int top = m_scrollView->verticalScrollBar()->value();
    // Row geometry is in the table's coordinates, so the visible part starts at the scroll value:
    // scrolled to 200 in a viewport 300 high, it covers 200 to 499, and a row at 0 with height 60
    // is skipped. Rows outside it keep their present height.
    const QRect visible(0, top, m_scrollView->viewport()->width(), m_scrollView->viewport()->height());
    for (std::size_t index = 0; index < m_rowViews.size(); ++index) {
        auto* row = m_rowViews[index].data();
        if (row != nullptr && row->geometry().intersects(visible)) {
            row->setFixedHeight(heightOfRow(index));
        }
    }
}

// Cells that no longer exist are left out, so a position in the result matches an arranged index
// only while all cells are alive.
std::vector<CommentMessageTableCellView*> CommentMessagesViewController::rows() const
{
    std::vector<CommentMessageTableCellView*> cells;
    for (const auto& cell : m_cells) {
        if (cell) {
            cells.push_back(cell.data());
        }
    }
    return cells;
}

void CommentMessagesViewController::finishLoading()
{
    QPointer<CommentMessagesViewController> weak(this);
    foundation::mainQueue().post([weak] {
        if (!weak) {
            return;
        }
        if (weak->m_loadingView && weak->m_loadingView->isVisible()) {
            weak->m_loadingView->setAnimated(false);
            weak->m_loadingView->hide();
        }
        // Read when the block runs, so comments set after the call but before the block still
        // count.
        weak->showEmptyView(weak->m_arrangedComments.empty());
    });
}

void CommentMessagesViewController::showLoadingView(bool show)
{
    // Makes sure the widgets exist, since the block uses them without checking.
    view();
    QPointer<CommentMessagesViewController> weak(this);
    foundation::mainQueue().post([weak, show] {
        if (!weak) {
            return;
        }
        // Hidden for either value of show, so even setState(completed) removes the empty view.
        // finishLoading has to come after the state change, or the empty view it shows is hidden
        // again.
        weak->m_emptyView->hide();
        if (show) {
            weak->m_loadingView->setAnimated(true);
            weak->m_loadingView->setupConstraintsOnView(*weak->view());
            weak->m_loadingView->show();
        } else {
            weak->m_loadingView->setAnimated(false);
            weak->m_loadingView->hide();
        }
    });
}

void CommentMessagesViewController::showEmptyView(bool show)
{
    if (show) {
        // Fitted to the view and raised, as it would otherwise have no size from a layout and
        // could lie beneath the scroll area.
        m_emptyView->setGeometry(view()->rect());
        m_emptyView->raise();
        m_emptyView->show();
    } else {
        m_emptyView->hide();
    }
}

bool CommentMessagesViewController::isLoadingViewShown() const
{
    // isHidden looks at the widget's own flag, so the answer holds even while the window is not on
    // screen, when isVisible would be false.
    return m_loadingView && !m_loadingView->isHidden();
}

bool CommentMessagesViewController::isEmptyViewShown() const
{
    return m_emptyView && !m_emptyView->isHidden();
}

void CommentMessagesViewController::removeKeyDownMonitors()
{
    // Affects only the rows that exist now; configureViews turns monitoring on for rows built by a
    // later reload.
    for (const auto& cell : m_cells) {
        if (cell) {
            cell->commentLabel()->removeKeyDownMonitor();
        }
    }
}

bool CommentMessagesViewController::shouldShowReplyButton(const CommentMessageTableCellView& row) const
{
    // The namespace is needed because this method hides the free function of the same name. A row
    // without a comment gets no button.
    return row.comment() && classic_events::shouldShowReplyButton(*row.comment(), m_arrangedComments, m_state != State::completed);
}

bool CommentMessagesViewController::shouldShowTrashButton(const CommentMessageTableCellView& row) const
{
    return row.comment() && classic_events::shouldShowTrashButton(*row.comment(), m_cache, m_state != State::completed);
}

appkit::Popover& CommentMessagesViewController::replyCommentPopover()
{
    // Created on first use and then reused. The destructor takes null to mean that there is
    // nothing to close.
    if (!m_replyCommentPopover) {
        m_replyCommentPopover = std::make_unique<appkit::Popover>();
    }
    return *m_replyCommentPopover;
}

appkit::Popover& CommentMessagesViewController::deleteCommentPopover()
{
    if (!m_deleteCommentPopover) {
        m_deleteCommentPopover = std::make_unique<appkit::Popover>();
    }
    return *m_deleteCommentPopover;
}

void CommentMessagesViewController::showReplyPopover(CommentMessageTableCellView& row)
{
    appkit::Popover& popover = replyCommentPopover();
    // One popover serves all rows, so it is closed before it moves to another row's button.
    if (popover.isShown()) {
        popover.close();
    }
    auto content = ReplyCommentPopoverViewController::instantiate();
    // The content carries the comment, so the handler that runs on confirmation takes it from
    // there and not from the row.
    content->setComment(row.comment());
    content->setDelegate(this);
    popover.setContentViewController(content.get());
    popover.setContentSize(QSize(300, 120));
    // Assigned only after the popover has the new content: this destroys the former controller, to
    // which the popover would otherwise still point.
    m_replyContent = std::move(content);
    popover.show(*row.replyButton(), appkit::PopoverEdge::Left);
}

void CommentMessagesViewController::deleteAction(CommentMessageTableCellView& row)
{
    appkit::Popover& popover = deleteCommentPopover();
    if (popover.isShown()) {
        popover.close();
    }
    auto content = DeleteCommentPopoverViewController::instantiate();
    content->setComment(row.comment());
    content->setDelegate(this);
    popover.setContentViewController(content.get());
    popover.setContentSize(QSize(200, 64));
    // As with the reply content, the former controller may go only once the popover points to the
    // new one.
    m_deleteContent = std::move(content);
    popover.show(*row.trashButton(), appkit::PopoverEdge::Right);
}

void CommentMessagesViewController::replyCommentPopoverViewControllerDidClickReplyButton(
    ReplyCommentPopoverViewController& popover)
{
    const auto comment = popover.comment();
    if (!comment) {
        return;
    }
    // Read before the popover closes, since the field belongs to its content.
    const QString text = popover.textField()->text();
    TESSRA_LOG_DEBUG(eventsLogger(), "replyCommentPopoverViewControllerDidClickReplyButton", QStringLiteral("message: ") + text);
    TESSRA_LOG_DEBUG(eventsLogger(), "replyCommentPopoverViewControllerDidClickReplyButton",
        QStringLiteral("comment: ") + (comment->identifier ? QString::number(comment->identifier->toInt64()) : QString()));
    // Closed before the owner acts, because a reload started by the owner deletes the button the
    // popover is attached to.
    if (replyCommentPopover().isShown()) {
        replyCommentPopover().close();
    }
    if (auto* owner = delegate()) {
        owner->commentMessagesViewControllerReply(*this, *comment, text);
    }
}

void CommentMessagesViewController::deleteCommentPopoverViewControllerDidSelectOK(
    DeleteCommentPopoverViewController& popover)
{
    const auto comment = popover.comment();
    if (!comment) {
        return;
    }
    if (deleteCommentPopover().isShown()) {
        deleteCommentPopover().close();
    }
    if (auto* owner = delegate()) {
        // hasChildren goes along so the owner can tell a comment with replies from a single one.
        owner->commentMessagesViewControllerDelete(*this, *comment, comment->hasChildren);
    }
}

void CommentMessagesViewController::deleteCommentPopoverViewControllerDidSelectCancel(
    DeleteCommentPopoverViewController&)
{
    // The owner is not told of a cancelled deletion.
    if (deleteCommentPopover().isShown()) {
        deleteCommentPopover().close();
    }
}

void CommentMessagesViewController::messageTextFieldDidReceiveKeyDownEvent(
    classic_controls::MultiLineMessageTextField&, const appkit::KeyDownEvent& event)
{
    forwardKeyDownToWindowController(*this, event);
}

} // namespace tessra::classic_events
