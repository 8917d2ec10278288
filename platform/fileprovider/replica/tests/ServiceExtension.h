/*
 * Plays the file service in replica tests: a test sets up what the service holds, scripts its
 * answers to writes and reads back what it was sent. Lookups, fetches and writes work on maps of
 * items and bytes, and the enumerator lists folders from the same state. Changes come from a
 * separate list of events, which grows when the service side changes but not when a write is
 * taken. One mutex guards this state, and completions and observers are called after it is
 * released, because they may call straight back in.
 */
#pragma once

#include <tessra/fileprovider/Errors.h>
#include <tessra/fileprovider/Extension.h>
#include <tessra/fileprovider/Item.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace tessra::fileprovider::testing {

// An extension over an in-memory service: listings in pages of two, a change
// log behind the working set's anchors (one event per batch, "more coming"
// until the last), contents written to files on fetch, and the write entry
// points answered by the next scripted answer (by default: taken).
// A plain item with badges and user info, as the real extension reports them.
class DecoratedItem final : public Item {
public:
    // The user info given here replaces the plain item's own, so a caller that wants to keep the
    // item's entries has to pass them in again, as answerPage does by adding to the existing ones.
    DecoratedItem(ItemProperties properties, QStringList decorations, foundation::Dictionary userInfo)
        : plain_(std::move(properties))
        , decorations_(std::move(decorations))
        , userInfo_(std::move(userInfo))
    {
    }
    ItemIdentifier itemIdentifier() const override { return plain_.itemIdentifier(); }
    ItemIdentifier parentItemIdentifier() const override { return plain_.parentItemIdentifier(); }
    QString filename() const override { return plain_.filename(); }
    std::optional<UTType> contentType() const override { return plain_.contentType(); }
    ItemVersion itemVersion() const override { return plain_.itemVersion(); }
    ItemCapabilities capabilities() const override { return plain_.capabilities(); }
    std::optional<std::int64_t> documentSize() const override { return plain_.documentSize(); }
    QStringList decorations() const override { return decorations_; }
    foundation::Dictionary userInfo() const override { return userInfo_; }

private:
    PlainItem plain_;
    QStringList decorations_;
    foundation::Dictionary userInfo_;
};

class ServiceExtension final : public ReplicatedExtension {
public:
    // TakeThenLose: the write is taken, and another one that completes after
    // it is what the service holds (the answer's version is no longer its).
    enum class Answer { Take, NoItem, Pending, Fail, TakeThenLose };
    // One entry answers one write or deletion. The error counts for Fail only. The pending fields
    // travel back with a write that was stored, so a test sets them together with the answer to
    // see the replica send those fields again.
    struct Scripted {
        Answer answer = Answer::Take;
        foundation::Error error { QString(), 0 };
        ItemFields pending;
    };
    // Recorded when the write runs and before its answer is chosen, so failed and refused writes
    // appear here too, while a held one appears only once it is released.
    struct Sent {
        QString kind; // "create", "modify", "delete"
        QString identifier;
        QString filename;
        QString parent;
        ItemFields fields;
        // Empty when no path was given, when keepsContents is false or when the file could not be
        // opened. A file that was read but has no bytes gives an empty array instead.
        std::optional<QByteArray> contents; // what the contents path held during the call
        QString contentsPath;
        std::optional<QDateTime> modified; // the item's content modification date
        foundation::Dictionary userInfo;   // the item's, as handed over
    };
    // The callers set one of the two. An updated item is a copy taken when the event was added, so
    // a replica that catches up late still sees each step rather than the latest state.
    struct Event {
        std::optional<ItemProperties> updated;
        std::optional<QString> deleted;
    };

