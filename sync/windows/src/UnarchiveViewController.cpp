/*
 * Drives an archive extraction in a separate service over the session bus and shows its progress.
 * An open notification brings the path; the file's size is read on a pool thread, then the service
 * is started and called. Its progress notifications are divided by that size to move the bar, and
 * its final reply either closes the window or raises an alert first. Cancelling only sends a
 * request: the window waits for the same final reply. The size and the cancelled flag sit in a
 * shared block, so a pool job can outlast the controller.
 */
#include "tessra/sync_windows/UnarchiveViewController.h"

#include "tessra/sync_windows/PercentText.h"

#include <tessra/appkit/AlertPresenter.h>
#include <tessra/appkit/Fonts.h>
#include <tessra/common/Log.h>
#include <tessra/foundation/DispatchQueue.h>
#include <tessra/foundation/ElasticPool.h>
#include <tessra/unarchiver/TarError.h>

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QFileInfo>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QUuid>
#include <QVBoxLayout>

#include <atomic>
#include <limits>

namespace tessra::sync_windows {

namespace {

const QString typeName = QStringLiteral("UnarchiveViewController");
// Path and interface must match what the service registers, or the calls find no receiver.
constexpr const char* objectPath = "/com/harrowfield/tessra/macos/unarchiver";
constexpr const char* interfaceName = "com.harrowfield.tessra.macos.TessraUnarchiverProtocol";
constexpr int progressSteps = 1000; // the bar's integer range standing for 0 to 1
// An extraction takes as long as the archive needs: no bus time-out.
constexpr std::chrono::milliseconds noTimeout { std::numeric_limits<int>::max() };

QString line(const QString& function, const QString& text)
{
    return typeName + QLatin1Char('.') + function + QLatin1Char(' ') + text;
}

} // namespace

// Owned jointly by the controller and the pool job, so the size can be written even after the
// controller is gone. The size is atomic because one thread writes it while another may read it.
struct UnarchiveViewController::Shared {
    // Starts at 1, so progress that arrives before the size is known is not divided by zero.
    std::atomic<qint64> filesize { 1 };
    std::atomic<bool> cancelled { false };
};

// connectToBus() returns the existing connection when a name is already in use, so a random
// identifier gives each controller its own. The members build on one another, name, connection,
// client, and must stay declared in that order.
UnarchiveViewController::UnarchiveViewController(UnarchiveDependencies dependencies)
    : m_dependencies(std::move(dependencies))
    , m_logger(common::commonLogger(typeName))
    , m_connectionName(QStringLiteral("tessra-unarchive-window-") + QUuid::createUuid().toString(QUuid::Id128))
    , m_connection(QDBusConnection::connectToBus(QDBusConnection::SessionBus, m_connectionName))
    , m_client(m_connection, m_dependencies.serviceName, QString::fromLatin1(objectPath),
          QString::fromLatin1(interfaceName))
    , m_shared(std::make_shared<Shared>())
{
}

UnarchiveViewController::~UnarchiveViewController()
{
    TESSRA_LOG_DEBUG(m_logger, "deinit", QStringLiteral("👺 deinit"));
    // The observers go before the bus connection they depend on. disconnectFromBus() releases the
    // name; the link itself closes when the last QDBusConnection copy, such as m_connection, is
    // destroyed.
    m_openObservation.remove();
    m_notifications.reset();
    QDBusConnection::disconnectFromBus(m_connectionName);
}

std::unique_ptr<QWidget> UnarchiveViewController::loadView()
{
    auto view = std::make_unique<QWidget>();
    view->setMinimumWidth(360);
    auto* layout = new QVBoxLayout(view.get());
    m_label = new QLabel(view.get());
    m_progress = new QProgressBar(view.get());
    // QProgressBar counts in integers, so fractions are scaled by progressSteps here and scaled
    // back in progressValue().
    m_progress->setRange(0, progressSteps);
    m_progress->setTextVisible(false);
    m_cancelButton = new QPushButton(unarchiver::unarchiverText("Cancel"), view.get());
    layout->addWidget(m_label);
    layout->addWidget(m_progress);
    layout->addWidget(m_cancelButton, 0, Qt::AlignRight);
    return view;
}

void UnarchiveViewController::viewDidLoad()
{
    connect(m_cancelButton, &QPushButton::clicked, this, &UnarchiveViewController::cancel);
    foundation::NotificationCenter& center = m_dependencies.center != nullptr
        ? *m_dependencies.center
        : foundation::NotificationCenter::defaultCenter();
    // The observer lives in a centre that may outlast the controller, so it holds a guarded
    // pointer instead of this.
    QPointer<UnarchiveViewController> self(this);
    m_openObservation = center.addObserver(openTessrazipNotification, [self](const foundation::Notification& note) {
        if (self) {
            self->unarchive(note);
        }
    });
    m_notifications = std::make_unique<ipc::DistributedNotificationCenter>(m_connection);
    // Only the service's own progress counts: any program may post this name.
    m_progressObservation = m_notifications->addObserver(QString::fromLatin1(progressNotification),
        m_dependencies.serviceName, this, [this](const ipc::DistributedNotification& note) { refresh(note); });
}

void UnarchiveViewController::viewWillAppear()
{
    m_progress->setValue(0);
    m_label->clear();
}

void UnarchiveViewController::viewDidDisappear()
{
    // Both observations are made in viewDidLoad(), so from here on neither open requests nor
    // progress reach the controller. Setting the identifier to 0 keeps a second call from removing
    // it again.
    m_openObservation.remove();
    if (m_notifications && m_progressObservation != 0) {
        m_notifications->removeObserver(m_progressObservation);
        m_progressObservation = 0;
    }
}

// Reads the bar itself, so the result moves in steps of 0.001: a bar at 250 gives 0.25. Before the
// view is loaded it is 0.
double UnarchiveViewController::progressValue() const
{
    return m_progress ? double(m_progress->value()) / progressSteps : 0.0;
}

bool UnarchiveViewController::isCancelled() const
{
    return m_shared->cancelled.load();
}

void UnarchiveViewController::unarchive(const foundation::Notification& notification)
{
    // The bar and the label exist only once the view is loaded.
    view();
    m_progress->setValue(0);
    m_label->setText(unarchiver::unarchiverText("Preparing..."));
    const foundation::Value* value = notification.userInfo.find(openTessrazipPathKey);
    // A missing key and a value that is not a string both end as a null path, handled together
    // with the empty one.
    const QString* path = value != nullptr ? value->asString() : nullptr;
    if (path == nullptr || path->isEmpty()) {
        TESSRA_LOG_ERROR(m_logger, "unarchive(notification:)", line(QStringLiteral("unarchive(notification:)"),
            QStringLiteral("Not found path")));
        return;
    }
    QPointer<UnarchiveViewController> self(this);
    // Asking for file information can block on a slow disk, so it runs on the pool. The size is
    // stored before the hop back to the main queue, hence before send(), so the service's progress
    // is measured against the right archive.
    foundation::globalQueue().post([self, shared = m_shared, archive = *path] {
        const QFileInfo info(archive);
        const bool readable = info.exists() && info.isFile();
        if (readable) {
            // An empty archive would divide progress by zero.
            shared->filesize = std::max<qint64>(info.size(), 1);
        }
        foundation::mainQueue().post([self, archive, readable] {
            if (!self) {
                return;
            }
            if (!readable) {
                TESSRA_LOG_ERROR(self->m_logger, "unarchive(notification:)",
                    line(QStringLiteral("unarchive(notification:)"), QStringLiteral("Cannot get file size")));
                return;
            }
            self->send(archive);
        });
    });
}

void UnarchiveViewController::send(const QString& path)
{
    // Asked to start first: the bus starts the service on demand only for
    // calls to its well-known name, and the client calls the owner directly.
    QDBusMessage start = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
        QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("org.freedesktop.DBus"),
        QStringLiteral("StartServiceByName"));
    // The bus method takes a string and an unsigned integer. The u suffix matters, since a signed
    // 0 would give the message a different signature.
    start << m_dependencies.serviceName << 0u;
    auto* watcher = new QDBusPendingCallWatcher(m_connection.asyncCall(start), this);
    // The outcome of the start is not examined. The call follows either way, and an error in its
    // reply is turned into busFailureCode.
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, path] {
        // Deleted later rather than now, because this code runs inside the watcher's own signal.
        watcher->deleteLater();
        m_client.call(QStringLiteral("UnarchiveAtPath"), { path }, noTimeout, this,
            [this](const ipc::IpcResult<QVariantList>& reply) {
                // A usable reply has exactly two values, and the second is the result code. Any
                // other shape is handled like a bus error, so the user still sees an alert.
                if (!reply || reply.value().size() != 2) {
                    TESSRA_LOG_ERROR(m_logger, "unarchive(notification:)",
                        line(QStringLiteral("unarchive(notification:)"),
                            reply ? QStringLiteral("Malformed reply") : reply.error().detail));
                    handleReply(busFailureCode);
                    return;
                }
                handleReply(reply.value().at(1).toInt());
            });
    });
}

