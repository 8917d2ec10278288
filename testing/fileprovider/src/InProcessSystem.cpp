/*
 * Plays the system side of a file provider within one process: domains are registered, an
 * extension is made for a domain when first needed, and calls and listings go to it while their
 * answers are checked and journaled. Single calls run through start, which returns a Call and can
 * repeat an attempt after a sign-in; listings, changes and searches block the calling thread, page
 * by page, on an observer derived from EndsOnce. Successful answers feed a per-domain replica of
 * items, from which paths, ancestors and deletions of whole folders are worked out. The domains,
 * replicas, anchors and records share mutex_, and extension code, presenters and the factory are
 * called with it released because they may call back in. A domain has to be added before anything
 * else on it can succeed.
 */
#include "tessra/testing/InProcessSystem.h"

#include <tessra/foundation/ElasticPool.h>
#include <tessra/logging/Logger.h>

#include <QDir>
#include <QFile>

#include <set>

namespace tessra::fileprovider {

using foundation::Error;
using foundation::Result;

namespace {

// A function-local static, so the logger is built on first use and that initialisation is
// thread-safe.
logging::Logger& systemLogger()
{
    static logging::Logger logger(QStringLiteral("com.harrowfield.tessra.fileprovider"), QStringLiteral("System"));
    return logger;
}

// A name that stays one component of a path.
bool isPathComponent(const QString& name)
{
    // Domain identifiers and filenames are joined into paths with slashes. A name such as "a/b"
    // would turn into two components and ".." would climb out of the folder, so both are refused
    // here.
    return !name.isEmpty() && name != QStringLiteral(".") && name != QStringLiteral("..") && !name.contains(u'/')
        && !name.contains(QChar(u'\0'));
}

// These three identifiers stand for fixed places rather than for items with a parent and a
// filename. The replica keeps no entry for them, and rootLevelAncestorOf refuses them.
bool isContainer(const ItemIdentifier& identifier)
{
    return identifier == ItemIdentifier::rootContainer() || identifier == ItemIdentifier::trashContainer()
        || identifier == ItemIdentifier::workingSet();
}

// Gives the journal a readable form of a page: the two initial pages get names and any other page
// is shown as the hex of its bytes, since the token is the extension's own and need not be text.
QString describePage(const std::optional<Page>& page)
{
    if (!page)
        return QStringLiteral("none");
    if (*page == Page::initialSortedByName())
        return QStringLiteral("initial by name");
    if (*page == Page::initialSortedByDate())
        return QStringLiteral("initial by date");
    return QString::fromLatin1(page->data.toHex());
}

// The result is worked out by the caller before the post, so only its delivery is deferred. The
// completion therefore runs from the queue, not inside the system method and not under a lock that
// method takes.
template <class T> void answerLater(Handler<T> completion, Result<T> result)
{
    foundation::globalQueue().post([completion = std::move(completion), result = std::move(result)] { completion(result); });
}

// The answer for a domain that is not registered, and also for a registered one for which no
// extension could be made.
Error providerNotFound() { return errors::fileProviderError(errors::FileProviderCode::ProviderNotFound); }
Error noSuchItem() { return errors::fileProviderError(errors::FileProviderCode::NoSuchItem); }

// Waits in real time for `done`; the extension answers from its own threads.
template <class Done> bool waitFor(std::mutex& mutex, std::condition_variable& condition, std::chrono::milliseconds timeout, Done done)
{
    foundation::BlockingScope blocking;
    std::unique_lock lock(mutex);
    // The predicate form rechecks the condition after spurious wake-ups and once more at the
    // deadline. It returns the predicate's last value, so false means that the time ran out with
    // the condition still unmet.
    return condition.wait_for(lock, timeout, done);
}

// What every observer of the system side checks: the extension ends it
// exactly once and reports nothing after its end.
class EndsOnce {
public:
    // The name is the prefix of this observer's journal lines and violations, so it should tell
    // which call they belong to.
    EndsOnce(std::shared_ptr<Journal> journal, QString name)
        : journal_(std::move(journal))
        , name_(std::move(name))
    {
    }

    // Returns at once if the extension has already ended the observer, which happens when it
    // answers inside the enumerate call itself. False means no end arrived in time.
    bool wait(std::chrono::milliseconds timeout)
    {
        return waitFor(mutex_, condition_, timeout, [this] { return ended_; });
    }

    // Public because the enumerating methods hold it while they read the collected fields. The
    // extension may keep the observer and report from another thread even after the wait has
    // returned.
    mutable std::mutex mutex_;

protected:
    // Runs `record` under the lock unless the observer has ended.
    template <class Record> void report(const QString& line, Record record)
    {
        std::lock_guard lock(mutex_);
        if (ended_) {
            // A late report is journaled as a violation and its data is dropped. The violation
            // handler runs with mutex_ held here, so it must not call back into this observer.
            journal_->violation(name_ + QStringLiteral(" reported after its end"));
            return;
        }
        journal_->record(name_ + QStringLiteral(": ") + line);
        record();
    }
    // Records the outcome and the end under one lock, so a thread that sees ended_ set also sees
    // the page, anchor or error that came with it. A second end leaves the first outcome
    // untouched.
    template <class Record> void end(const QString& line, Record record)
    {
        {
            std::lock_guard lock(mutex_);
            if (ended_) {
                journal_->violation(name_ + QStringLiteral(" ended more than once"));
                return;
            }
            ended_ = true;
            journal_->record(name_ + QStringLiteral(": ") + line);
            record();
        }
        // Notified after the lock is released, so the woken thread can take the mutex straight
        // away.
        condition_.notify_all();
    }

private:
    // Shared ownership, since an extension that keeps the observer past a timeout still needs a
    // live journal to report to.
    std::shared_ptr<Journal> journal_;
    QString name_;
    std::condition_variable condition_;
    bool ended_ = false;
};

// Collects one page of a listing.
class PageObserver final : public EnumerationObserver, public EndsOnce {
public:
    PageObserver(std::shared_ptr<Journal> journal, QString name, std::optional<std::int64_t> suggestedPageSize)
        : EndsOnce(std::move(journal), std::move(name))
        , suggestedPageSize_(suggestedPageSize)
    {
    }

    void didEnumerateItems(std::vector<ItemPtr> items) override
    {
        // Appends, because an extension may hand over one page in several calls before it finishes
        // the page.
        report(QStringLiteral("didEnumerateItems ") + QString::number(items.size()),
            [&] { items_.insert(items_.end(), items.begin(), items.end()); });
    }
    void finishEnumeratingUpToPage(std::optional<Page> nextPage) override
    {
        // describePage reads nextPage to build the line before end runs the lambda that moves from
        // it. An empty next_ tells the listing loop that this was the last page.
        end(QStringLiteral("finishEnumeratingUpToPage ") + describePage(nextPage), [&] { next_ = std::move(nextPage); });
    }
    void finishEnumeratingWithError(const Error& error) override
    {
        end(QStringLiteral("finishEnumeratingWithError ") + describeOutcome(error), [&] { error_ = error; });
    }
    std::optional<std::int64_t> suggestedPageSize() const override { return suggestedPageSize_; }

