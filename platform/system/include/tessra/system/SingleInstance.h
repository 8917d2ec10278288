#pragma once

#include <tessra/ipc/BusService.h>
#include <tessra/ipc/IpcError.h>

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>

namespace tessra::system {

// One running instance per user session: the first launch owns a well-known
// bus name and receives the URLs later launches hand over. Callers on the bus
// must run as our user. Main thread only.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    static inline const QString objectPath = QStringLiteral("/com/harrowfield/tessra/SingleInstance");
    static inline const QString interfaceName = QStringLiteral("com.harrowfield.tessra.SingleInstance");

    using URLHandler = std::function<void(const QStringList& urls)>;

    SingleInstance(QString busName, QDBusConnection bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);
    ~SingleInstance() override;

    // Takes the name; NameTaken when another instance runs. URLs forwarded
    // later go to `handler` on the main thread.
    ipc::IpcStatus claim(URLHandler handler);

    // Hands the URLs to the running instance and waits for its answer (a
    // later launch has nothing else to do).
    ipc::IpcStatus forward(const QStringList& urls, std::chrono::milliseconds timeout = std::chrono::seconds(10));

private:
    QString busName_;
    QDBusConnection bus_;
    std::unique_ptr<ipc::BusService> service_;
};

} // namespace tessra::system