void UnarchiveViewController::handleReply(int code)
{
    // Emitted before anything closes, so listeners hear every code that arrives here, including 0
    // and those after a cancel.
    Q_EMIT replied(code);
    const QString text = line(QStringLiteral("unarchive(notification:)"), QStringLiteral("error: %1").arg(code));
    // After a cancel any code counts as a quiet end: code 5 would normally raise the alert, but is
    // then only logged as information.
    if (code == 0 || isCancelled()) {
        TESSRA_LOG_INFO(m_logger, "unarchive(notification:)", text);
        closeWindow();
        return;
    }
    TESSRA_LOG_ERROR(m_logger, "unarchive(notification:)", text);
    const unarchiver::AlertTexts texts = unarchiver::clientAlertTextsForCode(code);
    appkit::Alert alert = appkit::Alert::standard(texts.message, appkit::AlertStyle::Warning);
    alert.informativeText = texts.informativeText;
    QPointer<UnarchiveViewController> self(this);
    appkit::alertPresenter().beginSheet(alert, viewWindow(), [self, alert](const appkit::AlertResult& result) {
        if (!self) {
            return;
        }
        // If the sheet could not be shown, the same alert runs as a modal dialog, which is why the
        // lambda keeps a copy of it.
        if (!result.shown) {
            appkit::alertPresenter().runModal(alert);
        }
        // Checked a second time because the modal dialog runs an event loop, during which the
        // controller can be destroyed.
        if (self) {
            self->closeWindow();
        }
    });
}