    std::vector<ItemPtr> items_;
    std::optional<Page> next_;
    std::optional<Error> error_;

private:
    std::optional<std::int64_t> suggestedPageSize_;
};

// Collects one batch of changes.
class ChangeBatchObserver final : public ChangeObserver, public EndsOnce {
public:
    using EndsOnce::EndsOnce;

    // Updates and deletions are gathered in separate lists, so their order relative to each other
    // within a batch is not kept.
    void didUpdateItems(std::vector<ItemPtr> items) override
    {
        report(QStringLiteral("didUpdateItems ") + QString::number(items.size()),
            [&] { updated_.insert(updated_.end(), items.begin(), items.end()); });
    }
    void didDeleteItems(std::vector<ItemIdentifier> identifiers) override
    {
        report(QStringLiteral("didDeleteItems ") + QString::number(identifiers.size()),
            [&] { deleted_.insert(deleted_.end(), identifiers.begin(), identifiers.end()); });
    }
    // The only place that sets anchor_. A batch that ended without error_ therefore has an anchor,
    // and enumerateChanges relies on that when it dereferences it.
    void finishEnumeratingChanges(const SyncAnchor& anchor, bool moreComing) override
    {
        end(QStringLiteral("finishEnumeratingChanges ") + QString::fromLatin1(anchor.data.toHex())
                + (moreComing ? QStringLiteral(" more") : QString()),
            [&] {
                anchor_ = anchor;
                moreComing_ = moreComing;
            });
    }
    void finishEnumeratingWithError(const Error& error) override
    {
        end(QStringLiteral("finishEnumeratingWithError ") + describeOutcome(error), [&] { error_ = error; });
    }

    std::vector<ItemPtr> updated_;
    std::vector<ItemIdentifier> deleted_;
    std::optional<SyncAnchor> anchor_;
    bool moreComing_ = false;
    std::optional<Error> error_;
};

// Collects one page of search results.
class SearchPageObserver final : public SearchObserver, public EndsOnce {
public:
    using EndsOnce::EndsOnce;

    // Results pile up over several calls in the same way as the items of a listing page.
    void didEnumerateSearchResults(std::vector<std::shared_ptr<const SearchResult>> results) override
    {
        report(QStringLiteral("didEnumerateSearchResults ") + QString::number(results.size()),
            [&] { results_.insert(results_.end(), results.begin(), results.end()); });
    }
    void finishEnumeratingUpToPage(std::optional<Page> nextPage) override
    {
        end(QStringLiteral("finishEnumeratingUpToPage ") + describePage(nextPage), [&] { next_ = std::move(nextPage); });
    }
    void finishEnumeratingWithError(const Error& error) override
    {
        end(QStringLiteral("finishEnumeratingWithError ") + describeOutcome(error), [&] { error_ = error; });
    }

