/*
 * Starts, runs and winds down the extension of one domain, and answers its smaller requests:
 * listings, searches, service sources and storage space. The factory checks the stored user,
 * manager, temporary folder and backend in turn, and only then builds the object and registers its
 * observers. Registration and removal run on the notification centre's thread and work on a shared
 * Observations record, so they can outlive the extension. Notifications come back through weak
 * pointers and lead to a credential reload or a disconnect of the domain. Invalidation has to
 * raise its flag before it removes the observers, since the removal may only be queued.
 */
#include "tessra/file_provider/Extension.h"

#include "tessra/file_provider/DownloadResumeTable.h"
#include "tessra/file_provider/EntryPoint.h"
#include "tessra/file_provider/ExtensionServiceSource.h"
#include "tessra/file_provider/TessraItem.h"
#include "tessra/file_provider/UnavailableExtension.h"
#include "tessra/file_provider/enumerator/ItemEnumerator.h"
#include "tessra/file_provider/enumerator/SearchEnumerator.h"

#include <tessra/classic_app_shared/AppNotifications.h>
#include <tessra/common/CommonNotifications.h>
#include <tessra/common/Utilities.h>
#include <tessra/fileprovider/Errors.h>
#include <tessra/suite/SuiteNotifications.h>

#include <QCoreApplication>
#include <QThread>

