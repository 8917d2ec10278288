/*
 * Shows a view controller's view in a popup frame next to an anchor. show() makes the frame on
 * first use, takes the view into it, sets the size and asks popoverGeometry() for the place in
 * global coordinates. The frame's hide event is turned into didClose(). The frame only borrows the
 * view, so it is taken out again before the content changes or the popover goes.
 */
#include "tessra/appkit/Popover.h"

#include <QEvent>
#include <QFrame>
#include <QLayout>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>

namespace tessra::appkit {

namespace {

// QRect::right() is left + width - 1, so the steps of one pixel make the rectangles touch without
// overlapping. An anchor at x 100 with width 50 has right() 149: a popover on the right starts at
// 150, one on the left ends at 99.
QRect placeAt(const QRect& anchor, const QSize& size, PopoverEdge edge)
{
    QRect placed(QPoint(0, 0), size);
    switch (edge) {
    case PopoverEdge::Left:
        placed.moveTopRight(QPoint(anchor.left() - 1, anchor.center().y() - size.height() / 2));
        break;
    case PopoverEdge::Right:
        placed.moveTopLeft(QPoint(anchor.right() + 1, anchor.center().y() - size.height() / 2));
        break;
    case PopoverEdge::Top:
        placed.moveBottomLeft(QPoint(anchor.center().x() - size.width() / 2, anchor.top() - 1));
        break;
    case PopoverEdge::Bottom:
        placed.moveTopLeft(QPoint(anchor.center().x() - size.width() / 2, anchor.bottom() + 1));
        break;
    }
    return placed;
}

PopoverEdge opposite(PopoverEdge edge)
{
    switch (edge) {
    case PopoverEdge::Left:
        return PopoverEdge::Right;
    case PopoverEdge::Right:
        return PopoverEdge::Left;
    case PopoverEdge::Top:
        return PopoverEdge::Bottom;
    case PopoverEdge::Bottom:
        break;
    }
    return PopoverEdge::Top;
}

// Whether `placed` stays within `available` across the edge (the other axis is clamped later).
bool fitsAcross(const QRect& placed, PopoverEdge edge, const QRect& available)
{
    if (edge == PopoverEdge::Left || edge == PopoverEdge::Right) {
        return placed.left() >= available.left() && placed.right() <= available.right();
    }
    return placed.top() >= available.top() && placed.bottom() <= available.bottom();
}

int clampInto(int start, int length, int availableStart, int availableLength)
{
    // The last start that still fits. With 1000 pixels from 0 and a length of 300 it is 700, so
    // 850 becomes 700 and -20 becomes 0. A length above the available one makes it fall below the
    // start; the beginning is then kept in view, and std::clamp is never given reversed bounds.
    const int highest = availableStart + availableLength - length;
    return highest < availableStart ? availableStart : std::clamp(start, availableStart, highest);
}

} // namespace

QRect popoverGeometry(const QRect& anchor, const QSize& size, PopoverEdge edge, const QRect& available)
{
    QRect placed = placeAt(anchor, size, edge);
    // The other side is taken only if it fits; when neither does, the requested edge stays.
    // Without a valid available area there is no flip and no clamping.
    if (available.isValid() && !fitsAcross(placed, edge, available)) {
        const QRect flipped = placeAt(anchor, size, opposite(edge));
        if (fitsAcross(flipped, opposite(edge), available)) {
            placed = flipped;
            edge = opposite(edge);
        }
    }
    if (available.isValid()) {
        if (edge == PopoverEdge::Left || edge == PopoverEdge::Right) {
            placed.moveTop(clampInto(placed.top(), placed.height(), available.top(), available.height()));
        } else {
            placed.moveLeft(clampInto(placed.left(), placed.width(), available.left(), available.width()));
        }
    }
    return placed;
}

Popover::Popover(QObject* parent)
    : QObject(parent)
{
}

Popover::~Popover()
{
    // The view is a child of the frame while shown, and the frame would delete it along with
    // itself.
    detachContentView();
}

void Popover::setContentViewController(ViewController* controller)
{
    if (controller == content_) {
        return;
    }
    detachContentView();
    content_ = controller;
}

void Popover::show(QWidget& anchor, PopoverEdge edge)
{
    show(anchor, anchor.rect(), edge);
}

void Popover::show(QWidget& anchor, const QRect& rect, PopoverEdge edge)
{
    if (content_.isNull()) {
        return;
    }
    if (!popup_) {
        popup_ = std::make_unique<QFrame>(nullptr, Qt::Popup);
        auto* layout = new QVBoxLayout(popup_.get());
        layout->setContentsMargins(0, 0, 0, 0);
        popup_->installEventFilter(this);
    }
    QWidget* const view = content_->view();
    if (view->parentWidget() != popup_.get()) {
        popup_->layout()->addWidget(view); // takes it from an earlier popover too
    }
    view->show();
    if (contentSize_.isValid() && !contentSize_.isEmpty()) {
        popup_->setFixedSize(contentSize_);
    } else {
        // setFixedSize() sets both limits, so an earlier fixed size must be lifted before
        // adjustSize() can follow the content.
        popup_->setMinimumSize(0, 0);
        popup_->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        popup_->adjustSize();
    }
    // Keeps the popup tied to the anchor's window for stacking and, on Wayland, placement.
    popup_->winId();
    if (QWindow* const anchorWindow = anchor.window()->windowHandle()) {
        popup_->windowHandle()->setTransientParent(anchorWindow);
    }
    // The frame is a top-level window, so its position is in global coordinates and not in those
    // of the anchor.
    const QRect anchorGlobal(anchor.mapToGlobal(rect.topLeft()), rect.size());
    const QScreen* const screen = anchor.screen();
    const QRect available = screen ? screen->availableGeometry() : QRect();
    popup_->setGeometry(popoverGeometry(anchorGlobal, popup_->size(), edge, available));
    popup_->show();
}

void Popover::close()
{
    if (popup_) {
        popup_->close();
    }
}

bool Popover::isShown() const
{
    return popup_ && popup_->isVisible();
}

bool Popover::eventFilter(QObject* watched, QEvent* event)
{
    // Catches close() as well as a click outside, which closes a Qt::Popup window by itself.
    if (watched == popup_.get() && event->type() == QEvent::Hide && !event->spontaneous()) {
        Q_EMIT didClose();
    }
    return QObject::eventFilter(watched, event);
}

void Popover::detachContentView()
{
    if (content_.isNull() || !content_->isViewLoaded() || !popup_) {
        return;
    }
    QWidget* const view = content_->view();
    // Another popover may have taken the view since; it is then left where it is.
    if (view->parentWidget() == popup_.get()) {
        view->hide();
        popup_->layout()->removeWidget(view);
        view->setParent(nullptr);
    }
}

} // namespace tessra::appkit
