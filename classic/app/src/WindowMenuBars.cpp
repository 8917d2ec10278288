/*
 * Gives each controller window with a layout a menu bar of its own when it is shown. An event
 * filter on the application notices the showing, install builds the bar and the caller's Fill puts
 * in the menus. The bars belong to their windows; the list here only watches them.
 */
#include "tessra/classic_app/WindowMenuBars.h"

#include <tessra/appkit/WindowController.h>

#include <QApplication>
#include <QEvent>
#include <QLayout>

namespace tessra::classic_app {

WindowMenuBars::WindowMenuBars(Fill fill, QObject* parent)
    : QObject(parent)
    , m_fill(std::move(fill))
{
    qApp->installEventFilter(this);
}

WindowMenuBars::~WindowMenuBars()
{
    qApp->removeEventFilter(this);
    // A bar that went with its window has left a null pointer, which delete accepts. The others
    // are removed from windows that are still open.
    for (const QPointer<MainMenu>& bar : m_bars) {
        delete bar.data();
    }
}

QList<MainMenu*> WindowMenuBars::menuBars() const
{
    QList<MainMenu*> bars;
    for (const QPointer<MainMenu>& bar : m_bars) {
        if (bar) {
            bars << bar.data();
        }
    }
    return bars;
}

MainMenu* WindowMenuBars::menuBarOf(const QWidget* window)
{
    QLayout* layout = window ? window->layout() : nullptr;
    return layout ? qobject_cast<MainMenu*>(layout->menuBar()) : nullptr;
}

bool WindowMenuBars::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Show && watched->isWidgetType()) {
        auto* window = static_cast<QWidget*>(watched);
        // A window that already has a bar is passed over, so showing it again adds no second one.
        // Window-modal sheets get none.
        if (window->isWindow() && window->windowModality() != Qt::WindowModal && window->layout()
            && !window->layout()->menuBar() && appkit::WindowController::controllerOf(window)) {
            install(*window);
        }
    }
    return QObject::eventFilter(watched, event);
}

void WindowMenuBars::install(QWidget& window)
{
    auto* bar = new MainMenu(&window);
    m_fill(*bar, window);
    window.layout()->setMenuBar(bar);
    // Clears out the bars of closed windows, so the list does not grow with each window opened.
    m_bars.removeAll(QPointer<MainMenu>());
    m_bars << bar;
}

} // namespace tessra::classic_app
