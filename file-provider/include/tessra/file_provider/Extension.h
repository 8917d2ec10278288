#pragma once

#include "tessra/file_provider/DownloadResumeTable.h"
#include "tessra/file_provider/HostAppXPCClient.h"
#include "tessra/file_provider/LocalChanges.h"
#include "tessra/file_provider/TransferList.h"

#include <tessra/common/OAuthManager.h>
#include <tessra/common/SharedContainer.h>
#include <tessra/common/TessraBackend.h>
#include <tessra/common/VolumeRole.h>
#include <tessra/common/WebConnection.h>
#include <tessra/common/ZVWUser.h>
#include <tessra/fileprovider/Extension.h>
#include <tessra/file_provider_uploading/FileUploader.h>
#include <tessra/fileprovider/Manager.h>
#include <tessra/foundation/DispatchQueue.h>
#include <tessra/foundation/Progress.h>
#include <tessra/foundation/Task.h>
#include <tessra/ipc/DistributedNotificationCenter.h>
#include <tessra/logging/Logger.h>
#include <tessra/network/TransferSession.h>

#include <QDBusConnection>
#include <QPointer>
#include <QUrlQuery>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tessra::file_provider {

// What the extension is started with; every member has a default for the
// running extension, and tests put their own in.
struct ExtensionEnvironment {
    common::SharedContainerDefaults* defaults = nullptr; // null: the app group's shared defaults
    common::OAuthManager* oauth = nullptr; // null: OAuthManager::shared()
    // Where the suite's distributed notifications arrive (its thread runs the
    // observers); null: none are observed.
    ipc::DistributedNotificationCenter* notifications = nullptr;
    QDBusConnection bus = QDBusConnection::sessionBus(); // for the host's service
    // Empty: Manager::forDomain.
    std::function<std::shared_ptr<fileprovider::Manager>(const fileprovider::Domain&)> managerForDomain;
    // The orderly end of the process with a status (flushing and unmounting
    // are the program's). Empty: the application's event loop exits.
    std::function<void(int status)> terminate;
    // What the extension's own waits run on; null: the default clock.
    foundation::Clock* clock = nullptr;
    // The extension's daily log files; empty: extensionLogDirectory().
    QString logDirectory;
};