// Accepts a notification only if it is not empty and each of its values is a number; one bad value
// rejects it whole. The fraction is kept in m_latestFraction and drawn later from the main queue.
void UnarchiveViewController::refresh(const ipc::DistributedNotification& notification)
{
    std::optional<double> progress;
    bool valid = !notification.userInfo.isEmpty();
    for (auto it = notification.userInfo.cbegin(); valid && it != notification.userInfo.cend(); ++it) {
        bool numeric = false;
        const double number = it.value().toDouble(&numeric);
        const int type = it.value().metaType().id();
        valid = numeric && type != QMetaType::QString && type != QMetaType::QByteArray;
        if (valid && it.key() == QLatin1String("progress")) {
            progress = number;
        }
    }
    if (!valid) {
        TESSRA_LOG_ERROR(m_logger, "refresh(notification:)",
            line(QStringLiteral("refresh(notification:)"), QStringLiteral("Invalid UserInfo")));
        return;
    }
    // Progress is in the same unit as the file size, bytes: 500 of 2000 gives 0.25. Without a
    // "progress" key it counts as 1, here 0.0005.
    m_latestFraction = progress.value_or(1.0) / double(m_shared->filesize.load());
    // Updates come as fast as the service reads: one pending update is enough.
    if (m_updatePending) {
        // The waiting block reads m_latestFraction only when it runs. If 0.1, 0.2 and 0.3 arrive
        // before that, it draws once, with 0.3.
        return;
    }
    m_updatePending = true;
    QPointer<UnarchiveViewController> self(this);
    foundation::mainQueue().post([self] {
        if (self) {
            self->m_updatePending = false;
            self->showFraction(self->m_latestFraction);
        }
    });
}

void UnarchiveViewController::showFraction(double fraction)
{
    TESSRA_LOG_DEBUG(m_logger, "refresh(notification:)",
        QStringLiteral("👺 refresh(notification:) progress: %1").arg(fraction, 0, 'f', 6));
    // The raw fraction is logged above, while the display is kept within 0 and 1: 1.2 still shows
    // a full bar. The cast below cuts off decimals, so 0.9999 gives 999 and the bar is full only
    // at 1.
    const double shown = std::clamp(fraction, 0.0, 1.0);
    m_progress->setValue(static_cast<int>(shown * progressSteps));
    // Digits of equal width keep the text from shifting as the number changes. Without such a font
    // the label keeps its own.
    if (const std::optional<QFont> digits = appkit::monospacedDigitFont(m_label->font())) {
        m_label->setFont(*digits);
    }
    m_label->setText(unarchiver::unarchiverText("Extracting...") + percentText(shown));
}

void UnarchiveViewController::cancel()
{
    // The reply to this call is only checked for errors, which are logged. Unlike the extraction,
    // the request has a time limit of 25 seconds.
    m_client.call(QStringLiteral("CancelUnarchive"), {}, std::chrono::seconds(25), this,
        [this](const ipc::IpcResult<QVariantList>& reply) {
            if (!reply) {
                TESSRA_LOG_ERROR(m_logger, "cancel(_:)", line(QStringLiteral("cancel(_:)"), reply.error().detail));
            }
        });
    // The window closes when the extraction's reply comes.
    m_shared->cancelled = true;
}

void UnarchiveViewController::closeWindow()
{
    if (QWidget* window = viewWindow()) {
        window->close();
    }
}

} // namespace tessra::sync_windows
