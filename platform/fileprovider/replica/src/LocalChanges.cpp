// Local changes: each stored with its item before it returns, queued for sending.
#include "LocalChanges.h"

#include "ChangeSchedule.h"
#include "ContentCache.h"
#include "DirtyCopyMarks.h"
#include "DirtyFolders.h"
#include "EngineSupport.h"
#include "UserInfo.h"

#include "tessra/fileprovider_replica/LocalNames.h"

#include <tessra/fileprovider/Errors.h>
#include <tessra/fileprovider/Item.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <set>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessra::fileprovider {

using namespace enginesupport;

namespace {

// What an item made here may do until the service says otherwise.
constexpr ItemCapabilities madeHere = ItemCapability::Reading | ItemCapability::Writing | ItemCapability::Reparenting
    | ItemCapability::Renaming | ItemCapability::Trashing | ItemCapability::Deleting;

// What the extension said of the folder (its project) holds for what is made in it.
void takeFolderUserInfo(ReplicaItem& item, const ReplicaItem& folder)
{
    if (const auto said = folder.attributes.find(userInfoAttribute); said != folder.attributes.end())
        item.attributes.insert(userInfoAttribute, said.value());
}

} // namespace

LocalChanges::LocalChanges(QString domainFolder, const std::unique_ptr<ReplicaStore>& store, ContentCache& content,
    const ChangeSchedule& schedule, foundation::Clock& clock, Engine engine)
    : folder_(std::move(domainFolder))
    , store_(store)
    , content_(content)
    , schedule_(schedule)
    , clock_(clock)
    , engine_(std::move(engine))
    , logger_(QStringLiteral("com.harrowfield.tessra.fileprovider"), QStringLiteral("SyncEngine"))
{
}

foundation::Error LocalChanges::error(SyncEngine::ErrorCode code, const QString& text) const
{
    return foundation::Error::withDescription(SyncEngine::errorDomain, static_cast<qint64>(code), text);
}

std::uint64_t LocalChanges::generation(const ItemIdentifier& identifier) const
{
    const auto found = generations_.find(identifier.text());
    return found == generations_.end() ? 0 : found->second;
}

void LocalChanges::takenWhileOpen(const ItemIdentifier& identifier, std::uint64_t generation)
{
    takenWhileOpen_[identifier.text()] = generation;
}

void LocalChanges::renamed(const ItemIdentifier& from, const ItemIdentifier& to)
{
    const auto generation = generations_.find(from.text());
    if (generation != generations_.end()) {
        generations_[to.text()] = generation->second;
        generations_.erase(generation);
    }
    if (const auto taken = takenWhileOpen_.find(from.text()); taken != takenWhileOpen_.end()) {
        takenWhileOpen_[to.text()] = taken->second;
        takenWhileOpen_.erase(taken);
    }
}

bool LocalChanges::queueUnsent()
{
    // Dirty files without a change (a crash between write and close, or
    // after a close whose commit was left for later) are sent again, with
    // their size and time as their dirty copy has them. Files a writer has
    // open go when it closes them.
    std::set<QString> changed;
    for (const PendingChange& change : store_->changes())
        changed.insert(change.identifier.text());
    const auto queued = store_->transaction([&] {
        std::vector<ReplicaItem> dirty = store_->dirtyFiles();
        if (!bringBackUncommittedFiles(dirty))
            return false;
        for (ReplicaItem item : dirty) {
            if (!item.dirty || item.localOnly || item.deleting || item.isFolder() || content_.isBeingWritten(item.identifier))
                continue;
            const ReplicaItem before = item;
            // A mark of this item's: its mode and time were answered and may
            // not have been committed.
            const auto mark = item.kind == ReplicaKind::File ? dirtycopy::markOf(content_.dirtyPath(item)) : std::nullopt;
            const bool marked = mark && mark->identifier == item.identifier.text().toUtf8();
            if (changed.count(item.identifier.text())) {
                if (!marked || !takeWrittenState(item))
                    continue;
                item.localMode = mark->mode;
                if (item.localMode == before.localMode && item.size == before.size && item.localModified == before.localModified)
                    continue;
                if (!store_->updateItem(item, before))
                    return false;
                ItemFields fields;
                if (item.size != before.size)
                    fields |= ItemField::Contents;
                if (item.localModified != before.localModified)
                    fields |= ItemField::ContentModificationDate;
                if (fields)
                    addChange({ 0, item.identifier, ChangeKind::Modify, fields });
                continue;
            }
            if (takeWrittenState(item)) {
                if (marked)
                    item.localMode = mark->mode;
                if (!store_->updateItem(item, before))
                    return false;
            }
            addChange(isLocal(item.identifier) ? PendingChange { 0, item.identifier, ChangeKind::Create, {} }
                                                     : PendingChange { 0, item.identifier, ChangeKind::Modify, ItemField::Contents });
        }
        return true;
    });
    if (!queued.ok())
        TESSRA_LOG_ERROR(logger_, "queueUnsent", QStringLiteral("unsent files cannot be queued: %1").arg(queued.error().description()));
    return queued.ok();
}

