#include "tessra/fileprovider_replica/SyncEngine.h"

#include "tessra/fileprovider_replica/LocalNames.h"

#include <tessra/fileprovider/Errors.h>
#include <tessra/fileprovider/Item.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>
#include <QRandomGenerator>
#include <QSet>
#include <QUuid>

#include <algorithm>
#include <numeric>
#include <array>
#include <atomic>
#include <cerrno>
#include <deque>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessra::fileprovider {

namespace {

const QString localPrefix = QStringLiteral("local-");

bool isLocal(const ItemIdentifier& identifier)
{
    return identifier.text().startsWith(localPrefix);
}

// A random (version 4) UUID from the seeded generator: the system's source,
// which QUuid::createUuid asks, costs more than the rest of storing an item,
// and these only need to be unique.
QString randomUuid()
{
    std::array<quint32, 4> words {};
    QRandomGenerator::global()->fillRange(words.data(), words.size());
    QByteArray bytes(reinterpret_cast<const char*>(words.data()), sizeof(words));
    bytes[6] = char((bytes[6] & 0x0f) | 0x40);
    bytes[8] = char((bytes[8] & 0x3f) | 0x80);
    return QUuid::fromRfc4122(bytes).toString(QUuid::WithoutBraces);
}

ItemIdentifier newLocalIdentifier()
{
    return ItemIdentifier(localPrefix + randomUuid());
}

QString newContentFile()
{
    return randomUuid();
}

bool isRetryable(const foundation::Error& error)
{
    return errors::is(error, errors::FileProviderCode::ServerUnreachable)
        || errors::is(error, errors::FileProviderCode::NotAuthenticated);
}

std::int64_t nowMilliseconds(const foundation::Clock& clock)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock.now().time_since_epoch()).count();
}

// A local copy that cannot be made for want of room says so (ENOSPC for the writer).
SyncEngine::ErrorCode storageCode()
{
    return errno == ENOSPC || errno == EDQUOT ? SyncEngine::ErrorCode::NoSpace : SyncEngine::ErrorCode::Storage;
}

bool makePrivateFolder(const QString& path)
{
    if (!QDir().mkpath(path))
        return false;
    return ::chmod(QFile::encodeName(path).constData(), 0700) == 0;
}

// A private copy of `source` (shared extents where the file system allows),
// so that later writes do not change what is being sent.
bool snapshot(const QString& source, const QString& target)
{
    const int in = ::open(QFile::encodeName(source).constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    const int out = ::open(QFile::encodeName(target).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) {
        ::close(in);
        return false;
    }
    bool ok = true;
    for (;;) {
        const ssize_t copied = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
        if (copied == 0)
            break;
        if (copied < 0) {
            ok = false;
            break;
        }
    }
    ::close(in);
    ok = ::close(out) == 0 && ok;
    if (!ok)
        QFile::remove(target);
    return ok;
}

bool moveFile(const QString& from, const QString& to)
{
    // rename(2) replaces what is there.
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return true;
    if (errno != EXDEV)
        return false;
    // Another file system: copy, then drop the source.
    QFile::remove(to);
    if (!QFile::copy(from, to))
        return false;
    QFile::remove(from);
    return true;
}

// `to` becomes a second name of `from` (replacing what is there), or a copy
// of it on another file system.
bool linkFile(const QString& from, const QString& to)
{
    const QByteArray target = QFile::encodeName(to);
    // Mostly nothing is there yet: one link, no rename.
    if (::link(QFile::encodeName(from).constData(), target.constData()) == 0)
        return true;
    if (errno != EEXIST && errno != EXDEV && errno != EPERM && errno != EMLINK)
        return false;
    const QByteArray linking = target + ".linking";
    ::unlink(linking.constData());
    if (::link(QFile::encodeName(from).constData(), linking.constData()) != 0) {
        if (errno != EXDEV && errno != EPERM && errno != EMLINK)
            return false;
        QFile::remove(QFile::decodeName(linking));
        if (!QFile::copy(from, QFile::decodeName(linking)))
            return false;
    }
    if (::rename(linking.constData(), target.constData()) != 0) {
        ::unlink(linking.constData());
        return false;
    }
    return true;
}

QString uniqueFolder(const QString& root, const QString& name)
{
    QString path = root + u'/' + name;
    for (int n = 2; QFileInfo::exists(path); ++n)
        path = root + u'/' + name + QStringLiteral(" %1").arg(n);
    return path;
}

} // namespace

// A listing's page as the extension answered it.
struct SyncEngine::ArrivedPage {
    std::vector<ItemPtr> items;
    std::vector<PreparedRow> rows;
    bool more = false;
    std::optional<foundation::Error> failure;
};

// A listing in progress: pages gathered until the last one.
struct SyncEngine::ListingState {
    ItemIdentifier folder;
    std::shared_ptr<Enumerator> enumerator;
    QSet<QString> listed; // every identifier the pages so far held
    std::optional<foundation::Error> storeFailure;
    int pages = 0;
    std::optional<SyncAnchor> anchor; // the initial listing stores it with the root's items
    bool gathering = false; // whether its first page decided if its children are gathered
    Handler<void> completion;
    int asked = 0; // pages asked for so far
    // Pages answered and not yet stored, in the order they were asked for
    // (the extension's threads add them, the engine's queue takes them).
    // A page's answer may be ready before the one asked for before it.
    void arrive(foundation::DispatchQueue& queue, int page, ArrivedPage answer, std::function<void()> store)
    {
        std::lock_guard lock(arrivedMutex);
        early.emplace(page, std::move(answer));
        for (auto first = early.begin(); first != early.end() && first->first == handedOver; first = early.begin()) {
            arrived.push_back(std::move(first->second));
            early.erase(first);
            ++handedOver;
            queue.async(store);
        }
    }
    // The answers in order, taken by the engine's queue.
    std::mutex arrivedMutex;
    std::deque<ArrivedPage> arrived;
    // Under the engine's lock. Whether its first page was stored.
    bool started = false;
    // The local names of every child of the folder, while they are known to
    // be only what this listing's pages added to a folder that had none: the
    // replica wrote no other item row since (`writesSeen`).
    std::optional<QSet<QByteArray>> ownNames;
    std::uint64_t writesSeen = 0;
    // The identifiers of the items added that way, not yet in `listed`
    // (needed there only when the folder's names are no longer known).
    std::vector<QString> ownListed;

private:
    int handedOver = 0;                 // under arrivedMutex
    std::map<int, ArrivedPage> early;   // ready before a page asked for earlier
};

namespace {

// Hands every report to the engine's queue; the first end counts.
class ListingObserver final : public EnumerationObserver {
public:
    using Finish = std::function<void(std::vector<ItemPtr>, std::optional<Page>, std::optional<foundation::Error>)>;
    explicit ListingObserver(Finish finish)
        : finish_(std::move(finish))
    {
    }
    void didEnumerateItems(std::vector<ItemPtr> items) override
    {
        std::lock_guard lock(mutex_);
        for (auto& item : items)
            items_.push_back(std::move(item));
    }
    void finishEnumeratingUpToPage(std::optional<Page> nextPage) override { end(std::move(nextPage), std::nullopt); }
    void finishEnumeratingWithError(const foundation::Error& error) override { end(std::nullopt, error); }

private:
    void end(std::optional<Page> next, std::optional<foundation::Error> error)
    {
        if (ended_.exchange(true))
            return;
        std::vector<ItemPtr> items;
        {
            std::lock_guard lock(mutex_);
            items.swap(items_);
        }
        finish_(std::move(items), std::move(next), std::move(error));
    }
    Finish finish_;
    std::mutex mutex_;
    std::vector<ItemPtr> items_;
    std::atomic<bool> ended_ { false };
};

class ChangesObserver final : public ChangeObserver {
public:
    using Finish = std::function<void(std::vector<ItemPtr>, std::vector<ItemIdentifier>, std::optional<SyncAnchor>,
        bool, std::optional<foundation::Error>)>;
    explicit ChangesObserver(Finish finish)
        : finish_(std::move(finish))
    {
    }
    void didUpdateItems(std::vector<ItemPtr> items) override
    {
        std::lock_guard lock(mutex_);
        for (auto& item : items)
            updated_.push_back(std::move(item));
    }
    void didDeleteItems(std::vector<ItemIdentifier> identifiers) override
    {
        std::lock_guard lock(mutex_);
        for (auto& identifier : identifiers)
            deleted_.push_back(std::move(identifier));
    }
    void finishEnumeratingChanges(const SyncAnchor& anchor, bool moreComing) override { end(anchor, moreComing, std::nullopt); }
    void finishEnumeratingWithError(const foundation::Error& error) override { end(std::nullopt, false, error); }

private:
    void end(std::optional<SyncAnchor> anchor, bool more, std::optional<foundation::Error> error)
    {
        if (ended_.exchange(true))
            return;
        std::vector<ItemPtr> updated;
        std::vector<ItemIdentifier> deleted;
        {
            std::lock_guard lock(mutex_);
            updated.swap(updated_);
            deleted.swap(deleted_);
        }
        finish_(std::move(updated), std::move(deleted), std::move(anchor), more, std::move(error));
    }
    Finish finish_;
    std::mutex mutex_;
    std::vector<ItemPtr> updated_;
    std::vector<ItemIdentifier> deleted_;
    std::atomic<bool> ended_ { false };
};

} // namespace

foundation::Result<std::shared_ptr<SyncEngine>> SyncEngine::open(Options options)
{
    std::shared_ptr<SyncEngine> engine(new SyncEngine(std::move(options)));
    if (!makePrivateFolder(engine->options_.folder) || !makePrivateFolder(engine->filesFolder())
        || !makePrivateFolder(engine->options_.folder + QStringLiteral("/dirty"))
        || !makePrivateFolder(engine->options_.folder + QStringLiteral("/snapshots")))
        return engine->error(ErrorCode::Storage, QStringLiteral("The folder %1 cannot be made").arg(engine->options_.folder));
    if (!engine->openStore())
        return engine->error(ErrorCode::Storage, QStringLiteral("The replica in %1 cannot be opened").arg(engine->options_.folder));
    engine->ensureRoot();
    // Snapshots of an earlier run were never answered; the changes are sent again.
    for (const QString& name : QDir(engine->options_.folder + QStringLiteral("/snapshots")).entryList(QDir::Files))
        QFile::remove(engine->options_.folder + QStringLiteral("/snapshots/") + name);
    // Dirty folders emptied just before an earlier run ended (others are not empty, and stay).
    const QString dirty = engine->options_.folder + QStringLiteral("/dirty/");
    for (const QString& name : QDir(dirty).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden))
        ::rmdir(QFile::encodeName(dirty + name).constData());
    {
        std::lock_guard lock(engine->mutex_);
        engine->queueUnsentLocked();
        for (const PendingChange& change : engine->store_->changes())
            engine->firstChangeOfThisRun_ = std::max(engine->firstChangeOfThisRun_, change.id + 1);
    }
    return engine;
}

void SyncEngine::queueUnsentLocked()
{
    // Dirty files without a change (a crash between write and close, or
    // after a close whose commit was left for later) are sent again, with
    // their size and time as their dirty copy has them. Files a writer has
    // open go when it closes them.
    std::set<QString> changed;
    for (const PendingChange& change : store_->changes())
        changed.insert(change.identifier.text());
    const auto queued = store_->transaction([&] {
        for (ReplicaItem item : store_->allItems()) {
            if (!item.dirty || item.localOnly || item.deleting || item.isFolder() || changed.count(item.identifier.text())
                || writers_.count(item.identifier.text()))
                continue;
            if (const ReplicaItem before = item; takeWrittenState(item) && !store_->updateItem(item, before))
                return false;
            addChangeLocked(isLocal(item.identifier) ? PendingChange { 0, item.identifier, ChangeKind::Create, {} }
                                                     : PendingChange { 0, item.identifier, ChangeKind::Modify, ItemField::Contents });
        }
        return true;
    });
    unsentToQueue_ = !queued.ok();
    if (!queued.ok())
        TESSRA_LOG_ERROR(logger_, "queueUnsent", QStringLiteral("unsent files cannot be queued: %1").arg(queued.error().description()));
}

bool SyncEngine::takeWrittenState(ReplicaItem& item) const
{
    // The dirty copy's own time: that of the last write, or the one a
    // program set on it since (cp -p sets it before it closes). Mostly it
    // still has the item's name.
    struct stat written = {};
    const QByteArray named = QFile::encodeName(dirtyFolder(item) + u'/' + item.localName);
    if (::stat(named.constData(), &written) != 0 && ::stat(QFile::encodeName(dirtyPath(item)).constData(), &written) != 0)
        return false;
    item.size = written.st_size;
    item.localModified = std::int64_t(written.st_mtim.tv_sec) * 1'000'000'000 + written.st_mtim.tv_nsec;
    item.localModifiedVersion = item.version.contentVersion;
    item.modified = *item.localModified / 1'000'000;
    return true;
}

SyncEngine::SyncEngine(Options options)
    : options_(std::move(options))
    , logger_(QStringLiteral("com.harrowfield.tessra.fileprovider"), QStringLiteral("SyncEngine"))
    , queue_(QStringLiteral("com.harrowfield.tessra.fileprovider.engine.") + options_.domain.identifier())
    , folderQueue_(QStringLiteral("com.harrowfield.tessra.fileprovider.engine.folders.") + options_.domain.identifier())
{
}

// Timers left behind hold the engine weakly and find it gone.
SyncEngine::~SyncEngine()
{
    stopMakingFolders();
}

foundation::Error SyncEngine::error(ErrorCode code, const QString& text) const
{
    return foundation::Error::withDescription(errorDomain, static_cast<qint64>(code), text);
}

foundation::Clock& SyncEngine::clock() const
{
    return options_.clock ? *options_.clock : foundation::defaultClock();
}

QString SyncEngine::filesFolder() const
{
    return options_.folder + QStringLiteral("/files");
}

QString SyncEngine::cleanPath(const ReplicaItem& item) const
{
    return filesFolder() + u'/' + item.contentFile;
}

QString SyncEngine::dirtyFolder(const ReplicaItem& item) const
{
    return options_.folder + QStringLiteral("/dirty/") + item.contentFile;
}

QString SyncEngine::dirtyPath(const ReplicaItem& item) const
{
    // The one file in the item's dirty folder keeps the name it had then, so
    // that a set-aside replica still shows what each file was.
    // Mostly that is still its name: no listing of the folder then.
    const QString named = dirtyFolder(item) + u'/' + item.localName;
    if (::access(QFile::encodeName(named).constData(), F_OK) == 0)
        return named;
    const QStringList entries = QDir(dirtyFolder(item)).entryList(QDir::Files | QDir::Hidden | QDir::System);
    return entries.isEmpty() ? named : dirtyFolder(item) + u'/' + entries.first();
}

QString SyncEngine::contentPath(const ReplicaItem& item) const
{
    return item.dirty ? dirtyPath(item) : cleanPath(item);
}

