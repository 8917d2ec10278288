#pragma once

#include <QColor>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QRectF>
#include <QScrollArea>
#include <QTimer>
#include <QWidget>

#include <optional>

namespace tessra::classic_controls {

// A label that draws its text in upper case inside a rounded, filled and
// outlined badge sized to the text: at the left end when left-aligned, at the
// right end otherwise. An empty label draws as a plain one.
class QRVRoundRectLabel : public QLabel {
    Q_OBJECT
public:
    explicit QRVRoundRectLabel(QWidget* parent = nullptr);

    QColor borderColor() const { return borderColor_; }
    void setBorderColor(const QColor& color)
    {
        borderColor_ = color;
        update();
    }
    QColor fillColor() const { return fillColor_; }
    void setFillColor(const QColor& color)
    {
        fillColor_ = color;
        update();
    }
    // Kept for callers; the badge is always filled.
    bool needsFillRect() const { return needsFillRect_; }
    void setNeedsFillRect(bool needs) { needsFillRect_ = needs; }

    // The badge's rectangle, or nothing for an empty label.
    std::optional<QRectF> badgeRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor borderColor_ { 0, 0, 0, qRound(0.75 * 255) };
    QColor fillColor_ = QColor::fromRgbF(0.5f, 0.5f, 0.5f, 0.5f);
    bool needsFillRect_ = false;
};

// A file extension in white on a rounded coloured background; an empty
// extension has no background.
class FileExtensionLabel : public QLabel {
    Q_OBJECT
public:
    explicit FileExtensionLabel(QWidget* parent = nullptr);

    // The colour "fileExtensionLabel" of the program's palette of named colours.
    static QColor defaultFillColor();

    QColor fillColor() const { return fillColor_; }
    void setFillColor(const QColor& color) { fillColor_ = color; }
    // Horizontal padding that users add around the label; the label ignores it.
    double padding() const { return padding_; }
    void setPadding(double padding) { padding_ = padding; }

    QString fileExtension() const { return fileExtension_; }
    // Setting the same extension again does nothing.
    void setFileExtension(const QString& extension);
    // The background drawn now, or nothing.
    std::optional<QColor> backgroundColor() const { return backgroundColor_; }

Q_SIGNALS:
    void fileExtensionChanged(const QString& extension);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor fillColor_ = defaultFillColor();
    double padding_ = 8.0;
    QString fileExtension_;
    std::optional<QColor> backgroundColor_;
};

// A row of a list that can draw a one-point separator in the grid colour along
// its upper edge.
class TessraTableRowView : public QWidget {
    Q_OBJECT
public:
    explicit TessraTableRowView(QWidget* parent = nullptr);

    bool drawUpperSeparator() const { return drawUpperSeparator_; }
    void setDrawUpperSeparator(bool draw)
    {
        drawUpperSeparator_ = draw;
        update();
    }
    // The separator's rectangle along the top of `bounds`.
    static QRect separatorRect(const QRect& bounds) { return { 0, bounds.top(), bounds.width(), 1 }; }
    QColor gridColor() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool drawUpperSeparator_ = false;
};

// The bar under a list: a 1-pixel line in the style's grid colour along its
// top edge, as wide as the part being redrawn, unless turned off (the
// metadata window turns it off).
class FooterPlaceholderView : public QWidget {
    Q_OBJECT
public:
    explicit FooterPlaceholderView(QWidget* parent = nullptr);

    bool drawHorizontalLine() const { return drawHorizontalLine_; }
    void setDrawHorizontalLine(bool draw)
    {
        drawHorizontalLine_ = draw;
        update();
    }
    static QRect lineRect(const QRect& dirty) { return { 0, 0, dirty.width(), 1 }; }
    QColor gridColor() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool drawHorizontalLine_ = true;
};

// A view filled with its background colour, half-transparent grey without one.
class QRVDebuggingView : public QWidget {
    Q_OBJECT
public:
    explicit QRVDebuggingView(QWidget* parent = nullptr);

    std::optional<QColor> backgroundColor() const { return backgroundColor_; }
    void setBackgroundColor(std::optional<QColor> color)
    {
        backgroundColor_ = color;
        update();
    }
    QColor effectiveBackgroundColor() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<QColor> backgroundColor_;
};

// A small spinning busy indicator.
class ProgressSpinner : public QWidget {
    Q_OBJECT
public:
    explicit ProgressSpinner(QWidget* parent = nullptr);
    void startAnimation();
    void stopAnimation();
    bool isAnimating() const { return timer_.isActive(); }
    QSize sizeHint() const override { return { 32, 32 }; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QTimer timer_;
    int step_ = 0;
};

// A loading overlay: spinner, bar and message over a debugging view.
class QRVLoadingView : public QRVDebuggingView {
    Q_OBJECT
public:
    explicit QRVLoadingView(QWidget* parent = nullptr);

    ProgressSpinner* progressIndicator() const { return progressIndicator_; }
    QProgressBar* horizontalProgressIndicator() const { return horizontalProgressIndicator_; }
    QLabel* messageLabel() const { return messageLabel_; }

    // Starts or stops the spinner; the bar is left alone.
    void setAnimated(bool animated);
    // Keeps this view, a child of `view`, filling `view`.
    void setupConstraintsOnView(QWidget& view);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<ProgressSpinner> progressIndicator_;
    QPointer<QProgressBar> horizontalProgressIndicator_;
    QPointer<QLabel> messageLabel_;
    QPointer<QWidget> filledView_;
};

// Lays a faint white veil over what lies behind it.
class QRVProgressBaseView : public QWidget {
    Q_OBJECT
public:
    explicit QRVProgressBaseView(QWidget* parent = nullptr);
    static QColor veilColor() { return QColor::fromRgbF(0.9f, 0.9f, 0.9f, 0.3f); }

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A scroll area that keeps a document shorter than itself at its top.
class FlippedClipView : public QScrollArea {
    Q_OBJECT
public:
    explicit FlippedClipView(QWidget* parent = nullptr);
    bool isFlipped() const { return true; }
};

} // namespace tessra::classic_controls
