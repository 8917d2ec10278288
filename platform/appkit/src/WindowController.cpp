/*
 * Builds a window on first use, hosts one content controller's view in its layout and watches its
 * close events. The content and show calls go through window(), so whichever comes first creates
 * the window. Close events reach eventFilter(), which asks windowShouldClose() unless close()
 * started them. A property on the window points back to its controller, which lets controllerOf()
 * find it from a bare widget.
 */
#include "tessra/appkit/WindowController.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLayout>
#include <QVBoxLayout>

namespace tessra::appkit {

WindowController::WindowController(QObject* parent)
    : QObject(parent)
{
}

WindowController::~WindowController()
{
    // The content's view is a child of the window: drop it before the window.
    content_.reset();
    window_.reset();
}

WindowController* WindowController::controllerOf(const QWidget* window)
{
    if (!window) {
        return nullptr;
    }
    // A widget without the property gives an invalid QVariant and so a null pointer, which
    // qobject_cast passes on as null.
    return qobject_cast<WindowController*>(window->property(controllerProperty).value<QObject*>());
}

QWidgetList applicationWindows()
{
    QWidgetList windows;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        // Menus, tool tips and the like are not windows of their own.
        const Qt::WindowType type = widget->windowType();
        if (type == Qt::Window || type == Qt::Dialog || type == Qt::Sheet || type == Qt::Tool) {
            windows.append(widget);
        }
    }
    return windows;
}

QWidget* WindowController::window()
{
    if (!window_) {
        window_ = loadWindow();
        if (!window_) {
            window_ = std::make_unique<QWidget>();
        }
        // Content views are added through the layout, so a window loaded without one gets a box
        // without margins that lets the view fill it.
        if (!window_->layout()) {
            auto* layout = new QVBoxLayout(window_.get());
            layout->setContentsMargins(0, 0, 0, 0);
            layout->setSpacing(0);
        }
        window_->installEventFilter(this);
        window_->setProperty(controllerProperty, QVariant::fromValue<QObject*>(this));
        windowDidLoad();
    }
    return window_.get();
}

void WindowController::setContentViewController(std::unique_ptr<ViewController> controller)
{
    // Often the old screen itself asked for the change and is still on the stack.
    if (std::unique_ptr<ViewController> previous = replaceContentViewController(std::move(controller))) {
        previous.release()->deleteLater();
    }
}

std::unique_ptr<ViewController> WindowController::replaceContentViewController(std::unique_ptr<ViewController> controller)
{
    QWidget* const host = window();
    std::unique_ptr<ViewController> previous = std::move(content_);
    if (previous) {
        // isViewLoaded() is asked first because view() would otherwise load a view merely to
        // remove it.
        if (QWidget* oldView = previous->isViewLoaded() ? previous->view() : nullptr) {
            oldView->hide();
            host->layout()->removeWidget(oldView);
            // Without a parent the view no longer dies with this window; it belongs to the
            // returned controller alone.
            oldView->setParent(nullptr);
        }
    }
    content_ = std::move(controller);
    if (content_) {
        QWidget* const view = content_->view();
        host->layout()->addWidget(view);
        view->show();
        // Only a hidden window is fitted to its content; one already on screen keeps its size.
        if (!host->isVisible()) {
            host->adjustSize();
        }
    }
    return previous;
}

void WindowController::showWindow()
{
    QWidget* const host = window();
    host->show();
    host->raise();
    host->activateWindow();
}

void WindowController::orderFront()
{
    // Unlike showWindow(), this leaves the active window as it is.
    QWidget* const host = window();
    host->show();
    host->raise();
}

void WindowController::close()
{
    if (window_) {
        // QWidget::close() delivers the close event before it returns, so the flag needs to hold
        // only around this call.
        closingWithoutAsking_ = true;
        window_->close();
        closingWithoutAsking_ = false;
    }
}

bool WindowController::isWindowVisible() const
{
    return window_ && window_->isVisible();
}

std::unique_ptr<QWidget> WindowController::loadWindow()
{
    return std::make_unique<QWidget>();
}

bool WindowController::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == window_.get() && event->type() == QEvent::Close) {
        if (!closingWithoutAsking_ && !windowShouldClose()) {
            // Ignoring the event refuses the close, and returning true keeps it from reaching the
            // window's own handler.
            event->ignore();
            return true;
        }
        windowWillClose();
        Q_EMIT willClose(this);
    }
    return QObject::eventFilter(watched, event);
}

} // namespace tessra::appkit
