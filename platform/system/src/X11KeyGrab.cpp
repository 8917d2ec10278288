/*
 * Registers a global key on the X root window and calls back when it is pressed. grab() turns the
 * keysym into keycodes, asks the server for each keycode in each Caps Lock and Num Lock state, and
 * keeps the result only if all were granted. The object it returns then filters native events, and
 * its destructor gives the keys back. Grabbing and filtering must agree on which lock bits are
 * ignored, which is why that mask is handed to the constructor.
 */
#include "X11KeyGrab.h"

#include <QCoreApplication>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <algorithm>
#include <cstdlib>

namespace tessra::system {
namespace {

constexpr uint32_t numLockKeysym = 0xff7f; // XK_Num_Lock

// xcb replies are allocated with malloc, so they must go to free rather than delete.
struct FreeDeleter {
    void operator()(void* pointer) const { std::free(pointer); }
};
template <typename T> using Malloced = std::unique_ptr<T, FreeDeleter>;

// One keysym may sit on several keys. The array from xcb ends with XCB_NO_SYMBOL and is null when
// no key has the keysym; the result is then empty.
std::vector<uint8_t> keycodesOf(xcb_key_symbols_t* symbols, uint32_t keysym)
{
    std::vector<uint8_t> keycodes;
    const Malloced<xcb_keycode_t> found(xcb_key_symbols_get_keycode(symbols, keysym));
    for (const xcb_keycode_t* code = found.get(); code && *code != XCB_NO_SYMBOL; ++code) {
        keycodes.push_back(*code);
    }
    return keycodes;
}

// The modifier bit Num Lock sets (usually Mod2); 0 when no modifier carries it.
uint16_t numLockMask(xcb_connection_t* connection, xcb_key_symbols_t* symbols)
{
    const std::vector<uint8_t> numLockCodes = keycodesOf(symbols, numLockKeysym);
    const Malloced<xcb_get_modifier_mapping_reply_t> mapping(
        xcb_get_modifier_mapping_reply(connection, xcb_get_modifier_mapping(connection), nullptr));
    if (!mapping || numLockCodes.empty()) {
        return 0;
    }
    const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(mapping.get());
    const int perModifier = mapping->keycodes_per_modifier;
    for (int modifier = 0; modifier < 8; ++modifier) {
        for (int index = 0; index < perModifier; ++index) {
            // The table has eight rows, one per modifier. With four codes per row, index 16 lies
            // in row 4, so a hit there gives 1 << 4 = 0x10, which is Mod2.
            const xcb_keycode_t code = codes[modifier * perModifier + index];
            if (code != XCB_NO_SYMBOL
                && std::find(numLockCodes.begin(), numLockCodes.end(), code) != numLockCodes.end()) {
                return static_cast<uint16_t>(1U << modifier);
            }
        }
    }
    return 0;
}

} // namespace

// `modifiers` must leave out Caps Lock and Num Lock: the event filter strips both before
// comparing, so a mask containing them would never match.
X11KeyGrab::Outcome X11KeyGrab::grab(
    xcb_connection_t* connection, uint32_t keysym, uint16_t modifiers, std::function<void()> pressed)
{
    Outcome outcome;
    if (!connection || xcb_connection_has_error(connection)) {
        outcome.problem = QStringLiteral("no X connection");
        return outcome;
    }
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    if (!screen) {
        outcome.problem = QStringLiteral("the X server has no screen");
        return outcome;
    }
    const std::unique_ptr<xcb_key_symbols_t, void (*)(xcb_key_symbols_t*)> symbols(
        xcb_key_symbols_alloc(connection), &xcb_key_symbols_free);
    if (!symbols) {
        outcome.problem = QStringLiteral("the keyboard mapping cannot be read");
        return outcome;
    }
    std::vector<uint8_t> keycodes = keycodesOf(symbols.get(), keysym);
    if (keycodes.empty()) {
        outcome.problem = QStringLiteral("no key of the keyboard types that character");
        return outcome;
    }
    const uint16_t numLock = numLockMask(connection, symbols.get());
    // X compares the modifiers of a passive grab exactly, so each lock combination needs its own
    // grab. Control (0x04) with Num Lock on 0x10 gives the masks 0x04, 0x06, 0x14 and 0x16.
    std::vector<uint16_t> lockStates { 0, XCB_MOD_MASK_LOCK };
    if (numLock != 0) {
        lockStates.push_back(numLock);
        lockStates.push_back(static_cast<uint16_t>(numLock | XCB_MOD_MASK_LOCK));
    }

    // Every grab is asked first, then every answer read: one round trip.
    struct Asked {
        Grab grab;
        xcb_void_cookie_t cookie;
    };
    std::vector<Asked> asked;
    // Not owner events: a press while one of our own windows has the focus still reaches the root.
    for (const uint8_t keycode : keycodes) {
        for (const uint16_t locks : lockStates) {
            const auto mask = static_cast<uint16_t>(modifiers | locks);
            asked.push_back({ { keycode, mask },
                xcb_grab_key_checked(
                    connection, 0, screen->root, mask, keycode, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC) });
        }
    }
    std::vector<Grab> granted;
    for (const Asked& request : asked) {
        // No error means the grab was granted. The loop runs on after a refusal so that `granted`
        // lists everything that has to be given back.
        const Malloced<xcb_generic_error_t> error(xcb_request_check(connection, request.cookie));
        if (!error) {
            granted.push_back(request.grab);
        } else if (error->error_code == XCB_ACCESS) {
            outcome.heldByAnotherClient = true;
        } else if (outcome.problem.isEmpty()) {
            outcome.problem = QStringLiteral("the X server refused the grab (error %1)").arg(error->error_code);
        }
    }
    if (outcome.heldByAnotherClient || !outcome.problem.isEmpty()) {
        // A key held elsewhere takes precedence over any other error as the reported reason.
        if (outcome.heldByAnotherClient) {
            outcome.problem = QStringLiteral("another client holds the key");
        }
        // Half a registration would work in some lock states only.
        release(connection, screen->root, granted);
        return outcome;
    }
    // The constructor is private, which rules out make_unique.
    outcome.grab.reset(new X11KeyGrab(connection, screen->root, std::move(keycodes), modifiers,
        static_cast<uint16_t>(numLock | XCB_MOD_MASK_LOCK), std::move(granted), std::move(pressed)));
    // The application keeps a bare pointer to the filter, so the destructor has to take it out
    // again.
    QCoreApplication::instance()->installNativeEventFilter(outcome.grab.get());
    return outcome;
}

X11KeyGrab::X11KeyGrab(xcb_connection_t* connection, uint32_t root, std::vector<uint8_t> keycodes, uint16_t modifiers,
    uint16_t ignoredModifiers, std::vector<Grab> grabs, std::function<void()> pressed)
    : connection_(connection)
    , root_(root)
    , keycodes_(std::move(keycodes))
    , modifiers_(modifiers)
    , ignoredModifiers_(ignoredModifiers)
    , grabs_(std::move(grabs))
    , pressed_(std::move(pressed))
{
}

// The connection is borrowed and must still be valid here, as release() uses it.
X11KeyGrab::~X11KeyGrab()
{
    if (QCoreApplication::instance()) {
        QCoreApplication::instance()->removeNativeEventFilter(this);
    }
    release(connection_, root_, grabs_);
}

void X11KeyGrab::release(xcb_connection_t* connection, uint32_t root, const std::vector<Grab>& grabs)
{
    if (grabs.empty() || xcb_connection_has_error(connection)) {
        return;
    }
    for (const Grab& grab : grabs) {
        xcb_ungrab_key(connection, grab.keycode, root, grab.modifiers);
    }
    // A round trip, so that the key is free for others once this returns.
    const Malloced<xcb_get_input_focus_reply_t> synced(
        xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
}

bool X11KeyGrab::nativeEventFilter(const QByteArray& eventType, void* message, qintptr* /*result*/)
{
    if (eventType != "xcb_generic_event_t" || !message) {
        return false;
    }
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The top bit marks events that came through SendEvent and is no part of the type.
    const uint8_t type = event->response_type & 0x7f;
    if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE) {
        return false;
    }
    const auto* key = reinterpret_cast<const xcb_key_press_event_t*>(event);
    constexpr uint16_t keyboardModifiers = 0xff; // Shift … Mod5, no buttons
    // With both locks on, Control gives the state 0x16; taking away the ignored 0x12 leaves 0x04,
    // equal to modifiers_.
    const auto held = static_cast<uint16_t>(key->state & keyboardModifiers & ~ignoredModifiers_);
    // Grabbed keys are reported on the root window. Ordinary key events of Qt's windows name
    // another window and pass on.
    if (key->event != root_ || held != modifiers_
        || std::find(keycodes_.begin(), keycodes_.end(), key->detail) == keycodes_.end()) {
        return false;
    }
    // Releases are consumed without a call. Auto-repeat sends further presses, and each one calls
    // back.
    if (type == XCB_KEY_PRESS && pressed_) {
        pressed_();
    }
    return true;
}

} // namespace tessra::system
