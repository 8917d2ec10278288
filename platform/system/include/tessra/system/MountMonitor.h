#pragma once

#include <QObject>
#include <QSet>
#include <QString>

#include <memory>

namespace tessra::system {

// Mounts coming and going: every kernel and FUSE mount by its mount point
// (a diff of the mount table on each change), and the desktop's mounts that
// have no mount point of their own (GVFS shares, which all sit behind one
// FUSE root) by their URI. Only mounts made and unmade after construction are
// reported. A mount about to go is reported when GIO unmounts it, or when
// this process says it is about to unmount it. Lives on the main thread,
// whose Qt loop runs GLib's.
class MountMonitor : public QObject {
    Q_OBJECT
public:
    explicit MountMonitor(QObject* parent = nullptr);
    ~MountMonitor() override;

    QSet<QString> mountPoints() const { return mountPoints_; }

    // Tells every monitor of the process, at once, that `where` is about to
    // be unmounted by us: neither the mount table nor gvfs's own calls say so
    // beforehand. Main thread.
    static void announceUnmount(const QString& where);

Q_SIGNALS:
    void didMount(const QString& where);
    void willUnmount(const QString& where);
    void didUnmount(const QString& where);

private:
    struct Gio;
    void mountTableChanged();

    QSet<QString> mountPoints_;
    std::unique_ptr<Gio> gio_;
};

} // namespace tessra::system
