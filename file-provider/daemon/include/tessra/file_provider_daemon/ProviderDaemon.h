#pragma once

#include <tessra/fileprovider/Manager.h>
#include <tessra/fileprovider_fuse/FuseMount.h>
#include <tessra/fileprovider_replica/SyncEngine.h>
#include <tessra/foundation/UserDefaults.h>
#include <tessra/logging/Logger.h>

#include <atomic>
#include <map>
#include <set>
#include <memory>
#include <mutex>

namespace tessra::file_provider_daemon {

namespace fp = fileprovider;

// The system side in the file-provider program: one extension and one sync
// engine per registered domain. It answers both the host's Manager calls
// (through ManagerService) and the extension's own (installed as the
// current system). The registered domains are kept in the shared defaults
// and come back at the next start.
class ProviderDaemon final : public fp::System {
public:
    static inline const QString errorDomain = QStringLiteral("com.harrowfield.tessra.fileprovider.daemon");
    enum class ErrorCode : qint64 { UnknownDomain = 1, InvalidDomain = 2, Storage = 3, Stopped = 4 };
    static inline const QString domainsKey = QStringLiteral("fileProviderDomains");
    static inline const QString localCopiesLimitKey = QStringLiteral("fileProviderLocalCopiesLimit");

    using ExtensionFactory = std::function<std::shared_ptr<fp::ReplicatedExtension>(const fp::Domain&)>;

    struct Options {
        QString replicaRoot;   // each domain's folder is <replicaRoot>/<identifier>
        QString preservedRoot; // unsent files of removed domains
        QString visibleRoot;   // each domain shows at <visibleRoot>/<display name>
        bool mount = false;    // mount each domain's tree there (FUSE)
        foundation::UserDefaults* defaults = nullptr; // where the domains are kept
        ExtensionFactory extensionFactory;
        foundation::Clock* clock = nullptr;
        std::function<void(const QString&, const QString&)> notify;
        QString thumbnailRoot; // empty: the user's thumbnail cache
        // The service no longer knows the user of a domain: its changes wait
        // until resumeAfterSignIn(domain). Called on a worker thread. Empty:
        // they are retried as when the service cannot be reached.
        std::function<void(const fp::Domain&, const foundation::Error&)> signInNeeded;
        // The account the domains serve now (empty: not known). A replica
        // made for another account is removed, its unsent files set aside,
        // before its domain starts: one account never sees another's files.
        std::function<QString()> account;
        // Every AddDomain, before the domain starts or is brought up to date:
        // a sign-in may have changed the credential and the account.
        std::function<void(const fp::Domain&)> domainAdded;
        // At shutdown, once no engine sends any more and before the mounts
        // end: ends the service's requests in flight, so that a mount's
        // request waiting on a service that does not answer ends at once.
        std::function<void()> stopping;
    };

    explicit ProviderDaemon(Options options);
    ~ProviderDaemon() override;

    // A domain identifier may name a folder: not empty, no "/", NUL, "." or "..".
    static bool isValidDomainIdentifier(const QString& identifier);
    // The domains the shared defaults name (invalid ones are logged and left out),
    // each started and synchronised.
    void restoreDomains();
    std::vector<fp::Domain> domains() const;
    std::shared_ptr<fp::SyncEngine> engine(const QString& domainIdentifier) const;
    // Where the domain is mounted; empty when it is not.
    QString mountPoint(const QString& domainIdentifier) const;
    // Whether a synchronisation the daemon started itself, or a folder's
    // listing (a caller's or one read ahead), still runs.
    bool isSynchronising() const;
    // The user signed in again (or gave up): the domain's waiting changes go on.
    void resumeAfterSignIn(const QString& domainIdentifier);
    // Flushes and stops every domain; called once on the way out.
    void shutdown();
    // The path the domain's files show under: the visible root and its
    // display name, or "<name> 2", … when another domain shows there already.
    QString domainVisiblePath(const fp::Domain& domain) const;

