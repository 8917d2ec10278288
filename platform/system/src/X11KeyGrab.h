#pragma once

#include <QAbstractNativeEventFilter>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

struct xcb_connection_t;

namespace tessra::system {

// A passive grab of one key with fixed modifiers on the X root window, on Qt's
// own X connection, in every Caps Lock / Num Lock state. Presses reach
// `pressed` through Qt's native event filter; the grab goes with the object.
class X11KeyGrab final : public QAbstractNativeEventFilter {
public:
    struct Outcome {
        std::unique_ptr<X11KeyGrab> grab; // none when refused or impossible
        QString problem; // why not
        bool heldByAnotherClient = false; // the server answered BadAccess
    };

    // `keysym`: the key's X keysym; `modifiers`: the X modifier mask that must be held.
    static Outcome grab(
        xcb_connection_t* connection, uint32_t keysym, uint16_t modifiers, std::function<void()> pressed);
    ~X11KeyGrab() override;
    X11KeyGrab(const X11KeyGrab&) = delete;
    X11KeyGrab& operator=(const X11KeyGrab&) = delete;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    struct Grab {
        uint8_t keycode;
        uint16_t modifiers;
    };
    X11KeyGrab(xcb_connection_t* connection, uint32_t root, std::vector<uint8_t> keycodes, uint16_t modifiers,
        uint16_t ignoredModifiers, std::vector<Grab> grabs, std::function<void()> pressed);
    static void release(xcb_connection_t* connection, uint32_t root, const std::vector<Grab>& grabs);

    xcb_connection_t* connection_;
    uint32_t root_;
    std::vector<uint8_t> keycodes_;
    uint16_t modifiers_;
    uint16_t ignoredModifiers_;
    std::vector<Grab> grabs_;
    std::function<void()> pressed_;
};

} // namespace tessra::system
