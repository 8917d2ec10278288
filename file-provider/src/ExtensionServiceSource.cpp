/*
 * Offers the host application a D-Bus service with two methods, one listing the current transfers
 * of a given action and one exporting the logs. makeListenerEndpoint() creates an endpoint with
 * its own object path and publishes it; incoming requests then pass through serve(), which checks
 * the caller before anything is answered. The first accepted caller is bound to the endpoint, and
 * other callers are refused from then on. The endpoint holds the transfer list weakly, and the bus
 * handlers hold the endpoint weakly, so neither is kept alive by the service.
 */
#include "tessra/file_provider/ExtensionServiceSource.h"

#include <tessra/common/CommonNotifications.h>
#include <tessra/common/Records.h>
#include <tessra/common/SharedContainer.h>
#include <tessra/common/Utilities.h>
#include <tessra/fileprovider/Errors.h>
#include <tessra/foundation/AppGroup.h>
#include <tessra/foundation/Task.h>
#include <tessra/ipc/BusPeers.h>
#include <tessra/logging/LogPaths.h>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QThread>

#include <atomic>

namespace {

// One transfer on the bus: (id, parent id, name, action).
struct BusTransfer {
    QString transferID;
    QString parentID;
    QString name;
    QString action;
};

} // namespace

// Has to stand at global scope, which is why the unnamed namespace is closed before it and opened
// again after it. QVariant::fromValue() in serve() depends on it.
Q_DECLARE_METATYPE(BusTransfer)

namespace {

QDBusArgument& operator<<(QDBusArgument& argument, const BusTransfer& transfer)
{
    // Four strings in one structure have the D-Bus type (ssss), and a list of them a(ssss), the
    // signature declared in publish(). A field added or moved here has to change there and in
    // operator>> too.
    argument.beginStructure();
    argument << transfer.transferID << transfer.parentID << transfer.name << transfer.action;
    argument.endStructure();
    return argument;
}

// Nothing here reads a transfer back, but qDBusRegisterMetaType() requires both directions.
const QDBusArgument& operator>>(const QDBusArgument& argument, BusTransfer& transfer)
{
    argument.beginStructure();
    argument >> transfer.transferID >> transfer.parentID >> transfer.name >> transfer.action;
    argument.endStructure();
    return argument;
}

void registerBusTypes()
{
    // A static initialiser runs once even when several threads create endpoints together. The list
    // type is registered as well because the reply carries a list.
    static const bool registered = [] {
        qDBusRegisterMetaType<BusTransfer>();
        qDBusRegisterMetaType<QList<BusTransfer>>();
        return true;
    }();
    (void)registered;
}

} // namespace

