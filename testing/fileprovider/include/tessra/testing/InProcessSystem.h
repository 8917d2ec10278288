#pragma once

#include "tessra/fileprovider/ActionExtension.h"
#include "tessra/fileprovider/Manager.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

namespace tessra::fileprovider {

// Everything the in-process system saw, in order, and what it refused.
// A broken rule of the contract (a second answer, a call after the end of a
// listing) is a violation: it is recorded and handed to the violation
// handler, which by default stops the process with the message.
class Journal {
public:
    using ViolationHandler = std::function<void(const QString& message)>;

    Journal();
    void record(const QString& line);
    void violation(const QString& message);
    std::vector<QString> lines() const;
    std::vector<QString> violations() const;
    void setViolationHandler(ViolationHandler handler);

private:
    mutable std::mutex mutex_;
    std::vector<QString> lines_;
    std::vector<QString> violations_;
    ViolationHandler handler_;
};

// One entry-point call as the system side saw it: the progress the
// extension returned and its answer. The handler given to the extension holds
// only the answer's state, never the progress, since the extension's progress
// holds that handler in turn.
template <class T> class Call {
public:
    struct State {
        QString name;
        std::shared_ptr<Journal> journal;
        mutable std::mutex mutex;
        mutable std::condition_variable answered;
        std::optional<foundation::Result<T>> result;
        int answers = 0;        // every answer of the extension
        int attemptAnswers = 0; // answers to the current attempt (a retry starts a new one)

        // Records an answer of the extension; false for a second answer to
        // the same attempt, which is a violation.
        bool receive(const foundation::Result<T>& value);
        // The call's outcome; the first one stays.
        void settle(foundation::Result<T> value);
        void newAttempt()
        {
            std::lock_guard lock(mutex);
            attemptAnswers = 0;
        }
    };

    Call(std::shared_ptr<State> state, ProgressPtr progress)
        : state_(std::move(state))
        , progress_(std::move(progress))
    {
    }

    const QString& name() const { return state_->name; }
    ProgressPtr progress() const { return progress_; }
    void cancel() const { progress_->cancel(); }
    // Waits in real time for the first answer.
    bool waitForAnswer(std::chrono::milliseconds timeout = std::chrono::seconds(10)) const
    {
        std::unique_lock lock(state_->mutex);
        return state_->answered.wait_for(lock, timeout, [this] { return state_->result.has_value(); });
    }
    bool isAnswered() const
    {
        std::lock_guard lock(state_->mutex);
        return state_->result.has_value();
    }
    int answerCount() const
    {
        std::lock_guard lock(state_->mutex);
        return state_->answers;
    }
    // The first answer; precondition: isAnswered().
    foundation::Result<T> result() const
    {
        std::lock_guard lock(state_->mutex);
        return *state_->result;
    }

private:
    std::shared_ptr<State> state_;
    ProgressPtr progress_;
};

QString describeOutcome(const std::optional<foundation::Error>& error);

template <class T> bool Call<T>::State::receive(const foundation::Result<T>& value)
{
    {
        std::lock_guard lock(mutex);
        ++answers;
        if (++attemptAnswers > 1) {
            journal->violation(name + QStringLiteral(" answered more than once"));
            return false;
        }
    }
    journal->record(name + QStringLiteral(": answered ")
        + describeOutcome(value.ok() ? std::nullopt : std::optional<foundation::Error>(value.error())));
    return true;
}

template <class T> void Call<T>::State::settle(foundation::Result<T> value)
{
    {
        std::lock_guard lock(mutex);
        if (result)
            return;
        result.emplace(std::move(value));
    }
    answered.notify_all();
}

struct ThumbnailAnswer {
    ItemIdentifier identifier;
    std::optional<QByteArray> data;
    std::optional<foundation::Error> error;
};

// A listing followed from its first page to its end.
struct Listing {
    std::vector<ItemPtr> items;
    std::vector<Page> pagesAsked; // the start page first
    std::optional<foundation::Error> error;
};

// What change enumerations reported from an anchor on.
struct ChangeSet {
    std::vector<ItemPtr> updated;
    std::vector<ItemIdentifier> deleted;
    std::optional<SyncAnchor> anchor; // where the replica stands now
    std::optional<foundation::Error> error;
};

struct SearchListing {
    std::vector<std::shared_ptr<const SearchResult>> results;
    std::optional<foundation::Error> error;
};

struct DisconnectRecord {
    QString domainIdentifier;
    QString reason;
    DisconnectOptions options;
};

struct RemovalRecord {
    QString domainIdentifier;
    DomainRemovalMode mode;
};

struct SignalRecord {
    QString domainIdentifier;
    ItemIdentifier container;
};

// A request the system handed the action extension: the error that asked for
// it and the request's context (its state tells how it ended).
struct AuthenticationRecord {
    QString domainIdentifier;
    foundation::Error error;
    std::shared_ptr<ActionExtensionContext> context;
};

// The system side in one process: it registers domains, makes each domain's
// extension, calls its entry points and records every answer in order, and
// keeps an in-memory replica of what the extension reported (filenames under
// a root folder per domain) for the path and identifier look-ups. The
// listing, change and search helpers block the calling thread (never a task)
// until the extension has answered, at most `answerTimeout` per answer.
//
// When an entry point answers "not authenticated" and an authentication
// presenter is installed, the call waits while the presenter shows the
// domain's action extension with a new request: a cancelled request fails the
// call as cancelled by the user, a completed one calls the entry point again.
class InProcessSystem final : public System {
public:
    using ExtensionFactory = std::function<std::shared_ptr<ReplicatedExtension>(const Domain&)>;