    // Not recursive: a method that holds it must not call another one that locks it. put, drop and
    // takeScript take no lock themselves and expect the caller to hold it.
    mutable std::mutex mutex;
    std::map<QString, ItemProperties> items;
    // Keyed like items, but dropping an item leaves its bytes here, so look in items to learn
    // whether something still exists.
    std::map<QString, QByteArray> contents;
    // Append only. Anchors are positions in this list, so removing or reordering entries would
    // make anchors already handed out point at other events.
    std::vector<Event> events; // the anchor is the number of events seen
    std::deque<Scripted> script;
    std::vector<Sent> sent;
    std::map<QString, QStringList> decorations; // items reported with badges and {"linkable": false}
    std::map<QString, foundation::Dictionary> listedWith; // per folder: the user info its last listing came with
    int listingPages = 0;
    int pageSize = 2;
    // Pages are counted from 1 and a failed page is counted as well. With 2 here the second page
    // fails, and asking for it again makes it the third, which succeeds.
    int failingPage = 0; // the listing page (counted as listingPages) that fails, 0 for none
    // Set: each listing page is answered on a thread of its own, after this
    // is called there with the page's number (as listingPages counts it).
    std::function<void(int)> beforePage;
    // Called with the page's number once it was answered (its observer told).
    std::function<void(int)> afterPage;
    // Set: each listing page is answered on a thread of its own, after this
    // is called there with the folder listed.
    std::function<void(const QString&)> beforeFolderPage;
    // Goes up when the page is asked for, before any hook runs, so a test can see a request that
    // is still waiting in beforePage. listingPages goes up only when the page is answered.
    std::map<QString, int> pagesAskedOf; // per folder: its listing pages asked for
    bool keepsContents = true; // false: written contents are not read (large files)
    // Set: new contents over another version than the service's are refused, as the service does.
    bool checksVersions = false;
    // Counts failed fetches too, and gives each downloaded file its name.
    int fetches = 0;
    int created = 0;
    // Counts down by one per lookup and comes before the check for existence, so an unknown item
    // is also reported as unreachable while this is above zero.
    int unreachableLookups = 0; // the next look-ups of an item that find the service unreachable

    // Decimal text of the count: after three events the anchor is "3", which is also the index of
    // the next event to report.
    static QByteArray anchorOf(std::size_t count) { return QByteArray::number(qulonglong(count)); }

    // Adds no event, so the item shows up in listings and lookups but not in a change enumeration.
    // Adding an identifier again replaces the item and moves it to the new parent.
    void add(const QString& identifier, const QString& parent, const QString& name, bool folder, QByteArray bytes = {})
    {
        std::lock_guard lock(mutex);
        ItemProperties properties;
        properties.identifier = ItemIdentifier(identifier);
        properties.parent = ItemIdentifier(parent);
        properties.filename = name;
        properties.contentType = folder ? UTType::folder() : UTType::item();
        properties.version = { "c1", "m1" };
        properties.capabilities = ItemCapability::Reading | ItemCapability::Writing | ItemCapability::Renaming
            | ItemCapability::Reparenting | ItemCapability::Deleting;
        // Folders keep no document size. An empty file does get one, namely 0.
        if (!folder)
            properties.documentSize = bytes.size();
        put(identifier, properties);
        contents[identifier] = bytes;
    }
    // What a write the service took leaves there, its answer lost: the item
    // as sent (name, size, time), reported by the next change enumeration.
    void tookUnanswered(const QString& identifier, const QString& parent, const QString& name, const QByteArray& bytes,
        std::int64_t modifiedMilliseconds, ItemVersion version)
    {
        // Leaves sent alone, as this write is not one the tests see being handed over; the event
        // is what lets the replica find the item.
        std::lock_guard lock(mutex);
        ItemProperties taken;
        taken.identifier = ItemIdentifier(identifier);
        taken.parent = ItemIdentifier(parent);
        taken.filename = name;
        taken.contentType = UTType::item();
        taken.version = std::move(version);
        taken.capabilities = ItemCapability::Reading | ItemCapability::Writing | ItemCapability::Renaming
            | ItemCapability::Reparenting | ItemCapability::Deleting;
        taken.documentSize = bytes.size();
        taken.contentModificationDate = QDateTime::fromMSecsSinceEpoch(modifiedMilliseconds, Qt::UTC);
        put(identifier, taken);
        contents[identifier] = bytes;
        events.push_back({ taken, std::nullopt });
    }
    // A change on the service that the next change enumeration reports.
    void update(const QString& identifier, const QString& parent, const QString& name, bool folder, QByteArray bytes = {})
    {
        // add takes the mutex and gives it back before returning, so it has to be called before
        // the lock below; the other way round would deadlock.
        add(identifier, parent, name, folder, bytes);
        std::lock_guard lock(mutex);
        // add has just set "c1", so the number starts at 2: with no events yet the version becomes
        // "c2", with one event "c3". Each update thus differs from the state before it, and the
        // event has to copy the item after this line.
        items[identifier].version = { "c" + QByteArray::number(qulonglong(events.size() + 2)), "m2" };
        events.push_back({ items[identifier], std::nullopt });
    }
    // The event is added even when the item is not there, which lets a test report the deletion of
    // something the service does not hold.
    void remove(const QString& identifier)
    {
        std::lock_guard lock(mutex);
        drop(identifier);
        events.push_back({ std::nullopt, identifier });
    }
    // Answers are used in the order they were added, one per write or deletion. Once they run out,
    // writes are taken again.
    void answerNext(Scripted scripted)
    {
        std::lock_guard lock(mutex);
        script.push_back(std::move(scripted));
    }
    std::vector<Sent> sentChanges() const
    {
        std::lock_guard lock(mutex);
        return sent;
    }
    // Creations and modifications wait (their contents unread, as an upload
    // that has not started yet) until released.
    void holdWrites()
    {
        // Deletions do not look at this flag and go through while creations and modifications
        // wait.
        std::lock_guard lock(mutex);
        holding = true;
    }
    std::size_t heldWrites() const
    {
        std::lock_guard lock(mutex);
        return held.size();
    }
    // The held writes never answer (the program that sent them ended).
    void dropHeldWrites()
    {
        // The stored completions are destroyed without being called, so their callers hear
        // nothing. Writes that come afterwards run at once.
        std::lock_guard lock(mutex);
        holding = false;
        held.clear();
    }
    void releaseWrites()
    {
        // The held writes are moved out under the lock and run after it, since each of them locks
        // the mutex again. holding has to be false by then, or write would put them straight back
        // into the queue.
        std::vector<std::function<void()>> waiting;
        {
            std::lock_guard lock(mutex);
            holding = false;
            waiting.swap(held);
        }
        for (const auto& write : waiting)
            write();
    }