    std::vector<std::shared_ptr<const SearchResult>> results_;
    std::optional<Page> next_;
    std::optional<Error> error_;
};

// A service of the extension as a client of this process reaches it.
class InProcessService final : public Service {
public:
    // Holds the source by shared pointer, so the service stays usable after the map or the call it
    // came from is gone.
    InProcessService(std::shared_ptr<ServiceSource> source, ServicePeer peer)
        : source_(std::move(source))
        , peer_(std::move(peer))
    {
    }
    QString name() const override { return source_->serviceName(); }
    void connect(Handler<std::shared_ptr<ServiceObject>> completion) override
    {
        // Captures copies instead of this, so the service object may be destroyed before the queue
        // gets to the connection.
        foundation::globalQueue().post([source = source_, peer = peer_, completion = std::move(completion)] {
            auto endpoint = source->makeListenerEndpoint();
            // A source without an endpoint is reported as an unreachable server; otherwise
            // whatever acceptConnection returns for the peer goes to the completion as it is.
            if (!endpoint) {
                completion(errors::fileProviderError(errors::FileProviderCode::ServerUnreachable));
                return;
            }
            completion(endpoint->acceptConnection(peer));
        });
    }

private:
    std::shared_ptr<ServiceSource> source_;
    ServicePeer peer_;
};

} // namespace

// Builds a short text for the journal from domain and code, so an error with domain "X" and code 5
// reads "X 5". The error's description is not included.
QString describeOutcome(const std::optional<Error>& error)
{
    if (!error)
        return QStringLiteral("ok");
    return error->domain() + u' ' + QString::number(error->code());
}

// Unless another handler is set, a broken contract ends the process through qFatal. Code that
// wants to look at violations afterwards has to call setViolationHandler first.
Journal::Journal()
    : handler_([](const QString& message) { qFatal("File-provider contract broken: %s", qPrintable(message)); })
{
}

void Journal::record(const QString& line)
{
    std::lock_guard lock(mutex_);
    lines_.push_back(line);
}

// Stores the message before the handler is called, so a handler that reads violations() finds it
// there.
void Journal::violation(const QString& message)
{
    ViolationHandler handler;
    {
        std::lock_guard lock(mutex_);
        violations_.push_back(message);
        // Copied so that it can be called after the lock is released. The handler may then read
        // the journal or install another handler without a deadlock.
        handler = handler_;
    }
    TESSRA_LOG_ERROR(systemLogger(), "violation", message);
    if (handler)
        handler(message);
}

// Returns a copy taken under the lock, since extension threads may still be appending.
std::vector<QString> Journal::lines() const
{
    std::lock_guard lock(mutex_);
    return lines_;
}

std::vector<QString> Journal::violations() const
{
    std::lock_guard lock(mutex_);
    return violations_;
}

// An empty handler is allowed: violations are then just stored and logged.
void Journal::setViolationHandler(ViolationHandler handler)
{
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

// What the system knows of one registered domain. domains_ owns it and its fields are read and
// written under mutex_; once a removal has moved it out of the map, the removing method holds it
// alone.
struct InProcessSystem::DomainState {
    explicit DomainState(Domain d)
        : domain(std::move(d))
    {
    }
    Domain domain;
    // Null until extension() makes one, and null again after invalidateExtension.
    std::shared_ptr<ReplicatedExtension> extension;
    // Holds no null items and none of the fixed containers, because applyToReplica filters both
    // out. Readers depend on this when they dereference the mapped pointer.
    std::map<ItemIdentifier, ItemPtr> replica;
    // For each container, the anchor from which syncChanges goes on. It has no entry until a sync
    // or a complete enumeration of changes stores one.
    std::map<ItemIdentifier, SyncAnchor> anchors;
};

InProcessSystem::InProcessSystem(Options options)
    : options_(std::move(options))
    , journal_(std::make_shared<Journal>())
{
}

// Requests are cancelled before the extensions are invalidated. Both lists are moved out under the
// lock and worked through without it, because these calls run foreign code that may ask the system
// for something.
InProcessSystem::~InProcessSystem()
{
    std::vector<std::shared_ptr<ReplicatedExtension>> extensions;
    std::vector<AuthenticationRecord> requests;
    {
        std::lock_guard lock(mutex_);
        requests.swap(authentications_);
        for (auto& [identifier, state] : domains_) {
            if (state->extension)
                extensions.push_back(std::move(state->extension));
        }
    }
    // Requests still shown end with the system; their calls fail as cancelled.
    for (auto& request : requests)
        request.context->cancelRequest(errors::cocoaError(errors::CocoaCode::UserCancelled));
    for (auto& extension : extensions)
        extension->invalidate();
}

// Affects only extensions made from now on; one that a domain already has stays in use.
void InProcessSystem::setExtensionFactory(ExtensionFactory factory)
{
    std::lock_guard lock(mutex_);
    factory_ = std::move(factory);
}

Error InProcessSystem::error(ErrorCode code, const QString& description) const
{
    return Error::withDescription(errorDomain, static_cast<qint64>(code), description);
}

// Returns the domain's extension, making it on first use. Null means an unknown domain, no
// factory, or a factory that returned null; in the last two cases the next call tries again.
std::shared_ptr<ReplicatedExtension> InProcessSystem::extension(const QString& domainIdentifier)
{
    ExtensionFactory factory;
    std::optional<Domain> domain;
    {
        std::lock_guard lock(mutex_);
        const auto found = domains_.find(domainIdentifier);
        if (found == domains_.end())
            return nullptr;
        if (found->second->extension)
            return found->second->extension;
        factory = factory_;
        domain = found->second->domain;
    }
    if (!factory)
        return nullptr;
    // Made outside the lock: the extension may ask the system for things.
    auto made = factory(*domain);
    // The lock was released while the factory ran, so the state is looked up afresh. The domain
    // may have been removed, which gives null, or another thread may have stored an extension
    // first, which is then the one returned to both.
    std::lock_guard lock(mutex_);
    const auto found = domains_.find(domainIdentifier);
    if (found == domains_.end())
        return nullptr;
    if (!found->second->extension)
        found->second->extension = std::move(made);
    return found->second->extension;
}

// Drops the extension but keeps the domain's replica and anchors. The next call makes a new
// extension that carries on from the same stored state, much as after a restart of the extension.
void InProcessSystem::invalidateExtension(const QString& domainIdentifier)
{
    std::shared_ptr<ReplicatedExtension> extension;
    {
        std::lock_guard lock(mutex_);
        const auto found = domains_.find(domainIdentifier);
        // Moving out of the shared pointer leaves null behind, and that is what makes extension()
        // create a new one.
        if (found != domains_.end())
            extension = std::move(found->second->extension);
    }
    if (extension) {
        journal_->record(QStringLiteral("invalidate"));
        extension->invalidate();
    }
}

// Runs one call, with repeats after sign-in. An ordinary answer settles the call. A
// NotAuthenticated answer leaves it open while a presenter shows the request: completion runs
// another attempt, any other end settles with UserCancelled. Without a presenter the
// NotAuthenticated error itself settles the call. The lambdas hold this, so the system must
// outlive its open calls.
template <class T>
Call<T> InProcessSystem::start(const QString& domainIdentifier, const QString& name,
    std::function<ProgressPtr(ReplicatedExtension&, Handler<T>)> invoke)
{
    auto state = std::make_shared<typename Call<T>::State>();
    state->name = name;
    state->journal = journal_;
    // Written before the extension is looked up, so calls to an unknown domain show in the journal
    // too.
    journal_->record(name + QStringLiteral(": called"));
    auto extension = this->extension(domainIdentifier);
    if (!extension) {
        state->settle(providerNotFound());
        return Call<T>(state, foundation::Progress::create());
    }
    // One attempt: the first, and one more each time a sign-in request is
    // completed. The loop between the attempt and its handler is cut when the
    // call settles.
    auto progress = std::make_shared<ProgressPtr>();
    // Held by pointer so that the answer handler can start the same function again. The function
    // captures this pointer itself, and that cycle keeps the call alive until *attempt is set to
    // nullptr. Every branch that settles from within an attempt has to clear it.
    auto attempt = std::make_shared<std::function<void()>>();
    *attempt = [this, state, extension, invoke, attempt, progress, domainIdentifier] {
        // Must come before invoke, because the extension may answer before invoke returns. The
        // attempt uses the captured extension, so a repeat goes to the same instance even if the
        // domain has been given another one since.
        state->newAttempt();
        Handler<T> answer = [this, state, attempt, domainIdentifier](Result<T> result) {
            // An answer that the call state does not accept goes no further: it neither settles
            // the call nor opens a sign-in request.
            if (!state->receive(result))
                return;
            if (!result.ok() && errors::is(result.error(), errors::FileProviderCode::NotAuthenticated)) {
                // The handler given here captures the journal and the name but not this, since it
                // may run while the system is being destroyed. The result is not moved from yet,
                // as it is still needed when nothing is presented.
                const bool presented = requestAuthentication(domainIdentifier, result.error(),
                    [state, attempt, name = state->name, journal = journal_](ActionExtensionContext::State ended) {
                        if (ended == ActionExtensionContext::State::Completed) {
                            journal->record(name + QStringLiteral(": sign-in completed, called again"));
                            // Works on a copy, because the repeated attempt may be answered at
                            // once and clear *attempt while it is still running. An empty function
                            // means the call was settled in the meantime.
                            if (auto again = *attempt)
                                again();
                        } else {
                            journal->record(name + QStringLiteral(": sign-in cancelled"));
                            state->settle(errors::cocoaError(errors::CocoaCode::UserCancelled));
                            *attempt = nullptr;
                        }
                    });
                if (presented)
                    return;
            }
            state->settle(std::move(result));
            *attempt = nullptr;
        };
        auto made = invoke(*extension, std::move(answer));
        // The first progress object becomes the one the Call shows. An extension that returns null
        // gets an empty substitute, and the progress of later attempts is hung below the first
        // with 0 units, as the caller already holds that one.
        if (!*progress)
            *progress = made ? made : foundation::Progress::create();
        else if (made)
            (*progress)->addChild(made, 0);
    };
    // A copy for the same reason as in the repeat: a synchronous answer clears *attempt while this
    // function is still on the stack. When first() returns, *progress is set, which the Call below
    // needs.
    const auto first = *attempt;
    first();
    return Call<T>(state, *progress);
}

void InProcessSystem::setAuthenticationPresenter(AuthenticationPresenter presenter)
{
    std::lock_guard lock(mutex_);
    presenter_ = std::move(presenter);
}

std::vector<AuthenticationRecord> InProcessSystem::authentications() const
{
    std::lock_guard lock(mutex_);
    return authentications_;
}

// Returns false if no presenter is set, which tells start to settle with the error. On true, the
// caller waits for ended, which gets the state in which the request ended.
bool InProcessSystem::requestAuthentication(const QString& domainIdentifier, const Error& error,
    std::function<void(ActionExtensionContext::State)> ended)
{
    AuthenticationPresenter presenter;
    auto context = std::make_shared<ActionExtensionContext>(domainIdentifier);
    {
        std::lock_guard lock(mutex_);
        if (!presenter_)
            return false;
        presenter = presenter_;
        // Nothing takes the record out when its request ends, so authentications() lists finished
        // requests as well as open ones.
        authentications_.push_back({ domainIdentifier, error, context });
    }
    // Added before the presenter is called, so a presenter that ends the request immediately is
    // still noticed.
    context->addEndObserver([ended = std::move(ended)](ActionExtensionContext::State state, const std::optional<Error>&) { ended(state); });
    journal_->record(QStringLiteral("sign-in requested for ") + domainIdentifier);
    // Called with mutex_ released, so the presenter may use the system, and may end the request
    // before it returns.
    presenter(context, error);
    return true;
}

// Wraps the answer so that the replica takes the item before the call settles; whoever sees the
// result also finds the item in the replica. A successful answer with a null item is passed on and
// leaves the replica alone.
Call<ItemPtr> InProcessSystem::item(const QString& domainIdentifier, const ItemIdentifier& identifier)
{
    return start<ItemPtr>(domainIdentifier, QStringLiteral("item ") + identifier.text(),
        [this, domainIdentifier, identifier](ReplicatedExtension& extension, Handler<ItemPtr> answer) {
            return extension.item(identifier, {}, [this, domainIdentifier, answer](Result<ItemPtr> result) {
                if (result.ok() && result.value())
                    applyToReplica(domainIdentifier, { result.value() }, {});
                answer(std::move(result));
            });
        });
}

// The answer goes straight through. Items that may come with the contents are not taken into the
// replica.
Call<FetchedContents> InProcessSystem::fetchContents(const QString& domainIdentifier, const ItemIdentifier& identifier,
    const std::optional<ItemVersion>& version)
{
    return start<FetchedContents>(domainIdentifier, QStringLiteral("fetchContents ") + identifier.text(),
        [identifier, version](ReplicatedExtension& extension, Handler<FetchedContents> answer) {
            return extension.fetchContents(identifier, version, {}, std::move(answer));
        });
}

// The replica takes the item the extension answers with, not the template, because only the answer
// is what the extension says it has stored. A null template is tolerated here just for the name in
// the journal.
Call<ItemAnswer> InProcessSystem::createItem(const QString& domainIdentifier, ItemPtr itemTemplate, ItemFields fields,
    std::optional<QString> contents, CreateItemOptions options)
{
    const QString name = QStringLiteral("createItem ") + (itemTemplate ? itemTemplate->filename() : QString());
    return start<ItemAnswer>(domainIdentifier, name,
        [=, this](ReplicatedExtension& extension, Handler<ItemAnswer> answer) {
            // The arguments are passed from the lambda's copies and not moved, since the lambda
            // runs again after a sign-in and needs them intact.
            return extension.createItem(itemTemplate, fields, contents, options, {},
                [this, domainIdentifier, answer](Result<ItemAnswer> result) {
                    if (result.ok() && result->item)
                        applyToReplica(domainIdentifier, { result->item }, {});
                    answer(std::move(result));
                });
        });
}

// As with creation, the answered item replaces the one in the replica, so a change the extension
// did not take over does not appear there. On an error the earlier entry stays.
Call<ItemAnswer> InProcessSystem::modifyItem(const QString& domainIdentifier, ItemPtr item, const ItemVersion& baseVersion,
    ItemFields changedFields, std::optional<QString> contents, ModifyItemOptions options)
{
    const QString name = QStringLiteral("modifyItem ") + (item ? item->itemIdentifier().text() : QString());
    return start<ItemAnswer>(domainIdentifier, name,
        [=, this](ReplicatedExtension& extension, Handler<ItemAnswer> answer) {
            return extension.modifyItem(item, baseVersion, changedFields, contents, options, {},
                [this, domainIdentifier, answer](Result<ItemAnswer> result) {
                    if (result.ok() && result->item)
                        applyToReplica(domainIdentifier, { result->item }, {});
                    answer(std::move(result));
                });
        });
}

// Only a successful answer removes the item, and applyToReplica then removes what lies below it
// too. After an error, such as a version conflict, the replica is unchanged.
Call<void> InProcessSystem::deleteItem(const QString& domainIdentifier, const ItemIdentifier& identifier,
    const ItemVersion& baseVersion, DeleteItemOptions options)
{
    return start<void>(domainIdentifier, QStringLiteral("deleteItem ") + identifier.text(),
        [=, this](ReplicatedExtension& extension, Handler<void> answer) {
            return extension.deleteItem(identifier, baseVersion, options, {},
                [this, domainIdentifier, identifier, answer](Result<void> result) {
                    if (result.ok())
                        applyToReplica(domainIdentifier, {}, { identifier });
                    answer(std::move(result));
                });
        });
}

// Per-item answers are appended to the caller's vector in the order they arrive, which need not be
// the order asked for. The mutex that guards the vector is private to this call, so the caller
// should read it only after the call has settled. A repeat after sign-in adds to the same vector.
Call<void> InProcessSystem::fetchThumbnails(const QString& domainIdentifier, std::vector<ItemIdentifier> identifiers,
    ThumbnailSize size, std::shared_ptr<std::vector<ThumbnailAnswer>> answers)
{
    auto answersMutex = std::make_shared<std::mutex>();
    auto journal = journal_;
    return start<void>(domainIdentifier, QStringLiteral("fetchThumbnails ") + QString::number(identifiers.size()),
        [=](ReplicatedExtension& extension, Handler<void> answer) -> ProgressPtr {
            // Thumbnails are an optional interface of the extension. One that lacks it is answered
            // here at once, and for the null progress start puts in an empty one.
            auto* thumbnailing = dynamic_cast<Thumbnailing*>(&extension);
            if (!thumbnailing) {
                answer(errors::cocoaError(errors::CocoaCode::FeatureUnsupported));
                return nullptr;
            }
            return thumbnailing->fetchThumbnails(identifiers, size,
                [answers, answersMutex, journal](const ItemIdentifier& identifier, std::optional<QByteArray> data,
                    std::optional<Error> error) {
                    journal->record(QStringLiteral("thumbnail ") + identifier.text() + u' ' + describeOutcome(error));
                    // The extension may answer several thumbnails at the same time from different
                    // threads.
                    std::lock_guard lock(*answersMutex);
                    answers->push_back({ identifier, std::move(data), std::move(error) });
                },
                std::move(answer));
        });
}

// Custom actions are optional as well. Changes an action makes to items do not reach the replica
// through this call but through a later listing or sync.
Call<void> InProcessSystem::performAction(const QString& domainIdentifier, const QString& actionIdentifier,
    std::vector<ItemIdentifier> identifiers)
{
    return start<void>(domainIdentifier, QStringLiteral("performAction ") + actionIdentifier,
        [=](ReplicatedExtension& extension, Handler<void> answer) -> ProgressPtr {
            auto* actions = dynamic_cast<CustomActions*>(&extension);
            if (!actions) {
                answer(errors::cocoaError(errors::CocoaCode::FeatureUnsupported));
                return nullptr;
            }
            return actions->performAction(actionIdentifier, identifiers, std::move(answer));
        });
}

Call<std::vector<std::shared_ptr<ServiceSource>>> InProcessSystem::supportedServiceSources(
    const QString& domainIdentifier, const ItemIdentifier& identifier)
{
    using Sources = std::vector<std::shared_ptr<ServiceSource>>;
    return start<Sources>(domainIdentifier, QStringLiteral("supportedServiceSources ") + identifier.text(),
        [=](ReplicatedExtension& extension, Handler<Sources> answer) -> ProgressPtr {
            auto* servicing = dynamic_cast<Servicing*>(&extension);
            if (!servicing) {
                // An extension without services is no failure: the answer is an empty list, unlike
                // thumbnails and actions, which answer FeatureUnsupported.
                answer(Sources {});
                return nullptr;
            }
            return servicing->supportedServiceSources(identifier, std::move(answer));
        });
}

// Asks for page after page until one names no successor. The outcome is all or nothing: after an
// error on a later page, listing.items stays empty and the replica is untouched, while pagesAsked
// still shows how far it got. Items the listing no longer names are not removed from the replica;
// only deletions do that.
Listing InProcessSystem::enumerateItems(const QString& domainIdentifier, const ItemIdentifier& container, const Page& start,
    std::optional<std::int64_t> suggestedPageSize)
{
    Listing listing;
    auto extension = this->extension(domainIdentifier);
    if (!extension) {
        listing.error = providerNotFound();
        return listing;
    }
    const QString name = QStringLiteral("enumerateItems ") + container.text();
    // What the replica keeps of the folder comes with its listing, as the engine hands it.
    Request request;
    // The fixed containers are never kept in the replica, so a listing of the root gets no user
    // info.
    if (const ItemPtr kept = replicaItem(domainIdentifier, container))
        request.containerUserInfo = kept->userInfo();
    auto enumerator = extension->enumerator(container, request);
    if (!enumerator.ok() || !enumerator.value()) {
        // A successful result that holds a null enumerator is treated as a missing item, so that
        // listing.error is set on each path without an enumerator.
        listing.error = enumerator.ok() ? errors::fileProviderError(errors::FileProviderCode::NoSuchItem) : enumerator.error();
        journal_->record(QStringLiteral("enumerator ") + container.text() + QStringLiteral(": refused ") + describeOutcome(listing.error));
        return listing;
    }
    std::optional<Page> page = start;
    std::vector<ItemPtr> items;
    while (page) {
        // Stops an extension that keeps naming a next page. With maximumPages 2, a second page
        // that ends without a successor is fine; if it names a third, pagesAsked has 2 entries at
        // this check and the listing fails with TooManyPages.
        if (static_cast<int>(listing.pagesAsked.size()) >= options_.maximumPages) {
            listing.error = error(ErrorCode::TooManyPages, QStringLiteral("The listing did not end within the page limit."));
            break;
        }
        listing.pagesAsked.push_back(*page);
        journal_->record(name + QStringLiteral(": page ") + describePage(page));
        // A new observer for each page, because one observer may be ended only once. It is shared,
        // so an extension that answers after the timeout still reaches a live object.
        auto observer = std::make_shared<PageObserver>(journal_, name, suggestedPageSize);
        enumerator.value()->enumerateItems(observer, *page);
        // The timeout applies to each page, so a long listing may take up to maximumPages times as
        // long.
        if (!observer->wait(options_.answerTimeout)) {
            listing.error = error(ErrorCode::NoAnswer, QStringLiteral("The extension did not end the page."));
            break;
        }
        std::lock_guard lock(observer->mutex_);
        if (observer->error_) {
            listing.error = observer->error_;
            break;
        }
        items.insert(items.end(), observer->items_.begin(), observer->items_.end());
        page = observer->next_;
    }
    // Reached by every way out of the loop, so the extension can let go of the enumerator after a
    // timeout or an error too.
    enumerator.value()->invalidate();
    if (!listing.error) {
        applyToReplica(domainIdentifier, items, {});
        listing.items = std::move(items);
    }
    return listing;
}

// Asks the extension and waits for its answer. An empty result may mean no extension, a refused
// enumerator, no answer in time, or an extension that answered without an anchor; the caller
// cannot tell these apart.
std::optional<SyncAnchor> InProcessSystem::currentSyncAnchor(const QString& domainIdentifier, const ItemIdentifier& container)
{
    auto extension = this->extension(domainIdentifier);
    if (!extension)
        return std::nullopt;
    auto enumerator = extension->enumerator(container, {});
    if (!enumerator.ok() || !enumerator.value())
        return std::nullopt;
    // Shared with the callback, because the extension may answer after this method has given up
    // waiting and returned.
    struct Answer {
        std::mutex mutex;
        std::condition_variable condition;
        int answers = 0;
        std::optional<SyncAnchor> anchor;
    };
    auto answer = std::make_shared<Answer>();
    const QString name = QStringLiteral("currentSyncAnchor ") + container.text();
    enumerator.value()->currentSyncAnchor([answer, journal = journal_, name](std::optional<SyncAnchor> anchor) {
        {
            std::lock_guard lock(answer->mutex);
            // Counts answers instead of setting a flag, so a second one is noticed. It is
            // journaled as a violation and does not replace the anchor of the first.
            if (++answer->answers > 1) {
                journal->violation(name + QStringLiteral(" answered more than once"));
                return;
            }
            answer->anchor = std::move(anchor);
        }
        journal->record(name + QStringLiteral(": answered"));
        answer->condition.notify_all();
    });
    // The return value is not needed: on a timeout the anchor is still empty, and that is what is
    // returned.
    waitFor(answer->mutex, answer->condition, options_.answerTimeout, [&] { return answer->answers > 0; });
    enumerator.value()->invalidate();
    // A late answer may be writing the anchor at this moment, so it is read under the lock.
    std::lock_guard lock(answer->mutex);
    return answer->anchor;
}

// Fetches batches from the given anchor until the extension says nothing more is coming. The
// replica and the stored anchor move only when all batches succeeded. Say the anchor is A, and the
// first batch ends at B with more to come: if the second ends at C, C is stored; if it fails, A
// stays stored and the next sync asks from A again.
ChangeSet InProcessSystem::enumerateChanges(const QString& domainIdentifier, const ItemIdentifier& container,
    const SyncAnchor& anchor)
{
    ChangeSet changes;
    auto extension = this->extension(domainIdentifier);
    if (!extension) {
        changes.error = providerNotFound();
        return changes;
    }
    auto enumerator = extension->enumerator(container, {});
    if (!enumerator.ok() || !enumerator.value()) {
        changes.error = enumerator.ok() ? noSuchItem() : enumerator.error();
        return changes;
    }
    const QString name = QStringLiteral("enumerateChanges ") + container.text();
    SyncAnchor from = anchor;
    for (int round = 0;; ++round) {
        // Counts batches: with maximumPages 2, the error is set before a third batch is asked for.
        if (round >= options_.maximumPages) {
            changes.error = error(ErrorCode::TooManyPages, QStringLiteral("The changes did not end within the page limit."));
            break;
        }
        journal_->record(name + QStringLiteral(": from ") + QString::fromLatin1(from.data.toHex()));
        auto observer = std::make_shared<ChangeBatchObserver>(journal_, name);
        enumerator.value()->enumerateChanges(observer, from);
        if (!observer->wait(options_.answerTimeout)) {
            changes.error = error(ErrorCode::NoAnswer, QStringLiteral("The extension did not end the changes."));
            break;
        }
        std::lock_guard lock(observer->mutex_);
        if (observer->error_) {
            changes.error = observer->error_;
            break;
        }
        changes.updated.insert(changes.updated.end(), observer->updated_.begin(), observer->updated_.end());
        changes.deleted.insert(changes.deleted.end(), observer->deleted_.begin(), observer->deleted_.end());
        // The next batch starts where this one ended. The anchor is present here, since the
        // observer has ended and did so without an error.
        from = *observer->anchor_;
        if (!observer->moreComing_)
            break;
    }
    enumerator.value()->invalidate();
    if (!changes.error) {
        changes.anchor = from;
        // Applied before the anchor is stored, so a thread that sees the new anchor also finds its
        // changes in the replica. applyToReplica takes mutex_ itself, which is why the lock is
        // taken only after it.
        applyToReplica(domainIdentifier, changes.updated, changes.deleted);
        std::lock_guard lock(mutex_);
        // The domain may have been removed while the extension was being asked; the changes are
        // still returned, but no anchor is kept.
        if (const auto found = domains_.find(domainIdentifier); found != domains_.end())
            found->second->anchors[container] = from;
    }
    return changes;
}

// The first sync of a container only notes the extension's current anchor and returns no changes,
// so whatever came before it has to be read with enumerateItems. Each later sync enumerates from
// the stored anchor and moves it forward on success.
ChangeSet InProcessSystem::syncChanges(const QString& domainIdentifier, const ItemIdentifier& container)
{
    if (auto stored = storedAnchor(domainIdentifier, container))
        return enumerateChanges(domainIdentifier, container, *stored);
    ChangeSet changes;
    changes.anchor = currentSyncAnchor(domainIdentifier, container);
    if (!changes.anchor) {
        changes.error = error(ErrorCode::NoAnswer, QStringLiteral("The extension gave no sync anchor."));
        return changes;
    }
    std::lock_guard lock(mutex_);
    if (const auto found = domains_.find(domainIdentifier); found != domains_.end())
        found->second->anchors[container] = *changes.anchor;
    return changes;
}

// Empty for an unknown domain as well as for a container that has not been synced yet.
std::optional<SyncAnchor> InProcessSystem::storedAnchor(const QString& domainIdentifier, const ItemIdentifier& container) const
{
    std::lock_guard lock(mutex_);
    const auto found = domains_.find(domainIdentifier);
    if (found == domains_.end())
        return std::nullopt;
    const auto anchor = found->second->anchors.find(container);
    if (anchor == found->second->anchors.end())
        return std::nullopt;
    return anchor->second;
}

// Pages through the results like a listing, but the results go to the caller alone and do not
// enter the replica.
SearchListing InProcessSystem::search(const QString& domainIdentifier, const QString& query)
{
    SearchListing listing;
    auto extension = this->extension(domainIdentifier);
    // A cast of a null pointer gives null, so a missing extension and one without search both end
    // in the branch below, which then picks the error for each. The raw pointer stays valid
    // because extension holds the object for the whole method.
    auto* searching = dynamic_cast<Searching*>(extension.get());
    if (!searching) {
        listing.error = extension ? errors::cocoaError(errors::CocoaCode::FeatureUnsupported) : providerNotFound();
        return listing;
    }
    auto enumerator = searching->searchEnumerator(SearchRequest { query });
    const QString name = QStringLiteral("search ") + query;
    std::optional<Page> page = Page::initialSortedByName();
    for (int round = 0; page; ++round) {
        if (round >= options_.maximumPages) {
            listing.error = error(ErrorCode::TooManyPages, QStringLiteral("The search did not end within the page limit."));
            break;
        }
        auto observer = std::make_shared<SearchPageObserver>(journal_, name);
        enumerator->enumerateSearchResults(observer, *page);
        if (!observer->wait(options_.answerTimeout)) {
            listing.error = error(ErrorCode::NoAnswer, QStringLiteral("The extension did not end the search."));
            break;
        }
        std::lock_guard lock(observer->mutex_);
        if (observer->error_) {
            listing.error = observer->error_;
            break;
        }
        listing.results.insert(listing.results.end(), observer->results_.begin(), observer->results_.end());
        page = observer->next_;
    }
    enumerator->invalidate();
    // Results are appended to the listing directly as pages arrive, so an error on a later page
    // has to remove those of earlier ones.
    if (listing.error)
        listing.results.clear();
    return listing;
}

// The one place that changes the replica. Updates go in before deletions are applied, so an
// identifier in both lists ends up removed. For a domain that has been removed meanwhile it does
// nothing.
void InProcessSystem::applyToReplica(const QString& domainIdentifier, const std::vector<ItemPtr>& updated,
    const std::vector<ItemIdentifier>& deleted)
{
    std::lock_guard lock(mutex_);
    const auto found = domains_.find(domainIdentifier);
    if (found == domains_.end())
        return;
    auto& replica = found->second->replica;
    for (const auto& item : updated) {
        // Skipping null items keeps the mapped pointers safe to dereference, and skipping the
        // containers keeps the root out of its own tree.
        if (item && !isContainer(item->itemIdentifier()))
            replica[item->itemIdentifier()] = item;
    }
    if (deleted.empty())
        return;
    // A deleted folder takes what lies below it along.
    std::set<ItemIdentifier> gone(deleted.begin(), deleted.end());
    // One pass is not enough, since the map is ordered by identifier and not by depth. Take f
    // deleted, g inside f and a inside g: the first pass meets a before g is marked and adds only
    // g, the second adds a, the third finds nothing and ends the loop. The set can only grow by
    // entries of the replica, so the loop ends even if parents form a cycle.
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& [identifier, item] : replica) {
            if (!gone.contains(identifier) && gone.contains(item->parentItemIdentifier()))
                grew = gone.insert(identifier).second || grew;
        }
    }
    // Erasing an identifier the replica does not have does nothing, so deletions of items never
    // listed are harmless.
    for (const auto& identifier : gone)
        replica.erase(identifier);
}