std::int64_t SyncEngine::shownModified(const ReplicaItem& folder) const
{
    if (folder.modified != 0 || !folder.isFolder())
        return folder.modified;
    std::lock_guard lock(mutex_);
    if (!store_)
        return 0;
    const std::int64_t inside = store_->newestChildModified(folder.identifier);
    // An empty folder without a time of its own: the newest of the domain.
    return inside != 0 || folder.identifier == ItemIdentifier::rootContainer()
        ? inside
        : store_->newestChildModified(ItemIdentifier::rootContainer());
}

bool SyncEngine::openStore()
{
    const QString path = options_.folder + QStringLiteral("/replica.db");
    // Owner-only from the start: SQLite makes the -wal and -shm files with
    // the database's mode, as it opens it.
    if (const int made = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600); made >= 0)
        ::close(made);
    auto opened = ReplicaStore::open(path);
    if (!opened.ok() && opened.error().code() == static_cast<qint64>(ReplicaStore::ErrorCode::Corrupt)) {
        TESSRA_LOG_ERROR(logger_, "open", opened.error().description() + QStringLiteral("; it is set aside and rebuilt"));
        const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh.mm.ss"));
        // Dirty files first: they are all that cannot be fetched again.
        const QDir dirty(options_.folder + QStringLiteral("/dirty"));
        const QStringList holders = dirty.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        if (!holders.isEmpty()) {
            const QString target = uniqueFolder(options_.preservedRoot, options_.domain.identifier() + u' ' + stamp);
            if (!makePrivateFolder(target))
                return false;
            for (const QString& holder : holders) {
                for (const QString& name : QDir(dirty.filePath(holder)).entryList(QDir::Files | QDir::Hidden)) {
                    QString to = target + u'/' + name;
                    for (int n = 2; QFileInfo::exists(to); ++n)
                        to = target + u'/' + QStringLiteral("%1 %2").arg(n).arg(name);
                    if (!moveFile(dirty.filePath(holder) + u'/' + name, to))
                        return false;
                }
                QDir(dirty.filePath(holder)).removeRecursively();
            }
            recoveredTo_ = target;
        }
        for (const QString& suffix : { QString(), QStringLiteral("-wal"), QStringLiteral("-shm") }) {
            if (QFileInfo::exists(path + suffix))
                moveFile(path + suffix, path + QStringLiteral(".damaged-") + stamp + suffix);
        }
        QDir(filesFolder()).removeRecursively();
        makePrivateFolder(filesFolder());
        opened = ReplicaStore::open(path);
    }
    if (!opened.ok()) {
        TESSRA_LOG_ERROR(logger_, "open", opened.error().description());
        return false;
    }
    store_ = std::move(opened).value();
    for (const QString& suffix : { QString(), QStringLiteral("-wal"), QStringLiteral("-shm") })
        ::chmod(QFile::encodeName(path + suffix).constData(), 0600);
    return true;
}

void SyncEngine::ensureRoot()
{
    std::lock_guard lock(mutex_);
    if (store_->item(ItemIdentifier::rootContainer()))
        return;
    ReplicaItem root;
    root.identifier = ItemIdentifier::rootContainer();
    root.kind = ReplicaKind::Folder;
    root.filename = options_.domain.displayName();
    root.localName = root.filename;
    root.capabilities = ItemCapability::Reading | ItemCapability::Writing;
    store_->putItem(root);
}

bool SyncEngine::isStopped() const
{
    return stopped_ || disconnected_;
}

QString SyncEngine::uniqueLocalName(const ItemIdentifier& parent, const QString& filename, const ItemIdentifier& identifier) const
{
    return localNameFor(filename, identifier.text(),
        [&](const QString& name) { return store_->isNameTaken(parent, name, identifier); });
}

ReplicaItem SyncEngine::fromItem(const Item& item, const std::optional<ReplicaItem>& existing) const
{
    ReplicaItem replica = fieldsFrom(item, existing);
    replica.localName = uniqueLocalName(replica.parent, replica.filename, replica.identifier);
    return replica;
}

ReplicaItem SyncEngine::fieldsFrom(const Item& item, const std::optional<ReplicaItem>& existing) const
{
    ReplicaItem replica = existing.value_or(ReplicaItem {});
    replica.identifier = item.itemIdentifier();
    replica.parent = item.parentItemIdentifier();
    replica.filename = item.filename();
    const auto type = item.contentType();
    replica.kind = type == UTType::folder() ? ReplicaKind::Folder
        : type == UTType::symbolicLink() || item.symlinkTargetPath() ? ReplicaKind::Symlink
                                                                      : ReplicaKind::File;
    replica.version = item.itemVersion();
    replica.capabilities = item.capabilities();
    replica.size = item.documentSize().value_or(replica.size);
    if (const auto date = item.contentModificationDate())
        replica.modified = date->toMSecsSinceEpoch();
    // An answer without the target keeps the one made here.
    replica.symlinkTarget = item.symlinkTargetPath().value_or(existing ? existing->symlinkTarget : QString());
    if (replica.contentFile.isEmpty())
        replica.contentFile = newContentFile();
    replica.attributes.clear();
    const auto attributes = item.extendedAttributes();
    for (auto it = attributes.begin(); it != attributes.end(); ++it)
        replica.attributes.insert(QStringLiteral("user.") + it.key(), it.value());
    if (!item.decorations().isEmpty())
        replica.attributes.insert(QStringLiteral("user.tessra.decorations"), item.decorations().join(u',').toUtf8());
    if (const auto linkable = item.userInfo().value(QStringLiteral("linkable")); linkable && linkable->asNumber())
        replica.attributes.insert(QStringLiteral("user.tessra.linkable"), linkable->asNumber()->toBool() ? "true" : "false");
    return replica;
}

ItemPtr SyncEngine::toItem(const ReplicaItem& item) const
{
    ItemProperties properties;
    properties.identifier = item.identifier;
    properties.parent = item.parent;
    properties.filename = item.filename;
    properties.contentType = item.kind == ReplicaKind::Folder ? UTType::folder()
        : item.kind == ReplicaKind::Symlink                   ? UTType::symbolicLink()
                                                              : UTType::item();
    properties.version = item.version;
    properties.capabilities = item.capabilities;
    if (item.kind == ReplicaKind::File)
        properties.documentSize = item.size;
    properties.contentModificationDate = QDateTime::fromMSecsSinceEpoch(item.modified, Qt::UTC);
    if (item.kind == ReplicaKind::Symlink)
        properties.symlinkTargetPath = item.symlinkTarget;
    return std::make_shared<PlainItem>(std::move(properties));
}

void SyncEngine::setIdentifierObserver(IdentifierObserver observer)
{
    std::lock_guard lock(mutex_);
    identifierObserver_ = std::move(observer);
}

void SyncEngine::setItemObserver(ReplicaStore::ItemObserver observer)
{
    std::lock_guard lock(mutex_);
    itemObserver_ = std::move(observer);
    observeStore();
}

void SyncEngine::observeStore()
{
    filling_.clear();
    listedChildren_.clear();
    // Without an observer the store reads no item before it changes one:
    // the children of a folder just listed are then read from it again.
    if (!itemObserver_) {
        store_->setItemObserver({});
        return;
    }
    store_->setItemObserver([this](const std::optional<ReplicaItem>& before, const std::optional<ReplicaItem>& after) {
        noticeStored(before, after);
    });
}

void SyncEngine::noticeStored(const std::optional<ReplicaItem>& before, const std::optional<ReplicaItem>& after)
{
    if (!filling_.empty() || !listedChildren_.empty()) {
        const auto touched = [&](const ItemIdentifier& folder) {
            listedChildren_.erase(folder.text());
            const auto found = filling_.find(folder.text());
            if (found == filling_.end())
                return;
            // Only the listing's own pages are known to be committed with it.
            if (!storingPageOf_ || storingPageOf_->folder != folder) {
                found->second.spoiled = true;
                return;
            }
            Filling& filling = found->second;
            if (!before) {
                // New to the replica, so not among those gathered.
                if (after->parent == folder) {
                    if (filling.indexed)
                        filling.positions.emplace(after->identifier.text(), filling.children.size());
                    filling.children.push_back(*after);
                    ++filling.visible;
                }
                return;
            }
            if (!filling.indexed) {
                for (std::size_t at = 0; at < filling.children.size(); ++at) {
                    if (!filling.isGone(at))
                        filling.positions.emplace(filling.children[at].identifier.text(), at);
                }
                filling.indexed = true;
            }
            if (before->parent == folder) {
                if (const auto position = filling.positions.find(before->identifier.text()); position != filling.positions.end()) {
                    filling.gone.resize(filling.children.size());
                    filling.gone[position->second] = true;
                    filling.positions.erase(position);
                    --filling.visible;
                }
            }
            if (after && after->parent == folder) {
                const auto [position, added] = filling.positions.try_emplace(after->identifier.text(), filling.children.size());
                if (added) {
                    filling.children.push_back(*after);
                    ++filling.visible;
                } else {
                    filling.children[position->second] = *after;
                }
            }
        };
        if (before)
            touched(before->parent);
        if (after && (!before || after->parent != before->parent))
            touched(after->parent);
    }
    itemObserver_(before, after);
}

namespace {

// The order of SQLite's text comparison (UTF-8 bytes, that is code points)
// on UTF-16: surrogates sort after the rest of the basic plane.
bool inCodePointOrder(const QString& a, const QString& b)
{
    const char16_t* left = reinterpret_cast<const char16_t*>(a.constData());
    const char16_t* right = reinterpret_cast<const char16_t*>(b.constData());
    const auto [x, y] = std::mismatch(left, left + a.size(), right, right + b.size());
    if (x == left + a.size() || y == right + b.size())
        return x == left + a.size() && y != right + b.size();
    const auto key = [](char16_t unit) {
        return unit >= 0xE000 ? char32_t(unit) - 0x800 : unit >= 0xD800 ? char32_t(unit) + 0x2000 : char32_t(unit);
    };
    return key(*x) < key(*y);
}

} // namespace

void SyncEngine::beginStoringPage(ListingState& state)
{
    if (!itemObserver_)
        return;
    if (!state.gathering) {
        state.gathering = true;
        // Only a folder that starts empty is known whole from its pages.
        if (!store_->hasChildren(state.folder))
            filling_[state.folder.text()] = Filling {};
    }
    storingPageOf_ = &state;
}

void SyncEngine::endStoringPage(ListingState& state, bool committed, bool last)
{
    storingPageOf_ = nullptr;
    const auto found = filling_.find(state.folder.text());
    if (found == filling_.end())
        return;
    if (!committed || found->second.spoiled) {
        filling_.erase(found);
        return;
    }
    if (!last)
        return;
    Filling& filling = found->second;
    std::vector<ReplicaItem> visible;
    const bool whole = filling.visible == filling.children.size()
        && std::none_of(filling.children.begin(), filling.children.end(), [](const ReplicaItem& child) { return child.deleting; });
    if (whole) {
        visible = std::move(filling.children); // mostly: every child the listing stored
    } else {
        visible.reserve(filling.visible);
        for (std::size_t at = 0; at < filling.children.size(); ++at) {
            if (!filling.isGone(at) && !filling.children[at].deleting)
                visible.push_back(std::move(filling.children[at]));
        }
    }
    filling_.erase(found);
    if (listedChildren_.size() >= listedChildrenKept)
        listedChildren_.clear();
    listedChildren_.insert_or_assign(state.folder.text(), std::move(visible));
}

// ---- Sync

void SyncEngine::synchronise(Handler<void> completion)
{
    auto self = shared_from_this();
    queue_.async([self, completion = std::move(completion)]() mutable {
        std::optional<SyncAnchor> anchor;
        bool stopped = false;
        QString reason;
        {
            std::lock_guard lock(self->mutex_);
            stopped = self->isStopped();
            reason = self->disconnectReason_;
            anchor = self->store_->anchor();
        }
        if (stopped) {
            completion(self->error(ErrorCode::Disconnected, QStringLiteral("The domain is disconnected: %1").arg(reason)));
            return;
        }
        if (anchor)
            self->startChanges(*anchor, std::move(completion));
        else
            self->startInitial(std::move(completion));
    });
}

void SyncEngine::startInitial(Handler<void> completion)
{
    auto enumerator = options_.extension->enumerator(ItemIdentifier::workingSet(), Request {});
    if (!enumerator.ok()) {
        completion(enumerator.error());
        return;
    }
    auto self = shared_from_this();
    auto workingSet = enumerator.value();
    workingSet->currentSyncAnchor([self, workingSet, completion = std::move(completion)](std::optional<SyncAnchor> anchor) mutable {
        self->queue_.async([self, workingSet, anchor, completion = std::move(completion)]() mutable {
            workingSet->invalidate();
            if (!anchor) {
                completion(self->error(ErrorCode::NoAnswer, QStringLiteral("The extension gave no sync anchor")));
                return;
            }
            auto root = self->options_.extension->enumerator(ItemIdentifier::rootContainer(), Request {});
            if (!root.ok()) {
                completion(root.error());
                return;
            }
            auto state = std::make_shared<ListingState>();
            state->folder = ItemIdentifier::rootContainer();
            state->enumerator = root.value();
            state->anchor = anchor;
            state->completion = std::move(completion);
            self->listPage(state, Page::initialSortedByName());
        });
    });
}

void SyncEngine::startChanges(const SyncAnchor& anchor, Handler<void> completion)
{
    auto enumerator = options_.extension->enumerator(ItemIdentifier::workingSet(), Request {});
    if (!enumerator.ok()) {
        completion(enumerator.error());
        return;
    }
    auto self = shared_from_this();
    auto changes = enumerator.value();
    auto observer = std::make_shared<ChangesObserver>([self, changes, completion = std::move(completion)](
                                                          std::vector<ItemPtr> updated, std::vector<ItemIdentifier> deleted,
                                                          std::optional<SyncAnchor> next, bool more,
                                                          std::optional<foundation::Error> failure) mutable {
        self->queue_.async([self, changes, updated = std::move(updated), deleted = std::move(deleted), next, more,
                               failure, completion = std::move(completion)]() mutable {
            changes->invalidate();
            if (failure) {
                TESSRA_LOG_ERROR(self->logger_, "synchronise", QStringLiteral("change enumeration failed: ") + failure->description());
                completion(*failure);
                return;
            }
            foundation::Result<void> stored;
            {
                std::lock_guard lock(self->mutex_);
                // The batch and the anchor after it, or neither.
                stored = self->store_->transaction([&] {
                    for (const ItemPtr& item : updated) {
                        if (item && !self->applyUpdate(*item))
                            return false;
                    }
                    for (const ItemIdentifier& identifier : deleted) {
                        if (!self->applyDeletion(identifier))
                            return false;
                    }
                    return self->store_->setAnchor(*next);
                });
            }
            if (!stored.ok()) {
                completion(stored.error());
                return;
            }
            self->tellNotices();
            if (more) {
                self->startChanges(*next, std::move(completion));
                return;
            }
            completion({});
            self->pump();
        });
    });
    changes->enumerateChanges(observer, anchor);
}

