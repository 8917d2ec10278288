#pragma once

#include <QLineEdit>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QToolButton>

#include <functional>

namespace tessra::classic_controls {

// The small address-book button inside the right end of a ZKBBrowserTextField.
// It never takes the keyboard focus.
class ZKBBrowserTextFieldButton : public QToolButton {
    Q_OBJECT
public:
    explicit ZKBBrowserTextFieldButton(QWidget* parent = nullptr);

    // The size of the "address-book" image the button shows.
    static QSize browserImageSize();

    void setFrame(const QRect& frame, std::function<void()> actionHandler);
    void setActionHandler(std::function<void()> actionHandler) { actionBlock_ = std::move(actionHandler); }
    // Runs the action block; without one nothing happens.
    void handleAction();

private:
    std::function<void()> actionBlock_;
};

// Where the text and the button go inside a browser text field.
class ZKBBrowserTextFieldCell {
public:
    ZKBBrowserTextFieldCell() = delete;
    // The button's rectangle: 2 points in from the right end, centred vertically.
    static QRect rectForBrowserFrame(const QRect& frame);
    // The bounds less the button's width, so that the text never runs under it.
    static QRect titleRectForBounds(const QRect& bounds);
};

// A line edit with an address-book button at its right end that runs a block
// when clicked; the button stays in front of every other child and follows the
// field's editability.
class ZKBBrowserTextField : public QLineEdit {
    Q_OBJECT
public:
    explicit ZKBBrowserTextField(QWidget* parent = nullptr);

    ZKBBrowserTextFieldButton* browserButton() const { return browserButton_; }
    void setActionBlock(std::function<void()> block);
    // Editable fields enable the button, others disable it.
    void setEditable(bool editable);
    bool isEditable() const { return !isReadOnly(); }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void childEvent(QChildEvent* event) override;

private:
    void setUp();

    QPointer<ZKBBrowserTextFieldButton> browserButton_;
};

} // namespace tessra::classic_controls
