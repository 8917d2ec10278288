#pragma once

#include "tessra/appkit/ViewController.h"

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QWidget>

#include <memory>

namespace tessra::appkit {

// The edge of the anchor at which a popover opens. The numbering is the
// original one read in Qt's coordinates, where y grows downwards: 2 is the
// right edge.
enum class PopoverEdge { Left = 0, Top = 1, Right = 2, Bottom = 3 };

// Where a popover of `size` goes next to `anchor` (global coordinates): just
// outside the given edge and centred along it; on the opposite edge when it
// does not fit within `available` there but does on that side; then moved
// along the edge to stay within `available`.
QRect popoverGeometry(const QRect& anchor, const QSize& size, PopoverEdge edge, const QRect& available);

// A small Qt::Popup window showing a view controller's view next to a control;
// a click outside it or Escape closes it. The content controller is not owned:
// its view returns to it when the popover goes away. Main thread only.
class Popover : public QObject {
    Q_OBJECT
public:
    explicit Popover(QObject* parent = nullptr);
    ~Popover() override;

    void setContentViewController(ViewController* controller);
    ViewController* contentViewController() const { return content_; }

    // Fixed size of the popover; an empty size follows the content's size hint.
    void setContentSize(const QSize& size) { contentSize_ = size; }
    QSize contentSize() const { return contentSize_; }

    // Opens the popover next to `rect` (in the anchor's coordinates; by
    // default its bounds) at `edge`. Without content nothing opens.
    void show(QWidget& anchor, PopoverEdge edge);
    void show(QWidget& anchor, const QRect& rect, PopoverEdge edge);
    void close();
    bool isShown() const;

    // The popup window, null until first shown.
    QWidget* popupWindow() const { return popup_.get(); }

Q_SIGNALS:
    void didClose();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void detachContentView();

    QPointer<ViewController> content_;
    QSize contentSize_;
    std::unique_ptr<QWidget> popup_;
};

} // namespace tessra::appkit
