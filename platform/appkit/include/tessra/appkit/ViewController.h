#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <vector>

namespace tessra::appkit {

// Owns one view, made on first use, and tells subclasses when it loads,
// appears and disappears. The view may be placed in a window (see
// WindowController and Popover); it stays the controller's and is deleted with
// it. Main thread only.
class ViewController : public QObject {
    Q_OBJECT
public:
    explicit ViewController(QObject* parent = nullptr);
    ~ViewController() override;

    // The view, loading it (loadView, then viewDidLoad) on first use.
    QWidget* view();
    bool isViewLoaded() const { return !view_.isNull(); }

    // The window that shows the view, or null when the view is not loaded or
    // not placed in any window.
    QWidget* viewWindow() const;

    // Child controllers belong to their parent and go with it. Placing a
    // child's view is the parent's business.
    void addChildViewController(std::unique_ptr<ViewController> child);
    ViewController* parentViewController() const;
    std::vector<ViewController*> childViewControllers() const;

protected:
    // Builds the view; the default is an empty QWidget.
    virtual std::unique_ptr<QWidget> loadView();
    virtual void viewDidLoad() { }
    // Called when the view is shown or hidden by the program; a window that
    // is only minimised or uncovered does not count.
    virtual void viewWillAppear() { }
    virtual void viewDidAppear() { }
    virtual void viewWillDisappear() { }
    virtual void viewDidDisappear() { }

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> view_;
    bool appeared_ = false;
};

} // namespace tessra::appkit