    // The error domain of the system side's own failures.
    static inline const QString errorDomain = QStringLiteral("com.harrowfield.tessra.fileprovider.system");
    enum class ErrorCode : qint64 { NoAnswer = 1, TooManyPages = 2, InvalidDomain = 3 };

    struct Options {
        QString visibleRoot;   // each domain's files appear under <visibleRoot>/<domain identifier>
        QString temporaryRoot; // each domain's temporary folder is <temporaryRoot>/<domain identifier>
        ServicePeer servicePeer; // who connects to the extension's services
        std::chrono::milliseconds answerTimeout = std::chrono::seconds(10);
        int maximumPages = 10'000;
    };

    explicit InProcessSystem(Options options);
    ~InProcessSystem() override;

    using AuthenticationPresenter = std::function<void(std::shared_ptr<ActionExtensionContext> context, const foundation::Error& error)>;

    void setExtensionFactory(ExtensionFactory factory);
    // Called on the answering thread; it shows the request where it likes.
    void setAuthenticationPresenter(AuthenticationPresenter presenter);
    std::vector<AuthenticationRecord> authentications() const;
    Journal& journal() { return *journal_; }

    // The domain's extension, made on first use; null for an unknown domain.
    std::shared_ptr<ReplicatedExtension> extension(const QString& domainIdentifier);
    // Invalidates the extension and lets it go; the next call makes a new one.
    void invalidateExtension(const QString& domainIdentifier);

    Call<ItemPtr> item(const QString& domainIdentifier, const ItemIdentifier& identifier);
    Call<FetchedContents> fetchContents(const QString& domainIdentifier, const ItemIdentifier& identifier,
        const std::optional<ItemVersion>& version = std::nullopt);
    Call<ItemAnswer> createItem(const QString& domainIdentifier, ItemPtr itemTemplate, ItemFields fields,
        std::optional<QString> contents, CreateItemOptions options = {});
    Call<ItemAnswer> modifyItem(const QString& domainIdentifier, ItemPtr item, const ItemVersion& baseVersion,
        ItemFields changedFields, std::optional<QString> contents, ModifyItemOptions options = {});
    Call<void> deleteItem(const QString& domainIdentifier, const ItemIdentifier& identifier,
        const ItemVersion& baseVersion = {}, DeleteItemOptions options = {});
    // The per-thumbnail answers land in `answers` as they come.
    Call<void> fetchThumbnails(const QString& domainIdentifier, std::vector<ItemIdentifier> identifiers, ThumbnailSize size,
        std::shared_ptr<std::vector<ThumbnailAnswer>> answers);
    Call<void> performAction(const QString& domainIdentifier, const QString& actionIdentifier,
        std::vector<ItemIdentifier> identifiers);
    Call<std::vector<std::shared_ptr<ServiceSource>>> supportedServiceSources(const QString& domainIdentifier,
        const ItemIdentifier& identifier);

