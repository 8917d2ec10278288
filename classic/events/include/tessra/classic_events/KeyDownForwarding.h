#pragma once

#include <tessra/appkit/KeyDownMonitor.h>
#include <tessra/appkit/ViewController.h>

namespace tessra::classic_events {

// A window controller that takes key-down events handed on by its views.
class KeyDownResponder {
public:
    virtual ~KeyDownResponder() = default;
    virtual void keyDown(const appkit::KeyDownEvent& event) = 0;
};

// Hands the event to the controller of the view's window when that one takes
// key-down events; otherwise nothing happens.
void forwardKeyDownToWindowController(appkit::ViewController& controller, const appkit::KeyDownEvent& event);

} // namespace tessra::classic_events
