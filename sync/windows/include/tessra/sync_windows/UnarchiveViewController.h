#pragma once

#include <tessra/appkit/ViewController.h>
#include <tessra/foundation/NotificationCenter.h>
#include <tessra/ipc/BusClient.h>
#include <tessra/ipc/DistributedNotificationCenter.h>
#include <tessra/logging/Logger.h>

#include <QDBusConnection>

#include <memory>

class QLabel;
class QProgressBar;
class QPushButton;

namespace tessra::sync_windows {

// The host tells the unarchive window which archive to extract: the path
// under "path" of the user info.
inline const QString openTessrazipNotification = QStringLiteral("com.harrowfield.tessra.macos.open.tessrazip");
inline const QString openTessrazipPathKey = QStringLiteral("path");

struct UnarchiveDependencies {
    QString serviceName = QStringLiteral("com.harrowfield.tessra.macos.unarchiver");
    // The in-process centre the host posts the open notification on.
    foundation::NotificationCenter* center = nullptr;
};

// The unarchive window's content: has the unarchiver service extract one
// archive beside itself, shows its progress, cancels on request and shows
// failures in an alert. Each window has a bus connection of its own, so the
// service keeps one extraction state per window. Main thread only.
class UnarchiveViewController final : public appkit::ViewController {
    Q_OBJECT
public:
    static constexpr const char* progressNotification = "com.harrowfield.tessra.macos.unarchiver.progress.unarchive";
    // A reply that is no result code: the call failed on the bus.
    static constexpr int busFailureCode = -1;

    explicit UnarchiveViewController(UnarchiveDependencies dependencies = {});
    ~UnarchiveViewController() override;

    // Outlets.
    QProgressBar* progress() const { return m_progress; }
    QLabel* label() const { return m_label; }
    QPushButton* cancelButton() const { return m_cancelButton; }
    double progressValue() const;
    bool isCancelled() const;
    const QDBusConnection& connection() const { return m_connection; }

    void unarchive(const foundation::Notification& notification);
    void refresh(const ipc::DistributedNotification& notification);
    void cancel();

Q_SIGNALS:
    // The service's reply arrived (the code, or busFailureCode).
    void replied(int code);

protected:
    std::unique_ptr<QWidget> loadView() override;
    void viewDidLoad() override;
    void viewWillAppear() override;
    void viewDidDisappear() override;

private:
    struct Shared;

    void send(const QString& path);
    void handleReply(int code);
    void showFraction(double fraction);
    void closeWindow();

    UnarchiveDependencies m_dependencies;
    logging::Logger m_logger;
    QString m_connectionName;
    QDBusConnection m_connection;
    ipc::BusClient m_client;
    std::unique_ptr<ipc::DistributedNotificationCenter> m_notifications;
    std::shared_ptr<Shared> m_shared;
    foundation::ObserverToken m_openObservation;
    ipc::DistributedNotificationCenter::ObserverId m_progressObservation = 0;
    double m_latestFraction = 0;
    bool m_updatePending = false;

    QProgressBar* m_progress = nullptr;
    QLabel* m_label = nullptr;
    QPushButton* m_cancelButton = nullptr;
};

} // namespace tessra::sync_windows
