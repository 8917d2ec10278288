#pragma once

#include <tessra/ipc/BusService.h>
#include <tessra/ipc/IpcError.h>

#include <QDBusConnection>
#include <QObject>
#include <QStringList>
#include <QVariantList>

#include <chrono>
#include <memory>
#include <optional>

namespace tessra::system {

// One running instance of a program per session: the first launch owns the
// bus name and serves org.freedesktop.Application at the name's path
// ("com.harrowfield.TessraOSX" → "/com/harrowfield/TessraOSX"); a later
// launch hands its request to that instance and exits. Only callers of our
// user are served. Lives on the main thread.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    static inline const QString applicationInterface = QStringLiteral("org.freedesktop.Application");

    explicit SingleInstance(QString name, QDBusConnection connection = QDBusConnection::sessionBus(),
        QObject* parent = nullptr);
    ~SingleInstance() override;

    // Before claim(): only these programs (by executable) may hand the
    // instance URLs, actions or an activation; others are refused.
    void restrictToPrograms(ipc::TrustedPrograms programs) { callers_ = std::move(programs); }

    // Takes the name: true when this process is the instance now, false when
    // another one already is; an error when the bus cannot be used.
    ipc::IpcResult<bool> claim();
    const QString& name() const { return name_; }
    // The connection that owns the name once claimed (distributed
    // notifications of the instance go out on it).
    const QDBusConnection& connection() const { return connection_; }

    static QString objectPath(const QString& name);

    // A later launch's requests to the running instance; they wait for its
    // answer (at most `timeout`).
    static ipc::IpcStatus forwardOpen(const QString& name, const QStringList& uris,
        const QDBusConnection& connection = QDBusConnection::sessionBus(),
        std::chrono::milliseconds timeout = std::chrono::seconds(10));
    static ipc::IpcStatus forwardAction(const QString& name, const QString& action,
        const QDBusConnection& connection = QDBusConnection::sessionBus(),
        std::chrono::milliseconds timeout = std::chrono::seconds(10));
    static ipc::IpcStatus forwardActivate(const QString& name,
        const QDBusConnection& connection = QDBusConnection::sessionBus(),
        std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Another object the running instance serves under its name.
    static ipc::IpcStatus forwardCall(const QString& name, const QString& objectPath, const QString& interfaceName,
        const QString& method, const QVariantList& arguments,
        const QDBusConnection& connection = QDBusConnection::sessionBus(),
        std::chrono::milliseconds timeout = std::chrono::seconds(10));

Q_SIGNALS:
    // Open(as uris, a{sv}): URLs handed to the program.
    void openRequested(const QStringList& uris);
    // Activate(a{sv}): the program was started again without anything to open.
    void activateRequested();
    // ActivateAction(s, av, a{sv}): an action of the program's desktop entry.
    void actionRequested(const QString& action, const QVariantList& parameters);

private:
    QString name_;
    QDBusConnection connection_;
    std::unique_ptr<ipc::BusService> service_;
    std::optional<ipc::TrustedPrograms> callers_;
};

} // namespace tessra::system