    // Lists a container page by page from `start` to the end.
    Listing enumerateItems(const QString& domainIdentifier, const ItemIdentifier& container,
        const Page& start = Page::initialSortedByName(), std::optional<std::int64_t> suggestedPageSize = std::nullopt);
    std::optional<SyncAnchor> currentSyncAnchor(const QString& domainIdentifier, const ItemIdentifier& container);
    // Changes from `anchor` on, following "more coming" answers; applied to
    // the replica, and the new anchor is stored for the container.
    ChangeSet enumerateChanges(const QString& domainIdentifier, const ItemIdentifier& container, const SyncAnchor& anchor);
    // Changes from the stored anchor of the container; without one, asks for
    // the current anchor and stores it (nothing to report yet).
    ChangeSet syncChanges(const QString& domainIdentifier, const ItemIdentifier& container = ItemIdentifier::workingSet());
    std::optional<SyncAnchor> storedAnchor(const QString& domainIdentifier, const ItemIdentifier& container) const;
    SearchListing search(const QString& domainIdentifier, const QString& query);

    // The replica.
    void putInReplica(const QString& domainIdentifier, const ItemPtr& item);
    ItemPtr replicaItem(const QString& domainIdentifier, const ItemIdentifier& identifier) const;
    QString domainRootPath(const QString& domainIdentifier) const;

    std::vector<Domain> domains() const;
    std::vector<QString> additions() const;
    std::vector<RemovalRecord> removals() const;
    std::vector<DisconnectRecord> disconnections() const;
    std::vector<SignalRecord> enumeratorSignals() const;

    // System
    void addDomain(const Domain& domain, Handler<void> completion) override;
    void removeDomain(const Domain& domain, DomainRemovalMode mode, Handler<std::optional<QString>> completion) override;
    void removeAllDomains(Handler<void> completion) override;
    void signalEnumerator(const QString& domainIdentifier, const ItemIdentifier& container, Handler<void> completion) override;
    void disconnect(const QString& domainIdentifier, const QString& reason, DisconnectOptions options,
        Handler<void> completion) override;
    foundation::Result<QString> temporaryDirectory(const QString& domainIdentifier) override;
    void waitForChangesOnItemsBelow(const QString& domainIdentifier, const ItemIdentifier& identifier,
        Handler<void> completion) override;
    void userVisiblePath(const QString& domainIdentifier, const ItemIdentifier& identifier, Handler<QString> completion) override;
    void identifierForUserVisibleFile(const QString& path, Handler<UserVisibleItem> completion) override;
    void rootLevelAncestor(const QString& domainIdentifier, const ItemIdentifier& identifier,
        Handler<ItemIdentifier> completion) override;
    void services(const QString& domainIdentifier, const ItemIdentifier& identifier, Handler<ServiceMap> completion) override;

    // The look-ups behind the System calls, answered at once.
    foundation::Result<QString> pathOf(const QString& domainIdentifier, const ItemIdentifier& identifier) const;
    foundation::Result<UserVisibleItem> itemAtPath(const QString& path) const;
    foundation::Result<ItemIdentifier> rootLevelAncestorOf(const QString& domainIdentifier, const ItemIdentifier& identifier) const;

private:
    struct DomainState;
    template <class T> Call<T> start(const QString& domainIdentifier, const QString& name,
        std::function<ProgressPtr(ReplicatedExtension&, Handler<T>)> invoke);
    foundation::Error error(ErrorCode code, const QString& description) const;
    void applyToReplica(const QString& domainIdentifier, const std::vector<ItemPtr>& updated,
        const std::vector<ItemIdentifier>& deleted);
    // Presents the request; false when no presenter is installed.
    bool requestAuthentication(const QString& domainIdentifier, const foundation::Error& error,
        std::function<void(ActionExtensionContext::State)> ended);

    Options options_;
    std::shared_ptr<Journal> journal_;
    mutable std::mutex mutex_;
    ExtensionFactory factory_;
    AuthenticationPresenter presenter_;
    std::vector<AuthenticationRecord> authentications_;
    std::map<QString, std::unique_ptr<DomainState>> domains_;
    std::vector<QString> additions_;
    std::vector<RemovalRecord> removals_;
    std::vector<DisconnectRecord> disconnections_;
    std::vector<SignalRecord> signals_;
};

} // namespace tessra::fileprovider
