/*
 * Keeps the position and size of named controller windows in the user defaults, from one run to
 * the next. An event filter on the application stores a window's geometry when it hides and
 * restores it at the first showing, so windows need no code of their own. saveAll covers those
 * still open, which have had no hide event yet.
 */
#include "tessra/classic_app/WindowGeometries.h"

#include <tessra/appkit/WindowController.h>

#include <QApplication>
#include <QEvent>
#include <QWidget>

namespace tessra::classic_app {
namespace {

// The mark is set on the widget itself, so a window that is built anew under the same name is
// restored again.
const char* const restoredProperty = "tessraGeometryRestored";

// A named window of a controller; sheets follow the window they cover.
bool isRemembered(const QWidget& window)
{
    return window.isWindow() && !window.objectName().isEmpty() && window.windowModality() != Qt::WindowModal
        && appkit::WindowController::controllerOf(&window);
}

} // namespace

WindowGeometries::WindowGeometries(foundation::UserDefaults& defaults, QObject* parent)
    : QObject(parent)
    , m_defaults(defaults)
{
    qApp->installEventFilter(this);
}

WindowGeometries::~WindowGeometries()
{
    qApp->removeEventFilter(this);
}

// The object name is the only key, so two windows with one name share a stored geometry.
QString WindowGeometries::key(const QString& windowName)
{
    return QStringLiteral("WindowGeometry ") + windowName;
}

void WindowGeometries::saveAll()
{
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->isVisible() && isRemembered(*window)) {
            save(*window);
        }
    }
    m_defaults.synchronize();
}

void WindowGeometries::save(QWidget& window)
{
    m_defaults.setData(key(window.objectName()), window.saveGeometry());
}

bool WindowGeometries::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if ((type == QEvent::Show || type == QEvent::Hide) && watched->isWidgetType()) {
        auto* window = static_cast<QWidget*>(watched);
        if (isRemembered(*window)) {
            if (type == QEvent::Hide) {
                save(*window);
            } else if (!window->property(restoredProperty).toBool()) {
                // Once per window: later showings keep where the user left it in this run.
                window->setProperty(restoredProperty, true);
                // Without a stored geometry the window stays where it is, and it is still marked,
                // so no later showing tries again.
                if (const std::optional<QByteArray> geometry = m_defaults.data(key(window->objectName()))) {
                    window->restoreGeometry(*geometry);
                }
            }
        }
    }
    // Passed on, so the window still gets its own event.
    return QObject::eventFilter(watched, event);
}

} // namespace tessra::classic_app