void SyncEngine::reimportItemsBelow(const ItemIdentifier& folder, Handler<void> completion)
{
    auto self = shared_from_this();
    queue_.async([self, folder, completion = std::move(completion)]() mutable {
        foundation::Result<void> marked;
        {
            std::lock_guard lock(self->mutex_);
            const auto item = self->store_->item(folder);
            if (self->isStopped())
                marked = self->error(ErrorCode::Disconnected, QStringLiteral("The domain is disconnected"));
            else if (!item)
                marked = self->error(ErrorCode::NoSuchItem, QStringLiteral("No item %1").arg(folder.text()));
            else if (!item->isFolder())
                marked = self->error(ErrorCode::NotAFolder, QStringLiteral("%1 is no folder").arg(folder.text()));
            else
                marked = self->store_->transaction([&] {
                    std::vector<ItemIdentifier> pending { folder };
                    while (!pending.empty()) {
                        const ItemIdentifier next = pending.back();
                        pending.pop_back();
                        auto current = self->store_->item(next);
                        if (!current || !current->isFolder())
                            continue;
                        if (current->listed && !isLocal(next)) {
                            current->listed = false;
                            if (!self->store_->putItem(*current))
                                return false;
                        }
                        for (const ReplicaItem& child : self->store_->children(next)) {
                            if (child.isFolder())
                                pending.push_back(child.identifier);
                        }
                    }
                    return true;
                });
        }
        if (!marked.ok()) {
            completion(marked.error());
            return;
        }
        self->listFolder(folder, std::move(completion));
    });
}

void SyncEngine::relistFolder(const ItemIdentifier& folder, Handler<void> completion)
{
    auto self = shared_from_this();
    queue_.async([self, folder, completion = std::move(completion)]() mutable {
        {
            std::lock_guard lock(self->mutex_);
            auto item = self->store_->item(folder);
            if (item && item->isFolder() && item->listed && !isLocal(folder)) {
                item->listed = false;
                self->store_->putItem(*item);
            }
        }
        self->listFolder(folder, std::move(completion));
    });
}

void SyncEngine::listFolder(const ItemIdentifier& folder, Handler<void> completion)
{
    auto self = shared_from_this();
    queue_.async([self, folder, completion = std::move(completion)]() mutable {
        std::optional<foundation::Result<void>> early;
        {
            std::lock_guard lock(self->mutex_);
            const auto item = self->store_->item(folder);
            if (!item)
                early.emplace(self->error(ErrorCode::NoSuchItem, QStringLiteral("No item %1").arg(folder.text())));
            else if (!item->isFolder())
                early.emplace(self->error(ErrorCode::NotAFolder, QStringLiteral("%1 is no folder").arg(folder.text())));
            else if (item->listed || isLocal(folder))
                early.emplace();
            else if (self->isStopped())
                early.emplace(self->error(ErrorCode::Disconnected, QStringLiteral("The domain is disconnected")));
            else {
                // One listing per folder; later askers wait for it.
                auto& waiting = self->listingsWaiting_[folder.text()];
                waiting.push_back(std::move(completion));
                if (waiting.size() > 1)
                    return;
            }
        }
        if (early) {
            completion(*early);
            return;
        }
        auto done = [self, folder](foundation::Result<void> result) {
            std::vector<Handler<void>> waiting;
            {
                std::lock_guard lock(self->mutex_);
                waiting.swap(self->listingsWaiting_[folder.text()]);
                self->listingsWaiting_.erase(folder.text());
            }
            for (auto& handler : waiting)
                handler(result);
        };
        auto enumerator = self->options_.extension->enumerator(folder, Request {});
        if (!enumerator.ok()) {
            done(enumerator.error());
            return;
        }
        auto state = std::make_shared<ListingState>();
        state->folder = folder;
        state->enumerator = enumerator.value();
        state->completion = std::move(done);
        self->listPage(state, Page::initialSortedByName());
    });
}

// Each page is stored as it comes, while the next one is on its way (asked
// for from the extension's answer itself, before this page's rows are made;
// the pages reach the listing in the order they were asked for); the folder
// counts as listed, and what the service no longer holds is removed, only
// once the last page is in. Pages that arrived while the ones before them
// were being stored are stored together, in one transaction (up to
// pagesStoredTogether items). A page is asked for only from the answer
// before it, so `pages` and `asked` are only ever touched by one answer at a
// time.
void SyncEngine::listPage(std::shared_ptr<ListingState> state, Page page)
{
    auto self = shared_from_this();
    const int at = state->asked++;
    auto observer = std::make_shared<ListingObserver>(
        [self, state, at](
            std::vector<ItemPtr> items, std::optional<Page> next, std::optional<foundation::Error> failure) {
            const bool more = !failure && next && ++state->pages < self->options_.maximumPages;
            // Asked for first: the next answer may be taken while this
            // page's rows are made.
            if (more)
                self->listPage(state, *next);
            // What an item's row holds when it is new here is made on the
            // extension's thread, out of the engine's lock.
            std::vector<PreparedRow> rows;
            if (!failure) {
                rows.reserve(items.size());
                for (const ItemPtr& item : items)
                    rows.push_back(item ? self->prepareRow(*item) : PreparedRow {});
            }
            state->arrive(self->queue_, at, { std::move(items), std::move(rows), more, std::move(failure) },
                [self, state] { self->storeArrivedPages(*state); });
        });
    state->enumerator->enumerateItems(observer, page);
}

void SyncEngine::storeArrivedPages(ListingState& state)
{
    // The pages that arrived so far, up to the first failure or the last page.
    std::vector<ArrivedPage> pages;
    std::size_t items = 0;
    {
        std::lock_guard lock(state.arrivedMutex);
        while (!state.arrived.empty() && (pages.empty() || items + state.arrived.front().items.size() <= pagesStoredTogether)) {
            const bool ends = !state.arrived.front().more;
            items += state.arrived.front().items.size();
            pages.push_back(std::move(state.arrived.front()));
            state.arrived.pop_front();
            if (ends)
                break;
        }
    }
    if (pages.empty())
        return; // stored with the pages before it
    if (pages.back().failure) {
        // A failure ends the listing: what came before it is stored first.
        const foundation::Error failure = *pages.back().failure;
        pages.pop_back();
        if (!pages.empty())
            storePages(state, pages, false);
        state.enumerator->invalidate();
        {
            std::lock_guard lock(mutex_);
            filling_.erase(state.folder.text());
        }
        state.completion(failure);
        return;
    }
    const bool last = !pages.back().more;
    if (last)
        state.enumerator->invalidate();
    const foundation::Result<void> stored = storePages(state, pages, last);
    if (!last)
        return;
    tellNotices();
    if (state.storeFailure) {
        state.completion(*state.storeFailure);
        return;
    }
    state.completion(stored);
    pump();
}

foundation::Result<void> SyncEngine::storePages(ListingState& state, std::vector<ArrivedPage>& pages, bool last)
{
    foundation::Result<void> stored;
    std::lock_guard lock(mutex_);
    if (!state.started) {
        state.started = true;
        if (!store_->hasChildren(state.folder)) {
            state.ownNames.emplace();
            state.writesSeen = store_->itemWrites();
        }
    } else if (state.ownNames && store_->itemWrites() != state.writesSeen) {
        state.ownNames.reset(); // another hold of the lock wrote items
    }
    beginStoringPage(state);
    stored = store_->transaction([&] {
        for (const ArrivedPage& page : pages) {
            if (!applyPage(state, page))
                return false;
        }
        if (!last || state.storeFailure)
            return true;
        // What the listing no longer holds is gone, unless it has local bytes:
        // nothing, when every child is one of the listing's own.
        if (!state.ownNames) {
            state.listed.reserve(state.listed.size() + qsizetype(state.ownListed.size()));
            for (QString& identifier : state.ownListed)
                state.listed.insert(std::move(identifier));
            state.ownListed.clear();
            for (const ItemIdentifier& child : store_->childIdentifiers(state.folder)) {
                if (!state.listed.contains(child.text()) && !isLocal(child) && !applyDeletion(child))
                    return false;
            }
        }
        auto folder = store_->item(state.folder);
        if (folder) {
            folder->listed = true;
            if (!store_->putItem(*folder))
                return false;
        }
        return !state.anchor || store_->setAnchor(*state.anchor);
    });
    endStoringPage(state, stored.ok() && !state.storeFailure, last);
    if (stored.ok())
        state.writesSeen = store_->itemWrites();
    else
        state.ownNames.reset();
    if (!stored.ok() && !state.storeFailure)
        state.storeFailure = stored.error();
    return stored;
}

SyncEngine::PreparedRow SyncEngine::prepareRow(const Item& item) const
{
    PreparedRow row { fieldsFrom(item, std::nullopt), {} };
    row.fields.localName = row.fields.filename;
    row.encoded = ReplicaStore::encode(row.fields);
    row.plain = row.fields.identifier.isWellFormed() && row.fields.identifier != ItemIdentifier::rootContainer()
        && isValidLocalName(row.fields.filename);
    return row;
}

bool SyncEngine::applyPage(ListingState& state, const ArrivedPage& page)
{
    if (state.ownNames) {
        if (const auto stored = applyOwnPage(state, page))
            return *stored;
        state.ownNames.reset();
    }
    const ItemIdentifier& folder = state.folder;
    const std::vector<ItemPtr>& items = page.items;
    const std::vector<PreparedRow>& rows = page.rows;
    QSet<QString>& listed = state.listed;
    // Which names of the page are free in the folder is asked once for the
    // page. The answer holds while the store writes nothing but the page's
    // new rows, whose names and identifiers are noted.
    std::vector<QByteArray> names;
    names.reserve(items.size());
    std::vector<int> asked(items.size(), -1);
    for (std::size_t n = 0; n < items.size(); ++n) {
        if (items[n] && rows[n].plain && rows[n].fields.parent == folder) {
            asked[n] = int(names.size());
            names.push_back(rows[n].encoded.localName);
        }
    }
    std::vector<bool> nameIsFree;
    if (!names.empty()) {
        auto answer = store_->freeNames(folder, names);
        if (!answer)
            return false;
        nameIsFree = std::move(*answer);
    }
    bool written = false; // by the page, other than its new rows
    // The rows of items under free names go in together, before any other
    // write of the page. From the first whose identifier is held elsewhere
    // on, they go one by one in their order, the way of any update.
    std::vector<std::size_t> pending;
    std::vector<const ReplicaItem*> adding;
    std::vector<const EncodedItem*> encoded;
    pending.reserve(names.size());
    adding.reserve(names.size());
    encoded.reserve(names.size());
    const auto addPending = [&] {
        if (pending.empty())
            return true;
        const auto added = store_->addNewItems(adding, encoded);
        bool stored = added.has_value();
        for (std::size_t at = added.value_or(pending.size()); stored && at < pending.size(); ++at) {
            written = true;
            stored = applyUpdate(*items[pending[at]], adding[at]);
        }
        pending.clear();
        adding.clear();
        encoded.clear();
        return stored;
    };
    listed.reserve(listed.size() + qsizetype(items.size()));
    QSet<QByteArray> addedNames, addedIdentifiers;
    addedNames.reserve(qsizetype(names.size()));
    addedIdentifiers.reserve(qsizetype(names.size()));
    for (std::size_t n = 0; n < items.size(); ++n) {
        if (!items[n])
            continue;
        const ReplicaItem& fields = rows[n].fields;
        listed.insert(fields.identifier.text());
        const bool known = asked[n] >= 0 && !written && !addedNames.contains(rows[n].encoded.localName)
            && !addedIdentifiers.contains(rows[n].encoded.identifier);
        if (known && nameIsFree[std::size_t(asked[n])]) {
            pending.push_back(n);
            adding.push_back(&fields);
            encoded.push_back(&rows[n].encoded);
            addedNames.insert(rows[n].encoded.localName);
            addedIdentifiers.insert(rows[n].encoded.identifier);
            continue;
        }
        if (!addPending())
            return false;
        const std::uint64_t before = store_->itemWrites();
        if (!applyUpdate(*items[n], &fields, !known))
            return false;
        written = written || store_->itemWrites() != before;
    }
    return addPending();
}

std::optional<bool> SyncEngine::applyOwnPage(ListingState& state, const ArrivedPage& page)
{
    // Every name of the folder is known: a page of new items under names
    // free there goes in at once, without asking the replica. A page with
    // any other item (a name taken, not plain) is left to the common way.
    const std::vector<ItemPtr>& items = page.items;
    std::vector<const ReplicaItem*> adding;
    std::vector<const EncodedItem*> encoded;
    std::vector<const Item*> sources;
    adding.reserve(items.size());
    encoded.reserve(items.size());
    sources.reserve(items.size());
    QSet<QByteArray>& names = *state.ownNames; // dropped by the caller unless every item is added
    names.reserve(names.size() + qsizetype(items.size()));
    for (std::size_t n = 0; n < items.size(); ++n) {
        if (!items[n])
            continue;
        const PreparedRow& row = page.rows[n];
        if (!row.plain || row.fields.parent != state.folder || names.contains(row.encoded.localName))
            return std::nullopt;
        names.insert(row.encoded.localName);
        adding.push_back(&row.fields);
        encoded.push_back(&row.encoded);
        sources.push_back(items[n].get());
    }
    const auto added = store_->addNewItems(adding, encoded);
    if (!added)
        return false;
    for (const ReplicaItem* item : adding)
        state.ownListed.push_back(item->identifier.text());
    if (*added == adding.size())
        return true;
    // An identifier is held elsewhere: the rows of the statement that met it
    // were taken back, and from there the items go one by one.
    state.ownNames.reset();
    for (std::size_t at = *added; at < adding.size(); ++at) {
        if (!applyUpdate(*sources[at], adding[at]))
            return false;
    }
    return true;
}

bool SyncEngine::applyUpdate(const Item& item, const ReplicaItem* fields, bool mayBeNew)
{
    if (!item.itemIdentifier().isWellFormed() || item.itemIdentifier() == ItemIdentifier::rootContainer())
        return true;
    // An item new here under a name free in its folder is added as it is,
    // in one statement that tells whether it was.
    if (mayBeNew && isValidLocalName(item.filename())) {
        ReplicaItem added = fields ? *fields : fieldsFrom(item, std::nullopt);
        added.localName = added.filename;
        const auto isNew = store_->addIfNewAndFree(added);
        if (!isNew)
            return false;
        if (*isNew)
            return true;
    }
    auto existing = store_->item(item.itemIdentifier());
    if (!existing) {
        const auto adopted = adoptOwnCreation(item);
        if (!adopted)
            return false;
        if (*adopted)
            existing = store_->item(item.itemIdentifier());
    }
    if (existing && existing->dirty && !existing->deleting && existing->kind == ReplicaKind::File
        && item.itemVersion().contentVersion != existing->version.contentVersion && !writers_.count(existing->identifier.text())) {
        if (!isSendingLocked(existing->identifier))
            return keepAsConflictCopy(*existing, fieldsFrom(item, std::nullopt));
        // Had the local bytes been sent again on top of these, the service's
        // edit would be lost: the change on its way settles it (answeredLocked).
        remoteWhileSending_.insert_or_assign(existing->identifier.text(), fieldsFrom(item, std::nullopt));
    }
    if (existing && (existing->dirty || existing->deleting)) {
        // A local deletion, and local bytes the service's answer to them
        // will settle, win; only the version moves on. Bytes still being
        // written keep the version they began from, so that their upload
        // finds the service's edit and keeps both.
        ReplicaItem kept = *existing;
        const bool writing = existing->dirty && existing->kind == ReplicaKind::File
            && writers_.count(existing->identifier.text()) && !isSendingLocked(existing->identifier);
        if (!writing)
            kept.version = item.itemVersion();
        kept.capabilities = item.capabilities();
        keepLocalTime(kept, true);
        return store_->putItem(kept, existing);
    }
    const bool movedLocally = existing && !store_->changesFor(existing->identifier).empty();
    ReplicaItem updated = fromItem(item, existing);
    if (movedLocally) {
        updated.parent = existing->parent;
        updated.filename = existing->filename;
        updated.localName = existing->localName;
    }
    if (existing && updated.parent != existing->parent && liesAtOrBelow(updated.parent, existing->identifier)) {
        // A service that names an ancestor as the item's child would make a
        // cycle no listing ever leaves: the item stays where it was.
        TESSRA_LOG_WARNING(logger_, "applyUpdate",
            QStringLiteral("%1 cannot move into %2, which lies below it; it stays where it was")
                .arg(existing->identifier.text(), updated.parent.text()));
        updated.parent = existing->parent;
        updated.filename = existing->filename;
        updated.localName = existing->localName;
    }
    keepLocalTime(updated, false);
    if (existing && existing->materialised && existing->version.contentVersion != updated.version.contentVersion) {
        QFile::remove(cleanPath(*existing));
        updated.materialised = false;
    }
    return store_->putItem(updated, existing);
}

