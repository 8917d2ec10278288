#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace tessra::system {

// A key combination that reaches the program from any application. The
// key-down handler runs on the main thread.
class HotKey {
public:
    virtual ~HotKey() = default;
    virtual void setKeyDownHandler(std::function<void()> handler) = 0;
};

// Ctrl+Alt and one ASCII letter or digit.
struct HotKeyCombination {
    // The shortcut's identifier for the desktop ("search").
    QString identifier;
    // What the desktop's shortcut settings show for it.
    QString description;
    char key = 'j';

    // "CTRL+ALT+j", as the desktop portal writes triggers.
    QString portalTrigger() const;
};

class X11KeyGrab;
class PortalGlobalShortcut;

// Registers one combination with the desktop for the object's lifetime:
// through the GlobalShortcuts portal when the session bus offers it, else
// through a passive key grab on the root window under X11, else not at all
// (one log line; the program's other ways to the same command stay). A
// combination another client holds is logged and left unregistered. The
// registration is asynchronous: `stateChanged` tells the outcome. Main thread.
class GlobalHotKey final : public QObject, public HotKey {
    Q_OBJECT
public:
    enum class State { pending, portal, x11Grab, refused, unavailable };

    explicit GlobalHotKey(
        HotKeyCombination combination, QDBusConnection bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);
    ~GlobalHotKey() override;

    void setKeyDownHandler(std::function<void()> handler) override { handler_ = std::move(handler); }
    State state() const { return state_; }
    const HotKeyCombination& combination() const { return combination_; }

Q_SIGNALS:
    void stateChanged(tessra::system::GlobalHotKey::State state);

private:
    void usePortal();
    void useX11Grab();
    void setState(State state);
    void pressed();

    HotKeyCombination combination_;
    QDBusConnection bus_;
    std::function<void()> handler_;
    State state_ = State::pending;
    std::unique_ptr<PortalGlobalShortcut> portal_;
    std::unique_ptr<X11KeyGrab> grab_;
};

} // namespace tessra::system
