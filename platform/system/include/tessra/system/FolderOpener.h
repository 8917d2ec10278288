#pragma once

#include <QDBusConnection>
#include <QUrl>

namespace tessra::system {

// Shows a folder to the user in the file manager.
class FolderOpener {
public:
    virtual ~FolderOpener() = default;
    // Called on the main thread.
    virtual void open(const QUrl& folder) = 0;
};

// The file manager's org.freedesktop.FileManager1.ShowFolders; nothing happens when no file manager answers.
class FileManagerFolderOpener final : public FolderOpener {
public:
    explicit FileManagerFolderOpener(QDBusConnection connection);
    void open(const QUrl& folder) override;

private:
    QDBusConnection m_connection;
};

} // namespace tessra::system