bool SyncEngine::liesAtOrBelow(ItemIdentifier folder, const ItemIdentifier& ancestor) const
{
    // Bounded: a cycle stored before would otherwise keep the walk going.
    for (int depth = 0; depth < 4096; ++depth) {
        if (folder == ancestor)
            return true;
        if (folder == ItemIdentifier::rootContainer())
            return false;
        const auto above = store_->item(folder);
        if (!above)
            return false;
        folder = above->parent;
    }
    return true;
}

bool SyncEngine::isSendingLocked(const ItemIdentifier& identifier) const
{
    for (const std::int64_t id : inFlight_) {
        const auto change = store_->change(id);
        if (change && change->identifier == identifier)
            return true;
    }
    return false;
}

bool SyncEngine::isOwnCreation(const ReplicaItem& local, const ItemIdentifier& parent, const QString& filename,
    std::int64_t size, std::int64_t modified) const
{
    return local.kind == ReplicaKind::File && local.parent == parent && local.filename == filename && local.size == size
        && local.modified == modified && modified != 0;
}

std::optional<bool> SyncEngine::adoptOwnCreation(const Item& item)
{
    // A file this computer created whose answer never came (the program
    // ended meanwhile): the service's item of that name, size and time in
    // the same folder is that file, not another one beside it.
    const auto size = item.documentSize();
    const auto date = item.contentModificationDate();
    if (item.contentType() == UTType::folder() || !size || !date || !isValidLocalName(item.filename()))
        return false;
    const auto local = store_->visibleChildNamed(item.parentItemIdentifier(), item.filename());
    if (!local || local->identifier == item.itemIdentifier() || !local->dirty || local->version != ItemVersion {}
        || isSendingLocked(local->identifier)
        || !isOwnCreation(*local, item.parentItemIdentifier(), item.filename(), *size, date->toMSecsSinceEpoch()))
        return false;
    bool created = local->localOnly;
    for (const PendingChange& change : store_->changesFor(local->identifier))
        created = created || change.kind == ChangeKind::Create;
    if (!created)
        return false;
    if (!renameLocked(local->identifier, item.itemIdentifier()))
        return std::nullopt;
    for (const PendingChange& change : store_->changesFor(item.itemIdentifier())) {
        if (change.kind == ChangeKind::Create && !store_->removeChange(change.id))
            return std::nullopt;
    }
    ReplicaItem adopted = *local;
    adopted.identifier = item.itemIdentifier();
    adopted.localOnly = false;
    if (!store_->putItem(adopted))
        return std::nullopt;
    // The bytes go up once more over the service's: the same, or the later ones.
    if (store_->addChange(PendingChange { 0, adopted.identifier, ChangeKind::Modify, ItemField::Contents }) == 0)
        return std::nullopt;
    TESSRA_LOG_INFO(logger_, "applyUpdate", QStringLiteral("%1 is this computer's creation %2, whose answer never came")
            .arg(adopted.identifier.text(), local->identifier.text()));
    return true;
}

QString SyncEngine::conflictName(const QString& filename) const
{
    // The extension stays last, so that the copy opens as the original does.
    const qsizetype dot = filename.lastIndexOf(u'.');
    const bool hasExtension = dot > 0 && filename.size() - dot <= 16;
    const QString stem = hasExtension ? filename.left(dot) : filename;
    const QString extension = hasExtension ? filename.mid(dot) : QString();
    const QString when = QDateTime::fromMSecsSinceEpoch(nowMilliseconds(clock())).toString(QStringLiteral("yyyy-MM-dd hh.mm"));
    const QString computer = options_.computerName.isEmpty() ? QSysInfo::machineHostName() : options_.computerName;
    return QCoreApplication::translate("SyncEngine", "%1 (conflicting copy from %2, %3)%4")
        .arg(stem, QString(computer).replace(u'/', u'-'), when, extension);
}

bool SyncEngine::keepAsConflictCopy(const ReplicaItem& local, ReplicaItem remote)
{
    // The service's identifier names the service's version from now on; the
    // local bytes go up as a new file beside it, and what refers to the
    // local file (an open handle, the mount's node) follows them.
    const ItemIdentifier copy = newLocalIdentifier();
    if (!renameLocked(local.identifier, copy))
        return false;
    renamedTo_.erase(local.identifier.text());
    for (const PendingChange& change : store_->changesFor(copy)) {
        if (!store_->removeChange(change.id))
            return false;
    }
    ReplicaItem kept = local;
    kept.identifier = copy;
    kept.version = {};
    kept.filename = conflictName(local.filename);
    kept.localName = uniqueLocalName(kept.parent, kept.filename, copy);
    if (!store_->putItem(kept) || store_->addChange(PendingChange { 0, copy, ChangeKind::Create, {} }) == 0)
        return false;
    remote.localName = uniqueLocalName(remote.parent, remote.filename, remote.identifier);
    if (!store_->putItem(remote))
        return false;
    TESSRA_LOG_INFO(logger_, "keepAsConflictCopy", QStringLiteral("%1 was changed on the service and here; the local bytes go up as %2")
            .arg(local.identifier.text(), kept.filename));
    notices_.emplace_back(options_.domain.displayName(),
        QCoreApplication::translate("SyncEngine", "“%1” was changed elsewhere while you edited it: the other version is "
                                                  "kept under its name, yours as “%2”.")
            .arg(local.localName, kept.localName));
    return true;
}

void SyncEngine::tellNotices()
{
    std::vector<std::pair<QString, QString>> notices;
    {
        std::lock_guard lock(mutex_);
        notices.swap(notices_);
    }
    for (const auto& [title, text] : notices) {
        if (options_.notify)
            options_.notify(title, text);
    }
}

bool SyncEngine::applyDeletion(const ItemIdentifier& identifier)
{
    const auto existing = store_->item(identifier);
    if (!existing || identifier == ItemIdentifier::rootContainer())
        return true;
    // Dirty files below keep their bytes as new items at the top.
    std::vector<ReplicaItem> pending { *existing };
    while (!pending.empty()) {
        ReplicaItem current = pending.back();
        pending.pop_back();
        if (current.dirty && !current.isFolder()) {
            if (current.identifier != identifier)
                current.parent = ItemIdentifier::rootContainer();
            else if (!store_->item(current.parent))
                current.parent = ItemIdentifier::rootContainer();
            if (!keepAsNewItem(current))
                return false;
            continue;
        }
        for (const ReplicaItem& child : store_->children(current.identifier))
            pending.push_back(child);
    }
    return removeSubtree(identifier);
}

bool SyncEngine::keepAsNewItem(ReplicaItem item)
{
    const ItemIdentifier old = item.identifier;
    const ItemIdentifier fresh = newLocalIdentifier();
    if (!renameLocked(old, fresh))
        return false;
    for (const PendingChange& change : store_->changesFor(fresh)) {
        if (!inFlight_.count(change.id) && !store_->removeChange(change.id))
            return false;
    }
    item.identifier = fresh;
    item.version = {};
    item.localName = uniqueLocalName(item.parent, item.filename, fresh);
    if (!store_->putItem(item))
        return false;
    TESSRA_LOG_INFO(logger_, "keepAsNewItem", QStringLiteral("%1 is gone from the service; its local bytes become a new item").arg(old.text()));
    return store_->addChange(PendingChange { 0, fresh, ChangeKind::Create, {} }) != 0;
}

bool SyncEngine::renameLocked(const ItemIdentifier& from, const ItemIdentifier& to)
{
    // Rows change without the observer hearing of each: nothing gathered holds.
    for (auto& [folder, filling] : filling_)
        filling.spoiled = true;
    listedChildren_.clear();
    if (!store_->renameIdentifier(from, to))
        return false;
    const auto generation = generations_.find(from.text());
    if (generation != generations_.end()) {
        generations_[to.text()] = generation->second;
        generations_.erase(generation);
    }
    for (auto* map : { &writers_ }) {
        const auto found = map->find(from.text());
        if (found != map->end()) {
            (*map)[to.text()] = found->second;
            map->erase(found);
        }
    }
    if (const auto taken = takenWhileOpen_.find(from.text()); taken != takenWhileOpen_.end()) {
        takenWhileOpen_[to.text()] = taken->second;
        takenWhileOpen_.erase(taken);
    }
    renamedTo_[from.text()] = to.text();
    if (identifierObserver_)
        identifierObserver_(from, to);
    return true;
}

ItemIdentifier SyncEngine::currentLocked(const ItemIdentifier& identifier) const
{
    QString text = identifier.text();
    for (int hops = 0; hops < 16; ++hops) {
        const auto next = renamedTo_.find(text);
        if (next == renamedTo_.end())
            break;
        text = next->second;
    }
    return ItemIdentifier(text);
}

bool SyncEngine::removeSubtree(const ItemIdentifier& identifier)
{
    for (const ReplicaItem& child : store_->children(identifier)) {
        if (!removeSubtree(child.identifier))
            return false;
    }
    const auto item = store_->item(identifier);
    if (!item)
        return true;
    if (!item->contentFile.isEmpty()) {
        QFile::remove(cleanPath(*item));
        QDir(dirtyFolder(*item)).removeRecursively();
    }
    for (const PendingChange& change : store_->changesFor(identifier)) {
        if (!inFlight_.count(change.id) && !store_->removeChange(change.id))
            return false;
    }
    generations_.erase(identifier.text());
    return store_->removeItem(identifier);
}

// ---- Contents

ProgressPtr SyncEngine::materialise(const ItemIdentifier& staleIdentifier, Handler<QString> completion)
{
    auto progress = foundation::Progress::create();
    auto self = shared_from_this();
    std::optional<ItemVersion> version;
    std::optional<foundation::Result<QString>> early;
    ItemIdentifier identifier = staleIdentifier;
    {
        std::lock_guard lock(mutex_);
        // A caller may still hold the identifier the item had before its creation was answered.
        identifier = currentLocked(staleIdentifier);
        const auto item = store_->item(identifier);
        if (!item || item->deleting)
            early.emplace(errors::nonExistentItem(identifier));
        else if (item->isFolder())
            early.emplace(error(ErrorCode::NotAFolder, QStringLiteral("%1 is a folder").arg(identifier.text())));
        else if (item->dirty || item->materialised || item->kind == ReplicaKind::Symlink) {
            lastUsed_[identifier.text()] = ++uses_;
            early.emplace(contentPath(*item));
        }
        else if (isStopped())
            early.emplace(error(ErrorCode::Disconnected, QStringLiteral("The domain is disconnected")));
        else
            version = item->version;
    }
    if (early) {
        completion(*early);
        return progress;
    }
    progress = options_.extension->fetchContents(identifier, version, Request {},
        [self, identifier, completion = std::move(completion)](foundation::Result<FetchedContents> fetched) mutable {
            self->queue_.async([self, identifier, fetched = std::move(fetched), completion = std::move(completion)]() mutable {
                if (!fetched.ok()) {
                    completion(fetched.error());
                    return;
                }
                completion(self->keepFetched(identifier, fetched.value()));
            });
        });
    return progress;
}

foundation::Result<QString> SyncEngine::keepFetched(const ItemIdentifier& staleIdentifier, const FetchedContents& fetched)
{
    std::lock_guard lock(mutex_);
    const ItemIdentifier identifier = currentLocked(staleIdentifier);
    auto item = store_->item(identifier);
    if (!item) {
        QFile::remove(fetched.path);
        return errors::nonExistentItem(identifier);
    }
    if (item->dirty) {
        // Written meanwhile: the local bytes stand.
        QFile::remove(fetched.path);
        return contentPath(*item);
    }
    const QString target = cleanPath(*item);
    if (!moveFile(fetched.path, target))
        return error(ErrorCode::Storage, QStringLiteral("The contents of %1 cannot be kept").arg(identifier.text()));
    ::chmod(QFile::encodeName(target).constData(), 0600);
    if (fetched.item)
        item->version = fetched.item->itemVersion();
    item->materialised = true;
    item->size = QFileInfo(target).size();
    if (!store_->putItem(*item))
        return error(ErrorCode::Storage, store_->lastError());
    lastUsed_[identifier.text()] = ++uses_;
    evictPastLimitLocked();
    return target;
}

foundation::Result<void> SyncEngine::evict(const ItemIdentifier& identifier)
{
    std::lock_guard lock(mutex_);
    auto item = store_->item(identifier);
    if (!item)
        return errors::nonExistentItem(identifier);
    if (item->dirty)
        return error(ErrorCode::DirtyItem, QStringLiteral("%1 has unsent changes").arg(identifier.text()));
    if (!item->materialised)
        return {};
    QFile::remove(cleanPath(*item));
    item->materialised = false;
    if (!store_->putItem(*item))
        return error(ErrorCode::Storage, store_->lastError());
    return {};
}

void SyncEngine::beginReading(const ItemIdentifier& identifier)
{
    std::lock_guard lock(mutex_);
    const QString current = currentLocked(identifier).text();
    ++readers_[current];
    lastUsed_[current] = ++uses_;
}

void SyncEngine::endReading(const ItemIdentifier& identifier)
{
    std::lock_guard lock(mutex_);
    const auto readers = readers_.find(currentLocked(identifier).text());
    if (readers != readers_.end() && --readers->second <= 0)
        readers_.erase(readers);
}

void SyncEngine::evictPastLimitLocked()
{
    std::vector<ReplicaItem> copies = store_->cleanCopies();
    std::int64_t total = 0;
    for (const ReplicaItem& copy : copies)
        total += copy.size;
    if (total <= options_.localCopiesLimit)
        return;
    const auto used = [this](const ReplicaItem& item) {
        const auto found = lastUsed_.find(item.identifier.text());
        return found == lastUsed_.end() ? std::uint64_t(0) : found->second;
    };
    std::sort(copies.begin(), copies.end(), [&](const ReplicaItem& a, const ReplicaItem& b) { return used(a) < used(b); });
    // The newest copy (the one just asked for) stays, whatever its size.
    copies.pop_back();
    for (ReplicaItem& copy : copies) {
        if (total <= options_.localCopiesLimit)
            break;
        const QString identifier = copy.identifier.text();
        if (readers_.count(identifier) || writers_.count(identifier))
            continue;
        QFile::remove(cleanPath(copy));
        copy.materialised = false;
        if (!store_->putItem(copy))
            return;
        lastUsed_.erase(identifier);
        total -= copy.size;
    }
}

