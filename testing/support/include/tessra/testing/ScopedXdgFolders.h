#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

namespace tessra::testing {

// Points XDG_CONFIG_HOME and XDG_DATA_HOME at fresh temporary folders for a
// scope, so desktop tools a test starts (gio mime) read and write there;
// restores them afterwards.
class ScopedXdgFolders {
public:
    ScopedXdgFolders()
        : savedConfig_(qgetenv("XDG_CONFIG_HOME"))
        , savedData_(qgetenv("XDG_DATA_HOME"))
    {
        qputenv("XDG_CONFIG_HOME", configHome().toUtf8());
        qputenv("XDG_DATA_HOME", dataHome().toUtf8());
        QDir().mkpath(QDir(dataHome()).filePath("applications"));
    }
    ~ScopedXdgFolders()
    {
        qputenv("XDG_CONFIG_HOME", savedConfig_);
        qputenv("XDG_DATA_HOME", savedData_);
    }
    ScopedXdgFolders(const ScopedXdgFolders&) = delete;
    ScopedXdgFolders& operator=(const ScopedXdgFolders&) = delete;

    QString configHome() const { return home_.filePath("config"); }
    QString dataHome() const { return home_.filePath("data"); }

    // An installed application: <data>/applications/<desktopId>.
    bool addApplication(const QString& desktopId, const QByteArray& entry) const
    {
        QFile file(QDir(dataHome()).filePath("applications/" + desktopId));
        return file.open(QIODevice::WriteOnly) && file.write(entry) == entry.size();
    }

private:
    QTemporaryDir home_;
    QByteArray savedConfig_;
    QByteArray savedData_;
};

} // namespace tessra::testing