// Lets a caller place an item without asking the extension; the same filter for null items and
// containers applies.
void InProcessSystem::putInReplica(const QString& domainIdentifier, const ItemPtr& item)
{
    applyToReplica(domainIdentifier, { item }, {});
}

// Null means either an unknown domain or an item the replica does not have; the extension is not
// asked.
ItemPtr InProcessSystem::replicaItem(const QString& domainIdentifier, const ItemIdentifier& identifier) const
{
    std::lock_guard lock(mutex_);
    const auto found = domains_.find(domainIdentifier);
    if (found == domains_.end())
        return nullptr;
    const auto item = found->second->replica.find(identifier);
    return item == found->second->replica.end() ? nullptr : item->second;
}

// Takes no lock, so it can be called with or without mutex_ held, and pathOf and itemAtPath do
// call it while holding it. Cleaning removes doubled slashes: "/v/" with domain "d" gives "/v/d",
// the form itemAtPath compares with.
QString InProcessSystem::domainRootPath(const QString& domainIdentifier) const
{
    return QDir::cleanPath(options_.visibleRoot + u'/' + domainIdentifier);
}

std::vector<Domain> InProcessSystem::domains() const
{
    std::lock_guard lock(mutex_);
    std::vector<Domain> result;
    for (const auto& [identifier, state] : domains_)
        result.push_back(state->domain);
    return result;
}