    void invalidate() override { }
    ProgressPtr item(const ItemIdentifier& identifier, const Request&, Handler<ItemPtr> completion) override
    {
        std::unique_lock lock(mutex);
        const auto found = items.find(identifier.text());
        if (unreachableLookups > 0) {
            --unreachableLookups;
            lock.unlock();
            completion(errors::fileProviderError(errors::FileProviderCode::ServerUnreachable));
        } else if (found == items.end()) {
            lock.unlock();
            completion(errors::nonExistentItem(identifier));
        } else {
            // Copied while the lock is held, because another thread may replace or erase the map
            // entry as soon as it is released.
            auto item = std::make_shared<PlainItem>(found->second);
            lock.unlock();
            completion(ItemPtr(item));
        }
        return foundation::Progress::create();
    }
    ProgressPtr fetchContents(const ItemIdentifier& identifier, const std::optional<ItemVersion>&, const Request&,
        Handler<FetchedContents> completion) override
    {
        std::unique_lock lock(mutex);
        ++fetches;
        const auto found = items.find(identifier.text());
        if (found == items.end()) {
            lock.unlock();
            completion(errors::nonExistentItem(identifier));
            return foundation::Progress::create();
        }
        // The running count makes a new file for each fetch: the third one is written to "3". An
        // earlier download of the same item is left as it was, even if the contents have changed
        // since.
        const QString path = downloads.filePath(QString::number(fetches));
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(contents[identifier.text()]);
        file.close();
        // Taken under the same lock as the bytes, so the item's version and the file handed over
        // belong together.
        auto item = std::make_shared<PlainItem>(found->second);
        lock.unlock();
        completion(FetchedContents { path, item });
        return foundation::Progress::create();
    }
    ProgressPtr createItem(ItemPtr itemTemplate, ItemFields fields, std::optional<QString> path, CreateItemOptions,
        const Request&, Handler<ItemAnswer> completion) override
    {
        return write(QStringLiteral("create"), itemTemplate, fields, path, std::move(completion));
    }
    ProgressPtr modifyItem(ItemPtr item, const ItemVersion& baseVersion, ItemFields fields, std::optional<QString> path,
        ModifyItemOptions, const Request&, Handler<ItemAnswer> completion) override
    {
        // Only a modification passes its base version. A creation leaves it empty, which turns off
        // the version check in write.
        return write(QStringLiteral("modify"), item, fields, path, std::move(completion), baseVersion);
    }
    ProgressPtr deleteItem(const ItemIdentifier& identifier, const ItemVersion&, DeleteItemOptions, const Request&,
        Handler<void> completion) override
    {
        std::unique_lock lock(mutex);
        sent.push_back({ QStringLiteral("delete"), identifier.text(), {}, {}, {}, std::nullopt, {}, std::nullopt, {} });
        const Scripted next = takeScript();
        // Fail is the only answer told apart here; with any other one the deletion is carried out.
        // It still uses up an entry of the script, so deletions count when several answers are
        // queued. Deleting an unknown item succeeds.
        if (next.answer == Answer::Fail) {
            lock.unlock();
            completion(next.error);
        } else {
            drop(identifier.text());
            lock.unlock();
            completion({});
        }
        return foundation::Progress::create();
    }
    foundation::Result<std::shared_ptr<Enumerator>> enumerator(const ItemIdentifier& container, const Request&) override;