namespace tessra::file_provider {

namespace fp = fileprovider;

namespace {

const QString source = QStringLiteral("Extension+Servicing");
const QString hostBundleIdentifier = QStringLiteral("com.harrowfield.tessra.macos");

// Deleter of m_service. publish() may have moved the service to the application's thread, and a
// QObject must not be deleted from another thread while events may be reaching it, so its own
// event loop deletes it.
void deleteOnItsThread(ipc::BusService* service)
{
    if (service != nullptr) {
        service->deleteLater();
    }
}

} // namespace

QString extensionLogDirectory()
{
    return logging::programLogDirectory(QStringLiteral("TessraFileProvider"));
}

ExtensionServiceEndpoint::ExtensionServiceEndpoint(
    std::weak_ptr<const TransferList> transfers, QDBusConnection bus, QString objectPath, QString logDirectory)
    : m_logger(common::commonLogger(QStringLiteral("ExtensionServiceSource")))
    , m_transfers(std::move(transfers))
    , m_bus(std::move(bus))
    , m_objectPath(std::move(objectPath))
    , m_logDirectory(std::move(logDirectory))
    , m_service(nullptr, &deleteOnItsThread)
{
    // Done before the endpoint can be published, as QtDBus cannot marshal a type it has not been
    // told about.
    registerBusTypes();
}

ExtensionServiceEndpoint::~ExtensionServiceEndpoint() = default;

QString ExtensionServiceEndpoint::busName() const
{
    // The unique name that the bus gave this connection, which a client needs together with the
    // object path.
    return m_bus.baseService();
}

void ExtensionServiceEndpoint::publish()
{
    m_service.reset(new ipc::BusService(m_bus, m_objectPath, common::ExtensionServiceBus::interfaceName));
    // Needs the endpoint to be owned by a shared_ptr already, so publish() cannot move into the
    // constructor.
    const std::weak_ptr<ExtensionServiceEndpoint> weak = weak_from_this();
    // One handler takes both methods, and serve() tells them apart by name. It must not hold the
    // endpoint strongly: the endpoint owns the service and the service owns the handler, so
    // neither would ever be freed.
    const auto handler = [weak](const ipc::BusRequest& request) {
        if (const auto endpoint = weak.lock()) {
            endpoint->serve(request);
        } else {
            // Can happen because the service is deleted later than the endpoint, and a request may
            // arrive in between.
            request.replyError(QString::fromLatin1(ipc::kErrorAccessDenied), QStringLiteral("The service is gone."));
        }
    };
    m_service->addMethod(common::ExtensionServiceBus::currentTransfersMethod, QStringLiteral("ss"), QStringLiteral("a(ssss)"),
        handler, { QStringLiteral("type"), QStringLiteral("action"), QStringLiteral("transfers") });
    m_service->addMethod(common::ExtensionServiceBus::exportLogMethod, QString(), QStringLiteral("s"), handler,
        { QStringLiteral("path") });
    // A failure is logged and no more; makeListenerEndpoint() returns the endpoint all the same.
    const ipc::IpcStatus published = m_service->publish(QString());
    if (!published.ok()) {
        common::error(m_logger, published.error().description(), source, QStringLiteral("makeListenerEndpoint()"), __LINE__);
    }
    // The endpoint may be made on a worker thread, while the service needs a running event loop.
    // Qt lets an object be moved only from the thread it currently belongs to, so the move is made
    // here, where the service was created.
    if (QCoreApplication* application = QCoreApplication::instance(); application && QThread::currentThread() != application->thread()) {
        m_service->moveToThread(application->thread());
    }
}

// Wraps the work in `answer` and runs it once the caller is accepted. A bound endpoint decides at
// once by comparing names; an unbound one first asks the bus who owns the host's name, so the
// reply comes later.
void ExtensionServiceEndpoint::serve(const ipc::BusRequest& request)
{
    const auto answer = [self = shared_from_this(), request] {
        if (request.method() == common::ExtensionServiceBus::currentTransfersMethod) {
            const QVariantList arguments = request.arguments();
            // value() gives an empty string for an argument that is not there, where indexing
            // would fail.
            self->currentTransfers(arguments.value(0).toString(), arguments.value(1).toString(),
                [request](foundation::Result<std::vector<common::Transfer>> transfers) {
                    // currentTransfers() replies with a list in every case, so the value is read
                    // without asking for an error.
                    QList<BusTransfer> list;
                    for (const common::Transfer& transfer : transfers.value()) {
                        list.append({ transfer.transferID, transfer.parentID, transfer.name, transfer.action });
                    }
                    request.reply({ QVariant::fromValue(list) });
                });
            return;
        }
        // Two methods are registered, so what is left is the log export.
        self->exportLog([request](foundation::Result<QString> path) {
            if (path.ok()) {
                request.reply({ path.value() });
            } else {
                request.replyError(QStringLiteral("com.harrowfield.tessra.Error.ExportFailed"), path.error().localizedDescription());
            }
        });
    };
    // The names compared are unique bus names. With ":1.42" bound, a request from ":1.57" is
    // refused, even if it comes from the same program after a restart, because a new connection
    // gets a new name; such a client needs a new endpoint.
    if (!m_boundCaller.isEmpty()) {
        if (request.caller() == m_boundCaller) {
            answer();
        } else {
            request.replyError(QString::fromLatin1(ipc::kErrorAccessDenied), QStringLiteral("Another client holds this service."));
        }
        return;
    }
    // The first caller binds the endpoint, and it must be the host.
    ipc::BusPeers::queryNameOwner(m_bus, common::hostAppServiceName, m_service.get(),
        [self = shared_from_this(), request, answer](const ipc::IpcResult<QString>& owner) {
            // A failed lookup counts as a refusal, just like an owner other than the caller.
            if (!owner.ok() || owner.value() != request.caller()) {
                request.replyError(QString::fromLatin1(ipc::kErrorAccessDenied), QStringLiteral("Only the File Provider client may connect."));
                return;
            }
            // The lookup is asynchronous, so several first requests can be waiting at once. The
            // first to be confirmed binds the endpoint, and the check below measures the others
            // against that binding.
            if (self->m_boundCaller.isEmpty()) {
                self->m_boundCaller = request.caller();
            }
            if (self->m_boundCaller == request.caller()) {
                answer();
            } else {
                request.replyError(QString::fromLatin1(ipc::kErrorAccessDenied), QStringLiteral("Another client holds this service."));
            }
        });
}

foundation::Result<std::shared_ptr<fp::ServiceObject>> ExtensionServiceEndpoint::acceptConnection(const fp::ServicePeer& peer)
{
    // This check goes by the peer's bundle identifier and comes on top of the one in serve(),
    // which goes by the bus name of each request.
    if (peer.bundleIdentifier != hostBundleIdentifier) {
        return fp::errors::cocoaError(fp::errors::CocoaCode::FeatureUnsupported);
    }
    return std::shared_ptr<fp::ServiceObject>(shared_from_this());
}

void ExtensionServiceEndpoint::currentTransfers(
    const QString&, const QString& action, std::function<void(foundation::Result<std::vector<common::Transfer>>)> reply)
{
    // Filters by exact action and ignores the type: with actions A, B and A in the list, asking
    // for A gives the first and the third, in their order.
    foundation::spawn([transfers = m_transfers, action, reply = std::move(reply)]() -> foundation::Task<void> {
        std::vector<common::Transfer> matching;
        // A list that no longer exists gives an empty reply and not an error.
        if (const auto list = transfers.lock()) {
            // Matching elements are moved out, which relies on snapshot() giving a copy and not
            // the list itself.
            for (common::Transfer& transfer : list->snapshot()) {
                if (transfer.action == action) {
                    matching.push_back(std::move(transfer));
                }
            }
        }
        reply(std::move(matching));
        co_return;
    });
}

void ExtensionServiceEndpoint::exportLog(std::function<void(foundation::Result<QString>)> reply)
{
    // Works on copies of the logger and the directory, so an export under way does not need the
    // endpoint.
    foundation::spawn([logger = m_logger, directory = m_logDirectory, reply = std::move(reply)]() -> foundation::Task<void> {
        const QString function = QStringLiteral("exportLog(completionHandler:)");
        common::info(logger, QStringLiteral("Called"), source, function, __LINE__);
        const foundation::Result<QString> container = foundation::AppGroupContainer::path(common::appGroupIdentifier());
        if (!container.ok()) {
            common::error(logger, QStringLiteral("Could not get container url"), source, function, __LINE__);
            const foundation::Error failure = common::commonError(
                common::CommonErrorCode::sharedContainerUnreachable, QStringLiteral("The app group's container is unreachable."));
            common::error(logger, failure.localizedDescription(), source, function, __LINE__);
            reply(failure);
            co_return;
        }
        const QString target = QDir(container.value()).filePath(common::exportLogFilename);
        // The daily files, oldest first, joined into one file that appears whole.
        QSaveFile output(target);
        // `written` carries the first failure through to the end: once it is false nothing more is
        // copied and commit() is not reached, so an earlier export stays in place.
        bool written = output.open(QIODevice::WriteOnly);
        // Sorting by name gives the oldest first as long as the file names begin with a sortable
        // date. A missing directory gives no names, and the export is then an empty file.
        const QStringList days = QDir(directory).entryList(QDir::Files, QDir::Name);
        for (const QString& day : days) {
            QFile input(QDir(directory).filePath(day));
            // A daily file that cannot be opened is left out without failing the export.
            if (written && input.open(QIODevice::ReadOnly)) {
                while (written && !input.atEnd()) {
                    // Copies in pieces of 1024 * 1024 bytes to keep memory use small: a file of
                    // 2.5 MiB takes three rounds, of 1, 1 and 0.5 MiB.
                    written = output.write(input.read(1024 * 1024)) >= 0;
                }
            }
        }
        // The permissions are set before commit() gives the file its final name, so it never
        // appears there with wider ones. If setting them fails, commit() is skipped.
        written = written && output.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) && output.commit();
        if (!written) {
            const foundation::Error failure = foundation::Error::withDescription(
                QStringLiteral("NSCocoaErrorDomain"), 512, QStringLiteral("The log could not be written: ") + output.errorString());
            common::error(logger, failure.localizedDescription(), source, function, __LINE__);
            reply(failure);
            co_return;
        }
        common::info(logger, QStringLiteral("Exported"), source, function, __LINE__);
        reply(target);
    });
}

ExtensionServiceSource::ExtensionServiceSource(
    std::weak_ptr<const TransferList> transfers, QDBusConnection bus, QString logDirectory)
    : m_transfers(std::move(transfers))
    , m_bus(std::move(bus))
    , m_logDirectory(std::move(logDirectory))
{
}

QString ExtensionServiceSource::serviceName() const
{
    return common::extensionServiceName;
}

std::shared_ptr<fp::ServiceEndpoint> ExtensionServiceSource::makeListenerEndpoint()
{
    // Shared by all sources in the process, so that no two endpoints get the same object path on
    // the bus. The first path ends in 1, the second in 2.
    static std::atomic<quint64> next { 0 };
    auto endpoint = std::make_shared<ExtensionServiceEndpoint>(m_transfers, m_bus,
        common::ExtensionServiceBus::objectPathPrefix + QString::number(++next), m_logDirectory);
    // Published before it is handed out, so that a client can call as soon as it learns the path.
    endpoint->publish();
    return endpoint;
}

} // namespace tessra::file_provider