std::vector<QString> InProcessSystem::additions() const
{
    std::lock_guard lock(mutex_);
    return additions_;
}

std::vector<RemovalRecord> InProcessSystem::removals() const
{
    std::lock_guard lock(mutex_);
    return removals_;
}

std::vector<DisconnectRecord> InProcessSystem::disconnections() const
{
    std::lock_guard lock(mutex_);
    return disconnections_;
}

std::vector<SignalRecord> InProcessSystem::enumeratorSignals() const
{
    std::lock_guard lock(mutex_);
    return signals_;
}

// Adding a domain whose identifier is already known replaces only its description. The extension,
// replica and anchors stay, so an extension already made keeps the Domain it was made with until
// it is invalidated.
void InProcessSystem::addDomain(const Domain& domain, Handler<void> completion)
{
    if (!isPathComponent(domain.identifier())) {
        answerLater<void>(std::move(completion),
            error(ErrorCode::InvalidDomain, QStringLiteral("A domain identifier must be usable as a folder name.")));
        return;
    }
    {
        std::lock_guard lock(mutex_);
        // Identifiers refused above are not recorded, while adding a known domain again gives
        // another entry.
        additions_.push_back(domain.identifier());
        // Indexing inserts a null pointer for a new identifier; the branch below fills it before
        // the lock is released, so other methods never meet a null state.
        auto& state = domains_[domain.identifier()];
        if (state)
            state->domain = domain;
        else
            state = std::make_unique<DomainState>(domain);
    }
    if (!QDir().mkpath(domainRootPath(domain.identifier()))) {
        answerLater<void>(std::move(completion),
            error(ErrorCode::InvalidDomain, QStringLiteral("The domain's folder could not be made.")));
        return;
    }
    answerLater<void>(std::move(completion), {});
}