// ---- Local changes

void SyncEngine::addChangeLocked(PendingChange change, const std::vector<PendingChange>* known)
{
    // A change not yet sent takes the new fields; the contents are read when it goes.
    const auto changes = known ? *known : store_->changesFor(change.identifier);
    for (auto it = changes.rbegin(); it != changes.rend(); ++it) {
        if (inFlight_.count(it->id) || it->kind == ChangeKind::Delete || change.kind == ChangeKind::Delete)
            break;
        PendingChange merged = *it;
        if (merged.kind == ChangeKind::Modify)
            merged.fields |= change.fields;
        store_->updateChange(merged);
        return;
    }
    store_->addChange(change);
}

namespace {

bool validName(const QString& name)
{
    return !name.isEmpty() && name != QStringLiteral(".") && name != QStringLiteral("..") && !name.contains(u'/')
        && !name.contains(QChar(u'\0')) && name.toUtf8().size() <= 255;
}

} // namespace

foundation::Result<ItemIdentifier> SyncEngine::createItem(
    const ItemIdentifier& parent, const QString& name, ReplicaKind kind, const QString& symlinkTarget)
{
    auto made = make(parent, name, kind, symlinkTarget, false);
    if (!made.ok())
        return made.error();
    return made.value().identifier;
}

foundation::Result<SyncEngine::NewFile> SyncEngine::createFileForWriting(const ItemIdentifier& parent, const QString& name)
{
    int fd = -1;
    auto made = make(parent, name, ReplicaKind::File, {}, true, &fd);
    if (!made.ok())
        return made.error();
    const QString path = dirtyFolder(made.value()) + u'/' + name;
    return NewFile { std::move(made).value(), path, fd };
}

