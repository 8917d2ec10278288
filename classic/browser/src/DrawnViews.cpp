/*
 * Paints the volume views' placeholders and the separator band of their rows. The painting
 * overrides run the base class first, so the band lies over what the base drew. Table rows and the
 * outline share one static helper, which keeps their band and colour the same; the user table row
 * fills its band directly.
 */
#include "tessra/classic_browser/DrawnViews.h"

#include <QPaintEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>

namespace tessra::classic_browser {

QColor volumeRowSeparatorColor()
{
    return QColor(193, 193, 193);
}

VolumeInfoPlaceholderView::VolumeInfoPlaceholderView(QWidget* parent)
    : QWidget(parent)
{
}

void VolumeInfoPlaceholderView::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
    QStyleOption option;
    option.initFrom(this);
    // The style hint is an int holding an ARGB value; fromRgba keeps its alpha, which the QColor
    // constructor taking a QRgb would drop.
    const QColor grid
        = QColor::fromRgba(static_cast<QRgb>(style()->styleHint(QStyle::SH_Table_GridLineColor, &option, this)));
    const QRect band = bandRect(rect(), event->rect());
    QPainter painter(this);
    painter.setClipRect(band);
    painter.fillRect(band, grid);
}

VolumeHomePlaceholderView::VolumeHomePlaceholderView(QWidget* parent)
    : QWidget(parent)
{
}

void VolumeHomePlaceholderView::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
    QPainter painter(this);
    painter.fillRect(event->rect(), palette().color(QPalette::Base));
}

VolumeTableRowView::VolumeTableRowView(QWidget* parent)
    : TessraTableRowView(parent)
{
}

void VolumeTableRowView::drawBand(QPainter& painter, const QRect& bounds)
{
    painter.fillRect(bandRect(bounds), volumeRowSeparatorColor());
}

void VolumeTableRowView::paintEvent(QPaintEvent* event)
{
    TessraTableRowView::paintEvent(event);
    // Opened after the base call returns, since a widget takes one active painter at a time.
    QPainter painter(this);
    drawBand(painter, rect());
}

VolumeOutlineView::VolumeOutlineView(QWidget* parent)
    : QTreeView(parent)
{
}

// A row at top 40, 20 high, in a viewport 300 wide passes QRect(0, 40, 300, 20) to the helper.
void VolumeOutlineView::drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QTreeView::drawRow(painter, option, index);
    // The row spans the viewport, the branch indentation included.
    VolumeTableRowView::drawBand(*painter, QRect(0, option.rect.top(), viewport()->width(), option.rect.height()));
}

VolumeUserTableRowView::VolumeUserTableRowView(QWidget* parent)
    : TessraTableRowView(parent)
{
}

void VolumeUserTableRowView::paintEvent(QPaintEvent* event)
{
    TessraTableRowView::paintEvent(event);
    QPainter painter(this);
    painter.fillRect(bandRect(rect()), volumeRowSeparatorColor());
}

} // namespace tessra::classic_browser
