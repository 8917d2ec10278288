/*
 * Creates a controller's view on first request and turns the view's show and hide events into
 * appearance hooks. view() loads the widget, installs the controller as its event filter and then
 * calls viewDidLoad(). From then on eventFilter() drives the hooks, with appeared_ making
 * appearances and disappearances alternate. Child controllers are held through QObject parentage.
 */
#include "tessra/appkit/ViewController.h"

#include <QEvent>

namespace tessra::appkit {

ViewController::ViewController(QObject* parent)
    : QObject(parent)
{
}

ViewController::~ViewController()
{
    // The view may sit in someone else's window; it goes with its controller.
    delete view_.data();
}

QWidget* ViewController::view()
{
    if (view_.isNull()) {
        std::unique_ptr<QWidget> made = loadView();
        if (!made) {
            made = std::make_unique<QWidget>();
        }
        // view_ is set before viewDidLoad() runs, so a hook that calls view() gets this widget
        // back instead of loading a second one.
        view_ = made.release();
        appeared_ = false;
        view_->installEventFilter(this);
        viewDidLoad();
    }
    return view_.data();
}

QWidget* ViewController::viewWindow() const
{
    if (view_.isNull() || !view_->parentWidget()) {
        return nullptr;
    }
    return view_->window();
}

void ViewController::addChildViewController(std::unique_ptr<ViewController> child)
{
    if (child)
        child.release()->setParent(this);
}

ViewController* ViewController::parentViewController() const { return qobject_cast<ViewController*>(parent()); }

std::vector<ViewController*> ViewController::childViewControllers() const
{
    std::vector<ViewController*> children;
    for (auto* child : findChildren<ViewController*>(QString(), Qt::FindDirectChildrenOnly))
        children.push_back(child);
    return children;
}

std::unique_ptr<QWidget> ViewController::loadView()
{
    return std::make_unique<QWidget>();
}

bool ViewController::eventFilter(QObject* watched, QEvent* event)
{
    // Spontaneous events come from the window system, for example when the window is minimised or
    // restored. They do not count as appearing or disappearing.
    if (watched == view_.data() && !event->spontaneous()) {
        if (event->type() == QEvent::Show && !appeared_) {
            appeared_ = true;
            viewWillAppear();
            viewDidAppear();
        } else if (event->type() == QEvent::Hide && appeared_) {
            appeared_ = false;
            viewWillDisappear();
            viewDidDisappear();
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace tessra::appkit