bool LocalChanges::bringBackUncommittedFiles(std::vector<ReplicaItem>& dirty)
{
    // New files answered whose row never reached the database (a kill, or
    // a failed commit, before the next commit): their copy's folder is no
    // dirty item's, and the copy names them. Any commit after a creation
    // holds its row, so a folder some row names (one made clean just before
    // the end, its dirty name not yet gone) or an item that has a row is
    // no such file.
    const QString root = folder_ + QStringLiteral("/dirty/");
    std::set<QString> held;
    for (const ReplicaItem& item : dirty)
        held.insert(item.contentFile);
    for (const QString& contentFile : QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
        if (held.count(contentFile) != 0)
            continue;
        const QStringList names = QDir(root + contentFile).entryList(QDir::Files | QDir::Hidden | QDir::System);
        if (names.size() != 1)
            continue;
        const QString copy = root + contentFile + u'/' + names.front();
        const auto creation = dirtycopy::creationOf(copy);
        if (!creation)
            continue;
        ReplicaItem item;
        item.identifier = ItemIdentifier(QString::fromUtf8(creation->identifier));
        item.parent = ItemIdentifier(QString::fromUtf8(creation->parent));
        if (!isLocal(item.identifier) || store_->item(item.identifier) || store_->holdsContentFile(contentFile)) {
            // Its row was committed: the mark has done its work.
            dirtycopy::unmarkCreated(copy);
            continue;
        }
        const auto folder = store_->item(item.parent);
        if (!folder || folder->deleting || !folder->isFolder()) {
            TESSRA_LOG_WARNING(logger_, "queueUnsent", QStringLiteral("%1 cannot come back: its folder %2 is gone")
                    .arg(item.identifier.text(), item.parent.text()));
            continue;
        }
        item.filename = names.front();
        item.localName = localNameFor(item.filename, item.identifier.text(),
            [&](const QString& name) { return store_->visibleChildNamed(item.parent, name).has_value(); });
        item.kind = ReplicaKind::File;
        item.contentFile = contentFile;
        item.capabilities = madeHere;
        item.dirty = true;
        item.materialised = true;
        takeFolderUserInfo(item, *folder);
        if (!takeWrittenState(item))
            continue;
        if (const auto mark = dirtycopy::markOf(copy); mark && mark->identifier == creation->identifier)
            item.localMode = mark->mode;
        if (!store_->putItem(item, std::nullopt))
            return false;
        TESSRA_LOG_INFO(logger_, "queueUnsent", QStringLiteral("%1 in %2 is back from its copy").arg(item.identifier.text(), item.parent.text()));
        dirty.push_back(std::move(item));
    }
    return true;
}

bool LocalChanges::takeWrittenState(ReplicaItem& item) const
{
    // The dirty copy's own time: that of the last write, or the one a
    // program set on it since (cp -p sets it before it closes). Mostly it
    // still has the item's name.
    struct stat written = {};
    const QByteArray named = QFile::encodeName(content_.dirtyFolder(item) + u'/' + item.localName);
    if (::stat(named.constData(), &written) != 0 && ::stat(QFile::encodeName(content_.dirtyPath(item)).constData(), &written) != 0)
        return false;
    item.size = written.st_size;
    item.localModified = std::int64_t(written.st_mtim.tv_sec) * 1'000'000'000 + written.st_mtim.tv_nsec;
    item.localModifiedVersion = item.version.contentVersion;
    item.modified = *item.localModified / 1'000'000;
    return true;
}