// The extension of the one domain of the signed-in account. Started by
// make(): a start that cannot find the user, the manager, the temporary
// folder or the backend gives an extension that answers every entry point
// "not authenticated" instead, never one with missing fields.
class Extension final : public fileprovider::ReplicatedExtension,
                        public fileprovider::Searching,
                        public fileprovider::Thumbnailing,
                        public fileprovider::CustomActions,
                        public fileprovider::Servicing,
                        public fileprovider::StorageReporting,
                        public std::enable_shared_from_this<Extension> {
public:
    static inline const QString source = QStringLiteral("Extension");

    static std::shared_ptr<fileprovider::ReplicatedExtension> make(
        const fileprovider::Domain& domain, ExtensionEnvironment environment = {});
    ~Extension() override;
    Extension(const Extension&) = delete;
    Extension& operator=(const Extension&) = delete;

    const common::WebConnection& connection() const { return m_connection; }
    const common::ZVWUser& user() const { return m_user; }
    common::TessraBackend backend() const { return m_backend; }
    const fileprovider::Domain& domain() const { return m_domain; }
    const logging::Logger& logger() const { return m_logger; }
    fileprovider::Manager& manager() const { return *m_manager; }
    const QString& tempDir() const { return m_tempDir; }
    TransferList& transfers() { return *m_transfers; }
    // The nodes this computer changed; the write entry points record them.
    LocalChanges& localChanges() { return *m_localChanges; }
    HostAppXPCClient& hostAppXPCClient() const { return *m_hostAppXPCClient; }
    // Interrupted downloads, continued by the next fetch of the same contents.
    DownloadResumeTable& resumeData() const { return *m_resumeData; }

    void invalidate() override;
    fileprovider::ProgressPtr item(const fileprovider::ItemIdentifier& identifier, const fileprovider::Request& request,
        fileprovider::Handler<fileprovider::ItemPtr> completion) override;
    fileprovider::ProgressPtr fetchContents(const fileprovider::ItemIdentifier& identifier,
        const std::optional<fileprovider::ItemVersion>& version, const fileprovider::Request& request,
        fileprovider::Handler<fileprovider::FetchedContents> completion) override;
    fileprovider::ProgressPtr createItem(fileprovider::ItemPtr itemTemplate, fileprovider::ItemFields fields,
        std::optional<QString> contents, fileprovider::CreateItemOptions options, const fileprovider::Request& request,
        fileprovider::Handler<fileprovider::ItemAnswer> completion) override;
    fileprovider::ProgressPtr modifyItem(fileprovider::ItemPtr item, const fileprovider::ItemVersion& baseVersion,
        fileprovider::ItemFields changedFields, std::optional<QString> contents, fileprovider::ModifyItemOptions options,
        const fileprovider::Request& request, fileprovider::Handler<fileprovider::ItemAnswer> completion) override;
    fileprovider::ProgressPtr deleteItem(const fileprovider::ItemIdentifier& identifier,
        const fileprovider::ItemVersion& baseVersion, fileprovider::DeleteItemOptions options,
        const fileprovider::Request& request, fileprovider::Handler<void> completion) override;
    foundation::Result<std::shared_ptr<fileprovider::Enumerator>> enumerator(
        const fileprovider::ItemIdentifier& container, const fileprovider::Request& request) override;
    void importDidFinish(std::function<void()> completion) override;
    std::shared_ptr<fileprovider::SearchEnumerator> searchEnumerator(const fileprovider::SearchRequest& request) override;
    // Each thumbnail is its own request, started 0.1 s after the one before
    // on the extension's clock; the request is answered once all are done.
    fileprovider::ProgressPtr fetchThumbnails(std::vector<fileprovider::ItemIdentifier> identifiers,
        fileprovider::ThumbnailSize size, PerThumbnail perThumbnail, fileprovider::Handler<void> completion) override;
    // Copies (and opens) the first item's web address, or asks the host to
    // open its create-shared-link window for all items.
    fileprovider::ProgressPtr performAction(const QString& actionIdentifier,
        std::vector<fileprovider::ItemIdentifier> identifiers, fileprovider::Handler<void> completion) override;
    // One new service source of the extension's service for any item.
    fileprovider::ProgressPtr supportedServiceSources(const fileprovider::ItemIdentifier& identifier,
        fileprovider::Handler<std::vector<std::shared_ptr<fileprovider::ServiceSource>>> completion) override;

    // The user's quota and what is used of it, as the service reports them.
    fileprovider::ProgressPtr fetchStorageSpace(fileprovider::Handler<fileprovider::StorageSpace> completion) override;

    // The role the user holds in the project (or My Folder) of `identifier`:
    // as `carrier` (the item the system handed over) carries it, else from
    // the record of `identifier` (an item stored before roles travelled with
    // items). Never asks the system. Throws TaskError.
    foundation::Task<common::VolumeRole> volumeRole(fileprovider::ItemPtr carrier, QString identifier) const;

    // Fails with "changed elsewhere" when the service's file is no longer
    // at `baseVersion` (nothing to compare without one).
    foundation::Task<void> serviceStillAt(QString id, fileprovider::ItemVersion baseVersion) const;
    // The local file as one multipart upload (ExtensionUploading.cpp): a new
    // file in the folder `itemIdentifier` or new contents of that file, by
    // `parameter`; the service's record of the file. Part files go to the
    // domain's temporary folder, part transfers through the extension's
    // transfer session. Throws TaskError or CancellationError.
    foundation::Task<common::ZVWItem> uploadFile(QString path, QString itemIdentifier, QString name,
        std::optional<QDateTime> mtime, std::shared_ptr<const uploading::MultiPartUploadParameter> parameter,
        std::shared_ptr<foundation::Progress> progress) const;
    const uploading::FileUploader& uploader() const { return *m_uploader; }
    uploading::FileUploader& uploader() { return *m_uploader; }

    // A creation (ItemCreation.cpp): a folder, or a file announced and then
    // uploaded; no item and no error for what is not synchronised. Throws
    // TaskError or CancellationError.
    foundation::Task<fileprovider::ItemAnswer> createItemInternal(fileprovider::ItemPtr itemTemplate,
        fileprovider::ItemFields fields, std::optional<QString> contents, fileprovider::CreateItemOptions options,
        std::shared_ptr<foundation::Progress> progress) const;

    // One change of a modification (ItemModification.cpp); throws TaskError.
    foundation::Task<fileprovider::ItemAnswer> modifyItemInternal(fileprovider::ItemPtr item,
        fileprovider::ItemVersion baseVersion, fileprovider::ItemFields changedFields, std::optional<QString> contents,
        std::shared_ptr<foundation::Progress> progress) const;

private:
    struct DownloadHandle;
    // The fetch after the entry point (ContentDownload.cpp); throws TaskError
    // with the error the system is answered.
    foundation::Task<fileprovider::FetchedContents> fetchContentsInternal(fileprovider::ItemIdentifier identifier,
        std::shared_ptr<foundation::Progress> progress, std::shared_ptr<DownloadHandle> handle) const;

    struct Fields {
        logging::Logger logger;
        fileprovider::Domain domain;
        common::ZVWUser user;
        std::shared_ptr<fileprovider::Manager> manager;
        QString tempDir;
        common::TessraBackend backend;
        common::WebConnection connection;
        std::unique_ptr<HostAppXPCClient> hostAppXPCClient;
        ExtensionEnvironment environment;
    };
    explicit Extension(Fields fields);

    foundation::Clock& clock() const
    {
        return m_environment.clock != nullptr ? *m_environment.clock : foundation::defaultClock();
    }
    // Answers `perThumbnail` once for the identifier; never throws.
    foundation::Task<void> fetchThumbnail(
        fileprovider::ItemIdentifier identifier, QUrlQuery query, PerThumbnail perThumbnail) const;
    void observeNotifications();
    void stopObserving();
    void onClassicDidUpdateCredential();
    void onClassicWillUpdateSoftware();
    void onExceededErrorLimit();
    // Disconnects the domain with `reason`, keeping it registered with its
    // replica; a failure ends it (TaskError).
    foundation::Task<void> disconnectKeepingChanges(QString reason) const;

    logging::Logger m_logger;
    fileprovider::Domain m_domain;
    common::ZVWUser m_user;
    std::shared_ptr<fileprovider::Manager> m_manager;
    QString m_tempDir;
    common::TessraBackend m_backend;
    common::WebConnection m_connection;
    std::unique_ptr<HostAppXPCClient> m_hostAppXPCClient;
    ExtensionEnvironment m_environment;
    std::shared_ptr<TransferList> m_transfers;
    std::shared_ptr<LocalChanges> m_localChanges;
    std::shared_ptr<DownloadResumeTable> m_resumeData;
    // The part uploads: their transfers and the queue their completions run on
    // (the session goes first: its destructor queues what it still ran).
    std::unique_ptr<foundation::DispatchQueue> m_transferQueue;
    std::unique_ptr<network::TransferSession> m_transferSession;
    std::optional<uploading::FileUploader> m_uploader;

    // The observations live on the notification centre's thread, and so
    // does their context, which is removed there.
    struct Observations {
        QPointer<ipc::DistributedNotificationCenter> center;
        std::unique_ptr<QObject> context;
        std::vector<ipc::DistributedNotificationCenter::ObserverId> ids;
        ~Observations();
    };
    std::shared_ptr<Observations> m_observations;
    std::atomic<bool> m_invalidated { false };
};

} // namespace tessra::file_provider