// The mode is only recorded and does not change what happens. The domain leaves the map with its
// replica and anchors, but its folder on disk stays.
void InProcessSystem::removeDomain(const Domain& domain, DomainRemovalMode mode, Handler<std::optional<QString>> completion)
{
    std::unique_ptr<DomainState> removed;
    {
        std::lock_guard lock(mutex_);
        // Recorded before the lookup, so an attempt to remove an unknown domain appears in
        // removals() too.
        removals_.push_back({ domain.identifier(), mode });
        if (const auto found = domains_.find(domain.identifier()); found != domains_.end()) {
            removed = std::move(found->second);
            domains_.erase(found);
        }
    }
    if (!removed) {
        answerLater<std::optional<QString>>(std::move(completion), providerNotFound());
        return;
    }
    // The state now belongs to this method alone, so no lock is needed, and the extension may call
    // back into the system, where the domain is already gone.
    if (removed->extension)
        removed->extension->invalidate();
    // Nothing waits to be sent in this process, so nothing is preserved.
    answerLater<std::optional<QString>>(std::move(completion), std::optional<QString>());
}

// Records and swap happen under one lock, so the removals noted are exactly the domains taken out.
// With no domains it still succeeds.
void InProcessSystem::removeAllDomains(Handler<void> completion)
{
    std::map<QString, std::unique_ptr<DomainState>> removed;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [identifier, state] : domains_)
            removals_.push_back({ identifier, DomainRemovalMode::RemoveAll });
        removed.swap(domains_);
    }
    for (auto& [identifier, state] : removed) {
        if (state->extension)
            state->extension->invalidate();
    }
    answerLater<void>(std::move(completion), {});
}