void LocalChanges::addChange(PendingChange change, const std::vector<PendingChange>* known)
{
    // A change not yet sent takes the new fields; the contents are read when it goes.
    const auto changes = known ? *known : store_->changesFor(change.identifier);
    if (const auto joined = schedule_.joinedChange(changes, change)) {
        // Mostly it joins a creation, which takes nothing from it: the row stays as it is.
        if (joined->fields.toInt() != changes.back().fields.toInt())
            store_->updateChange(*joined);
        return;
    }
    store_->addChange(change);
}

foundation::Result<QString> LocalChanges::openForWriting(const ItemIdentifier& identifier)
{
    auto item = store_->item(identifier);
    if (!item || item->deleting)
        return errors::nonExistentItem(identifier);
    if (item->kind != ReplicaKind::File)
        return error(SyncEngine::ErrorCode::NotAFolder, QStringLiteral("%1 is no file").arg(identifier.text()));
    if (!item->dirty) {
        if (!content_.makeDirty(*item))
            return error(storageCode(), QStringLiteral("The dirty copy of %1 cannot be made").arg(identifier.text()));
        if (!store_->putItem(*item))
            return error(SyncEngine::ErrorCode::Storage, store_->lastError());
    } else if (const auto shared = content_.sharedCopyOf(identifier, engine_.current)) {
        // The extension reads this very file (a linked snapshot): the writer
        // gets a copy of its own, put in its place.
        const QString path = content_.dirtyPath(*item);
        const QString copy = folder_ + QStringLiteral("/snapshots/") + newContentFile();
        // The copy put in its place has no mark: what the mark kept is committed first.
        store_->commitWaiting();
        if (!snapshot(path, copy) || ::rename(QFile::encodeName(copy).constData(), QFile::encodeName(path).constData()) != 0) {
            const auto failure = error(storageCode(), QStringLiteral("The dirty copy of %1 cannot be made").arg(identifier.text()));
            QFile::remove(copy);
            return failure;
        }
        content_.forgetShared(*shared);
    }
    ++generations_[identifier.text()];
    content_.beginWriting(identifier);
    return content_.dirtyPath(*item);
}

bool LocalChanges::finishWriting(const ItemIdentifier& identifier)
{
    if (!content_.endWriting(identifier))
        return false;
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
    if (!content_.makeClean(*item))
        return false;
    const bool stored = store_->putItem(*item, before);
    content_.settleCleaned(stored);
    return stored;
}