    // System
    void addDomain(const fp::Domain& domain, fp::Handler<void> completion) override;
    void removeDomain(const fp::Domain& domain, fp::DomainRemovalMode mode, fp::Handler<std::optional<QString>> completion) override;
    void removeAllDomains(fp::Handler<void> completion) override;
    void signalEnumerator(const QString& domainIdentifier, const fp::ItemIdentifier& container, fp::Handler<void> completion) override;
    void disconnect(const QString& domainIdentifier, const QString& reason, fp::DisconnectOptions options,
        fp::Handler<void> completion) override;
    foundation::Result<QString> temporaryDirectory(const QString& domainIdentifier) override;
    void waitForChangesOnItemsBelow(const QString& domainIdentifier, const fp::ItemIdentifier& identifier,
        fp::Handler<void> completion) override;
    void userVisiblePath(const QString& domainIdentifier, const fp::ItemIdentifier& identifier, fp::Handler<QString> completion) override;
    void identifierForUserVisibleFile(const QString& path, fp::Handler<fp::UserVisibleItem> completion) override;
    void rootLevelAncestor(const QString& domainIdentifier, const fp::ItemIdentifier& identifier,
        fp::Handler<fp::ItemIdentifier> completion) override;
    void services(const QString& domainIdentifier, const fp::ItemIdentifier& identifier, fp::Handler<fp::ServiceMap> completion) override;
    void reconnect(const QString& domainIdentifier, fp::Handler<void> completion) override;
    void reimportItemsBelow(const QString& domainIdentifier, const fp::ItemIdentifier& identifier,
        fp::Handler<void> completion) override;
    void allDomains(fp::Handler<std::vector<fp::Domain>> completion) override;

    struct SearchHit {
        QString domainIdentifier;
        fp::ItemIdentifier identifier;
        QString filename;
    };
    // The first page of each searching domain's results for `query`.
    void search(const QString& query, fp::Handler<std::vector<SearchHit>> completion);

    // Thumbnails of the folder's listed files that the cache lacks and the
    // service makes (images, videos, PDF), from the extension into the
    // freedesktop cache; answers once all are handled. The mount asks when a
    // file manager opens a folder, once per folder and run.
    void cacheThumbnails(const QString& domainIdentifier, const fp::ItemIdentifier& folder, fp::Handler<void> completion);

    // A custom action of the extension on the items at `paths` (all in one domain).
    void performAction(const QString& action, const QStringList& paths, fp::Handler<void> completion);

    // The errno a program gets for a refusal of the service (403, 404, quota, ...).
    static std::optional<int> serviceErrno(const foundation::Error& error);
    // Whether the process is a file manager (which shows pictures of files).
    static bool showsThumbnails(pid_t process);
    // Whether the service makes a thumbnail of a file of this name's kind.
    static bool hasServiceThumbnail(const QString& filename);

    foundation::Result<QString> pathOf(const QString& domainIdentifier, const fp::ItemIdentifier& identifier) const;
    // The item's path, also of one the replica has not listed yet: found
    // through the extension's item look-up and its folders listed.
    void locate(const QString& domainIdentifier, const fp::ItemIdentifier& identifier, fp::Handler<QString> completion,
        int depth = 0);
    // The item at a path under a domain's folder, also in folders the replica
    // has not listed yet (listed on the way).
    void findItemAtPath(const QString& path, fp::Handler<fp::UserVisibleItem> completion, int depth = 0);

private:
    void findItemsAtPaths(const QStringList& paths, std::vector<fp::UserVisibleItem> found,
        fp::Handler<std::vector<fp::UserVisibleItem>> completion);
    void performActionOn(const QString& action, const std::vector<fp::UserVisibleItem>& items, fp::Handler<void> completion);
    struct Runtime {
        fp::Domain domain;
        std::shared_ptr<fp::ReplicatedExtension> extension;
        std::shared_ptr<fp::SyncEngine> engine;
        std::unique_ptr<fp::FuseMount> mount;
        QString visiblePath;
        QString account; // the one the replica was made for
    };
    QString currentAccount() const;
    // Removes the replica a domain not started here left, keeping its unsent files aside.
    void discardReplica(const fp::Domain& domain);
    // After a start or a new AddDomain: the root listed again, so that
    // projects added on the service meanwhile show.
    void bringUpToDate(const std::shared_ptr<Runtime>& runtime, bool importing);
    QString preferredVisiblePath(const fp::Domain& domain) const;
    foundation::Error error(ErrorCode code, const QString& text) const;
    foundation::Result<std::shared_ptr<Runtime>> start(const fp::Domain& domain);
    std::shared_ptr<Runtime> runtime(const QString& domainIdentifier) const;
    void saveDomains();

    Options options_;
    logging::Logger logger_;
    mutable std::mutex mutex_;
    std::map<QString, std::shared_ptr<Runtime>> runtimes_;
    bool stopped_ = false;
    // Shared with the synchronisations' ends, which may come after the daemon is gone.
    std::shared_ptr<std::atomic<int>> synchronising_ = std::make_shared<std::atomic<int>>(0);
    std::set<QString> thumbnailedFolders_; // "<domain>/<folder>": asked once per run
};

} // namespace tessra::file_provider_daemon
