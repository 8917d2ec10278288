/*
 * Small painted widgets: text badges, row and footer lines, a spinner and a loading overlay. Most
 * paint from a few stored colours and flags, and the setters that change what is visible ask for a
 * repaint. The loading overlay combines the spinner with a progress bar and a message, and follows
 * the size of the view it covers through an event filter.
 */
#include "tessra/classic_controls/SmallViews.h"

#include <QEvent>
#include <QFontDatabase>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QStyleOption>
#include <QVBoxLayout>

#include <cmath>

namespace tessra::classic_controls {

namespace {

constexpr double badgeCornerRadius = 4.0;

QFont systemFontOfSize(double points)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPointSizeF(points);
    return font;
}

// Sets both text roles on this widget's own palette; the badge painting reads WindowText back from
// there.
void setTextColor(QWidget& widget, const QColor& color)
{
    QPalette palette = widget.palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    widget.setPalette(palette);
}

} // namespace

QRVRoundRectLabel::QRVRoundRectLabel(QWidget* parent)
    : QLabel(parent)
{
    setFrameShape(QFrame::NoFrame);
    setTextInteractionFlags(Qt::NoTextInteraction);
    setAutoFillBackground(false);
    setFont(systemFontOfSize(13));
    setTextColor(*this, Qt::black);
}

std::optional<QRectF> QRVRoundRectLabel::badgeRect() const
{
    if (text().isEmpty()) {
        return std::nullopt;
    }
    const QFontMetricsF metrics(font());
    // Measures the upper-case form because that is what paintEvent draws; it can be wider than the
    // text as set.
    const QRectF measured = metrics.boundingRect(QRectF(QPointF(0, 0), QSizeF(size())), 0, text().toUpper());
    // The point size serves as side padding. Text measuring 30.2 x 15.4 at 13 points gives
    // ceil(43.2) = 44 by 16.
    const double width = std::ceil(measured.width() + font().pointSizeF());
    const double height = std::ceil(measured.height());
    // Without the AlignLeft flag the badge sits at the right edge: in a label 100 wide, a 44-wide
    // badge starts at x = 56.
    const double x = alignment().testFlag(Qt::AlignLeft) ? 0.0 : this->width() - width;
    return QRectF(x, 1, width, height);
}

void QRVRoundRectLabel::paintEvent(QPaintEvent* event)
{
    const std::optional<QRectF> badge = badgeRect();
    // No text means no badge, and QLabel paints as usual.
    if (!badge) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(*badge, badgeCornerRadius, badgeCornerRadius);
    painter.fillPath(path, fillColor_);
    painter.setPen(QPen(borderColor_, 1.0));
    painter.drawPath(path);
    painter.setFont(font());
    painter.setPen(palette().color(QPalette::WindowText));
    // Insets the text by 4 on each side: the badge at x = 56 with width 44 gives text from 60 with
    // width 36.
    const QRectF textRect(badge->x() + 4, 0, badge->width() - 8, badge->height() - 2);
    painter.drawText(textRect, Qt::AlignLeft, text().toUpper());
}

FileExtensionLabel::FileExtensionLabel(QWidget* parent)
    : QLabel(parent)
{
    setFrameShape(QFrame::NoFrame);
    setTextInteractionFlags(Qt::NoTextInteraction);
    setAutoFillBackground(false);
    setFont(systemFontOfSize(13));
    setTextColor(*this, Qt::white);
    setAlignment(Qt::AlignCenter);
    setText(QString());
}

QColor FileExtensionLabel::defaultFillColor()
{
    return QColor(0x8e, 0x8e, 0x93);
}

void FileExtensionLabel::setFileExtension(const QString& extension)
{
    // Setting the same extension again neither repaints nor emits the signal.
    if (extension == fileExtension_) {
        return;
    }
    fileExtension_ = extension;
    setText(extension);
    // Takes fillColor_ as it is at this moment. An empty extension clears the colour, and
    // paintEvent then draws no badge.
    backgroundColor_ = extension.isEmpty() ? std::nullopt : std::optional<QColor>(fillColor_);
    update();
    // Sent last, so that slots reading the label see its new state.
    Q_EMIT fileExtensionChanged(extension);
}

void FileExtensionLabel::paintEvent(QPaintEvent* event)
{
    if (backgroundColor_) {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), badgeCornerRadius, badgeCornerRadius);
        painter.fillPath(path, *backgroundColor_);
    }
    // The text goes on after the fill, or the badge would cover it.
    QLabel::paintEvent(event);
}

TessraTableRowView::TessraTableRowView(QWidget* parent)
    : QWidget(parent)
{
}

QColor TessraTableRowView::gridColor() const
{
    QStyleOption option;
    option.initFrom(this);
    // The style hands the colour over as an int that holds an ARGB value, hence the cast; fromRgba
    // keeps its alpha.
    return QColor::fromRgba(static_cast<QRgb>(style()->styleHint(QStyle::SH_Table_GridLineColor, &option, this)));
}

void TessraTableRowView::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
    if (drawUpperSeparator_) {
        QPainter painter(this);
        painter.fillRect(separatorRect(rect()), gridColor());
    }
}

FooterPlaceholderView::FooterPlaceholderView(QWidget* parent)
    : QWidget(parent)
{
}

