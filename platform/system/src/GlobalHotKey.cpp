/*
 * Registers one Ctrl+Alt shortcut with the desktop and runs the owner's handler when it is
 * pressed. The constructor asks whether the desktop portal offers global shortcuts and binds there
 * if so; otherwise, or when the portal refuses, it tries a key grab on the X server. Whichever way
 * is taken ends in setState(), and presses from both come through pressed().
 */
#include "tessra/system/GlobalHotKey.h"

#include "PortalGlobalShortcut.h"
#include "X11KeyGrab.h"

#include <tessra/logging/Logger.h>

#include <QGuiApplication>
#include <QTimer>

#include <xcb/xcb.h>

namespace tessra::system {
namespace {

logging::Logger hotKeyLogger()
{
    return logging::Logger(QStringLiteral("platform"), QStringLiteral("GlobalHotKey"));
}

QString displayText(const HotKeyCombination& combination)
{
    return QStringLiteral("Ctrl+Alt+") + QChar::fromLatin1(combination.key).toUpper();
}

} // namespace

QString HotKeyCombination::portalTrigger() const
{
    return QStringLiteral("CTRL+ALT+") + QChar::fromLatin1(key).toLower();
}

GlobalHotKey::GlobalHotKey(HotKeyCombination combination, QDBusConnection bus, QObject* parent)
    : QObject(parent)
    , combination_(std::move(combination))
    , bus_(std::move(bus))
{
    if (!bus_.isConnected()) {
        // Later, as every outcome: the owner connects to stateChanged first.
        QTimer::singleShot(0, this, [this] { useX11Grab(); });
        return;
    }
    PortalGlobalShortcut::probe(bus_, this, [this](bool offered) {
        if (offered) {
            usePortal();
        } else {
            useX11Grab();
        }
    });
}

GlobalHotKey::~GlobalHotKey() = default;

void GlobalHotKey::usePortal()
{
    portal_ = std::make_unique<PortalGlobalShortcut>(bus_, combination_, [this] { pressed(); });
    portal_->bind([this](const QString& problem) {
        if (problem.isEmpty()) {
            setState(State::portal);
            return;
        }
        TESSRA_LOG_WARNING(hotKeyLogger(), "usePortal",
            QStringLiteral("[GlobalHotKey] %1: the desktop portal refused it: %2")
                .arg(displayText(combination_), problem));
        // Not from inside the portal's own answer.
        QTimer::singleShot(0, this, [this] {
            // The reset destroys the object whose callback reported the refusal, so that callback
            // must have returned first. With `this` as the timer's context, nothing runs if the
            // hot key is destroyed meanwhile.
            portal_.reset();
            useX11Grab();
        });
    });
}

void GlobalHotKey::useX11Grab()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    // The grab needs an X connection, which exists only in a GUI program running on Qt's xcb
    // platform.
    if (!x11 || QGuiApplication::platformName() != QLatin1String("xcb")) {
        TESSRA_LOG_INFO(hotKeyLogger(), "useX11Grab",
            QStringLiteral("[GlobalHotKey] %1 is not registered: the desktop offers no global shortcuts here")
                .arg(displayText(combination_)));
        setState(State::unavailable);
        return;
    }
    // Latin letters and digits: the keysym is the character's code.
    const auto keysym = static_cast<uint32_t>(QChar::fromLatin1(combination_.key).toLower().unicode());
    // The key is lower-cased first, so 'K' and 'k' both grab keysym 0x6b. Modifier 1 is Alt on the
    // usual X keymaps.
    X11KeyGrab::Outcome outcome
        = X11KeyGrab::grab(x11->connection(), keysym, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1, [this] { pressed(); });
    if (!outcome.grab) {
        TESSRA_LOG_WARNING(hotKeyLogger(), "useX11Grab",
            QStringLiteral("[GlobalHotKey] %1 is not registered: %2").arg(displayText(combination_), outcome.problem));
        // Refused means that another client holds the combination; other failures count as
        // unavailable.
        setState(outcome.heldByAnotherClient ? State::refused : State::unavailable);
        return;
    }
    grab_ = std::move(outcome.grab);
    TESSRA_LOG_INFO(hotKeyLogger(), "useX11Grab",
        QStringLiteral("[GlobalHotKey] %1 registered with the X server").arg(displayText(combination_)));
    setState(State::x11Grab);
}

void GlobalHotKey::setState(State state)
{
    // Stored before the signal, so a slot that reads the state sees the new one.
    state_ = state;
    Q_EMIT stateChanged(state);
}

void GlobalHotKey::pressed()
{
    // Looked up at each press; a press without a handler is ignored.
    if (handler_) {
        handler_();
    }
}

} // namespace tessra::system