std::optional<foundation::Error> LocalChanges::prepareNewFile(ReplicaItem& item, const QString& name, ReplicaKind kind,
    bool keepOpen, int& fd)
{
    if (!validName(name))
        return error(SyncEngine::ErrorCode::InvalidName, QStringLiteral("“%1” cannot name an item").arg(name));
    item.localName = name;
    fd = -1;
    if (kind == ReplicaKind::File) {
        // The empty local copy is made before the lock is taken: the sending
        // and the other requests go on meanwhile. Its folder is mostly one
        // made ahead.
        const auto ready = content_.dirtyFolders().takeReady();
        const QByteArray path = [&] {
            item.contentFile = ready ? ready->folder : newContentFile();
            return QFile::encodeName(content_.dirtyFolder(item) + u'/' + name);
        }();
        if (ready && ::linkat(AT_FDCWD, ("/proc/self/fd/" + std::to_string(ready->fd)).c_str(), AT_FDCWD,
                         path.constData(), AT_SYMLINK_FOLLOW) == 0) {
            // Made a while ago: its times are those of its naming.
            fd = ready->fd;
            ::futimens(fd, nullptr);
        } else {
            if (ready)
                ::close(ready->fd);
            else if (!content_.dirtyFolders().reuseSpare(content_.dirtyFolder(item)) && ::mkdir(QFile::encodeName(content_.dirtyFolder(item)).constData(), 0700) != 0
                && !makePrivateFolder(content_.dirtyFolder(item))) {
                return error(storageCode(), QStringLiteral("The folder for %1 cannot be made").arg(name));
            }
            fd = ::open(path.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        }
        if (fd < 0 || (!keepOpen && ::close(fd) != 0)) {
            const auto failure = error(storageCode(), QStringLiteral("%1 cannot be made").arg(name));
            if (fd >= 0 && keepOpen)
                ::close(fd);
            QDir(content_.dirtyFolder(item)).removeRecursively();
            return failure;
        }
    } else {
        item.contentFile = newContentFile();
    }
    item.identifier = newLocalIdentifier();
    item.filename = name;
    item.kind = kind;
    item.capabilities = madeHere;
    item.modified = nowMilliseconds(clock_);
    item.listed = kind == ReplicaKind::Folder;
    item.dirty = kind == ReplicaKind::File;
    item.materialised = kind == ReplicaKind::File;
    return std::nullopt;
}

foundation::Result<void> LocalChanges::storeNew(ReplicaItem& item, const ItemIdentifier& parent, bool writing)
{
    item.parent = parent;
    const QString& name = item.localName;
    const ReplicaKind kind = item.kind;
    std::optional<foundation::Error> refusal;
    // A new file's copy names it and its folder, so that its row may wait
    // for the next commit (a copier's rename, the close's pump): a start
    // after a kill makes the row again from the copy (queueUnsent).
    const QString copy = kind == ReplicaKind::File ? content_.dirtyFolder(item) + u'/' + name : QString();
    const bool marked = kind == ReplicaKind::File
        && dirtycopy::markCreated(copy, { item.identifier.text().toUtf8(), parent.text().toUtf8() });
    // The checks read in the transaction that stores the item: one reading
    // of the database, not one per statement.
    const auto stored = store_->transaction([&] {
        const auto folder = store_->item(parent);
        if (!folder || folder->deleting)
            refusal = errors::nonExistentItem(parent);
        else if (!folder->isFolder())
            refusal = error(SyncEngine::ErrorCode::NotAFolder, QStringLiteral("%1 is no folder").arg(parent.text()));
        else if (store_->visibleChildNamed(parent, name))
            refusal = error(SyncEngine::ErrorCode::NameTaken, QStringLiteral("“%1” exists").arg(name));
        if (refusal)
            return false;
        takeFolderUserInfo(item, *folder);
        // A new identifier: nothing is stored under it.
        if (!store_->putItem(item, std::nullopt))
            return false;
        // A file goes when its writer closes it; a folder or link at once.
        return kind == ReplicaKind::File || store_->addChange({ 0, item.identifier, ChangeKind::Create, {} }) != 0;
    }, marked ? ReplicaStore::Commit::Later : ReplicaStore::Commit::Now);
    if ((refusal || !stored.ok()) && marked) {
        // Its copy goes after the lock: till then no start may take it back.
        dirtycopy::unmarkCreated(copy);
    }
    if (refusal)
        return *refusal;
    if (!stored.ok())
        return stored.error();
    ++generations_[item.identifier.text()];
    if (writing)
        content_.beginWriting(item.identifier);
    return {};
}

void LocalChanges::discardNewFile(const ContentCache& content, const ReplicaItem& item, bool keepOpen, int fd)
{
    if (item.kind != ReplicaKind::File)
        return;
    if (keepOpen)
        ::close(fd);
    QDir(content.dirtyFolder(item)).removeRecursively();
}

foundation::Result<bool> LocalChanges::storeWritten(const ItemIdentifier& identifier)
{
    // What is read is read in the transaction that stores it: one
    // reading of the database, not one per statement. Its commit is left
    // for the next one (a copier's next file) or the sending, whichever
    // comes first: the bytes are in the dirty copy, which a crash before
    // that commit sends again all the same (queueUnsent).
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
            item->size = QFileInfo(content_.dirtyPath(*item)).size();
            item->modified = nowMilliseconds(clock_);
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
        addChange(created ? PendingChange { 0, identifier, ChangeKind::Modify,
                                      ItemField::Contents | ItemField::ContentModificationDate }
                                : PendingChange { 0, identifier, ChangeKind::Create, {} },
            &changes);
        return true;
    }, ReplicaStore::Commit::Later);
    if (refusal)
        return *refusal;
    if (!saved.ok())
        return saved.error();
    return !clean;
}