QColor FooterPlaceholderView::gridColor() const
{
    QStyleOption option;
    option.initFrom(this);
    return QColor::fromRgba(static_cast<QRgb>(style()->styleHint(QStyle::SH_Table_GridLineColor, &option, this)));
}

void FooterPlaceholderView::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
    if (drawHorizontalLine_) {
        QPainter painter(this);
        painter.setClipRect(event->rect());
        painter.fillRect(lineRect(event->rect()), gridColor());
    }
}

QRVDebuggingView::QRVDebuggingView(QWidget* parent)
    : QWidget(parent)
{
}

QColor QRVDebuggingView::effectiveBackgroundColor() const
{
    // Half-transparent grey stands in until a colour has been set.
    return backgroundColor_.value_or(QColor::fromRgbF(0.5f, 0.5f, 0.5f, 0.5f));
}

void QRVDebuggingView::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
    QPainter painter(this);
    // Fills only the area being repainted, not the whole widget.
    painter.fillRect(event->rect(), effectiveBackgroundColor());
}

ProgressSpinner::ProgressSpinner(QWidget* parent)
    : QWidget(parent)
{
    // Twelve steps of 80 ms make one turn in 960 ms.
    timer_.setInterval(80);
    connect(&timer_, &QTimer::timeout, this, [this] {
        step_ = (step_ + 1) % 12;
        update();
    });
}

void ProgressSpinner::startAnimation()
{
    timer_.start();
}

void ProgressSpinner::stopAnimation()
{
    timer_.stop();
    // The last repaint clears the spinner, as paintEvent draws nothing once the timer has stopped.
    update();
}

void ProgressSpinner::paintEvent(QPaintEvent*)
{
    if (!isAnimating()) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double side = std::min(width(), height());
    // With the origin in the centre, each rotate below turns the next spoke by 30 degrees, and
    // twelve of them close the circle.
    painter.translate(width() / 2.0, height() / 2.0);
    const QColor base = palette().color(QPalette::WindowText);
    for (int spoke = 0; spoke < 12; ++spoke) {
        QColor color = base;
        // Adding 12 keeps the remainder from going negative. At step 3, spoke 3 gets 1/12 opacity
        // and spoke 2 gets (11 + 1) / 12 = 1, so the brightest spoke trails the step by one and
        // moves on with it.
        color.setAlphaF(static_cast<float>(((spoke - step_ + 12) % 12 + 1) / 12.0));
        painter.setPen(QPen(color, side / 12.0, Qt::SolidLine, Qt::RoundCap));
        // For a side of 48 the line runs from 12 to 20 with a pen 4 wide. The round cap adds 2, so
        // the spoke ends at 22, inside the radius of 24.
        painter.drawLine(QPointF(0, side / 4.0), QPointF(0, side / 2.0 - side / 12.0));
        painter.rotate(30.0);
    }
}

QRVLoadingView::QRVLoadingView(QWidget* parent)
    : QRVDebuggingView(parent)
{
    auto* layout = new QVBoxLayout(this);
    // Equal stretches here and at the end keep the indicators and the message centred vertically.
    layout->addStretch(1);
    progressIndicator_ = new ProgressSpinner(this);
    layout->addWidget(progressIndicator_, 0, Qt::AlignHCenter);
    horizontalProgressIndicator_ = new QProgressBar(this);
    horizontalProgressIndicator_->setTextVisible(false);
    layout->addWidget(horizontalProgressIndicator_);
    messageLabel_ = new QLabel(this);
    messageLabel_->setAlignment(Qt::AlignCenter);
    layout->addWidget(messageLabel_);
    layout->addStretch(1);
}

void QRVLoadingView::setAnimated(bool animated)
{
    if (animated) {
        progressIndicator_->startAnimation();
    } else {
        progressIndicator_->stopAnimation();
    }
}

void QRVLoadingView::setupConstraintsOnView(QWidget& view)
{
    // Lets go of the view covered before; otherwise its events would keep arriving here.
    if (filledView_) {
        filledView_->removeEventFilter(this);
    }
    filledView_ = &view;
    view.installEventFilter(this);
    // The rectangle is in the view's own coordinates, so it fits when this overlay is a child of
    // that view. Nothing here reparents it.
    setGeometry(view.rect());
    // Puts the overlay above its siblings.
    raise();
}

bool QRVLoadingView::eventFilter(QObject* watched, QEvent* event)
{
    // Follows a resize only while the watched view is also the parent, for which its rect is a
    // valid geometry here.
    if (watched == filledView_.data() && event->type() == QEvent::Resize && parentWidget() == filledView_.data()) {
        setGeometry(filledView_->rect());
    }
    // The resize is not consumed, so the watched view still handles it.
    return QRVDebuggingView::eventFilter(watched, event);
}

QRVProgressBaseView::QRVProgressBaseView(QWidget* parent)
    : QWidget(parent)
{
}

void QRVProgressBaseView::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
    QPainter painter(this);
    painter.fillRect(event->rect(), veilColor());
}

FlippedClipView::FlippedClipView(QWidget* parent)
    : QScrollArea(parent)
{
    // Content smaller than the viewport stays in the top left corner.
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

} // namespace tessra::classic_controls