foundation::Result<ReplicaItem> SyncEngine::make(const ItemIdentifier& staleParent, const QString& name,
    ReplicaKind kind, const QString& symlinkTarget, bool writing, int* openFile)
{
    if (!validName(name))
        return error(ErrorCode::InvalidName, QStringLiteral("“%1” cannot name an item").arg(name));
    ReplicaItem item;
    item.localName = name;
    int fd = -1;
    if (kind == ReplicaKind::File) {
        // The empty local copy is made before the lock is taken: the sending
        // and the other requests go on meanwhile. Its folder is mostly one
        // made ahead.
        const auto ready = takeReadyFolder();
        const QByteArray path = [&] {
            item.contentFile = ready ? ready->folder : newContentFile();
            return QFile::encodeName(dirtyFolder(item) + u'/' + name);
        }();
        if (ready && ::linkat(AT_FDCWD, ("/proc/self/fd/" + std::to_string(ready->fd)).c_str(), AT_FDCWD,
                         path.constData(), AT_SYMLINK_FOLLOW) == 0) {
            // Made a while ago: its times are those of its naming.
            fd = ready->fd;
            ::futimens(fd, nullptr);
        } else {
            if (ready)
                ::close(ready->fd);
            else if (!reuseSpareFolder(dirtyFolder(item)) && ::mkdir(QFile::encodeName(dirtyFolder(item)).constData(), 0700) != 0
                && !makePrivateFolder(dirtyFolder(item))) {
                return error(storageCode(), QStringLiteral("The folder for %1 cannot be made").arg(name));
            }
            fd = ::open(path.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        }
        if (fd < 0 || (!openFile && ::close(fd) != 0)) {
            const auto failure = error(storageCode(), QStringLiteral("%1 cannot be made").arg(name));
            if (fd >= 0 && openFile)
                ::close(fd);
            QDir(dirtyFolder(item)).removeRecursively();
            return failure;
        }
    } else {
        item.contentFile = newContentFile();
    }
    const auto discard = [&] {
        if (kind != ReplicaKind::File)
            return;
        if (openFile)
            ::close(fd);
        QDir(dirtyFolder(item)).removeRecursively();
    };
    item.identifier = newLocalIdentifier();
    item.filename = name;
    item.kind = kind;
    item.capabilities = ItemCapability::Reading | ItemCapability::Writing | ItemCapability::Reparenting
        | ItemCapability::Renaming | ItemCapability::Trashing | ItemCapability::Deleting;
    item.modified = nowMilliseconds(clock());
    item.symlinkTarget = symlinkTarget;
    item.listed = kind == ReplicaKind::Folder;
    item.dirty = kind == ReplicaKind::File;
    item.materialised = kind == ReplicaKind::File;
    std::unique_lock lock(mutex_);
    // A folder made a moment ago may have its service identifier by now.
    const ItemIdentifier parent = currentLocked(staleParent);
    item.parent = parent;
    std::optional<foundation::Error> refusal;
    if (disconnected_ || stopped_)
        refusal = error(ErrorCode::Disconnected, QStringLiteral("The domain is disconnected: %1").arg(disconnectReason_));
    // The checks read in the transaction that stores the item: one reading
    // of the database, not one per statement.
    const auto stored = refusal ? foundation::Result<void>() : store_->transaction([&] {
        const auto folder = store_->item(parent);
        if (!folder || folder->deleting)
            refusal = errors::nonExistentItem(parent);
        else if (!folder->isFolder())
            refusal = error(ErrorCode::NotAFolder, QStringLiteral("%1 is no folder").arg(parent.text()));
        else if (store_->visibleChildNamed(parent, name))
            refusal = error(ErrorCode::NameTaken, QStringLiteral("“%1” exists").arg(name));
        if (refusal)
            return false;
        // A new identifier: nothing is stored under it.
        if (!store_->putItem(item, std::nullopt))
            return false;
        // A file goes when its writer closes it; a folder or link at once.
        return kind == ReplicaKind::File || store_->addChange({ 0, item.identifier, ChangeKind::Create, {} }) != 0;
    });
    if (refusal || !stored.ok()) {
        lock.unlock();
        discard();
        if (refusal)
            return *refusal;
        return stored.error();
    }
    ++generations_[item.identifier.text()];
    if (writing)
        ++writers_[item.identifier.text()];
    lock.unlock();
    if (kind != ReplicaKind::File)
        pump();
    if (openFile)
        *openFile = fd;
    return item;
}

std::optional<SyncEngine::ReadyFile> SyncEngine::takeReadyFolder()
{
    std::optional<ReadyFile> taken;
    bool refill = false;
    {
        std::lock_guard lock(spareMutex_);
        if (!readyFolders_.empty()) {
            taken = std::move(readyFolders_.back());
            readyFolders_.pop_back();
        }
        refill = !makingFolders_ && !foldersStopped_ && readyFolders_.size() < readyFoldersKept - readyFoldersKept / 4;
        makingFolders_ = makingFolders_ || refill;
    }
    if (refill) {
        std::weak_ptr<SyncEngine> weak = shared_from_this();
        folderQueue_.async([weak] {
            if (auto self = weak.lock())
                self->makeReadyFolders();
        });
    }
    return taken;
}

void SyncEngine::makeReadyFolders()
{
    // An emptied folder renamed (else a new one), with an empty file in it
    // that has no name yet (gone with its descriptor, were it never named):
    // making either costs a new file's request as much as the rest of its
    // creation (the file system looks for a free inode), so they are made here.
    for (;;) {
        {
            std::lock_guard lock(spareMutex_);
            if (foldersStopped_ || readyFolders_.size() >= readyFoldersKept) {
                makingFolders_ = false;
                return;
            }
        }
        ReplicaItem holder;
        holder.contentFile = newContentFile();
        const QString folder = dirtyFolder(holder);
        int fd = -1;
        if (reuseSpareFolder(folder) || ::mkdir(QFile::encodeName(folder).constData(), 0700) == 0) {
            fd = ::open(QFile::encodeName(folder).constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
            if (fd < 0)
                ::rmdir(QFile::encodeName(folder).constData());
        }
        std::lock_guard lock(spareMutex_);
        // A full disk (or a file system without unnamed files): new files
        // make their own, and say so.
        if (fd < 0 || foldersStopped_) {
            if (fd >= 0) {
                ::close(fd);
                ::rmdir(QFile::encodeName(folder).constData());
            }
            makingFolders_ = false;
            return;
        }
        readyFolders_.push_back({ holder.contentFile, fd });
    }
}

void SyncEngine::stopMakingFolders()
{
    {
        std::lock_guard lock(spareMutex_);
        foldersStopped_ = true;
    }
    // What is being made is done before the replica's folder may go.
    folderQueue_.sync([] {});
    std::vector<ReadyFile> ready;
    {
        std::lock_guard lock(spareMutex_);
        ready.swap(readyFolders_);
    }
    ReplicaItem holder;
    for (ReadyFile& made : ready) {
        ::close(made.fd);
        holder.contentFile = std::move(made.folder);
        ::rmdir(QFile::encodeName(dirtyFolder(holder)).constData());
    }
}

std::optional<QString> SyncEngine::sharedCopyLocked(const ItemIdentifier& identifier) const
{
    // Noted under the identifier the item had when it was sent.
    for (const QString& shared : sharedCopies_) {
        if (currentLocked(ItemIdentifier(shared)) == identifier)
            return shared;
    }
    return std::nullopt;
}

bool SyncEngine::reuseSpareFolder(const QString& folder)
{
    // Under the spares' lock: the item that emptied the spare may take it
    // back meanwhile (inDirtyFolder), and must find it either still a spare
    // or gone.
    std::lock_guard lock(spareMutex_);
    while (!spareFolders_.empty()) {
        const QString spare = std::move(spareFolders_.back());
        spareFolders_.pop_back();
        if (::rename(QFile::encodeName(spare).constData(), QFile::encodeName(folder).constData()) == 0)
            return true;
    }
    return false;
}

void SyncEngine::takeBackSpare(const QString& folder)
{
    std::lock_guard lock(spareMutex_);
    spareFolders_.erase(std::remove(spareFolders_.begin(), spareFolders_.end(), folder), spareFolders_.end());
}

void SyncEngine::removeEmptiedFolders()
{
    std::vector<QString> folders;
    {
        std::lock_guard lock(mutex_);
        folders.swap(emptiedFolders_);
    }
    // One the item took again meanwhile is not empty, and stays.
    for (const QString& folder : folders)
        ::rmdir(QFile::encodeName(folder).constData());
}

bool SyncEngine::inDirtyFolder(const ReplicaItem& item, const std::function<bool()>& make)
{
    // No new file takes the folder from now on; it may be going at this
    // very moment (removeEmptiedFolders): made again, and tried again.
    takeBackSpare(dirtyFolder(item));
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (!makePrivateFolder(dirtyFolder(item)))
            return false;
        if (make())
            return true;
        if (errno != ENOENT)
            return false;
    }
    return false;
}

bool SyncEngine::makeDirty(ReplicaItem& item)
{
    if (item.dirty)
        return true;
    const QString target = dirtyFolder(item) + u'/' + item.localName;
    const bool made = inDirtyFolder(item, [&] {
        // A name left there by a kill just after the item was committed
        // clean is stale, and may be a second name of the clean bytes.
        ::unlink(QFile::encodeName(target).constData());
        if (item.materialised)
            return snapshot(cleanPath(item), target);
        const int fd = ::open(QFile::encodeName(target).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        return fd >= 0 && ::close(fd) == 0;
    });
    if (!made)
        return false;
    ::chmod(QFile::encodeName(target).constData(), 0600);
    item.dirty = true;
    return true;
}

foundation::Result<QString> SyncEngine::openForWriting(const ItemIdentifier& staleIdentifier)
{
    std::lock_guard lock(mutex_);
    const ItemIdentifier identifier = currentLocked(staleIdentifier);
    if (disconnected_ || stopped_)
        return error(ErrorCode::Disconnected, QStringLiteral("The domain is disconnected: %1").arg(disconnectReason_));
    auto item = store_->item(identifier);
    if (!item || item->deleting)
        return errors::nonExistentItem(identifier);
    if (item->kind != ReplicaKind::File)
        return error(ErrorCode::NotAFolder, QStringLiteral("%1 is no file").arg(identifier.text()));
    if (!item->dirty) {
        if (!makeDirty(*item))
            return error(storageCode(), QStringLiteral("The dirty copy of %1 cannot be made").arg(identifier.text()));
        if (!store_->putItem(*item))
            return error(ErrorCode::Storage, store_->lastError());
    } else if (const auto shared = sharedCopyLocked(identifier)) {
        // The extension reads this very file (a linked snapshot): the writer
        // gets a copy of its own, put in its place.
        const QString path = dirtyPath(*item);
        const QString copy = options_.folder + QStringLiteral("/snapshots/") + newContentFile();
        if (!snapshot(path, copy) || ::rename(QFile::encodeName(copy).constData(), QFile::encodeName(path).constData()) != 0) {
            const auto failure = error(storageCode(), QStringLiteral("The dirty copy of %1 cannot be made").arg(identifier.text()));
            QFile::remove(copy);
            return failure;
        }
        sharedCopies_.erase(*shared);
    }
    ++generations_[identifier.text()];
    ++writers_[identifier.text()];
    return dirtyPath(*item);
}

foundation::Result<void> SyncEngine::closeWritten(const ItemIdentifier& stale, bool finished)
{
    if (finished)
        endWriting(stale);
    {
        std::lock_guard lock(mutex_);
        const ItemIdentifier identifier = currentLocked(stale);
        if (disconnected_ || stopped_)
            return error(ErrorCode::Disconnected, QStringLiteral("The domain is disconnected: %1").arg(disconnectReason_));
        // What is read is read in the transaction that stores it: one
        // reading of the database, not one per statement. Its commit is left
        // for the next one (a copier's next file) or the sending, whichever
        // comes first: the bytes are in the dirty copy, which a crash before
        // that commit sends again all the same (queueUnsentLocked).
        std::optional<foundation::Error> refusal;
        bool clean = false;
        const auto saved = store_->transaction([&] {
            const auto stored = store_->item(identifier);
            auto item = stored;
            if (!item || item->deleting) {
                refusal = errors::nonExistentItem(identifier);
                return false;
            }
            if (!item->dirty) {
                clean = true;
                return true;
            }
            ++generations_[identifier.text()];
            if (!takeWrittenState(*item)) {
                item->size = QFileInfo(dirtyPath(*item)).size();
                item->modified = nowMilliseconds(clock());
            }
            if (!store_->updateItem(*item, *stored))
                return false;
            if (item->localOnly)
                return true;
            bool created = !isLocal(identifier);
            const auto changes = store_->changesFor(identifier);
            for (const PendingChange& change : changes) {
                if (change.kind == ChangeKind::Create)
                    created = true;
            }
            addChangeLocked(created ? PendingChange { 0, identifier, ChangeKind::Modify,
                                          ItemField::Contents | ItemField::ContentModificationDate }
                                    : PendingChange { 0, identifier, ChangeKind::Create, {} },
                &changes);
            return true;
        }, ReplicaStore::Commit::Later);
        if (refusal)
            return *refusal;
        if (!saved.ok())
            return saved.error();
        if (clean)
            return {};
    }
    pump();
    return {};
}

void SyncEngine::endWriting(const ItemIdentifier& stale)
{
    {
        std::lock_guard lock(mutex_);
        // A writer may still hold the identifier the item had when it opened.
        if (!finishWritingLocked(currentLocked(stale)))
            return;
    }
    removeEmptiedFolders();
}

bool SyncEngine::finishWritingLocked(const ItemIdentifier& identifier)
{
    auto writers = writers_.find(identifier.text());
    if (writers == writers_.end() || --writers->second > 0)
        return false;
    writers_.erase(writers);
    // The service took these very bytes while the file was still open.
    const auto taken = takenWhileOpen_.find(identifier.text());
    if (taken == takenWhileOpen_.end())
        return false;
    const bool unchanged = taken->second == generations_[identifier.text()];
    takenWhileOpen_.erase(taken);
    auto item = store_->item(identifier);
    if (!unchanged || !item || !item->dirty)
        return false;
    if (!store_->changesFor(identifier).empty())
        return false;
    const ReplicaItem before = *item;
    if (!makeClean(*item))
        return false;
    const bool stored = store_->putItem(*item, before);
    settleCleanedLocked(stored);
    return stored;
}

bool SyncEngine::makeClean(ReplicaItem& item)
{
    const QString dirty = dirtyPath(item);
    if (!linkFile(dirty, cleanPath(item)))
        return false;
    cleaned_.push_back({ dirty, dirtyFolder(item) });
    item.dirty = false;
    item.materialised = true;
    return true;
}

void SyncEngine::settleCleanedLocked(bool committed)
{
    std::vector<Cleaned> cleaned;
    cleaned.swap(cleaned_);
    if (!committed)
        return;
    for (const Cleaned& done : cleaned) {
        ::unlink(QFile::encodeName(done.dirtyPath).constData());
        // Its folder is empty now, and is kept for the next new file (which
        // renames it): a file system that makes and frees folders in a burst
        // (ext4 skips inodes freed in the last minutes) slows every creation.
        // Past the spares kept, it goes once the lock is let go.
        bool spared = false;
        {
            std::lock_guard spareLock(spareMutex_);
            spared = spareFolders_.size() < spareFoldersKept;
            if (spared)
                spareFolders_.push_back(done.folder);
        }
        if (!spared)
            emptiedFolders_.push_back(done.folder);
    }
}

foundation::Result<void> SyncEngine::moveItem(
    const ItemIdentifier& staleIdentifier, const ItemIdentifier& staleParent, const QString& newName)
{
    {
        std::lock_guard lock(mutex_);
        const ItemIdentifier identifier = currentLocked(staleIdentifier);
        const ItemIdentifier newParent = currentLocked(staleParent);
        if (disconnected_ || stopped_)
            return error(ErrorCode::Disconnected, QStringLiteral("The domain is disconnected: %1").arg(disconnectReason_));
        auto item = store_->item(identifier);
        if (!item || item->deleting || identifier == ItemIdentifier::rootContainer())
            return errors::nonExistentItem(identifier);
        const auto folder = store_->item(newParent);
        if (!folder || folder->deleting)
            return errors::nonExistentItem(newParent);
        if (!folder->isFolder())
            return error(ErrorCode::NotAFolder, QStringLiteral("%1 is no folder").arg(newParent.text()));
        if (!validName(newName))
            return error(ErrorCode::InvalidName, QStringLiteral("“%1” cannot name an item").arg(newName));
        // No folder goes into itself.
        for (auto above = folder; above; above = store_->item(above->parent)) {
            if (above->identifier == identifier)
                return error(ErrorCode::InvalidName, QStringLiteral("A folder cannot go into itself"));
            if (above->identifier == ItemIdentifier::rootContainer())
                break;
        }
        if (const auto sibling = store_->visibleChildNamed(newParent, newName); sibling && sibling->identifier != identifier)
            return error(ErrorCode::NameTaken, QStringLiteral("“%1” exists").arg(newName));
        ItemFields fields;
        // A name the local tree shows in place of the service's maps back to it.
        const QString filename = newName == item->localName ? item->filename : newName;
        if (filename != item->filename)
            fields |= ItemField::Filename;
        if (newParent != item->parent)
            fields |= ItemField::ParentItemIdentifier;
        if (!fields && newName == item->localName)
            return {};
        const ReplicaItem before = *item;
        item->filename = filename;
        item->localName = newName;
        item->parent = newParent;
        const auto stored = store_->transaction([&] {
            if (!store_->updateItem(*item, before))
                return false;
            if (fields && !item->localOnly)
                addChangeLocked({ 0, identifier, ChangeKind::Modify, fields });
            return true;
        });
        if (!stored.ok())
            return stored.error();
    }
    pump();
    return {};
}

foundation::Result<void> SyncEngine::replaceItem(const ItemIdentifier& staleSource, const ItemIdentifier& staleTarget)
{
    {
        std::lock_guard lock(mutex_);
        const ItemIdentifier sourceIdentifier = currentLocked(staleSource);
        const ItemIdentifier targetIdentifier = currentLocked(staleTarget);
        if (disconnected_ || stopped_)
            return error(ErrorCode::Disconnected, QStringLiteral("The domain is disconnected: %1").arg(disconnectReason_));
        auto source = store_->item(sourceIdentifier);
        auto target = store_->item(targetIdentifier);
        if (!source || source->deleting)
            return errors::nonExistentItem(sourceIdentifier);
        if (!target || target->deleting)
            return errors::nonExistentItem(targetIdentifier);
        if (source->kind != ReplicaKind::File || target->kind != ReplicaKind::File || !source->dirty
            || sourceIdentifier == targetIdentifier)
            return error(ErrorCode::NotAFolder, QStringLiteral("%1 cannot replace %2").arg(sourceIdentifier.text(), targetIdentifier.text()));
        const QString from = dirtyPath(*source);
        if (!inDirtyFolder(*target, [&] { return moveFile(from, dirtyPath(*target)); }))
            return error(ErrorCode::Storage, QStringLiteral("The bytes of %1 cannot be moved").arg(sourceIdentifier.text()));
        if (sharedCopyLocked(sourceIdentifier))
            sharedCopies_.insert(targetIdentifier.text());
        QFile::remove(cleanPath(*target));
        target->dirty = true;
        target->materialised = true;
        target->size = QFileInfo(dirtyPath(*target)).size();
        target->modified = source->modified;
        // The source's creation already went: the service's copy is deleted
        // once it is answered; else the source was never anywhere but here.
        bool sourceSent = !isLocal(sourceIdentifier);
        bool targetCreated = !isLocal(targetIdentifier);
        for (const PendingChange& change : store_->changes()) {
            if (change.identifier == sourceIdentifier && inFlight_.count(change.id))
                sourceSent = true;
            if (change.identifier == targetIdentifier && change.kind == ChangeKind::Create)
                targetCreated = true;
        }
        const auto stored = store_->transaction([&] {
            if (!store_->putItem(*target))
                return false;
            if (!target->localOnly)
                addChangeLocked(targetCreated ? PendingChange { 0, targetIdentifier, ChangeKind::Modify,
                                                    ItemField::Contents | ItemField::ContentModificationDate }
                                              : PendingChange { 0, targetIdentifier, ChangeKind::Create, {} });
            if (!sourceSent || source->localOnly)
                return removeSubtree(sourceIdentifier);
            // Its later changes (a flush after an fsync) were about the
            // bytes the target has now: only the deletion is left to send.
            for (const PendingChange& change : store_->changesFor(sourceIdentifier)) {
                if (!inFlight_.count(change.id) && !store_->removeChange(change.id))
                    return false;
            }
            source->deleting = true;
            return store_->putItem(*source) && store_->addChange({ 0, sourceIdentifier, ChangeKind::Delete, {} }) != 0;
        });
        if (!stored.ok())
            return stored.error();
        ++generations_[targetIdentifier.text()];
        // Writers of the source (a close not yet released) now write the target.
        if (const auto writers = writers_.find(sourceIdentifier.text()); writers != writers_.end()) {
            writers_[targetIdentifier.text()] += writers->second;
            writers_.erase(sourceIdentifier.text());
        }
        if (identifierObserver_)
            identifierObserver_(sourceIdentifier, targetIdentifier);
    }
    pump();
    return {};
}

foundation::Result<void> SyncEngine::setModificationDate(const ItemIdentifier& identifier, std::int64_t milliseconds)
{
    return setModificationTime(identifier, milliseconds * 1'000'000);
}

foundation::Result<void> SyncEngine::setMode(const ItemIdentifier& staleIdentifier, int mode)
{
    std::lock_guard lock(mutex_);
    const ItemIdentifier identifier = currentLocked(staleIdentifier);
    if (disconnected_ || stopped_)
        return error(ErrorCode::Disconnected, QStringLiteral("The domain is disconnected: %1").arg(disconnectReason_));
    const auto before = store_->item(identifier);
    if (!before || before->deleting)
        return errors::nonExistentItem(identifier);
    // A copier sets the same bits twice (on its temporary, then on the file):
    // the second writes nothing.
    if (before->localMode == (mode & 0777))
        return {};
    ReplicaItem item = *before;
    item.localMode = mode & 0777;
    if (!store_->updateItem(item, *before))
        return error(ErrorCode::Storage, store_->lastError());
    return {};
}

void SyncEngine::keepLocalTime(ReplicaItem& item, bool ours)
{
    if (!item.localModified)
        return;
    // A folder's date follows its children on the service; a file's, its contents.
    if (ours || item.isFolder() || item.version.contentVersion == item.localModifiedVersion) {
        item.localModifiedVersion = item.version.contentVersion;
        item.modified = *item.localModified / 1'000'000;
    } else {
        item.localModified.reset();
        item.localModifiedVersion.clear();
    }
}

foundation::Result<void> SyncEngine::setModificationTime(const ItemIdentifier& staleIdentifier, std::int64_t nanoseconds)
{
    const std::int64_t milliseconds = nanoseconds / 1'000'000;
    {
        std::lock_guard lock(mutex_);
        const ItemIdentifier identifier = currentLocked(staleIdentifier);
        if (disconnected_ || stopped_)
            return error(ErrorCode::Disconnected, QStringLiteral("The domain is disconnected: %1").arg(disconnectReason_));
        const auto before = store_->item(identifier);
        if (!before || before->deleting)
            return errors::nonExistentItem(identifier);
        // The time it shows already: nothing to store or send. (Bytes being
        // written may have moved their copy's time since: set again then.)
        if (!before->dirty && before->localModified == nanoseconds && before->modified == milliseconds
            && before->localModifiedVersion == before->version.contentVersion)
            return {};
        auto item = before;
        item->modified = milliseconds;
        item->localModified = nanoseconds;
        item->localModifiedVersion = item->version.contentVersion;
        if (item->dirty) {
            // The dirty copy keeps it too, so that its close hands this time over.
            const std::int64_t seconds = nanoseconds / 1'000'000'000 - (nanoseconds % 1'000'000'000 < 0 ? 1 : 0);
            const timespec times[2] = { { 0, UTIME_OMIT }, { time_t(seconds), long(nanoseconds - seconds * 1'000'000'000) } };
            ::utimensat(AT_FDCWD, QFile::encodeName(dirtyPath(*item)).constData(), times, 0);
        }
        const auto stored = store_->transaction([&] {
            if (!store_->updateItem(*item, *before))
                return false;
            if (!item->localOnly)
                addChangeLocked({ 0, identifier, ChangeKind::Modify, ItemField::ContentModificationDate });
            return true;
        });
        if (!stored.ok())
            return stored.error();
    }
    pump();
    return {};
}

foundation::Result<void> SyncEngine::removeItem(const ItemIdentifier& staleIdentifier)
{
    {
        std::lock_guard lock(mutex_);
        const ItemIdentifier identifier = currentLocked(staleIdentifier);
        if (disconnected_ || stopped_)
            return error(ErrorCode::Disconnected, QStringLiteral("The domain is disconnected: %1").arg(disconnectReason_));
        auto item = store_->item(identifier);
        if (!item || item->deleting || identifier == ItemIdentifier::rootContainer())
            return errors::nonExistentItem(identifier);
        bool sent = !isLocal(identifier);
        for (const PendingChange& change : store_->changesFor(identifier)) {
            if (inFlight_.count(change.id))
                sent = true;
        }
        const auto stored = store_->transaction([&] {
            // Never seen by the service (or kept here only): nothing to tell it.
            if (!sent || item->localOnly)
                return removeSubtree(identifier);
            item->deleting = true;
            return store_->putItem(*item) && store_->addChange({ 0, identifier, ChangeKind::Delete, {} }) != 0;
        });
        if (!stored.ok())
            return stored.error();
    }
    pump();
    return {};
}

// ---- Sending

void SyncEngine::pump()
{
    // One pump waiting on the queue serves every call made before it starts.
    if (pumpPosted_.exchange(true))
        return;
    auto self = shared_from_this();
    queue_.async([self] {
        self->pumpPosted_ = false;
        std::vector<PendingChange> ready;
        {
            const BehindCallers lock(self->mutex_);
            ready = self->takeReadyLocked();
        }
        for (const PendingChange& change : ready)
            self->send(change);
    });
}

std::vector<PendingChange> SyncEngine::takeReadyLocked()
{
    // What a close left for later is committed before anything is sent;
    // had its commit failed, its files are queued again from their copies.
    store_->commitWaiting();
    if (store_->takeLostWaiting() || unsentToQueue_)
        queueUnsentLocked();
    if (isStopped() || waitingForSignIn_)
        return {};
    std::vector<PendingChange> ready = readyChangesLocked();
    for (const PendingChange& change : ready)
        inFlight_.insert(change.id);
    return ready;
}

std::vector<PendingChange> SyncEngine::readyChangesLocked() const
{
    std::vector<PendingChange> ready;
    const std::size_t room = std::size_t(std::max(1, options_.maximumChangesInFlight));
    if (inFlight_.size() >= room)
        return ready;
    // The clock only when a change waits for a retry.
    const auto now = retryAt_.empty() ? foundation::Clock::TimePoint {} : clock().monotonicNow();
    // What the changes before the one looked at touch: their items, the
    // folders above those, and whether one of them deletes.
    std::set<QString> earlierItems;
    std::set<QString> aboveEarlier;
    bool earlierDeletion = false;
    // A folder and the folders above it, read once for all its changed children.
    std::map<QString, std::vector<QString>> upFrom;
    const auto foldersFrom = [&](const ItemIdentifier& start) -> const std::vector<QString>& {
        if (const auto known = upFrom.find(start.text()); known != upFrom.end())
            return known->second;
        std::vector<QString> chain;
        ItemIdentifier at = start;
        for (int depth = 0; depth < 4096; ++depth) {
            if (const auto known = upFrom.find(at.text()); known != upFrom.end()) {
                chain.insert(chain.end(), known->second.begin(), known->second.end());
                break;
            }
            chain.push_back(at.text());
            if (at == ItemIdentifier::rootContainer())
                break;
            const auto folder = store_->item(at);
            if (!folder)
                break;
            at = folder->parent;
        }
        return upFrom.emplace(start.text(), std::move(chain)).first->second;
    };
    static const std::vector<QString> none;
    // Whether the change looked at fills the room left.
    const auto look = [&](const PendingChange& change) {
        const auto changed = change.identifier == ItemIdentifier::rootContainer() ? std::nullopt : store_->item(change.identifier);
        const std::vector<QString>& above = changed ? foldersFrom(changed->parent) : none;
        // A change waits while one before it touches the same item, a folder
        // above it or an item below it, and a deletion waits for (and holds
        // up) every other; changes of unrelated items go side by side.
        bool waits = earlierDeletion || (change.kind == ChangeKind::Delete && !earlierItems.empty())
            || earlierItems.count(change.identifier.text()) || aboveEarlier.count(change.identifier.text());
        for (const QString& folder : above)
            waits = waits || earlierItems.count(folder);
        const auto retry = retryAt_.find(change.id);
        waits = waits || inFlight_.count(change.id) || (retry != retryAt_.end() && retry->second > now);
        if (!waits) {
            ready.push_back(change);
            if (inFlight_.size() + ready.size() >= room)
                return true;
        }
        earlierItems.insert(change.identifier.text());
        aboveEarlier.insert(above.begin(), above.end());
        earlierDeletion = earlierDeletion || change.kind == ChangeKind::Delete;
        return false;
    };
    // Read a few at a time: the room is mostly filled by the first ones.
    constexpr int readAtOnce = 32;
    std::int64_t after = 0;
    for (int looked = 0; looked < changesLookedAt;) {
        const int wanted = std::min(readAtOnce, changesLookedAt - looked);
        const auto changes = store_->changes(wanted, after);
        for (const PendingChange& change : changes) {
            if (look(change))
                return ready;
            after = change.id;
        }
        looked += int(changes.size());
        if (int(changes.size()) < wanted)
            break;
    }
    return ready;
}

void SyncEngine::send(const PendingChange& change)
{
    auto self = shared_from_this();
    std::optional<ReplicaItem> item;
    std::uint64_t generation = 0;
    QString snapshotPath;
    bool recursive = false;
    {
        BehindCallers lock(mutex_);
        item = store_->item(change.identifier);
        generation = generations_[change.identifier.text()];
        // Gone, or going: only its deletion is still worth sending.
        if (!item || (item->deleting && change.kind != ChangeKind::Delete)) {
            store_->removeChange(change.id);
            inFlight_.erase(change.id);
            pump();
            return;
        }
        const bool needsContents = item->kind == ReplicaKind::File
            && (change.kind == ChangeKind::Create || change.fields.testFlag(ItemField::Contents));
        if (needsContents) {
            snapshotPath = options_.folder + QStringLiteral("/snapshots/") + newContentFile();
            bool copied = false;
            // A small file no writer has open is linked, not copied: no new
            // file for the file system to make and free again. A writer that
            // opens it before the answer gets a copy of its own (openForWriting).
            if (!writers_.count(change.identifier.text()) && item->size <= linkedSnapshotLimit) {
                copied = ::link(QFile::encodeName(contentPath(*item)).constData(), QFile::encodeName(snapshotPath).constData()) == 0;
                if (copied && item->dirty)
                    sharedCopies_.insert(change.identifier.text());
            }
            // Else the copy is made without the lock (writers write without it
            // too); a file renamed meanwhile is copied again from its new place.
            for (int attempt = 0; attempt < 2 && !copied; ++attempt) {
                const QString source = contentPath(*item);
                lock.unlock();
                copied = snapshot(source, snapshotPath);
                const int copyError = errno;
                lock.lock();
                errno = copyError;
                if (stopped_) {
                    QFile::remove(snapshotPath);
                    inFlight_.erase(change.id);
                    return;
                }
                item = store_->item(change.identifier);
                if (copied || !item || contentPath(*item) == source)
                    break;
            }
            if (!item) {
                QFile::remove(snapshotPath);
                store_->removeChange(change.id);
                inFlight_.erase(change.id);
                pump();
                return;
            }
            if (!copied) {
                const bool full = errno == ENOSPC || errno == EDQUOT;
                TESSRA_LOG_ERROR(logger_, "send", QStringLiteral("no snapshot of %1; tried again later").arg(change.identifier.text()));
                snapshotPath.clear();
                inFlight_.erase(change.id);
                retryLater(change);
                if (full) {
                    // Told once; the other changes go on meanwhile.
                    const bool first = waitingForRoom_.empty();
                    waitingForRoom_.insert(change.identifier.text());
                    pump();
                    lock.unlock();
                    if (first && options_.notify)
                        options_.notify(options_.domain.displayName(),
                            QStringLiteral("The disk that holds the local copies is full: “%1” and later edits of it "
                                           "are sent once there is room.").arg(item->filename));
                }
                return;
            }
            waitingForRoom_.erase(change.identifier.text());
        }
        recursive = item->isFolder() && store_->hasChildren(change.identifier);
    }
    auto answer = [self, change, snapshotPath, generation](
                      std::optional<foundation::Error> failure, std::optional<ItemAnswer> answer) {
        self->answered({ change, std::move(failure), std::move(answer), snapshotPath, generation });
    };
    const std::optional<QString> contents = snapshotPath.isEmpty() ? std::nullopt : std::optional<QString>(snapshotPath);
    const ItemPtr template_ = toItem(*item);
    ProgressPtr progress;
    switch (change.kind) {
    case ChangeKind::Create: {
        ItemFields fields = ItemField::Filename | ItemField::ParentItemIdentifier | ItemField::ContentModificationDate;
        if (contents)
            fields |= ItemField::Contents;
        progress = options_.extension->createItem(template_, fields, contents, {}, Request {},
            [answer](foundation::Result<ItemAnswer> result) {
                if (result.ok())
                    answer(std::nullopt, result.value());
                else
                    answer(result.error(), std::nullopt);
            });
        break;
    }
    case ChangeKind::Modify: {
        // A change queued before this run may have reached the service just
        // before the program ended, without its answer: the service's newer
        // version may be this very change, so it is not taken for another
        // computer's edit (as before the check existed).
        ItemVersion base = item->version;
        if (change.id < firstChangeOfThisRun_)
            base.contentVersion.clear();
        progress = options_.extension->modifyItem(template_, base, change.fields, contents, {}, Request {},
            [answer](foundation::Result<ItemAnswer> result) {
                if (result.ok())
                    answer(std::nullopt, result.value());
                else
                    answer(result.error(), std::nullopt);
            });
        break;
    }
    case ChangeKind::Delete:
        progress = options_.extension->deleteItem(change.identifier, item->version,
            recursive ? DeleteItemOptions(DeleteItemOption::Recursive) : DeleteItemOptions {}, Request {},
            [answer](foundation::Result<void> result) {
                if (result.ok())
                    answer(std::nullopt, std::nullopt);
                else
                    answer(result.error(), std::nullopt);
            });
        break;
    }
    bool stopped = false;
    {
        const BehindCallers lock(mutex_);
        stopped = stopped_;
        if (!stopped && progress && inFlight_.count(change.id))
            inFlightProgress_[change.id] = progress;
    }
    // Stopped meanwhile: the change stays stored and goes after the next start.
    if (stopped && progress)
        progress->cancel();
}

void SyncEngine::retryLater(const PendingChange& change)
{
    const int attempt = ++attempts_[change.id];
    auto delay = options_.firstRetryDelay;
    for (int n = 1; n < attempt && delay < options_.maximumRetryDelay; ++n)
        delay *= 2;
    delay = std::min(delay, options_.maximumRetryDelay);
    const auto deadline = clock().monotonicNow() + std::chrono::duration_cast<foundation::Clock::Duration>(delay);
    retryAt_[change.id] = deadline;
    std::weak_ptr<SyncEngine> weak = weak_from_this();
    const auto event = clock().schedule(deadline, [weak] {
        if (auto self = weak.lock())
            self->pump();
    });
    timers_.insert(event);
}

void SyncEngine::answered(Answer answer)
{
    bool post = false;
    {
        std::lock_guard lock(answersMutex_);
        answers_.push_back(std::move(answer));
        post = !std::exchange(answersPosted_, true);
    }
    if (!post)
        return;
    auto self = shared_from_this();
    queue_.async([self] { self->handleAnswers(); });
}

void SyncEngine::handleAnswers()
{
    std::vector<Answer> answers;
    {
        std::lock_guard lock(answersMutex_);
        answers.swap(answers_);
        answersPosted_ = false;
    }
    for (const Answer& answer : answers) {
        if (!answer.snapshot.isEmpty())
            QFile::remove(answer.snapshot);
    }
    // What is to be done once the lock is let go (callbacks, messages).
    std::vector<std::function<void()>> later;
    std::vector<PendingChange> ready;
    {
        BehindCallers lock(mutex_);
        // The answers that came meanwhile, in one transaction (each in its own
        // savepoint): what a program waits on waits for one hold of the lock.
        // A program's request that comes meanwhile goes first: what is done
        // so far is committed, and the rest follows once it is served.
        for (std::size_t next = 0; next < answers.size();) {
            if (next > 0) {
                lock.unlock();
                lock.lock();
            }
            if (stopped_) {
                for (std::size_t n = next; n < answers.size(); ++n) {
                    inFlight_.erase(answers[n].change.id);
                    inFlightProgress_.erase(answers[n].change.id);
                    sharedCopies_.erase(answers[n].change.identifier.text());
                }
                return;
            }
            const std::size_t first = next;
            const auto answer = [&](const Answer& answered) {
                inFlight_.erase(answered.change.id);
                inFlightProgress_.erase(answered.change.id);
                sharedCopies_.erase(answered.change.identifier.text());
                answeredLocked(answered, later);
            };
            // One answer needs no transaction around its own.
            const bool one = answers.size() - first == 1 || mutex_.callersWaiting();
            const auto stored = one ? foundation::Result<void> {} : store_->transaction([&] {
                do
                    answer(answers[next++]);
                while (next < answers.size() && !mutex_.callersWaiting());
                return true;
            });
            if (one)
                answer(answers[next++]);
            const std::size_t last = next;
            settleCleanedLocked(stored.ok());
            if (!stored.ok())
                TESSRA_LOG_ERROR(logger_, "answered", QStringLiteral("%1 answers cannot be stored: %2")
                        .arg(last - first).arg(stored.error().description()));
        }
        // What may go now goes from here, in this same hold of the lock.
        if (later.empty())
            ready = takeReadyLocked();
    }
    removeEmptiedFolders();
    for (const auto& step : later)
        step();
    if (!later.empty())
        pump();
    for (const PendingChange& change : ready)
        send(change);
}

void SyncEngine::answeredLocked(const Answer& answered, std::vector<std::function<void()>>& later)
{
    const PendingChange& change = answered.change;
    const std::optional<foundation::Error>& failure = answered.failure;
    const std::optional<ItemAnswer>& answer = answered.answer;
    const QString& snapshotPath = answered.snapshot;
    const std::uint64_t generation = answered.generation;
    std::optional<std::pair<QString, QString>> notice;
    // The item may have a new identifier by now (a create answered before).
    const auto pending = store_->change(change.id);
    if (!pending)
        return;
    PendingChange current = *pending;
    auto item = store_->item(current.identifier);
    const QString what = item ? item->filename : current.identifier.text();

    // The service's edit came while this change was on its way: unless the
    // service took these very bytes, the local ones go up beside its version.
    std::optional<ReplicaItem> remote;
    if (const auto found = remoteWhileSending_.find(current.identifier.text()); found != remoteWhileSending_.end()) {
        remote = std::move(found->second);
        remoteWhileSending_.erase(found);
    }
    if (remote && item && item->dirty && !item->deleting && item->kind == ReplicaKind::File
        && !writers_.count(item->identifier.text()) && (failure || snapshotPath.isEmpty())) {
        const auto kept = store_->transaction([&] { return keepAsConflictCopy(*item, *remote); });
        if (kept.ok()) {
            attempts_.erase(current.id);
            retryAt_.erase(current.id);
            resends_.erase(current.id);
            later.push_back([this] { tellNotices(); });
            return;
        }
        TESSRA_LOG_ERROR(logger_, "answered", QStringLiteral("%1 and the service's edit of it cannot both be kept: %2")
                .arg(current.identifier.text(), kept.error().description()));
    }

    if (failure && options_.signInNeeded && errors::is(*failure, errors::FileProviderCode::NotAuthenticated)) {
        TESSRA_LOG_INFO(logger_, "answered", QStringLiteral("%1 of %2 waits for a sign-in: %3")
                .arg(int(current.kind)).arg(current.identifier.text(), failure->description()));
        waitingForSignIn_ = true;
        later.push_back([this, failure = *failure] { options_.signInNeeded(failure); });
        return;
    }
    if (failure && item && errors::is(*failure, errors::FileProviderCode::InsufficientQuota)) {
        // Kept here and tried again; the other changes go on, and the user hears of it once.
        TESSRA_LOG_INFO(logger_, "answered", QStringLiteral("%1 of %2 waits for room on the service: %3")
                .arg(int(current.kind)).arg(current.identifier.text(), failure->description()));
        waitingForRoom_.insert(current.identifier.text());
        retryLater(current);
        {
            std::lock_guard spaceLock(spaceMutex_);
            spaceAt_.reset();
        }
        const bool tell = !std::exchange(toldServiceFull_, true);
        later.push_back([this, tell, what] {
            refreshSpace();
            if (tell) {
                const QString text = QStringLiteral("The service has no room left: “%1” and later changes that need room "
                                                    "are kept on this computer and sent once there is room.").arg(what);
                TESSRA_LOG_INFO(logger_, "answered", text);
                if (options_.notify)
                    options_.notify(options_.domain.displayName(), text);
            }
        });
        return;
    }
    if (failure && isRetryable(*failure)) {
        TESSRA_LOG_INFO(logger_, "answered", QStringLiteral("%1 of %2 tried again later: %3")
                .arg(int(current.kind)).arg(current.identifier.text(), failure->description()));
        retryLater(current);
        return;
    }
    attempts_.erase(current.id);
    retryAt_.erase(current.id);

    const std::size_t cleanedBefore = cleaned_.size();
    const auto result = store_->transaction([&]() -> bool {
        if (!store_->removeChange(current.id))
            return false;
        if (!item)
            return true;
        if (current.kind == ChangeKind::Delete) {
            if (!failure || errors::is(*failure, errors::FileProviderCode::NoSuchItem))
                return removeSubtree(current.identifier);
            // Rejected (or failed otherwise): the item comes back.
            TESSRA_LOG_INFO(logger_, "answered", QStringLiteral("the deletion of %1 was refused; it is back: %2")
                    .arg(current.identifier.text(), failure->description()));
            item->deleting = false;
            if (errors::is(*failure, errors::FileProviderCode::ChangedElsewhere) && !item->dirty) {
                // Edited elsewhere since this computer saw it: that edit
                // stays, and is read afresh from the service.
                if (item->materialised)
                    QFile::remove(cleanPath(*item));
                item->materialised = false;
                item->version = {};
                notice = { options_.domain.displayName(),
                    QCoreApplication::translate("SyncEngine", "“%1” was changed elsewhere before you deleted it: it is kept "
                                                              "with that change.").arg(item->localName) };
            }
            return store_->putItem(*item);
        }
        if (failure) {
            const bool hasBytes = item->dirty || current.fields.testFlag(ItemField::Contents);
            if (errors::is(*failure, errors::FileProviderCode::ChangedElsewhere) && hasBytes
                && item->kind == ReplicaKind::File && item->dirty && !writers_.count(item->identifier.text())) {
                // The service took another computer's edit since this one
                // began: the service's stays under the name, these bytes go
                // up beside it.
                ReplicaItem remote = *item;
                remote.dirty = false;
                remote.materialised = false;
                remote.localOnly = false;
                remote.version = {};
                remote.contentFile = newContentFile();
                remote.localModified.reset();
                remote.localModifiedVersion.clear();
                if (!keepAsConflictCopy(*item, remote))
                    return false;
                later.push_back([this] { tellNotices(); });
                return true;
            }
            if (errors::is(*failure, errors::FileProviderCode::NoSuchItem) && current.kind == ChangeKind::Modify) {
                if (hasBytes && item->kind == ReplicaKind::File)
                    return keepAsNewItem(*item);
                return removeSubtree(current.identifier);
            }
            // Anything else: the change is dropped, the bytes stay dirty here.
            TESSRA_LOG_ERROR(logger_, "answered", QStringLiteral("the change of %1 failed: %2")
                    .arg(current.identifier.text(), failure->description()));
            return true;
        }
        if (!answer || !answer->item) {
            // Refused as a name the folder holds: when that is the service's
            // item of this very file (created before the program ended), it
            // stands for it.
            if (current.kind == ChangeKind::Create && item->kind == ReplicaKind::File) {
                for (const ReplicaItem& sibling : store_->children(item->parent)) {
                    if (sibling.identifier == item->identifier || sibling.dirty || sibling.localOnly
                        || sibling.version == ItemVersion {}
                        || !isOwnCreation(*item, sibling.parent, sibling.filename, sibling.size, sibling.modified))
                        continue;
                    TESSRA_LOG_INFO(logger_, "answered", QStringLiteral("%1 is on the service already as %2")
                            .arg(item->identifier.text(), sibling.identifier.text()));
                    if (!removeSubtree(item->identifier))
                        return false;
                    ReplicaItem named = sibling;
                    named.localName = uniqueLocalName(named.parent, named.filename, named.identifier);
                    return store_->putItem(named, sibling);
                }
            }
            // Answered without an item and without an error: it stays here only.
            if (!item->localOnly)
                notice = { options_.domain.displayName(),
                    QStringLiteral("“%1” is kept on this computer only: the service did not take it.").arg(what) };
            item->localOnly = true;
            return store_->putItem(*item);
        }
        const ItemIdentifier answeredIdentifier = answer->item->itemIdentifier();
        if (answeredIdentifier.isWellFormed() && answeredIdentifier != current.identifier) {
            if (!renameLocked(current.identifier, answeredIdentifier))
                return false;
            item->identifier = answeredIdentifier;
        }
        ReplicaItem updated = fromItem(*answer->item, item);
        keepLocalTime(updated, true);
        // The local tree keeps where the user put it until the service says otherwise.
        if (answer->item->parentItemIdentifier().isEmpty())
            updated.parent = item->parent;
        bool moreContents = false;
        // Fields the service left pending are still ours to send.
        ItemFields laterFields = answer->pendingFields;
        for (const PendingChange& later : store_->changesFor(updated.identifier)) {
            laterFields |= later.fields;
            if (later.kind == ChangeKind::Create || later.fields.testFlag(ItemField::Contents))
                moreContents = true;
        }
        // What was changed here after this change went stays as it is
        // here until its own change is answered.
        if (laterFields.testFlag(ItemField::Filename) || laterFields.testFlag(ItemField::ParentItemIdentifier)) {
            updated.filename = item->filename;
            updated.localName = item->localName;
            updated.parent = item->parent;
        }
        if (laterFields.testFlag(ItemField::ContentModificationDate) || moreContents) {
            updated.modified = item->modified;
            updated.size = item->size;
        }
        if (!snapshotPath.isEmpty())
            toldServiceFull_ = false; // the service takes bytes again
        if (updated.dirty && !moreContents && generations_[updated.identifier.text()] == generation) {
            // The service has these bytes: the dirty copy becomes the clean
            // one, once no writer has the file open any more.
            if (writers_.count(updated.identifier.text()))
                takenWhileOpen_[updated.identifier.text()] = generation;
            else
                makeClean(updated);
        }
        if (answer->shouldFetchContent && !updated.dirty && updated.materialised) {
            QFile::remove(cleanPath(updated));
            updated.materialised = false;
        }
        if (!store_->updateItem(updated, *item))
            return false;
        if (answer->pendingFields) {
            // Sent again at once the first time, then with the usual back-off.
            const int resends = resends_[current.id] + 1;
            PendingChange again { 0, updated.identifier, ChangeKind::Modify, answer->pendingFields };
            again.id = store_->addChange(again);
            if (again.id == 0)
                return false;
            resends_[again.id] = resends;
            if (resends > 1) {
                attempts_[again.id] = resends - 1;
                retryLater(again);
            }
        }
        resends_.erase(current.id);
        return true;
    });
    if (!result.ok()) {
        // Rolled back: the item is still dirty, and so is its copy.
        cleaned_.resize(cleanedBefore);
        TESSRA_LOG_ERROR(logger_, "answered", QStringLiteral("the answer for %1 cannot be stored: %2")
                .arg(current.identifier.text(), result.error().description()));
    }
    if (notice) {
        later.push_back([this, notice = *notice] {
            TESSRA_LOG_INFO(logger_, "answered", notice.second);
            if (options_.notify)
                options_.notify(notice.first, notice.second);
        });
    }
}

// ---- The service's space

void SyncEngine::refreshSpace()
{
    auto* reporting = dynamic_cast<StorageReporting*>(options_.extension.get());
    if (!reporting)
        return;
    {
        std::lock_guard lock(spaceMutex_);
        if (spaceAsked_)
            return;
        spaceAsked_ = true;
    }
    std::weak_ptr<SyncEngine> weak = weak_from_this();
    reporting->fetchStorageSpace([weak](foundation::Result<StorageSpace> space) {
        const auto self = weak.lock();
        if (!self)
            return;
        {
            std::lock_guard lock(self->spaceMutex_);
            self->spaceAsked_ = false;
            self->spaceAt_ = self->clock().monotonicNow();
            if (space.ok()) {
                self->space_ = space.value();
                self->spaceLimit_ = space.value().limit;
                self->spaceUsed_ = space.value().used;
            } else {
                TESSRA_LOG_INFO(self->logger_, "space", QStringLiteral("the service's space is not known: %1").arg(space.error().description()));
            }
        }
        self->spaceAnswered_.notify_all();
    });
}

std::optional<StorageSpace> SyncEngine::storageSpace(std::chrono::milliseconds wait)
{
    if (!dynamic_cast<StorageReporting*>(options_.extension.get()))
        return std::nullopt;
    bool stale = false;
    {
        std::lock_guard lock(spaceMutex_);
        const auto refresh = std::chrono::duration_cast<foundation::Clock::Duration>(options_.spaceRefresh);
        stale = !spaceAt_ || clock().monotonicNow() - *spaceAt_ >= refresh;
    }
    if (stale)
        refreshSpace();
    std::unique_lock lock(spaceMutex_);
    if (!spaceAt_)
        spaceAnswered_.wait_for(lock, wait, [this] { return spaceAt_.has_value(); });
    return space_;
}

bool SyncEngine::serviceHasRoomFor(std::int64_t bytes) const
{
    const std::int64_t limit = spaceLimit_;
    return limit <= 0 || bytes <= 0 || spaceUsed_ + bytes <= limit;
}

// ---- Queries

std::optional<ReplicaItem> SyncEngine::item(const ItemIdentifier& identifier) const
{
    std::lock_guard lock(mutex_);
    // An identifier the item had before still finds it.
    auto found = store_->item(currentLocked(identifier));
    if (found && found->deleting)
        return std::nullopt;
    return found;
}

std::vector<ReplicaItem> SyncEngine::children(const ItemIdentifier& parent) const
{
    std::unique_lock lock(mutex_);
    const ItemIdentifier folder = currentLocked(parent);
    // A folder just listed: its children as its pages stored them, once,
    // put in the database's order without the lock.
    if (const auto listed = listedChildren_.find(folder.text()); listed != listedChildren_.end()) {
        std::vector<ReplicaItem> children = std::move(listed->second);
        listedChildren_.erase(listed);
        lock.unlock();
        // Pages mostly come in that order already; else the items move once.
        const auto before = [&children](std::size_t a, std::size_t b) {
            return inCodePointOrder(children[a].localName, children[b].localName);
        };
        std::vector<std::size_t> order(children.size());
        std::iota(order.begin(), order.end(), std::size_t { 0 });
        if (std::is_sorted(order.begin(), order.end(), before))
            return children;
        std::sort(order.begin(), order.end(), before);
        std::vector<ReplicaItem> sorted;
        sorted.reserve(children.size());
        for (const std::size_t position : order)
            sorted.push_back(std::move(children[position]));
        return sorted;
    }
    std::vector<ReplicaItem> visible;
    for (ReplicaItem& child : store_->children(folder)) {
        if (!child.deleting)
            visible.push_back(std::move(child));
    }
    return visible;
}

std::optional<ReplicaItem> SyncEngine::childNamed(const ItemIdentifier& parent, const QString& localName) const
{
    std::lock_guard lock(mutex_);
    return store_->visibleChildNamed(currentLocked(parent), localName);
}

bool SyncEngine::isListed(const ItemIdentifier& folder) const
{
    std::lock_guard lock(mutex_);
    const ItemIdentifier current = currentLocked(folder);
    if (isLocal(current))
        return true;
    const auto item = store_->item(current);
    return item && item->isFolder() && item->listed;
}

std::optional<SyncAnchor> SyncEngine::anchor() const
{
    std::lock_guard lock(mutex_);
    return store_->anchor();
}

std::vector<PendingChange> SyncEngine::pendingChanges() const
{
    std::lock_guard lock(mutex_);
    return store_->changes();
}

bool SyncEngine::isIdle() const
{
    std::lock_guard lock(mutex_);
    if (!inFlight_.empty())
        return false;
    if (waitingForSignIn_)
        return true; // like changes waiting for a retry
    // What waits for a retry, or for one that does, counts as idle.
    return readyChangesLocked().empty();
}

// ---- Domain

bool SyncEngine::hasChangesBelow(const ItemIdentifier& identifier) const
{
    std::lock_guard lock(mutex_);
    const ItemIdentifier above = currentLocked(identifier);
    const auto changes = store_->changes();
    std::optional<std::int64_t> ownOnItsWay;
    for (const PendingChange& change : changes) {
        if (inFlight_.count(change.id) && change.identifier == above && !ownOnItsWay)
            ownOnItsWay = change.id;
    }
    for (const PendingChange& change : changes) {
        if (change.identifier == above || (ownOnItsWay && change.id > *ownOnItsWay))
            continue;
        if (above == ItemIdentifier::rootContainer())
            return true;
        auto current = store_->item(change.identifier);
        for (int depth = 0; current && depth < 4096; ++depth) {
            if (current->parent == above)
                return true;
            if (current->parent == ItemIdentifier::rootContainer())
                break;
            current = store_->item(current->parent);
        }
    }
    return false;
}

void SyncEngine::disconnect(const QString& reason)
{
    {
        std::lock_guard lock(mutex_);
        disconnected_ = true;
        disconnectReason_ = reason;
    }
    TESSRA_LOG_INFO(logger_, "disconnect", QStringLiteral("%1 is disconnected: %2").arg(options_.domain.identifier(), reason));
    if (options_.notify && !reason.isEmpty())
        options_.notify(options_.domain.displayName(), reason);
}

void SyncEngine::resumeAfterSignIn()
{
    {
        std::lock_guard lock(mutex_);
        if (stopped_ || !waitingForSignIn_)
            return;
        waitingForSignIn_ = false;
    }
    pump();
}

bool SyncEngine::isWaitingForSignIn() const
{
    std::lock_guard lock(mutex_);
    return waitingForSignIn_;
}

void SyncEngine::reconnect()
{
    {
        std::lock_guard lock(mutex_);
        if (stopped_)
            return;
        disconnected_ = false;
        disconnectReason_.clear();
    }
    pump();
}

bool SyncEngine::isDisconnected() const
{
    std::lock_guard lock(mutex_);
    return disconnected_ || stopped_;
}

QString SyncEngine::disconnectReason() const
{
    std::lock_guard lock(mutex_);
    return disconnectReason_;
}

foundation::Result<std::optional<QString>> SyncEngine::removeLocalData(DomainRemovalMode mode)
{
    shutdown();
    std::lock_guard lock(mutex_);
    // Both modes keep unsent bytes: no removal deletes an edit the service never had.
    std::optional<QString> preserved;
    for (const ReplicaItem& item : store_->allItems()) {
        if (!item.dirty || item.isFolder())
            continue;
        if (!preserved) {
            const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh.mm.ss"));
            preserved = uniqueFolder(options_.preservedRoot, options_.domain.identifier() + u' ' + stamp);
            if (!makePrivateFolder(*preserved))
                return error(ErrorCode::Storage, QStringLiteral("The folder %1 cannot be made").arg(*preserved));
        }
        // The item's place in the tree, below the preserved folder.
        QStringList path { item.localName };
        std::set<QString> seen;
        for (auto above = store_->item(item.parent); above && above->identifier != ItemIdentifier::rootContainer()
             && seen.insert(above->identifier.text()).second;
             above = store_->item(above->parent))
            path.prepend(above->localName);
        const QString target = *preserved + u'/' + path.join(u'/');
        if (!QDir().mkpath(QFileInfo(target).path()) || !moveFile(dirtyPath(item), target))
            return error(ErrorCode::Storage, QStringLiteral("%1 cannot be preserved").arg(item.localName));
    }
    TESSRA_LOG_INFO(logger_, "removeLocalData", QStringLiteral("mode %1: %2").arg(int(mode)).arg(preserved.value_or(QStringLiteral("nothing to preserve"))));
    store_.reset();
    QDir(options_.folder).removeRecursively();
    // Later calls find an empty replica rather than a closed one.
    store_ = ReplicaStore::open(QStringLiteral(":memory:")).value();
    observeStore();
    return preserved;
}

void SyncEngine::shutdown()
{
    stopMakingFolders();
    std::set<foundation::Clock::EventId> timers;
    std::map<std::int64_t, ProgressPtr> inFlight;
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        // A later engine on the same replica finds everything committed.
        store_->commitWaiting();
        timers.swap(timers_);
        inFlight.swap(inFlightProgress_);
    }
    for (const auto event : timers)
        clock().cancel(event);
    // The changes in flight are ended, not finished: they stay stored and
    // are sent again after the next start.
    for (const auto& [id, progress] : inFlight)
        progress->cancel();
}

} // namespace tessra::fileprovider