foundation::Result<bool> LocalChanges::move(const ItemIdentifier& identifier, const ItemIdentifier& newParent, const QString& newName)
{
    auto item = store_->item(identifier);
    if (!item || item->deleting || identifier == ItemIdentifier::rootContainer())
        return errors::nonExistentItem(identifier);
    const auto folder = store_->item(newParent);
    if (!folder || folder->deleting)
        return errors::nonExistentItem(newParent);
    if (!folder->isFolder())
        return error(SyncEngine::ErrorCode::NotAFolder, QStringLiteral("%1 is no folder").arg(newParent.text()));
    if (!validName(newName))
        return error(SyncEngine::ErrorCode::InvalidName, QStringLiteral("“%1” cannot name an item").arg(newName));
    // No folder goes into itself (a file is nobody's ancestor).
    for (auto above = item->isFolder() ? folder : std::nullopt; above; above = store_->item(above->parent)) {
        if (above->identifier == identifier)
            return error(SyncEngine::ErrorCode::InvalidName, QStringLiteral("A folder cannot go into itself"));
        if (above->identifier == ItemIdentifier::rootContainer())
            break;
    }
    if (const auto sibling = store_->visibleChildNamed(newParent, newName); sibling && sibling->identifier != identifier)
        return error(SyncEngine::ErrorCode::NameTaken, QStringLiteral("“%1” exists").arg(newName));
    ItemFields fields;
    // A name the local tree shows in place of the service's maps back to it.
    const QString filename = newName == item->localName ? item->filename : newName;
    if (filename != item->filename)
        fields |= ItemField::Filename;
    if (newParent != item->parent)
        fields |= ItemField::ParentItemIdentifier;
    if (!fields && newName == item->localName)
        return false;
    const ReplicaItem before = *item;
    item->filename = filename;
    item->localName = newName;
    item->parent = newParent;
    const auto stored = store_->transaction([&] {
        if (!store_->updateItem(*item, before))
            return false;
        if (!fields || item->localOnly) {
            fields = {};
            return true;
        }
        const auto changes = store_->changesFor(identifier);
        if (creationStillToQueue(identifier, changes)) {
            fields = {};
            return true;
        }
        PendingChange change { 0, identifier, ChangeKind::Modify, fields };
        // The name is one an item gives up whose deletion is still to be
        // sent or answered (a file moved over it): the service gets the name
        // once that deletion is answered, never while the other holds it.
        if (const auto leaving = store_->hiddenChildNamed(newParent, newName)) {
            if (!goesAfterDeletionOf(leaving->identifier, change))
                return false;
            if (change.kind == ChangeKind::Create)
                return store_->addChange(change) != 0;
            addChange(change);
            return true;
        }
        addChange(change, &changes);
        return true;
    });
    if (!stored.ok())
        return stored.error();
    return bool(fields);
}

bool LocalChanges::creationStillToQueue(const ItemIdentifier& identifier, const std::vector<PendingChange>& changes) const
{
    // A new file no close has handed over yet: its creation, queued by the
    // close (or the next start), sends it with the name and time it has
    // then. A change of its own would ask the service for an item it never had.
    if (!isLocal(identifier))
        return false;
    return std::none_of(changes.begin(), changes.end(), [](const PendingChange& change) { return change.kind == ChangeKind::Create; });
}

bool LocalChanges::goesAfterDeletionOf(const ItemIdentifier& leaving, PendingChange& change)
{
    std::int64_t deletion = 0;
    for (const PendingChange& pending : store_->changesFor(leaving)) {
        if (pending.kind == ChangeKind::Delete)
            deletion = pending.id;
    }
    // What the item has waiting from before that deletion goes with the
    // move, after it: changes send the item as it is then, name and all.
    // One on its way already went with the name it had (one sent by an
    // earlier run keeps its id, by which its answer is recognised).
    for (const PendingChange& earlier : store_->changesFor(change.identifier)) {
        if (earlier.id > deletion || schedule_.isInFlight(earlier.id) || engine_.sentBeforeThisRun(earlier.id))
            continue;
        if (earlier.kind == ChangeKind::Create) {
            change.kind = ChangeKind::Create;
            change.fields = earlier.fields;
        } else if (change.kind == ChangeKind::Modify) {
            change.fields |= earlier.fields;
        }
        if (!store_->removeChange(earlier.id))
            return false;
    }
    return true;
}

