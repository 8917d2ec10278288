#pragma once

#include <tessra/classic_controls/SmallViews.h>

#include <QColor>
#include <QTreeView>
#include <QWidget>

class QPainter;

// The projects window's self-drawn separators and backgrounds. Their
// positions are given in the original bottom-up coordinates of plain views
// and the top-down ones of row views; here everything is top-down.
namespace tessra::classic_browser {

// The fixed separator colour of the two row views: white 193/255.
QColor volumeRowSeparatorColor();

// The container of the volume information panel: a 1-pixel band in the grid
// colour along its bottom edge, as wide as the part being redrawn.
class VolumeInfoPlaceholderView : public QWidget {
    Q_OBJECT
public:
    explicit VolumeInfoPlaceholderView(QWidget* parent = nullptr);
    static QRect bandRect(const QRect& bounds, const QRect& dirty) { return { 0, bounds.bottom(), dirty.width(), 1 }; }

protected:
    void paintEvent(QPaintEvent* event) override;
};

// Shown over the member list for the personal folder: the part being redrawn
// filled with the text background colour.
class VolumeHomePlaceholderView : public QWidget {
    Q_OBJECT
public:
    explicit VolumeHomePlaceholderView(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A row of the volume list: a band along the top.
class VolumeTableRowView : public classic_controls::TessraTableRowView {
    Q_OBJECT
public:
    explicit VolumeTableRowView(QWidget* parent = nullptr);
    static QRect bandRect(const QRect& bounds) { return { 0, bounds.top(), bounds.width(), 1 }; }
    // The band of a row with these bounds, for lists whose rows are drawn, not widgets.
    static void drawBand(QPainter& painter, const QRect& bounds);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A row of the member list: a band along the bottom (the top for a row one
// pixel high).
class VolumeUserTableRowView : public classic_controls::TessraTableRowView {
    Q_OBJECT
public:
    explicit VolumeUserTableRowView(QWidget* parent = nullptr);
    static QRect bandRect(const QRect& bounds) { return { 0, bounds.top() + bounds.height() - 1, bounds.width(), 1 }; }

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The volume list: a tree whose every row is drawn as a VolumeTableRowView.
class VolumeOutlineView : public QTreeView {
    Q_OBJECT
public:
    explicit VolumeOutlineView(QWidget* parent = nullptr);

protected:
    void drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

} // namespace tessra::classic_browser
