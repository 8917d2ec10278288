#pragma once

#include <QDBusConnection>
#include <QList>
#include <QUrl>

namespace tessra::system {

// Shows items to the user in the file manager, each selected in its folder.
class ItemRevealer {
public:
    virtual ~ItemRevealer() = default;
    // Called on the main thread.
    virtual void reveal(const QList<QUrl>& items) = 0;
};

// The file manager's org.freedesktop.FileManager1.ShowItems; nothing happens
// when no file manager answers.
class FileManagerItemRevealer final : public ItemRevealer {
public:
    explicit FileManagerItemRevealer(QDBusConnection connection);
    void reveal(const QList<QUrl>& items) override;

private:
    QDBusConnection m_connection;
};

} // namespace tessra::system
