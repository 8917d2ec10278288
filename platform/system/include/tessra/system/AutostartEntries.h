#pragma once

#include <QString>

namespace tessra::system {

// Programs the desktop starts at login: "<id>.desktop" files in the user's
// autostart folder ($XDG_CONFIG_HOME/autostart).
class AutostartEntries {
public:
    explicit AutostartEntries(QString folder = defaultFolder());
    static QString defaultFolder();

    struct Entry {
        QString desktopId; // "<id>.desktop"
        QString name;
        QString program; // absolute path of an executable file
    };
    // False when the id or program is unusable or the file cannot be written.
    bool install(const Entry& entry) const;
    // True when no such entry is left.
    bool remove(const QString& desktopId) const;
    // The entry exists under exactly this id, reads as a desktop entry, and
    // is neither hidden nor switched off.
    bool isEnabled(const QString& desktopId) const;

    QString filePath(const QString& desktopId) const;

private:
    QString folder_;
};

} // namespace tessra::system