    QTemporaryDir downloads;
    ~ServiceExtension()
    {
        // A page thread uses the mutex and the maps, so it has to end before the members are
        // destroyed. A test whose hook blocks must let it go first, or this waits forever.
        for (std::thread& thread : pageThreads)
            thread.join();
    }
    std::vector<std::thread> pageThreads; // under the mutex

    // The identifiers below each parent (under the mutex), so that a listing
    // reads its folder only.
    std::map<QString, std::set<QString>> childrenOf;

private:
    bool holding = false;
    std::vector<std::function<void()>> held;
    // Dropping first takes the identifier out of its old parent's set. Without that, an item moved
    // from one folder to another would be listed in both. Change items through here whenever the
    // parent may differ.
    void put(const QString& identifier, const ItemProperties& properties)
    {
        drop(identifier);
        items[identifier] = properties;
        childrenOf[properties.parent.text()].insert(identifier);
    }
    void drop(const QString& identifier)
    {
        const auto found = items.find(identifier);
        if (found == items.end())
            return;
        // Needs the parent stored in the item, so it has to come before the erase below, which
        // ends the iterator.
        childrenOf[found->second.parent.text()].erase(identifier);
        items.erase(found);
    }
    Scripted takeScript()
    {
        // The default entry is Take without pending fields.
        if (script.empty())
            return {};
        Scripted next = script.front();
        script.pop_front();
        return next;
    }

