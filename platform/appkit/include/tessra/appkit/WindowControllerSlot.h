#pragma once

#include <QObject>

#include <memory>

namespace tessra::appkit {

// An application delegate's field for a window controller. A window that
// closes releases the controller only when it is still the one held, so that
// a stale window's close cannot release its successor; released controllers
// are deleted on the next turn of the event loop, as they are still handling
// their close.
template <class Controller> class WindowControllerSlot {
public:
    Controller* get() const { return controller_.get(); }
    // Replaces the held controller; an earlier one is deleted later.
    void reset(std::unique_ptr<Controller> controller = nullptr)
    {
        if (controller_) {
            controller_.release()->deleteLater();
        }
        controller_ = std::move(controller);
    }
    // For the will-close callback: releases `closing` when it is the one held.
    bool releaseIfCurrent(const Controller& closing)
    {
        if (controller_.get() != &closing) {
            return false;
        }
        controller_.release()->deleteLater();
        return true;
    }

private:
    std::unique_ptr<Controller> controller_;
};

} // namespace tessra::appkit