// Only notes the signal and does not start an enumeration; the changes are fetched when the caller
// runs syncChanges. Signals for unknown domains are noted as well, though they are answered with
// an error.
void InProcessSystem::signalEnumerator(const QString& domainIdentifier, const ItemIdentifier& container, Handler<void> completion)
{
    bool known = false;
    {
        std::lock_guard lock(mutex_);
        signals_.push_back({ domainIdentifier, container });
        known = domains_.contains(domainIdentifier);
    }
    answerLater<void>(std::move(completion), known ? Result<void>() : Result<void>(providerNotFound()));
}

// Only recorded: the domain stays registered and later calls still reach its extension.
void InProcessSystem::disconnect(const QString& domainIdentifier, const QString& reason, DisconnectOptions options,
    Handler<void> completion)
{
    bool known = false;
    {
        std::lock_guard lock(mutex_);
        disconnections_.push_back({ domainIdentifier, reason, options });
        known = domains_.contains(domainIdentifier);
    }
    answerLater<void>(std::move(completion), known ? Result<void>() : Result<void>(providerNotFound()));
}

// Works only for a registered domain. Its identifier then passed the check in addDomain, so the
// folder lies directly below the temporary root.
Result<QString> InProcessSystem::temporaryDirectory(const QString& domainIdentifier)
{
    {
        std::lock_guard lock(mutex_);
        if (!domains_.contains(domainIdentifier))
            return providerNotFound();
    }
    const QString path = QDir::cleanPath(options_.temporaryRoot + u'/' + domainIdentifier);
    // mkpath also succeeds for a folder that exists, so this can be called repeatedly. The
    // permissions are set each time, which limits an existing folder to its owner again.
    if (!QDir().mkpath(path)
        || !QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner))
        return error(ErrorCode::InvalidDomain, QStringLiteral("The domain's temporary folder could not be made."));
    return path;
}

void InProcessSystem::waitForChangesOnItemsBelow(const QString& domainIdentifier, const ItemIdentifier& identifier,
    Handler<void> completion)
{
    bool known = false;
    {
        std::lock_guard lock(mutex_);
        known = domains_.contains(domainIdentifier);
    }
    // Changes reach the extension as they are made here: none is ever pending.
    Result<void> answer;
    // An unknown domain is reported ahead of a malformed identifier, as in pathOf. An identifier
    // that is well formed but not in the replica still succeeds.
    if (!known)
        answer = providerNotFound();
    else if (!identifier.isWellFormed())
        answer = errors::nonExistentItem(identifier);
    answerLater<void>(std::move(completion), std::move(answer));
}

