#include "tessra/classic_app/WindowGeometries.h"

#include <tessra/appkit/WindowController.h>

#include <QApplication>
#include <QEvent>
#include <QWidget>

namespace tessra::classic_app {
namespace {

const char* const restoredProperty = "tessraGeometryRestored";

bool isResizable(const QWidget& window)
{
    return window.minimumSize() != window.maximumSize();
}

// The name a window's geometry is kept under: its own, else, for a window
// the user can resize, its controller's class (one place for all windows of
// a kind); empty: not kept. Sheets follow the window they cover.
QString rememberedName(const QWidget& window)
{
    if (!window.isWindow() || window.windowModality() == Qt::WindowModal) {
        return {};
    }
    const appkit::WindowController* controller = appkit::WindowController::controllerOf(&window);
    if (!controller) {
        return {};
    }
    if (!window.objectName().isEmpty()) {
        return window.objectName();
    }
    if (!isResizable(window)) {
        return {};
    }
    const QString className = QString::fromLatin1(controller->metaObject()->className());
    return className.mid(className.lastIndexOf(QLatin1Char(':')) + 1);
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

QString WindowGeometries::key(const QString& windowName)
{
    return QStringLiteral("WindowGeometry ") + windowName;
}

void WindowGeometries::saveAll()
{
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (const QString name = rememberedName(*window); window->isVisible() && !name.isEmpty()) {
            m_defaults.setData(key(name), window->saveGeometry());
        }
    }
    m_defaults.synchronize();
}

bool WindowGeometries::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if ((type == QEvent::Show || type == QEvent::Hide) && watched->isWidgetType()) {
        auto* window = static_cast<QWidget*>(watched);
        if (const QString name = rememberedName(*window); !name.isEmpty()) {
            if (type == QEvent::Hide) {
                m_defaults.setData(key(name), window->saveGeometry());
            } else if (!window->property(restoredProperty).toBool()) {
                // Once per window: later showings keep where the user left it in this run.
                window->setProperty(restoredProperty, true);
                if (const std::optional<QByteArray> geometry = m_defaults.data(key(name))) {
                    window->restoreGeometry(*geometry);
                }
            }
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace tessra::classic_app