    ProgressPtr write(const QString& kind, const ItemPtr& item, ItemFields fields, const std::optional<QString>& path,
        Handler<ItemAnswer> completion, const ItemVersion& baseVersion = {})
    {
        std::unique_lock lock(mutex);
        if (holding) {
            // Keeps the arguments and runs the whole method again on release. The file at path is
            // read only then, so it must still exist, and the script entry is also taken then.
            // Held writes are therefore answered in the order they are released.
            held.push_back([this, kind, item, fields, path, completion = std::move(completion), baseVersion]() mutable {
                write(kind, item, fields, path, std::move(completion), baseVersion);
            });
            return foundation::Progress::create();
        }
        Sent record { kind, item->itemIdentifier().text(), item->filename(), item->parentItemIdentifier().text(),
            fields, std::nullopt, path.value_or(QString()), item->contentModificationDate(), item->userInfo() };
        // Read during the call, so that sent shows what the path held at that moment even if the
        // file is changed or deleted afterwards.
        if (path && keepsContents) {
            QFile file(*path);
            if (file.open(QIODevice::ReadOnly))
                record.contents = file.readAll();
        }
        sent.push_back(record);
        // Taken before the version check, so a write refused for its version has used up its
        // scripted answer as well.
        const Scripted next = takeScript();
        if (next.answer == Answer::Fail) {
            lock.unlock();
            completion(next.error);
            return foundation::Progress::create();
        }
        // Applies to new contents only: a rename without a path passes whatever its base version.
        // An empty base version or an item the service does not hold also passes. For example, a
        // base of "c1" against a stored "c2" is refused and nothing is stored.
        if (checksVersions && path && !baseVersion.contentVersion.isEmpty() && items.count(record.identifier)
            && items[record.identifier].version.contentVersion != baseVersion.contentVersion) {
            lock.unlock();
            completion(errors::fileProviderError(errors::FileProviderCode::ChangedElsewhere));
            return foundation::Progress::create();
        }
        if (next.answer == Answer::TakeThenLose) {
            // A copy is changed and answered, while items and contents stay as they are. The
            // caller is told "c-taken-1" after the first recorded write, but the next lookup
            // returns the version that was stored before.
            ItemProperties taken = items.count(record.identifier) ? items[record.identifier] : ItemProperties {};
            taken.identifier = ItemIdentifier(record.identifier);
            taken.version = { "c-taken-" + QByteArray::number(qulonglong(sent.size())), "m" };
            if (record.contents)
                taken.documentSize = record.contents->size();
            lock.unlock();
            completion(ItemAnswer { std::make_shared<PlainItem>(taken), {}, false });
            return foundation::Progress::create();
        }
        // Succeeds with an empty answer and stores nothing. The item the service held before, if
        // there was one, stays.
        if (next.answer == Answer::NoItem) {
            lock.unlock();
            completion(ItemAnswer {});
            return foundation::Progress::create();
        }
        ItemProperties properties;
        // The service gives new items its own identifiers, "s1", "s2" and so on, and not the one
        // in the template. The count goes up only for creations that get this far, so a failed one
        // leaves no gap.
        const QString identifier = kind == QStringLiteral("create") ? QStringLiteral("s%1").arg(++created) : record.identifier;
        // Starting from the stored item keeps what the write does not set, such as the document
        // size when only the name changes.
        if (items.count(identifier))
            properties = items[identifier];
        properties.identifier = ItemIdentifier(identifier);
        properties.parent = item->parentItemIdentifier();
        properties.filename = item->filename();
        properties.contentType = item->contentType();
        properties.capabilities = item->capabilities();
        // Numbered by the writes and deletions recorded so far: if this is the third, the version
        // is "c3". Two taken writes therefore never get the same one, whichever items they touch.
        properties.version = { "c" + QByteArray::number(qulonglong(sent.size())), "m" };
        if (record.contents) {
            contents[identifier] = *record.contents;
            properties.documentSize = record.contents->size();
        }
        put(identifier, properties);
        lock.unlock();
        // The pending fields come from the script as they are. With none set, this is a plain
        // success.
        completion(ItemAnswer { std::make_shared<PlainItem>(properties), next.pending, false });
        return foundation::Progress::create();
    }
};