namespace tessra::file_provider {

namespace fp = fileprovider;

namespace {

// Runs `work` on `object`'s thread: at once when that is this thread, else
// queued there (never waiting, so no thread blocks on the main one).
void onThreadOf(QObject* object, std::function<void()> work)
{
    // Without an object there is no thread to run on, so the work is dropped. stopObserving relies
    // on this when there is no centre, or no longer one.
    if (object == nullptr) {
        return;
    }
    if (QThread::currentThread() == object->thread()) {
        work();
    } else {
        // Qt discards the queued call if the object dies first; whatever the work captured is then
        // released without having run.
        QMetaObject::invokeMethod(object, std::move(work), Qt::QueuedConnection);
    }
}

void exitApplication(int status)
{
    // Posted instead of called: QCoreApplication::exit has no effect while no event loop runs, and
    // the caller may be on another thread. Without an application nothing happens.
    if (QCoreApplication* application = QCoreApplication::instance()) {
        QMetaObject::invokeMethod(application, [status] { QCoreApplication::exit(status); }, Qt::QueuedConnection);
    }
}

} // namespace

// Never returns null: each failed check logs a fault and gives an UnavailableExtension. Only the
// path that passes them all registers for notifications and logs its duration.
std::shared_ptr<fp::ReplicatedExtension> Extension::make(const fp::Domain& domain, ExtensionEnvironment environment)
{
    const logging::Logger logger = common::commonLogger(source);
    const QString function = QStringLiteral("init(domain:)");
    common::info(logger, QStringLiteral("domain: ") + domain.identifier(), source, function, __LINE__);
    foundation::Clock& clock = foundation::defaultClock();
    const auto start = clock.monotonicNow();

    common::SharedContainerDefaults& defaults
        = environment.defaults != nullptr ? *environment.defaults : common::sharedContainerDefaults();
    // An unreadable record counts as no user.
    const std::optional<foundation::Dictionary> record = defaults.currentUser();
    // Two layers: an empty optional means no record is stored, a failed Result means one is stored
    // but does not decode. The test below treats both alike.
    const std::optional<foundation::Result<common::ZVWUser>> user
        = record ? std::optional(common::ZVWUser::decode(*record)) : std::nullopt;
    if (!user || !user->ok()) {
        common::fault(logger, QStringLiteral("Could not get current user"), source, function, __LINE__);
        return std::make_shared<UnavailableExtension>();
    }
    // A missing device identity is not a failure, unlike the checks around it. The values are set
    // on the class, not on one connection, and before this extension's connection is built.
    if (const std::optional<common::DeviceIdentifier> identity = defaults.deviceIdentifier()) {
        common::WebConnection::setDeviceDigest(identity->digest);
        common::WebConnection::setDeviceUUID(identity->uuid);
    }
    std::shared_ptr<fp::Manager> manager
        = environment.managerForDomain ? environment.managerForDomain(domain) : fp::Manager::forDomain(domain);
    if (!manager) {
        common::fault(logger, QStringLiteral("Could not get manager"), source, function, __LINE__);
        return std::make_shared<UnavailableExtension>();
    }
    const foundation::Result<QString> tempDir = manager->temporaryDirectory();
    if (!tempDir.ok()) {
        common::fault(logger, QStringLiteral("Failed to get temporary directory ") + tempDir.error().localizedDescription(),
            source, function, __LINE__);
        return std::make_shared<UnavailableExtension>();
    }
    // The domain's identifier is itself the raw value of a backend, so it decides which base URL
    // the connection talks to. An identifier that names no backend ends the start here.
    const std::optional<common::TessraBackend> backend = common::backendForRawValue(domain.identifier());
    if (!backend) {
        common::fault(logger, common::tessraBackendError().localizedDescription(), source, function, __LINE__);
        return std::make_shared<UnavailableExtension>();
    }
    common::WebConnection connection(common::baseURL(*backend), environment.oauth);
    auto hostAppXPCClient = std::make_unique<HostAppXPCClient>(environment.bus);

    // The environment is moved away here, so whatever is needed from it (defaults, manager, oauth,
    // bus) must be read above.
    std::shared_ptr<Extension> extension(new Extension(Fields { logger, domain, user->value(), std::move(manager),
        tempDir.value(), *backend, std::move(connection), std::move(hostAppXPCClient), std::move(environment) }));
    // Must follow the construction: weak_from_this is empty until a shared_ptr owns the object,
    // and handlers made inside the constructor could never lock it.
    extension->observeNotifications();
    const double seconds = std::chrono::duration<double>(clock.monotonicNow() - start).count();
    common::info(logger, timingLine(seconds), source, function, __LINE__);
    return extension;
}

Extension::Extension(Fields fields)
    : m_logger(std::move(fields.logger))
    , m_domain(std::move(fields.domain))
    , m_user(std::move(fields.user))
    , m_manager(std::move(fields.manager))
    , m_tempDir(std::move(fields.tempDir))
    , m_backend(fields.backend)
    , m_connection(std::move(fields.connection))
    , m_hostAppXPCClient(std::move(fields.hostAppXPCClient))
    , m_environment(std::move(fields.environment))
    , m_transfers(std::make_shared<TransferList>())
    , m_localChanges(std::make_shared<LocalChanges>())
    , m_resumeData(std::make_shared<DownloadResumeTable>())
    , m_transferQueue(std::make_unique<foundation::DispatchQueue>(QStringLiteral("com.harrowfield.tessra.macos.Extension.transfers")))
    , m_transferSession(std::make_unique<network::TransferSession>())
    , m_observations(std::make_shared<Observations>())
{
    // Built in the body, when the connection, session, queue and folder it is given all exist,
    // whatever order the members are declared in.
    m_uploader.emplace(m_connection, *m_transferSession, *m_transferQueue, m_logger, m_tempDir);
}

Extension::~Extension()
{
    // Harmless after invalidate: the second removal finds no identifiers and no context. The
    // queued work holds the shared record, not this object, so it may run after the destructor.
    stopObserving();
}

void Extension::observeNotifications()
{
    ipc::DistributedNotificationCenter* center = m_environment.notifications;
    if (center == nullptr) {
        return;
    }
    m_observations->center = center;
    // Weak, so that registered handlers do not keep the extension alive and hold back the
    // destructor that removes them.
    const std::weak_ptr<Extension> weak = weak_from_this();
    // Each runs only for a sender that owned a name of the suite when it
    // posted: the classic client for its two, the host or the classic
    // client for the error limit.
    const auto handler = [weak](void (Extension::*reaction)()) {
        return [weak, reaction](const ipc::DistributedNotification&) {
            // The locked pointer keeps the extension alive while the reaction runs. The flag stops
            // a notification that arrives after invalidate but before the queued removal.
            if (const std::shared_ptr<Extension> extension = weak.lock(); extension && !extension->m_invalidated) {
                ((*extension).*reaction)();
            }
        };
    };
    struct Observation {
        QString name;
        QString sender;
        ipc::DistributedNotificationCenter::Handler handler;
    };
    // One entry for each pair of name and sender. The error limit may come from two senders, so
    // three names make four observers.
    std::vector<Observation> observations {
        { common::TessraClassicDidUpdateCredential, suite::classicBusName,
            handler(&Extension::onClassicDidUpdateCredential) },
        { common::TessraClassicWillUpdateSoftware, suite::classicBusName,
            handler(&Extension::onClassicWillUpdateSoftware) },
        { common::TessraExceededErrorLimit, common::hostAppServiceName, handler(&Extension::onExceededErrorLimit) },
        { common::TessraExceededErrorLimit, suite::classicBusName, handler(&Extension::onExceededErrorLimit) },
    };
    onThreadOf(center, [observations = std::move(observations), kept = m_observations] {
        if (!kept->center) {
            return;
        }
        // Created inside the posted work so that it belongs to the centre's thread, where
        // stopObserving also destroys it.
        kept->context = std::make_unique<QObject>();
        for (const Observation& observation : observations) {
            kept->ids.push_back(kept->center->addObserver(
                observation.name, observation.sender, kept->context.get(), observation.handler));
        }
    });
}

void Extension::stopObserving()
{
    QPointer<ipc::DistributedNotificationCenter> center = m_observations->center;
    onThreadOf(center, [kept = m_observations] {
        if (kept->center) {
            for (const auto id : kept->ids) {
                kept->center->removeObserver(id);
            }
        }
        kept->ids.clear();
        kept->context.reset();
    });
}

Extension::Observations::~Observations()
{
    // Never stopped on the centre's thread: let that thread remove it.
    if (context) {
        // Reached when the removal never ran, for example because the centre was already gone. The
        // last reference may drop on any thread, so ownership is released first; otherwise the
        // unique_ptr would delete the object right here.
        context.release()->deleteLater();
    }
}

void Extension::invalidate()
{
    common::info(m_logger, QStringLiteral("identifier: ") + m_domain.identifier(), source, QStringLiteral("invalidate()"),
        __LINE__);
    m_invalidated = true;
    stopObserving();
    // A download whose bytes stopped coming would hold a stop until its timeout.
    m_transferSession->cancelAll();
}

void Extension::onClassicDidUpdateCredential()
{
    // An environment without a manager of its own falls back to the shared one. Only the
    // credential is reloaded; the connection stays as it is.
    common::OAuthManager& oauth = m_environment.oauth != nullptr ? *m_environment.oauth : common::OAuthManager::shared();
    oauth.reloadCredential();
}

// The domain stays, and with it the replica and its unsent changes: only
// a sign-out removes them. The next start connects it again.
foundation::Task<void> Extension::disconnectKeepingChanges(QString reason) const
{
    // The coroutine holds its own reference to the manager and takes the reason by value, so
    // neither depends on the caller once it is suspended.
    const std::shared_ptr<fp::Manager> manager = m_manager;
    auto disconnected = foundation::awaitResult<void>([manager, reason](fp::Handler<void> done) {
        manager->disconnect(reason, {}, std::move(done));
    });
    // A failed disconnect surfaces here as a TaskError, which both callers catch.
    co_await std::move(disconnected);
}

void Extension::onClassicWillUpdateSoftware()
{
    foundation::spawn([self = shared_from_this()]() -> foundation::Task<void> {
        // Stays false when the disconnect throws, so the process ends only once the domain is
        // disconnected.
        bool done = false;
        try {
            auto removal = self->disconnectKeepingChanges(QStringLiteral("Terminate"));
            co_await std::move(removal);
            done = true;
        } catch (const foundation::TaskError&) {
            // A failed step leaves the domain and the process as they are.
        }
        if (done) {
            if (self->m_environment.terminate) {
                self->m_environment.terminate(0);
            } else {
                exitApplication(0);
            }
        }
    });
}

void Extension::onExceededErrorLimit()
{
    // The same disconnect as before a software update, but the process keeps running afterwards.
    // The captured pointer holds the extension until the disconnect has ended.
    foundation::spawn([self = shared_from_this()]() -> foundation::Task<void> {
        try {
            auto removal = self->disconnectKeepingChanges(QStringLiteral("Exceeded error limit"));
            co_await std::move(removal);
        } catch (const foundation::TaskError&) {
            // Reported nowhere: the domain stays as it is.
        }
    });
}

void Extension::importDidFinish(std::function<void()> completion)
{
    foundation::spawn([logger = m_logger, completion = std::move(completion)]() -> foundation::Task<void> {
        common::debug(logger, QStringLiteral("Called"), source, QStringLiteral("importDidFinish()"), __LINE__);
        completion();
        // Makes the lambda a coroutine; with no co_return or co_await in it, the body would be a
        // plain function that returns no Task.
        co_return;
    });
}

std::shared_ptr<fp::SearchEnumerator> Extension::searchEnumerator(const fp::SearchRequest& request)
{
    common::info(m_logger, QStringLiteral("🔍 Search request query: ") + request.query, source,
        QStringLiteral("searchEnumerator(for:)"), __LINE__);
    return std::make_shared<SearchEnumerator>(m_connection, request.query);
}

fp::ProgressPtr Extension::supportedServiceSources(
    const fp::ItemIdentifier&, fp::Handler<std::vector<std::shared_ptr<fp::ServiceSource>>> completion)
{
    // Shared by the cancellation handler and the direct answer below. That answer is given before
    // the progress is returned, so a later cancellation comes second and must not reach the
    // completion again.
    auto answer = std::make_shared<OnceAnswer<std::vector<std::shared_ptr<fp::ServiceSource>>>>(std::move(completion));
    fp::ProgressPtr progress = foundation::Progress::create();
    progress->setCancellationHandler(
        [answer] { answer->answer(fp::errors::cocoaError(fp::errors::CocoaCode::UserCancelled)); });
    const QString logs = m_environment.logDirectory.isEmpty() ? extensionLogDirectory() : m_environment.logDirectory;
    // The source shares the live transfer list, so it sees uploads that start after this answer,
    // and the list outlives the extension if need be. The item asked about plays no part.
    answer->answer(std::vector<std::shared_ptr<fp::ServiceSource>> {
        std::make_shared<ExtensionServiceSource>(m_transfers, m_environment.bus, logs) });
    return progress;
}

fp::ProgressPtr Extension::fetchStorageSpace(fp::Handler<fp::StorageSpace> completion)
{
    auto answer = std::make_shared<OnceAnswer<fp::StorageSpace>>(std::move(completion));
    // The reply handler holds only the answer, not the extension. An error of the service is
    // passed on as it came, without the mapping that lookups of an item get.
    const common::WebCall call = m_connection.makeAPICall(common::WebService::UserSpaceParameter {}, std::nullopt, true,
        foundation::globalQueue(), [answer](foundation::Result<common::ZVWUserSpace> space) {
            if (space.ok())
                answer->answer(fp::StorageSpace { space.value().amount, space.value().used });
            else
                answer->answer(space.error());
        });
    fp::ProgressPtr progress = foundation::Progress::create();
    // Cancelling stops the call and also answers at once, so the system need not wait for the
    // stopped call to report.
    progress->setCancellationHandler([answer, call] {
        call.cancel();
        answer->answer(fp::errors::cocoaError(fp::errors::CocoaCode::UserCancelled));
    });
    return progress;
}

foundation::Result<std::shared_ptr<fp::Enumerator>> Extension::enumerator(
    const fp::ItemIdentifier& container, const fp::Request& request)
{
    common::info(m_logger, QStringLiteral("Called"), source, QStringLiteral("enumerator(for:request:)"), __LINE__);
    // Each enumerator gets its own context, but the local changes in it are one object shared with
    // this extension. The role comes from the container's user info in the request, so it needs no
    // lookup.
    EnumeratorContext context { m_connection, m_manager, m_user, m_localChanges, carriedVolumeRole(request.containerUserInfo) };
    // The working set and the trash must be sorted out first, because whatever is left, the root
    // included, goes to ItemEnumerator as an ordinary container.
    if (container == fp::ItemIdentifier::workingSet()) {
        return std::shared_ptr<fp::Enumerator>(std::make_shared<WorkingSetEnumerator>(std::move(context)));
    }
    // The extension never lists trashed items.
    if (container == fp::ItemIdentifier::trashContainer()) {
        return fp::errors::fileProviderError(fp::errors::FileProviderCode::NoSuchItem);
    }
    return std::shared_ptr<fp::Enumerator>(std::make_shared<ItemEnumerator>(container, std::move(context)));
}

} // namespace tessra::file_provider
