/*
 * Puts an icon button at the right end of a line edit. The field creates the button once, reserves
 * room for it with a right text margin, and moves it on each resize to the rectangle worked out by
 * the cell's static functions. A click runs the stored handler, which is a log line until the
 * field is given another.
 */
#include "tessra/classic_controls/ZKBBrowserTextField.h"

#include "tessra/classic_controls/QRVImageProcessing.h"

#include <tessra/logging/Logger.h>

#include <QChildEvent>
#include <QResizeEvent>

#include <cmath>

namespace tessra::classic_controls {

namespace {

const QIcon& browseImage()
{
    static const QIcon image = imageNamed(QStringLiteral("address-book"));
    return image;
}

} // namespace

ZKBBrowserTextFieldButton::ZKBBrowserTextFieldButton(QWidget* parent)
    : QToolButton(parent)
{
    setAutoRaise(true);
    setToolButtonStyle(Qt::ToolButtonIconOnly);
    setIcon(browseImage());
    setIconSize(browserImageSize());
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::ArrowCursor);
    setStyleSheet(QStringLiteral("QToolButton { border: none; padding: 0px; }"));
    connect(this, &QToolButton::clicked, this, &ZKBBrowserTextFieldButton::handleAction);
}

QSize ZKBBrowserTextFieldButton::browserImageSize()
{
    // Worked out once, so margin and geometry use the same size. An icon that lists no sizes
    // counts as 16 by 16.
    static const QSize size = [] {
        const QList<QSize> sizes = browseImage().availableSizes();
        return sizes.isEmpty() ? QSize(16, 16) : sizes.first();
    }();
    return size;
}

// Replaces the handler along with the geometry; a plain move must use setGeometry, as resizeEvent
// does, or the handler is lost.
void ZKBBrowserTextFieldButton::setFrame(const QRect& frame, std::function<void()> actionHandler)
{
    setGeometry(frame);
    actionBlock_ = std::move(actionHandler);
}

void ZKBBrowserTextFieldButton::handleAction()
{
    if (actionBlock_) {
        actionBlock_();
    }
}

QRect ZKBBrowserTextFieldCell::rectForBrowserFrame(const QRect& frame)
{
    const QSize image = ZKBBrowserTextFieldButton::browserImageSize();
    const int x = frame.x() + frame.width() - image.width() - 2;
    // Rounds down even when the frame is the shorter: heights 13 and 16 give -1.5 and so -2, where
    // a bare cast would give -1.
    const int y = frame.y() + static_cast<int>(std::floor((frame.height() - image.height()) * 0.5));
    return { x, y, image.width(), image.height() };
}

QRect ZKBBrowserTextFieldCell::titleRectForBounds(const QRect& bounds)
{
    return { bounds.x(), bounds.y(), bounds.width() - rectForBrowserFrame(bounds).width(), bounds.height() };
}

ZKBBrowserTextField::ZKBBrowserTextField(QWidget* parent)
    : QLineEdit(parent)
{
    setUp();
}

void ZKBBrowserTextField::setUp()
{
    if (browserButton_) {
        return;
    }
    browserButton_ = new ZKBBrowserTextFieldButton(this);
    // The editor keeps clear of the button.
    setTextMargins(0, 0, ZKBBrowserTextFieldButton::browserImageSize().width(), 0);
    browserButton_->setFrame(ZKBBrowserTextFieldCell::rectForBrowserFrame(rect()), [] {
        static const logging::Logger logger(QStringLiteral("TessraOSX"), QStringLiteral("controls"));
        TESSRA_LOG_INFO(logger, "handleAction", QStringLiteral("pushed"));
    });
    browserButton_->show();
}

void ZKBBrowserTextField::setActionBlock(std::function<void()> block)
{
    browserButton_->setActionHandler(std::move(block));
}

void ZKBBrowserTextField::setEditable(bool editable)
{
    setReadOnly(!editable);
    browserButton_->setEnabled(editable);
}

void ZKBBrowserTextField::resizeEvent(QResizeEvent* event)
{
    QLineEdit::resizeEvent(event);
    if (browserButton_) {
        browserButton_->setGeometry(ZKBBrowserTextFieldCell::rectForBrowserFrame(rect()));
    }
}

void ZKBBrowserTextField::childEvent(QChildEvent* event)
{
    QLineEdit::childEvent(event);
    // A new child widget is stacked on top of its siblings, so without the raise it could cover
    // the button and take its clicks.
    if (event->added() && browserButton_ && event->child() != browserButton_ && event->child()->isWidgetType()) {
        browserButton_->raise();
    }
}

} // namespace tessra::classic_controls