// The path is worked out during the call, so changes to the replica before the completion runs do
// not alter it.
void InProcessSystem::userVisiblePath(const QString& domainIdentifier, const ItemIdentifier& identifier, Handler<QString> completion)
{
    answerLater<QString>(std::move(completion), pathOf(domainIdentifier, identifier));
}

void InProcessSystem::identifierForUserVisibleFile(const QString& path, Handler<UserVisibleItem> completion)
{
    answerLater<UserVisibleItem>(std::move(completion), itemAtPath(path));
}

void InProcessSystem::rootLevelAncestor(const QString& domainIdentifier, const ItemIdentifier& identifier,
    Handler<ItemIdentifier> completion)
{
    answerLater<ItemIdentifier>(std::move(completion), rootLevelAncestorOf(domainIdentifier, identifier));
}

// The call to the extension starts on the caller's thread, while the wait for it happens on the
// queue, so this method does not wait for the answer itself.
void InProcessSystem::services(const QString& domainIdentifier, const ItemIdentifier& identifier, Handler<ServiceMap> completion)
{
    const auto peer = options_.servicePeer;
    auto call = supportedServiceSources(domainIdentifier, identifier);
    // The map is made when the extension answers, whenever that is.
    auto state = std::make_shared<Handler<ServiceMap>>(std::move(completion));
    // The task captures the call, the peer and the timeout by value and not this, so it does not
    // touch the system when it runs later.
    foundation::globalQueue().post([call, state, peer, timeout = options_.answerTimeout] {
        foundation::BlockingScope blocking;
        if (!call.waitForAnswer(timeout)) {
            (*state)(Error::withDescription(errorDomain, static_cast<qint64>(ErrorCode::NoAnswer),
                QStringLiteral("The extension did not name its services.")));
            return;
        }
        auto sources = call.result();
        if (!sources.ok()) {
            (*state)(sources.error());
            return;
        }
        ServiceMap map;
        for (const auto& source : sources.value()) {
            // Null sources are left out of the map, as their name could not be asked for.
            if (source)
                map.emplace(source->serviceName(), std::make_shared<InProcessService>(source, peer));
        }
        (*state)(std::move(map));
    });
}

// Climbs from the item to the root, putting each filename in front. For "a.txt" in "docs" below
// the root of "/v/d", the components grow from "a.txt" to "docs", "a.txt" and give
// "/v/d/docs/a.txt". The path comes from the replica alone; nothing checks that a file exists
// there.
Result<QString> InProcessSystem::pathOf(const QString& domainIdentifier, const ItemIdentifier& identifier) const
{
    std::lock_guard lock(mutex_);
    const auto found = domains_.find(domainIdentifier);
    if (found == domains_.end())
        return providerNotFound();
    if (!identifier.isWellFormed())
        return errors::nonExistentItem(identifier);
    if (identifier == ItemIdentifier::rootContainer())
        return domainRootPath(domainIdentifier);
    const auto& replica = found->second->replica;
    QStringList components;
    ItemIdentifier current = identifier;
    // A parent chain longer than the replica is a cycle.
    for (std::size_t step = 0; step <= replica.size(); ++step) {
        const auto entry = replica.find(current);
        // A chain that leaves the replica has no path. This covers items never listed, and items
        // in the trash, since the trash container has no entry. A filename that would not stay one
        // component is refused at any level.
        if (entry == replica.end() || !isPathComponent(entry->second->filename()))
            return errors::nonExistentItem(identifier);
        components.prepend(entry->second->filename());
        current = entry->second->parentItemIdentifier();
        if (current == ItemIdentifier::rootContainer())
            return domainRootPath(domainIdentifier) + u'/' + components.join(u'/');
    }
    // Reached only when the climb used up its steps without meeting the root.
    return errors::nonExistentItem(identifier);
}

// The reverse of pathOf: finds the domain whose folder holds the path, then goes down from the
// root one component at a time. A path outside the domains, or with a component the replica does
// not know, gives NoSuchItem.
Result<UserVisibleItem> InProcessSystem::itemAtPath(const QString& path) const
{
    if (path.isEmpty() || path.contains(QChar(u'\0')) || !QDir::isAbsolutePath(path))
        return noSuchItem();
    // Resolves "." and ".." and drops a trailing slash before comparing, so "/v/d/x/../y" is
    // looked up as "/v/d/y".
    const QString clean = QDir::cleanPath(path);
    std::lock_guard lock(mutex_);
    for (const auto& [domainIdentifier, state] : domains_) {
        const QString root = domainRootPath(domainIdentifier);
        if (clean == root)
            return UserVisibleItem { ItemIdentifier::rootContainer(), domainIdentifier };
        // The slash is part of the comparison: without it, "/v/ab/x" would also match a domain "a"
        // whose folder is "/v/a".
        if (!clean.startsWith(root + u'/'))
            continue;
        ItemIdentifier current = ItemIdentifier::rootContainer();
        for (const auto& component : clean.mid(root.size() + 1).split(u'/')) {
            // The replica is keyed by identifier, so each component costs a scan of all entries.
            // Names are compared exactly, and if two siblings share one, the lower identifier is
            // found.
            const auto child = std::find_if(state->replica.begin(), state->replica.end(), [&](const auto& entry) {
                return entry.second->parentItemIdentifier() == current && entry.second->filename() == component;
            });
            if (child == state->replica.end())
                return noSuchItem();
            current = child->first;
        }
        return UserVisibleItem { current, domainIdentifier };
    }
    return noSuchItem();
}

// Climbs until an item lies directly in the root and returns that item. For "a.txt" in "docs"
// below the root it gives "docs", and for "docs" it gives "docs" itself.
Result<ItemIdentifier> InProcessSystem::rootLevelAncestorOf(const QString& domainIdentifier, const ItemIdentifier& identifier) const
{
    std::lock_guard lock(mutex_);
    const auto found = domains_.find(domainIdentifier);
    if (found == domains_.end())
        return providerNotFound();
    if (!identifier.isWellFormed() || isContainer(identifier))
        return errors::nonExistentItem(identifier);
    const auto& replica = found->second->replica;
    ItemIdentifier current = identifier;
    // A chain without a cycle visits each entry at most once, so this many steps are enough; a
    // cycle runs out of them and ends as a non-existent item.
    for (std::size_t step = 0; step <= replica.size(); ++step) {
        const auto entry = replica.find(current);
        if (entry == replica.end())
            return errors::nonExistentItem(identifier);
        if (entry->second->parentItemIdentifier() == ItemIdentifier::rootContainer())
            return current;
        current = entry->second->parentItemIdentifier();
    }
    return errors::nonExistentItem(identifier);
}

} // namespace tessra::fileprovider
