/*
 * Gives a field the focus and keeps at most one key-down monitor running on its behalf.
 */
#include "tessra/classic_controls/FieldKeyDownMonitor.h"

#include <QWidget>

namespace tessra::classic_controls {

bool FieldKeyDownMonitor::becomeFirstResponder(QWidget& field, const appkit::KeyDownHandler& handler)
{
    // With forceMonitorEvents set, neither the checks nor setFocus run: the monitor goes in
    // without the focus moving.
    if (!forceMonitorEvents) {
        if (!field.isEnabled() || field.focusPolicy() == Qt::NoFocus) {
            return false;
        }
        field.setFocus(Qt::OtherFocusReason);
    }
    installIfWanted(handler);
    return true;
}

void FieldKeyDownMonitor::installIfWanted(const appkit::KeyDownHandler& handler)
{
    if (!monitorEvents) {
        return;
    }
    // The old monitor is destroyed before its successor is built, so two never run at once.
    monitor_.reset();
    monitor_ = std::make_unique<appkit::KeyDownMonitor>(handler);
}

bool FieldKeyDownMonitor::isCloseOrMinimize(const appkit::KeyDownEvent& event)
{
    return event.command && (event.characters.startsWith(u'w') || event.characters.startsWith(u'm'));
}

} // namespace tessra::classic_controls
