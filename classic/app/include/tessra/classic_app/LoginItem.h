#pragma once

#include <tessra/system/AutostartEntries.h>

#include <QString>

namespace tessra::classic_app {

// Starting the classic client at login: the launcher's entry in the user's
// autostart folder. The launcher starts the client through its address
// unless it already runs.
class LoginItem {
public:
    static inline const QString launcherIdentifier = QStringLiteral("com.harrowfield.TessraOSXLauncher");
    static inline const QString launcherDesktopId = launcherIdentifier + QStringLiteral(".desktop");

    // `launcherProgram`: the launcher's executable (empty: "TessraOSXLauncher"
    // beside this program).
    explicit LoginItem(system::AutostartEntries entries = system::AutostartEntries(), QString launcherProgram = {});

    // Each logs "success" or "failure"; the caller reads the state back.
    void enable(const QString& appName, const QString& appPath) const;
    void disable(const QString& appName) const;
    bool isEnabled() const { return entries_.isEnabled(launcherDesktopId); }

private:
    system::AutostartEntries entries_;
    QString launcherProgram_;
};

// Whether the launcher is registered, and switching it.
class LoginItemProxy {
public:
    explicit LoginItemProxy(const LoginItem& item);
    bool isEnable() const { return item_.isEnabled(); }
    void enable() const;
    void disable() const;

private:
    const LoginItem& item_;
};

// The registration as one control state: 1 registered, 0 not. Setting 1 or
// 0 switches it when it differs; any other value (the mixed state -1)
// changes nothing.
class QRVLoginItemStatus {
public:
    explicit QRVLoginItemStatus(const LoginItemProxy& proxy);
    int registered() const;
    void setRegistered(int state) const;

private:
    const LoginItemProxy& proxy_;
};

} // namespace tessra::classic_app
