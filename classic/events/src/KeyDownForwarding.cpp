/*
 * Passes a key press from a view controller to its window's controller, provided that one is a
 * KeyDownResponder; otherwise the key press is dropped.
 */
#include "tessra/classic_events/KeyDownForwarding.h"

#include <tessra/appkit/WindowController.h>

namespace tessra::classic_events {

void forwardKeyDownToWindowController(appkit::ViewController& controller, const appkit::KeyDownEvent& event)
{
    QWidget* window = controller.viewWindow();
    if (auto* responder = dynamic_cast<KeyDownResponder*>(appkit::WindowController::controllerOf(window))) {
        responder->keyDown(event);
    }
}

} // namespace tessra::classic_events