foundation::Result<void> LocalChanges::replace(const ItemIdentifier& sourceIdentifier, const ItemIdentifier& targetIdentifier)
{
    auto source = store_->item(sourceIdentifier);
    auto target = store_->item(targetIdentifier);
    if (!source || source->deleting)
        return errors::nonExistentItem(sourceIdentifier);
    if (!target || target->deleting)
        return errors::nonExistentItem(targetIdentifier);
    if (source->kind != ReplicaKind::File || target->kind != ReplicaKind::File || !source->dirty
        || sourceIdentifier == targetIdentifier)
        return error(SyncEngine::ErrorCode::NotAFolder, QStringLiteral("%1 cannot replace %2").arg(sourceIdentifier.text(), targetIdentifier.text()));
    const QString from = content_.dirtyPath(*source);
    // The target's dirty copy, and the mark it may hold, give way to the source's.
    store_->commitWaiting();
    if (!content_.inDirtyFolder(*target, [&] { return moveFile(from, content_.dirtyPath(*target)); }))
        return error(SyncEngine::ErrorCode::Storage, QStringLiteral("The bytes of %1 cannot be moved").arg(sourceIdentifier.text()));
    if (content_.sharedCopyOf(sourceIdentifier, engine_.current))
        content_.noteShared(targetIdentifier);
    QFile::remove(content_.cleanPath(*target));
    target->dirty = true;
    target->materialised = true;
    target->size = QFileInfo(content_.dirtyPath(*target)).size();
    target->modified = source->modified;
    // The bytes come with what a program set on them: a copier sets its
    // temporary's mode and time before it renames it over the file.
    target->localMode = source->localMode;
    target->localModified = source->localModified;
    if (source->localModified)
        target->localModifiedVersion = target->version.contentVersion;
    else
        target->localModifiedVersion.clear();
    // The source's creation already went: the service's copy is deleted
    // once it is answered; else the source was never anywhere but here.
    bool sourceSent = !isLocal(sourceIdentifier);
    bool targetCreated = !isLocal(targetIdentifier);
    for (const PendingChange& change : store_->changes()) {
        if (change.identifier == sourceIdentifier && schedule_.isInFlight(change.id))
            sourceSent = true;
        if (change.identifier == targetIdentifier && change.kind == ChangeKind::Create)
            targetCreated = true;
    }
    const auto stored = store_->transaction([&] {
        if (!store_->putItem(*target))
            return false;
        if (!target->localOnly)
            addChange(targetCreated ? PendingChange { 0, targetIdentifier, ChangeKind::Modify,
                                                ItemField::Contents | ItemField::ContentModificationDate }
                                          : PendingChange { 0, targetIdentifier, ChangeKind::Create, {} });
        if (!sourceSent || source->localOnly)
            return engine_.removeSubtree(sourceIdentifier);
        // Its later changes (a flush after an fsync) were about the
        // bytes the target has now: only the deletion is left to send.
        for (const PendingChange& change : store_->changesFor(sourceIdentifier)) {
            if (!schedule_.isInFlight(change.id) && !store_->removeChange(change.id))
                return false;
        }
        source->deleting = true;
        return store_->putItem(*source) && store_->addChange({ 0, sourceIdentifier, ChangeKind::Delete, {} }) != 0;
    });
    if (!stored.ok())
        return stored.error();
    ++generations_[targetIdentifier.text()];
    // Writers of the source (a close not yet released) now write the target.
    content_.moveWriters(sourceIdentifier, targetIdentifier);
    engine_.identifierChanged(sourceIdentifier, targetIdentifier);
    return {};
}

