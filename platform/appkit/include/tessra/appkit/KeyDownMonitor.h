#pragma once

#include <QString>

#include <functional>

class QKeyEvent;

namespace tessra::appkit {

// A key press as the monitors see it. Command is the Control key here.
struct KeyDownEvent {
    int key = 0; // Qt::Key
    bool command = false;
    bool shift = false;
    bool option = false; // Alt
    // What the key types with Shift applied but Command ignored: "w" for
    // Ctrl+W, "W" for Ctrl+Shift+W.
    QString characters;
    bool isAutoRepeat = false;

    static KeyDownEvent from(const QKeyEvent& event);
};

// Answers true to consume the key: neither the window's shortcuts nor the
// focused widget then see it.
using KeyDownHandler = std::function<bool(const KeyDownEvent&)>;

// While alive, sees every key press of the application before the shortcuts
// and the focused widget do (modifier keys alone are not key presses). The
// newest monitor is asked first; the first that consumes a key ends the round.
// Main thread only; a handler may delete its own or other monitors.
class KeyDownMonitor {
public:
    explicit KeyDownMonitor(KeyDownHandler handler);
    ~KeyDownMonitor();
    KeyDownMonitor(const KeyDownMonitor&) = delete;
    KeyDownMonitor& operator=(const KeyDownMonitor&) = delete;

    // The number of monitors installed in the application.
    static int installedCount();

private:
    int id_;
};

} // namespace tessra::appkit