class ServiceEnumerator final : public Enumerator {
public:
    // Holds the service by reference, so the enumerator must not be used after the extension is
    // gone.
    ServiceEnumerator(ServiceExtension& service, ItemIdentifier container)
        : service_(service)
        , container_(std::move(container))
    {
    }
    void invalidate() override { }
    void enumerateItems(std::shared_ptr<EnumerationObserver> observer, const Page& page) override
    {
        std::function<void(int)> before, after;
        std::function<void(const QString&)> beforeFolder;
        int number = 0;
        {
            std::lock_guard lock(service_.mutex);
            ++service_.pagesAskedOf[container_.text()];
            // The hooks are copied under the lock and called outside it, since a hook may block or
            // use the service itself.
            before = service_.beforePage;
            beforeFolder = service_.beforeFolderPage;
            after = service_.afterPage;
            // answerPage raises the count, so the number of the page about to be answered is one
            // more than the count now.
            number = service_.listingPages + 1;
            // afterPage alone does not start a thread; the page is then answered in the caller's
            // own. The new thread may start while the lock is still held here, and waits for it in
            // answerPage.
            if (before || beforeFolder)
                service_.pageThreads.emplace_back([this, observer, page, before, beforeFolder, after, number] {
                    if (before)
                        before(number);
                    if (beforeFolder)
                        beforeFolder(container_.text());
                    answerPage(observer, page);
                    if (after)
                        after(number);
                });
        }
        if (before || beforeFolder)
            return;
        answerPage(observer, page);
        if (after)
            after(number);
    }
    void answerPage(const std::shared_ptr<EnumerationObserver>& observer, const Page& page)
    {
        // A page goes on after the last identifier of the one before.
        const std::size_t size = std::size_t(service_.pageSize);
        std::vector<ItemPtr> slice;
        std::optional<QString> last;
        bool more = false;
        bool failed = false;
        {
            std::lock_guard lock(service_.mutex);
            ++service_.listingPages;
            // The count was raised just before and is at least 1, so the default of 0 matches no
            // page.
            if (service_.listingPages == service_.failingPage) {
                failed = true;
            } else {
            const auto& children = service_.childrenOf[container_.text()];
            // The cursor is an identifier and not a position, so items added or removed between
            // two pages neither shift nor repeat the others. With a, b and c and a page size of 2,
            // the first page ends with cursor "b" and the second starts at c, even if b has been
            // deleted meanwhile.
            auto it = page.isInitial() ? children.begin() : children.upper_bound(QString::fromUtf8(page.data));
            for (; it != children.end() && slice.size() < size; ++it) {
                const auto found = service_.items.find(*it);
                if (found == service_.items.end())
                    continue;
                const auto badges = service_.decorations.find(*it);
                if (badges == service_.decorations.end())
                    slice.push_back(std::make_shared<PlainItem>(found->second));
                else
                    slice.push_back(std::make_shared<DecoratedItem>(found->second, badges->second,
                        found->second.userInfo.inserting(QStringLiteral("linkable"), foundation::Value::boolean(false))));
                last = *it;
            }
            // True when the loop stopped because the page was full. A folder of exactly two items
            // thus ends with its first page and needs no empty one after it. An unknown folder
            // gives one empty page.
            more = it != children.end();
            }
        }
        if (failed) {
            observer->finishEnumeratingWithError(errors::fileProviderError(errors::FileProviderCode::ServerUnreachable));
            return;
        }
        observer->didEnumerateItems(slice);
        // last is unset if nothing was listed, as with a page size of 0; the listing then ends, as
        // there is no identifier to go on from.
        if (more && last)
            observer->finishEnumeratingUpToPage(Page { last->toUtf8() });
        else
            observer->finishEnumeratingUpToPage(std::nullopt);
    }
    void enumerateChanges(std::shared_ptr<ChangeObserver> observer, const SyncAnchor& anchor) override
    {
        std::optional<ServiceExtension::Event> event;
        std::size_t total = 0;
        // Text that is not a number, empty text included, reads as 0 and so starts at the first
        // event.
        const std::size_t from = anchor.data.toULongLong();
        {
            std::lock_guard lock(service_.mutex);
            total = service_.events.size();
            if (from < total)
                event = service_.events[from];
        }
        // The anchor is at or past the end: it is handed back unchanged with nothing more to come.
        if (!event) {
            observer->finishEnumeratingChanges(anchor, false);
            return;
        }
        if (event->updated)
            observer->didUpdateItems({ std::make_shared<PlainItem>(*event->updated) });
        if (event->deleted)
            observer->didDeleteItems({ ItemIdentifier(*event->deleted) });
        // With three events and anchor "1", the second event is reported with anchor "2" and more
        // to come; the next call reports the third with "3" and ends. The container plays no part,
        // so each enumerator sees the same log.
        observer->finishEnumeratingChanges(SyncAnchor { ServiceExtension::anchorOf(from + 1) }, from + 1 < total);
    }
    void currentSyncAnchor(std::function<void(std::optional<SyncAnchor>)> completion) override
    {
        std::size_t total = 0;
        {
            std::lock_guard lock(service_.mutex);
            total = service_.events.size();
        }
        completion(SyncAnchor { ServiceExtension::anchorOf(total) });
    }

private:
    ServiceExtension& service_;
    ItemIdentifier container_;
};

// Defined down here because it needs the complete ServiceEnumerator, and inline because a header
// may be included in several sources. The user info is noted when the enumerator is made, before a
// page is asked for. The container is not checked, so an unknown one gives an empty listing and no
// error.
inline foundation::Result<std::shared_ptr<Enumerator>> ServiceExtension::enumerator(const ItemIdentifier& container, const Request& request)
{
    {
        std::lock_guard lock(mutex);
        listedWith[container.text()] = request.containerUserInfo;
    }
    return std::shared_ptr<Enumerator>(std::make_shared<ServiceEnumerator>(*this, container));
}

} // namespace tessra::fileprovider::testing