foundation::Result<void> LocalChanges::setMode(const ItemIdentifier& identifier, int mode)
{
    const auto before = store_->item(identifier);
    if (!before || before->deleting)
        return errors::nonExistentItem(identifier);
    // A copier sets the same bits twice (on its temporary, then on the file):
    // the second writes nothing.
    if (before->localMode == (mode & 0777))
        return {};
    ReplicaItem item = *before;
    item.localMode = mode & 0777;
    // On bytes not yet sent, the dirty copy keeps the mode until the next
    // commit (a copier's rename mostly comes next): one commit less per file.
    const bool kept = keepOnDirtyCopy(item);
    const auto stored = store_->transaction(
        [&] { return store_->updateItem(item, *before); }, kept ? ReplicaStore::Commit::Later : ReplicaStore::Commit::Now);
    if (!stored.ok())
        return stored.error();
    return {};
}

bool LocalChanges::keepOnDirtyCopy(const ReplicaItem& item, const QString* knownCopy) const
{
    // Only what queueUnsent takes back after a restart.
    if (item.kind != ReplicaKind::File || !item.dirty || item.localOnly || item.deleting)
        return false;
    const dirtycopy::Mark mark { item.identifier.text().toUtf8(), item.localMode };
    bool marked = false;
    const QString copy = knownCopy ? *knownCopy
                                   : content_.onDirtyCopy(item, [&](const QString& path) { return dirtycopy::mark(path, mark); }, marked);
    if (marked || (knownCopy && dirtycopy::mark(copy, mark)))
        return true;
    // A mark left from before would hold an older mode than the row's.
    dirtycopy::unmark(copy);
    return false;
}

foundation::Result<bool> LocalChanges::setModificationTime(const ItemIdentifier& identifier, std::int64_t nanoseconds)
{
    const std::int64_t milliseconds = nanoseconds / 1'000'000;
    const auto before = store_->item(identifier);
    if (!before || before->deleting)
        return errors::nonExistentItem(identifier);
    // The time it shows already: nothing to store or send. (Bytes being
    // written may have moved their copy's time since: set again then.)
    if (!before->dirty && before->localModified == nanoseconds && before->modified == milliseconds
        && before->localModifiedVersion == before->version.contentVersion)
        return false;
    auto item = before;
    item->modified = milliseconds;
    item->localModified = nanoseconds;
    item->localModifiedVersion = item->version.contentVersion;
    bool kept = false;
    bool queued = false;
    if (item->dirty) {
        // The dirty copy keeps it too, so that its close hands this time
        // over; and, with its mark, until the next commit.
        const std::int64_t seconds = nanoseconds / 1'000'000'000 - (nanoseconds % 1'000'000'000 < 0 ? 1 : 0);
        const timespec times[2] = { { 0, UTIME_OMIT }, { time_t(seconds), long(nanoseconds - seconds * 1'000'000'000) } };
        bool dated = false;
        const QString copy = content_.onDirtyCopy(*item,
            [&](const QString& path) { return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0; }, dated);
        if (dated)
            kept = keepOnDirtyCopy(*item, &copy);
        else
            dirtycopy::unmark(copy);
    }
    const auto stored = store_->transaction([&] {
        if (!store_->updateItem(*item, *before))
            return false;
        if (item->localOnly)
            return true;
        const auto changes = store_->changesFor(identifier);
        queued = !creationStillToQueue(identifier, changes);
        if (queued)
            addChange({ 0, identifier, ChangeKind::Modify, ItemField::ContentModificationDate }, &changes);
        return true;
    }, kept ? ReplicaStore::Commit::Later : ReplicaStore::Commit::Now);
    if (!stored.ok())
        return stored.error();
    return queued;
}

foundation::Result<void> LocalChanges::remove(const ItemIdentifier& identifier)
{
    auto item = store_->item(identifier);
    if (!item || item->deleting || identifier == ItemIdentifier::rootContainer())
        return errors::nonExistentItem(identifier);
    bool sent = !isLocal(identifier);
    for (const PendingChange& change : store_->changesFor(identifier)) {
        if (schedule_.isInFlight(change.id))
            sent = true;
    }
    const auto stored = store_->transaction([&] {
        // Never seen by the service (or kept here only): nothing to tell it.
        if (!sent || item->localOnly)
            return engine_.removeSubtree(identifier);
        item->deleting = true;
        return store_->putItem(*item) && store_->addChange({ 0, identifier, ChangeKind::Delete, {} }) != 0;
    });
    if (!stored.ok())
        return stored.error();
    return {};
}

} // namespace tessra::fileprovider
