#pragma once

#include "tessra/appkit/ViewController.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <memory>

namespace tessra::appkit {

// Owns one top-level window, made on first use, and the view controller whose
// view fills it. Main thread only.
//
// An owner that releases the controller from willClose (or from the
// windowWillClose hook) must do it with deleteLater: the controller is still
// handling the close when they run.
class WindowController : public QObject {
    Q_OBJECT
public:
    explicit WindowController(QObject* parent = nullptr);
    ~WindowController() override;

    // The controller that loaded `window`; none for windows of their own
    // (alerts, panels) and once the controller is gone.
    static WindowController* controllerOf(const QWidget* window);

    // The window, loading it (loadWindow, then windowDidLoad) on first use.
    QWidget* window();
    bool isWindowLoaded() const { return window_ != nullptr; }

    ViewController* contentViewController() const { return content_.get(); }
    // Puts `controller`'s view into the window in place of the current
    // content. The previous controller's view leaves the window at once and
    // the controller itself is deleted on the next turn of the event loop, so
    // that a screen may ask for its own replacement. Null empties the window.
    void setContentViewController(std::unique_ptr<ViewController> controller);
    // The same, but the previous controller is handed back, its view out of
    // the window, for an owner that shows it again later.
    std::unique_ptr<ViewController> replaceContentViewController(std::unique_ptr<ViewController> controller);

    // Shows the window, brings it to the front and makes it active.
    void showWindow();
    // Brings the window to the front without making it active.
    void orderFront();
    // Closes (hides) the window; the will-close hook runs first.
    void close();
    bool isWindowVisible() const;

Q_SIGNALS:
    // The window is about to close; emitted after the windowWillClose hook.
    void willClose(tessra::appkit::WindowController* controller);

protected:
    // Builds the window; the default is an empty top-level QWidget.
    virtual std::unique_ptr<QWidget> loadWindow();
    virtual void windowDidLoad() { }
    // Asked when the window is closed other than through close(), as by its
    // title bar's button; answering false keeps it open.
    virtual bool windowShouldClose() { return true; }
    virtual void windowWillClose() { }

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    static constexpr const char* controllerProperty = "tessraWindowController";

    std::unique_ptr<ViewController> content_;
    std::unique_ptr<QWidget> window_;
    bool closingWithoutAsking_ = false;
};

// A window controller that can close its own window, as a logout asks of
// every window but a few. Controllers without it keep their window.
class Dismissible {
public:
    virtual ~Dismissible() = default;
    virtual void dismiss() = 0;
};

// The application's windows now, hidden ones included (in no fixed order).
QWidgetList applicationWindows();

} // namespace tessra::appkit
