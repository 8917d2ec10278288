#pragma once

#include <tessra/appkit/KeyDownMonitor.h>

#include <memory>

class QWidget;

namespace tessra::classic_controls {

// The key-down monitor a message field keeps while it is focused, for the
// field's Command+W and Command+M (Ctrl here). Main thread only.
class FieldKeyDownMonitor {
public:
    bool monitorEvents = false;
    // Installs the monitor even for a field that cannot take the focus.
    bool forceMonitorEvents = false;

    // Gives `field` the focus and installs the monitor; unless forced, a field
    // that cannot take the focus answers false and installs nothing.
    bool becomeFirstResponder(QWidget& field, const appkit::KeyDownHandler& handler);
    // With monitorEvents, a monitor in place of any earlier one.
    void installIfWanted(const appkit::KeyDownHandler& handler);
    void remove() { monitor_.reset(); }
    bool isInstalled() const { return monitor_ != nullptr; }

    static bool isCloseOrMinimize(const appkit::KeyDownEvent& event);

private:
    std::unique_ptr<appkit::KeyDownMonitor> monitor_;
};

} // namespace tessra::classic_controls
