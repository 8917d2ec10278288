#include "ServiceExtension.h"

#include <tessra/fileprovider_replica/LocalNames.h>
#include <tessra/fileprovider_replica/SyncEngine.h>
#include <tessra/foundation/Clock.h>

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <atomic>

#include <condition_variable>
#include <map>
#include <set>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tessra;
using namespace tessra::fileprovider;
using namespace std::chrono_literals;
using tessra::fileprovider::testing::ServiceExtension;

namespace {

QString s(const char* text)
{
    return QString::fromUtf8(text);
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

void writeAll(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

template <class T> foundation::Result<T> wait(const std::function<void(Handler<T>)>& operation)
{
    struct Answer {
        std::mutex mutex;
        std::condition_variable condition;
        std::optional<foundation::Result<T>> result;
    };
    auto answer = std::make_shared<Answer>();
    operation([answer](foundation::Result<T> result) {
        std::lock_guard lock(answer->mutex);
        answer->result.emplace(std::move(result));
        answer->condition.notify_all();
    });
    std::unique_lock lock(answer->mutex);
    if (!answer->condition.wait_for(lock, 20s, [&] { return answer->result.has_value(); }))
        return foundation::Error(s("Test.NoAnswer"), 1);
    return *answer->result;
}

bool eventually(const std::function<bool()>& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition())
            return true;
        std::this_thread::sleep_for(5ms);
    }
    return condition();
}

class Engine : public ::testing::Test {
public:
    void SetUp() override
    {
        service->add(s("f1"), root.text(), s("Docs"), true);
        service->add(s("a"), s("f1"), s("a.txt"), false, "alpha");
        service->add(s("top"), root.text(), s("top.txt"), false, "top");
        reopen();
    }

    // Work an engine still has queued finds it stopped, never the clock gone.
    void TearDown() override
    {
        if (engine)
            engine->shutdown();
    }

    void reopen()
    {
        if (engine)
            engine->shutdown();
        engine.reset();
        SyncEngine::Options options;
        options.domain = Domain(s("example.org"), s("Tessra"));
        options.folder = scratch.filePath(s("domain"));
        options.preservedRoot = scratch.filePath(s("preserved"));
        options.extension = service;
        options.clock = &clock;
        options.localCopiesLimit = localCopiesLimit;
        options.computerName = s("desk");
        options.notify = [this](const QString& title, const QString& text) {
            std::lock_guard lock(noticesMutex);
            notices.push_back(title + s(": ") + text);
        };
        options.signInNeeded = signInNeeded;
        auto opened = SyncEngine::open(options);
        ASSERT_TRUE(opened.ok()) << opened.error().description().toStdString();
        engine = opened.value();
    }

    void sync()
    {
        const auto done = wait<void>([&](Handler<void> h) { engine->synchronise(h); });
        ASSERT_TRUE(done.ok()) << done.error().description().toStdString();
    }

    void idle() { ASSERT_TRUE(eventually([&] { return engine->isIdle(); })); }

    QString materialise(const QString& identifier)
    {
        const auto path = wait<QString>([&](Handler<QString> h) { engine->materialise(ItemIdentifier(identifier), h); });
        EXPECT_TRUE(path.ok()) << path.error().description().toStdString();
        return path.ok() ? path.value() : QString();
    }

    // Writes new bytes to a file through the local-change API.
    void edit(const QString& identifier, const QByteArray& bytes)
    {
        const auto path = engine->openForWriting(ItemIdentifier(identifier));
        ASSERT_TRUE(path.ok()) << path.error().description().toStdString();
        writeAll(path.value(), bytes);
        ASSERT_TRUE(engine->closeWritten(ItemIdentifier(identifier)).ok());
    }

    std::vector<QString> names(const ItemIdentifier& folder) const
    {
        std::vector<QString> result;
        for (const auto& child : engine->children(folder))
            result.push_back(child.localName);
        return result;
    }

    std::vector<QString> noticesSeen()
    {
        std::lock_guard lock(noticesMutex);
        return notices;
    }

    QTemporaryDir scratch;
    foundation::ManualClock clock;
    std::shared_ptr<ServiceExtension> service = std::make_shared<ServiceExtension>();
    std::shared_ptr<SyncEngine> engine;
    const ItemIdentifier root = ItemIdentifier::rootContainer();
    std::mutex noticesMutex;
    std::function<void(const foundation::Error&)> signInNeeded;
    std::vector<QString> notices;
    std::int64_t localCopiesLimit = std::int64_t(1) << 40;
};

TEST_F(Engine, TheFirstSyncListsTheRootAndLaterOnesFollowTheChangesFromTheStoredAnchor)
{
    sync();
    EXPECT_EQ(names(root), (std::vector<QString> { s("Docs"), s("top.txt") }));
    EXPECT_EQ(engine->anchor()->data, QByteArray("0"));
    // Docs is listed on first use only, paged.
    EXPECT_TRUE(engine->children(ItemIdentifier(s("f1"))).empty());

    service->update(s("b"), root.text(), s("b.txt"), false, "bravo");
    service->update(s("c"), root.text(), s("c.txt"), false, "charlie");
    service->remove(s("top"));
    sync();
    // Three batches ("more coming" twice), each stored with its anchor.
    EXPECT_EQ(names(root), (std::vector<QString> { s("Docs"), s("b.txt"), s("c.txt") }));
    EXPECT_EQ(engine->anchor()->data, QByteArray("3"));

    // A restart keeps the replica and the anchor; nothing is listed again.
    const int pages = service->listingPages;
    reopen();
    EXPECT_EQ(engine->anchor()->data, QByteArray("3"));
    sync();
    EXPECT_EQ(service->listingPages, pages);
    EXPECT_EQ(names(root).size(), 3u);
}

TEST_F(Engine, AFolderIsListedPageByPageOnFirstUseOnly)
{
    for (int n = 0; n < 5; ++n)
        service->add(s("d%1").arg(n), s("f1"), s("d%1").arg(n), false);
    sync();
    const int before = service->listingPages;
    ASSERT_TRUE(wait<void>([&](Handler<void> h) { engine->listFolder(ItemIdentifier(s("f1")), h); }).ok());
    EXPECT_EQ(service->listingPages - before, 3); // six children, two a page
    EXPECT_EQ(names(ItemIdentifier(s("f1"))).size(), 6u);
    ASSERT_TRUE(wait<void>([&](Handler<void> h) { engine->listFolder(ItemIdentifier(s("f1")), h); }).ok());
    EXPECT_EQ(service->listingPages - before, 3);
    EXPECT_FALSE(wait<void>([&](Handler<void> h) { engine->listFolder(ItemIdentifier(s("nothing")), h); }).ok());
}

TEST_F(Engine, AListingThatFailsMidwayIsDoneAgainInFullOnNextUse)
{
    for (int n = 0; n < 5; ++n)
        service->add(s("d%1").arg(n), s("f1"), s("d%1").arg(n), false);
    sync();
    const ItemIdentifier folder(s("f1"));
    service->failingPage = service->listingPages + 2;
    EXPECT_FALSE(wait<void>([&](Handler<void> h) { engine->listFolder(folder, h); }).ok());
    EXPECT_FALSE(engine->item(folder)->listed);

    // What the first page brought and the service then dropped does not stay.
    service->remove(s("a"));
    service->add(s("late"), s("f1"), s("late"), false);
    ASSERT_TRUE(wait<void>([&](Handler<void> h) { engine->listFolder(folder, h); }).ok());
    EXPECT_TRUE(engine->item(folder)->listed);
    EXPECT_EQ(names(folder), (std::vector<QString> { s("d0"), s("d1"), s("d2"), s("d3"), s("d4"), s("late") }));
}

TEST_F(Engine, ListedNamesStayUniqueInTheirFolderAndFollowTheService)
{
    // One name twice on the service (on two pages), a name Linux cannot hold.
    service->add(s("n1"), s("f1"), s("same.txt"), false);
    service->add(s("n2"), s("f1"), s("other.txt"), false);
    service->add(s("n3"), s("f1"), s("same.txt"), false);
    service->add(s("n4"), s("f1"), s("a/b"), false);
    // And a name thrice within one page, after a new name of the page.
    service->add(s("f2"), root.text(), s("Thrice"), true);
    service->add(s("t1"), s("f2"), s("first.txt"), false);
    service->add(s("t2"), s("f2"), s("thrice.txt"), false);
    service->add(s("t3"), s("f2"), s("thrice.txt"), false);
    service->add(s("t4"), s("f2"), s("thrice.txt"), false);
    sync();
    const ItemIdentifier folder(s("f1"));
    ASSERT_TRUE(wait<void>([&](Handler<void> h) { engine->listFolder(folder, h); }).ok());
    const auto localName = [&](const char* identifier) { return engine->item(ItemIdentifier(s(identifier)))->localName; };
    const QString second = localNameFor(s("same.txt"), s("n3"), std::set<QString> { s("same.txt") });
    EXPECT_EQ(localName("n1"), s("same.txt"));
    EXPECT_EQ(localName("n3"), second);
    EXPECT_TRUE(isValidLocalName(localName("n4")));
    EXPECT_NE(localName("n4"), s("a/b"));
    service->pageSize = 10;
    ASSERT_TRUE(wait<void>([&](Handler<void> h) { engine->listFolder(ItemIdentifier(s("f2")), h); }).ok());
    service->pageSize = 2;
    EXPECT_EQ(localName("t1"), s("first.txt"));
    EXPECT_EQ(localName("t2"), s("thrice.txt"));
    for (const char* later : { "t3", "t4" })
        EXPECT_EQ(localName(later), localNameFor(s("thrice.txt"), s(later), std::set<QString> { s("thrice.txt") })) << later;
    // Listed again with an item renamed among new ones (t0 before it, t5 after).
    service->add(s("t0"), s("f2"), s("zero.txt"), false);
    service->add(s("t1"), s("f2"), s("renamed-first.txt"), false);
    service->add(s("t5"), s("f2"), s("new.txt"), false);
    service->pageSize = 10;
    ASSERT_TRUE(wait<void>([&](Handler<void> h) { engine->relistFolder(ItemIdentifier(s("f2")), h); }).ok());
    service->pageSize = 2;
    EXPECT_EQ(localName("t0"), s("zero.txt"));
    EXPECT_EQ(localName("t1"), s("renamed-first.txt"));
    EXPECT_EQ(localName("t2"), s("thrice.txt"));
    EXPECT_EQ(localName("t5"), s("new.txt"));
    const std::vector<QString> thrice = names(ItemIdentifier(s("f2")));
    EXPECT_EQ(std::set<QString>(thrice.begin(), thrice.end()).size(), 6u);

    // An unsent local file keeps its name against one the service brings later.
    service->holdWrites();
    const auto local = engine->createItem(folder, s("mine.txt"), ReplicaKind::File);
    ASSERT_TRUE(local.ok());
    service->add(s("n5"), s("f1"), s("mine.txt"), false);
    ASSERT_TRUE(wait<void>([&](Handler<void> h) { engine->relistFolder(folder, h); }).ok());
    EXPECT_EQ(engine->item(local.value())->localName, s("mine.txt"));
    EXPECT_EQ(localName("n5"), localNameFor(s("mine.txt"), s("n5"), std::set<QString> { s("mine.txt") }));

    // Listed again: a renamed item follows the service and frees its name,
    // which the item shown under another name until then takes back.
    service->add(s("n1"), s("f1"), s("renamed.txt"), false);
    ASSERT_TRUE(wait<void>([&](Handler<void> h) { engine->relistFolder(folder, h); }).ok());
    EXPECT_EQ(localName("n1"), s("renamed.txt"));
    EXPECT_EQ(localName("n3"), s("same.txt"));
    std::vector<QString> shown = names(folder);
    EXPECT_EQ(std::set<QString>(shown.begin(), shown.end()).size(), shown.size());
    service->releaseWrites();
}

// A folder that had no children is filled from what its pages bring, but
// whatever else is written there between two of its pages counts: a name
// taken meanwhile, an item the service then no longer holds.
TEST_F(Engine, WhatIsWrittenInAFolderBetweenTwoPagesOfItsListingCounts)
{
    const ItemIdentifier folder(s("f5"));
    service->add(folder.text(), root.text(), s("Filled"), true);
    for (int n = 0; n < 6; ++n)
        service->add(s("p%1").arg(n), folder.text(), s("p%1").arg(n), false);
    sync();
    std::optional<foundation::Result<ItemIdentifier>> local;
    std::atomic<bool> between { false };
    int second = 0;
    {
        std::lock_guard lock(service->mutex);
        second = service->listingPages + 2;
    }
    service->holdWrites(); // the local file keeps its identifier
    service->beforePage = [&](int page) {
        if (page != second)
            return;
        // The first page (p0, p1) is in; then the second brings p2.
        if (!eventually([&] { return engine->item(ItemIdentifier(s("p1"))).has_value(); }))
            return;
        local = engine->createItem(folder, s("p2"), ReplicaKind::File);
        // An item comes in by the changes, and goes from the service before the listing ends.
        service->update(s("g0"), folder.text(), s("g0"), false);
        if (!wait<void>([&](Handler<void> h) { engine->synchronise(h); }).ok() || !engine->item(ItemIdentifier(s("g0"))))
            return;
        service->remove(s("g0"));
        between = true;
    };
    ASSERT_TRUE(wait<void>([&](Handler<void> h) { engine->listFolder(folder, h); }).ok());
    service->beforePage = nullptr;
    ASSERT_TRUE(between);
    ASSERT_TRUE(local && local->ok());
    EXPECT_EQ(engine->item(local->value())->localName, s("p2"));
    EXPECT_EQ(engine->item(ItemIdentifier(s("p2")))->localName, localNameFor(s("p2"), s("p2"), std::set<QString> { s("p2") }));
    EXPECT_FALSE(engine->item(ItemIdentifier(s("g0"))));
    const std::vector<QString> shown = names(folder);
    EXPECT_EQ(shown.size(), 7u);
    EXPECT_EQ(std::set<QString>(shown.begin(), shown.end()).size(), shown.size());
    service->releaseWrites();
}

// What a reader of the replica sees of an item.
QString described(const ReplicaItem& item)
{
    QStringList attributes;
    for (auto it = item.attributes.begin(); it != item.attributes.end(); ++it)
        attributes << it.key() + u'=' + QString::fromLatin1(it.value().toHex());
    return QStringList { item.identifier.text(), item.parent.text(), item.filename, item.localName,
        QString::number(int(item.kind)), QString::number(item.size), QString::fromLatin1(item.version.contentVersion),
        QString::fromLatin1(item.version.metadataVersion), QString::number(item.capabilities.toInt()),
        QString::number(item.modified), item.symlinkTarget, item.contentFile, attributes.join(u','),
        QString::number(item.materialised), QString::number(item.dirty), QString::number(item.localOnly),
        QString::number(item.listed), QString::number(item.deleting), QString::number(item.localMode.value_or(-1)),
        QString::number(item.localModified.value_or(-1)), QString::fromLatin1(item.localModifiedVersion) }
        .join(u'|');
}

std::vector<QString> described(const std::vector<ReplicaItem>& items)
{
    std::vector<QString> result;
    for (const ReplicaItem& item : items)
        result.push_back(described(item));
    return result;
}

// A mount watches the replica; the first reading of a folder it just listed
// is then served from what the listing stored, and must be what the
// database gives.
TEST_F(Engine, TheFirstReadingOfAFolderJustListedIsWhatTheReplicaHolds)
{
    engine->setItemObserver([](const std::optional<ReplicaItem>&, const std::optional<ReplicaItem>&) { });
    const ItemIdentifier folder(s("f1"));
    // Code point order: a name past the basic plane sorts after U+FFFD.
    const QStringList awkward { s("b"), s("A"), s("\u00e9"), s("\uFFFD"), s("\U0001F600"), s("a b"), s("Docs") };
    for (int n = 0; n < awkward.size(); ++n)
        service->add(s("n%1").arg(n), s("f1"), awkward[n], n % 2 == 0, "x");
    // These come in their names' order.
    for (const char* name : { "f3", "f4" }) {
        service->add(s(name), root.text(), s(name), true);
        for (int n = 0; n < 4; ++n)
            service->add(s(name) + s("t%1").arg(n), s(name), s("t%1").arg(n), false, "x");
    }
    sync();
    for (const ItemIdentifier& listed : { folder, ItemIdentifier(s("f3")) }) {
        ASSERT_TRUE(wait<void>([&](Handler<void> h) { engine->listFolder(listed, h); }).ok());
        const auto first = described(engine->children(listed));
        EXPECT_EQ(first, described(engine->children(listed))); // the second from the database
    }
    EXPECT_EQ(names(folder), (std::vector<QString> { s("A"), s("Docs"), s("a b"), s("a.txt"), s("b"), s("\u00e9"),
                                 s("\uFFFD"), s("\U0001F600") }));
    EXPECT_EQ(names(ItemIdentifier(s("f3"))), (std::vector<QString> { s("t0"), s("t1"), s("t2"), s("t3") }));

    // What changes between the listing and the reading shows.
    const ItemIdentifier third(s("f4"));
    ASSERT_TRUE(wait<void>([&](Handler<void> h) { engine->listFolder(third, h); }).ok());
    ASSERT_TRUE(engine->removeItem(ItemIdentifier(s("f4t0"))).ok());
    ASSERT_TRUE(engine->moveItem(ItemIdentifier(s("f4t1")), root, s("moved")).ok());
    service->update(s("f4t2"), s("f4"), s("t2 renamed"), false, "x");
    sync();
    const auto changed = described(engine->children(third));
    EXPECT_EQ(changed, described(engine->children(third)));
    EXPECT_EQ(names(third), (std::vector<QString> { s("t2 renamed"), s("t3") }));

    // A folder whose listing failed midway is read from the database.
    const ItemIdentifier other(s("f2"));
    service->update(s("f2"), root.text(), s("Other"), true);
    for (int n = 0; n < 5; ++n)
        service->add(s("o%1").arg(n), s("f2"), s("o%1").arg(n), false);
    sync();
    service->failingPage = service->listingPages + 2;
    EXPECT_FALSE(wait<void>([&](Handler<void> h) { engine->listFolder(other, h); }).ok());
    EXPECT_EQ(names(other), (std::vector<QString> { s("o0"), s("o1") }));
    ASSERT_TRUE(wait<void>([&](Handler<void> h) { engine->listFolder(other, h); }).ok());
    EXPECT_EQ(names(other), (std::vector<QString> { s("o0"), s("o1"), s("o2"), s("o3"), s("o4") }));
}

TEST_F(Engine, ANewFileIsSentOnCloseWithAPrivateSnapshotThatGoesAfterTheAnswer)
{
    sync();
    const auto created = engine->createItem(root, s("new.txt"), ReplicaKind::File);
    ASSERT_TRUE(created.ok());
    EXPECT_TRUE(service->sentChanges().empty()); // nothing goes before the writer closes
    edit(created.value().text(), "hello");
    idle();
    const auto sent = service->sentChanges();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].kind, s("create"));
    EXPECT_EQ(sent[0].filename, s("new.txt"));
    EXPECT_EQ(sent[0].contents, QByteArray("hello"));
    EXPECT_TRUE(sent[0].fields.testFlag(ItemField::Contents));
    EXPECT_FALSE(QFileInfo::exists(sent[0].contentsPath));
    EXPECT_NE(sent[0].contentsPath, engine->contentPath(*engine->childNamed(root, s("new.txt"))));

    // The service's identifier replaces the local one; the bytes are clean now.
    const auto item = engine->childNamed(root, s("new.txt"));
    ASSERT_TRUE(item);
    EXPECT_EQ(item->identifier.text(), s("s1"));
    EXPECT_FALSE(item->dirty);
    EXPECT_TRUE(item->materialised);
    EXPECT_EQ(readAll(engine->contentPath(*item)), QByteArray("hello"));
    EXPECT_TRUE(engine->evict(item->identifier).ok());
    EXPECT_FALSE(engine->item(item->identifier)->materialised);
}

// New files take folders and empty files made ahead while there are some,
// and make their own past them; each gets a copy of its own, open and
// empty, dated when it was made. None made ahead outlives the engine.
TEST_F(Engine, EachNewFileGetsAnEmptyCopyOfItsOwnAndNoneMadeAheadOutlivesTheEngine)
{
    sync();
    const QString folder = scratch.filePath(s("domain"));
    constexpr int files = 80; // past the ones made ahead, several times
    std::set<QString> paths;
    for (int n = 0; n < files; ++n) {
        QFile before(scratch.filePath(s("before")));
        ASSERT_TRUE(before.open(QIODevice::WriteOnly | QIODevice::Truncate));
        before.close();
        const auto made = engine->createFileForWriting(root, s("file-%1.txt").arg(n));
        ASSERT_TRUE(made.ok()) << made.error().description().toStdString();
        const int fd = made.value().fd;
        struct stat copy = {}, reference = {};
        ASSERT_EQ(::fstat(fd, &copy), 0);
        ASSERT_EQ(::stat(QFile::encodeName(scratch.filePath(s("before"))).constData(), &reference), 0);
        EXPECT_EQ(copy.st_size, 0);
        EXPECT_EQ(copy.st_mode & 07777, 0600u);
        EXPECT_GE(std::pair(copy.st_mtim.tv_sec, copy.st_mtim.tv_nsec), std::pair(reference.st_mtim.tv_sec, reference.st_mtim.tv_nsec))
            << "file " << n << " is dated before it was made";
        EXPECT_TRUE(paths.insert(made.value().path).second);
        EXPECT_EQ(QFileInfo(made.value().path).fileName(), s("file-%1.txt").arg(n));
        const QByteArray bytes = "bytes of " + QByteArray::number(n);
        ASSERT_EQ(::write(fd, bytes.constData(), size_t(bytes.size())), ssize_t(bytes.size()));
        ::close(fd);
        ASSERT_TRUE(engine->closeWritten(made.value().item.identifier).ok());
        // A taken name is refused, and its copy goes.
        EXPECT_FALSE(engine->createFileForWriting(root, s("file-%1.txt").arg(n)).ok());
    }
    idle();
    std::map<QString, QByteArray> sent;
    for (const auto& change : service->sentChanges())
        sent[change.filename] = change.contents.value_or(QByteArray());
    for (int n = 0; n < files; ++n)
        EXPECT_EQ(sent[s("file-%1.txt").arg(n)], "bytes of " + QByteArray::number(n));

    // Only what the service has not taken is left in the dirty folders.
    const auto dirtyFiles = [&] {
        int count = 0;
        for (const QString& holder : QDir(folder + s("/dirty")).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden))
            count += int(QDir(folder + s("/dirty/") + holder).entryList(QDir::Files | QDir::Hidden).size());
        return count;
    };
    EXPECT_EQ(dirtyFiles(), 0);
    engine->shutdown();
    engine.reset();
    EXPECT_EQ(dirtyFiles(), 0);
    reopen();
    EXPECT_TRUE(QDir(folder + s("/dirty")).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
}

TEST_F(Engine, AFileWrittenAgainWhileItsBytesAreOnTheirWaySendsEachVersionWhole)
{
    sync();
    const auto created = engine->createItem(root, s("draft.txt"), ReplicaKind::File);
    ASSERT_TRUE(created.ok());
    service->holdWrites();
    edit(created.value().text(), "first version");
    ASSERT_TRUE(eventually([&] { return service->heldWrites() == 1; }));
    // Written again (in place, not truncated) before the upload has read a byte.
    const auto path = engine->openForWriting(created.value());
    ASSERT_TRUE(path.ok());
    {
        QFile file(path.value());
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        file.write("SECOND");
    }
    ASSERT_TRUE(engine->closeWritten(created.value()).ok());
    service->releaseWrites();
    idle();
    service->releaseWrites();
    idle();
    const auto sent = service->sentChanges();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].contents, QByteArray("first version"));
    EXPECT_EQ(sent[1].contents, QByteArray("SECONDversion"));
    const auto item = engine->childNamed(root, s("draft.txt"));
    ASSERT_TRUE(item);
    EXPECT_FALSE(item->dirty);
    EXPECT_EQ(readAll(engine->contentPath(*item)), QByteArray("SECONDversion"));
}

TEST_F(Engine, AnswersThatArriveTogetherEachLeaveTheirOwnItem)
{
    // Three new files answered back to back, the middle one refused: the
    // refusal spoils neither of the others, whose bytes the service took.
    using Answer = ServiceExtension::Answer;
    sync();
    service->holdWrites();
    std::vector<ItemIdentifier> made;
    for (const char* name : { "one.txt", "two.txt", "three.txt" }) {
        const auto created = engine->createItem(root, s(name), ReplicaKind::File);
        ASSERT_TRUE(created.ok());
        edit(created.value().text(), QByteArray(name));
        made.push_back(created.value());
    }
    ASSERT_TRUE(eventually([&] { return service->heldWrites() == 3; }));
    service->answerNext({ Answer::Take, { {}, 0 }, {} });
    service->answerNext({ Answer::Fail, errors::cocoaError(errors::CocoaCode::FeatureUnsupported), {} });
    service->answerNext({ Answer::Take, { {}, 0 }, {} });
    service->releaseWrites();
    idle();
    const std::vector<std::pair<QString, bool>> expected { { s("one.txt"), false }, { s("two.txt"), true }, { s("three.txt"), false } };
    for (const auto& [name, dirty] : expected) {
        SCOPED_TRACE(name.toStdString());
        const auto item = engine->childNamed(root, name);
        ASSERT_TRUE(item);
        EXPECT_EQ(item->dirty, dirty);
        EXPECT_EQ(item->identifier.text().startsWith(s("local-")), dirty);
        EXPECT_EQ(readAll(engine->contentPath(*item)), name.toUtf8());
    }
    EXPECT_TRUE(engine->pendingChanges().empty());
}

TEST_F(Engine, EachKindOfAnswerToAModificationLeavesTheReplicaAsItShould)
{
    using Answer = ServiceExtension::Answer;
    struct Case {
        const char* name;
        ServiceExtension::Scripted answer;
        bool dirtyAfter;
        bool localOnly;
        std::size_t sends; // calls the extension saw
    };
    const Case cases[] = {
        { "taken", { Answer::Take, { {}, 0 }, {} }, false, false, 1 },
        { "pending fields are sent again", { Answer::Pending, { {}, 0 }, ItemField::Filename }, false, false, 2 },
        { "no item, no error", { Answer::NoItem, { {}, 0 }, {} }, true, true, 1 },
        { "other error keeps the bytes", { Answer::Fail, errors::cocoaError(errors::CocoaCode::FeatureUnsupported), {} }, true,
            false, 1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service = std::make_shared<ServiceExtension>();
        service->add(s("top"), root.text(), s("top.txt"), false, "top");
        engine->shutdown();
        engine.reset();
        ASSERT_TRUE(QDir(scratch.filePath(s("domain"))).removeRecursively());
        reopen();
        sync();
        materialise(s("top"));
        service->answerNext(c.answer);
        edit(s("top"), "changed");
        idle();
        const auto sent = service->sentChanges();
        ASSERT_EQ(sent.size(), c.sends);
        EXPECT_EQ(sent[0].kind, s("modify"));
        EXPECT_EQ(sent[0].contents, QByteArray("changed"));
        if (c.sends == 2) {
            EXPECT_EQ(sent[1].fields, ItemFields(ItemField::Filename));
        }
        const auto item = engine->item(ItemIdentifier(s("top")));
        ASSERT_TRUE(item);
        EXPECT_EQ(item->dirty, c.dirtyAfter);
        EXPECT_EQ(item->localOnly, c.localOnly);
        EXPECT_EQ(readAll(engine->contentPath(*item)), QByteArray("changed"));
        EXPECT_TRUE(engine->pendingChanges().empty());
    }
    // The user heard once about the item kept here only.
    EXPECT_EQ(noticesSeen().size(), 1u);
}

TEST_F(Engine, UnreachableAndUnauthenticatedAnswersKeepTheChangeAndRetryWithBackOff)
{
    sync();
    materialise(s("top"));
    service->answerNext({ ServiceExtension::Answer::Fail, errors::fileProviderError(errors::FileProviderCode::ServerUnreachable), {} });
    service->answerNext({ ServiceExtension::Answer::Fail, errors::fileProviderError(errors::FileProviderCode::NotAuthenticated), {} });
    edit(s("top"), "v2");
    ASSERT_TRUE(eventually([&] { return service->sentChanges().size() == 1 && engine->isIdle(); }));
    EXPECT_EQ(engine->pendingChanges().size(), 1u);
    // A retry due would make the change ready to go, and the engine busy until
    // it is answered: idle right after the clock moved, nothing was due.
    clock.advance(1s);
    idle();
    EXPECT_EQ(service->sentChanges().size(), 1u); // not before the first delay (2 s)
    clock.advance(1s);
    ASSERT_TRUE(eventually([&] { return service->sentChanges().size() == 2 && engine->isIdle(); }));
    clock.advance(3s);
    idle();
    EXPECT_EQ(service->sentChanges().size(), 2u); // the second delay is 4 s
    clock.advance(1s);
    idle();
    ASSERT_TRUE(eventually([&] { return service->sentChanges().size() == 3; }));
    idle();
    EXPECT_TRUE(engine->pendingChanges().empty());
    EXPECT_FALSE(engine->item(ItemIdentifier(s("top")))->dirty);
    EXPECT_EQ(service->contents[s("top")], QByteArray("v2"));
}

TEST_F(Engine, FilesTheServiceHasNoRoomForWaitWithOneNoticeWhileOthersGo)
{
    const auto full = ServiceExtension::Scripted {
        ServiceExtension::Answer::Fail, errors::fileProviderError(errors::FileProviderCode::InsufficientQuota), {} };
    sync();
    const auto write = [&](const char* name, const QByteArray& bytes, std::size_t sent) {
        const auto made = engine->createItem(root, s(name), ReplicaKind::File);
        ASSERT_TRUE(made.ok());
        edit(made.value().text(), bytes);
        ASSERT_TRUE(eventually([&] { return service->sentChanges().size() == sent && engine->isIdle(); }));
    };
    service->answerNext(full);
    write("first.txt", "1", 1);
    service->answerNext(full);
    write("second.txt", "2", 2);
    write("third.txt", "3", 3);
    EXPECT_EQ(engine->pendingChanges().size(), 2u);
    const auto told = [&] {
        const std::vector<QString> seen = noticesSeen();
        return std::count_if(seen.begin(), seen.end(), [](const QString& notice) { return notice.contains(s("no room")); });
    };
    EXPECT_EQ(told(), 1);

    clock.advance(2s);
    ASSERT_TRUE(eventually([&] { return service->sentChanges().size() == 5 && engine->isIdle(); }));
    EXPECT_TRUE(engine->pendingChanges().empty());
    for (const auto& [name, bytes] : { std::pair { "first.txt", "1" }, std::pair { "second.txt", "2" } }) {
        const auto file = engine->childNamed(root, s(name));
        ASSERT_TRUE(file);
        EXPECT_FALSE(file->dirty) << name;
        EXPECT_EQ(service->contents[file->identifier.text()], QByteArray(bytes)) << name;
    }
    EXPECT_EQ(told(), 1);
}

TEST_F(Engine, AChangeWaitingForARetryHoldsUpOnlyTheChangesThatDependOnIt)
{
    const auto unreachable = ServiceExtension::Scripted {
        ServiceExtension::Answer::Fail, errors::fileProviderError(errors::FileProviderCode::ServerUnreachable), {} };
    sync();
    materialise(s("top"));
    service->answerNext(unreachable);
    edit(s("top"), "v2");
    ASSERT_TRUE(eventually([&] { return service->sentChanges().size() == 1 && engine->isIdle(); }));
    service->answerNext(unreachable);
    const auto held = engine->createItem(root, s("Held"), ReplicaKind::Folder);
    ASSERT_TRUE(held.ok());
    ASSERT_TRUE(eventually([&] { return service->sentChanges().size() == 2 && engine->isIdle(); }));
    // A file in the folder waits for the folder; one beside it goes.
    const auto inside = engine->createItem(held.value(), s("inside.txt"), ReplicaKind::File);
    ASSERT_TRUE(inside.ok());
    edit(inside.value().text(), "in");
    const auto beside = engine->createItem(root, s("beside.txt"), ReplicaKind::File);
    ASSERT_TRUE(beside.ok());
    edit(beside.value().text(), "free");
    ASSERT_TRUE(eventually([&] { return service->sentChanges().size() == 3 && engine->isIdle(); }));
    EXPECT_EQ(service->sentChanges()[2].filename, s("beside.txt"));
    EXPECT_EQ(engine->pendingChanges().size(), 3u);

    clock.advance(2s);
    ASSERT_TRUE(eventually([&] { return service->sentChanges().size() == 6 && engine->isIdle(); }));
    idle();
    std::vector<QString> order;
    for (const auto& sent : service->sentChanges())
        order.push_back(sent.filename);
    const auto at = [&](const char* name) { return std::find(order.rbegin(), order.rend(), s(name)) - order.rbegin(); };
    EXPECT_GT(at("Held"), at("inside.txt")) << "the file went before its folder";
    EXPECT_TRUE(engine->pendingChanges().empty());
    EXPECT_EQ(service->contents[s("top")], QByteArray("v2"));
    const auto folder = engine->childNamed(root, s("Held"));
    ASSERT_TRUE(folder);
    const auto file = engine->childNamed(folder->identifier, s("inside.txt"));
    ASSERT_TRUE(file);
    EXPECT_EQ(service->contents[file->identifier.text()], QByteArray("in"));
}

// What the extension said of an item in its user info comes back with the
// item: with its changes, with its folder's listing, and with what is made in
// it here; it survives a restart and an answer that says nothing more, and
// the "linkable" it shows as an attribute of its own is not repeated.
TEST_F(Engine, TheUserInfoTheExtensionReportedComesBackWithTheItem)
{
    const foundation::Dictionary editor { { s("projectRole"), foundation::Value(s("editor")) },
        { s("linkable"), foundation::Value::boolean(false) } };
    const foundation::Dictionary carried { { s("projectRole"), foundation::Value(s("editor")) } };
    {
        std::lock_guard lock(service->mutex);
        service->items[s("f1")].userInfo = editor;
        service->items[s("a")].userInfo = editor;
    }
    sync();
    ASSERT_TRUE(wait<void>([&](Handler<void> h) { engine->listFolder(ItemIdentifier(s("f1")), h); }).ok());
    {
        std::lock_guard lock(service->mutex);
        EXPECT_EQ(service->listedWith[s("f1")], carried);
        EXPECT_EQ(service->listedWith[root.text()], foundation::Dictionary {});
    }
    materialise(s("a"));
    reopen();
    edit(s("a"), "v2");
    const auto made = engine->createItem(ItemIdentifier(s("f1")), s("new.txt"), ReplicaKind::File);
    ASSERT_TRUE(made.ok());
    edit(made.value().text(), "new");
    const auto beside = engine->createItem(root, s("beside.txt"), ReplicaKind::File);
    ASSERT_TRUE(beside.ok());
    edit(beside.value().text(), "beside");
    ASSERT_TRUE(eventually([&] { return service->sentChanges().size() == 3 && engine->isIdle(); }));
    for (const auto& sent : service->sentChanges())
        EXPECT_EQ(sent.userInfo, sent.filename == s("beside.txt") ? foundation::Dictionary {} : carried) << sent.filename.toStdString();
    // The answers said nothing of it: it stays.
    edit(s("a"), "v3");
    ASSERT_TRUE(eventually([&] { return service->sentChanges().size() == 4 && engine->isIdle(); }));
    EXPECT_EQ(service->sentChanges().back().userInfo, carried);
    EXPECT_FALSE(engine->item(ItemIdentifier(s("a")))->attributes.contains(s("user.tessra.userInfo")));
}

// A wait for the changes below a folder ends with the answer to the last of
// them (here after its retry), at once where nothing below waits, and with an
// error when the engine stops first.
TEST_F(Engine, AWaitForTheChangesBelowAFolderEndsWithTheirAnswers)
{
    struct Waited {
        std::mutex mutex;
        std::optional<foundation::Result<void>> result;
        bool answered()
        {
            std::lock_guard lock(mutex);
            return result.has_value();
        }
    };
    const auto waitBelow = [&](const QString& identifier) {
        auto waited = std::make_shared<Waited>();
        engine->whenNoChangesBelow(ItemIdentifier(identifier), [waited](foundation::Result<void> result) {
            std::lock_guard lock(waited->mutex);
            waited->result.emplace(std::move(result));
        });
        return waited;
    };
    const auto unreachable = ServiceExtension::Scripted {
        ServiceExtension::Answer::Fail, errors::fileProviderError(errors::FileProviderCode::ServerUnreachable), {} };
    sync();
    ASSERT_TRUE(wait<void>([&](Handler<void> h) { engine->listFolder(ItemIdentifier(s("f1")), h); }).ok());
    materialise(s("a"));
    service->answerNext(unreachable);
    edit(s("a"), "v2");
    const auto belowDocs = waitBelow(s("f1"));
    const auto belowRoot = waitBelow(root.text());
    ASSERT_TRUE(eventually([&] { return service->sentChanges().size() == 1 && engine->isIdle(); }));
    // The failed answer is handled, the retry not due: nothing below is done.
    EXPECT_FALSE(belowDocs->answered());
    EXPECT_FALSE(belowRoot->answered());
    EXPECT_TRUE(wait<void>([&](Handler<void> h) { engine->whenNoChangesBelow(ItemIdentifier(s("top")), h); }).ok());

    clock.advance(2s);
    ASSERT_TRUE(eventually([&] { return belowDocs->answered() && belowRoot->answered(); }));
    EXPECT_TRUE(belowDocs->result->ok());
    EXPECT_TRUE(belowRoot->result->ok());
    EXPECT_EQ(service->contents[s("a")], QByteArray("v2"));
    EXPECT_TRUE(engine->pendingChanges().empty());

    service->answerNext(unreachable);
    edit(s("a"), "v3");
    const auto stopped = waitBelow(root.text());
    ASSERT_TRUE(eventually([&] { return service->sentChanges().size() == 3 && engine->isIdle(); }));
    engine->shutdown();
    ASSERT_TRUE(eventually([&] { return stopped->answered(); }));
    EXPECT_FALSE(stopped->result->ok());
}

// The service refuses a change because another computer's edit came first:
// an edit keeps both versions, a deletion brings the file back with that edit.
TEST_F(Engine, ChangesRefusedAsChangedElsewhereLoseNoEdit)
{
    sync();
    materialise(s("top"));
    service->update(s("top"), root.text(), s("top.txt"), false, "theirs");
    service->answerNext({ ServiceExtension::Answer::Fail, errors::fileProviderError(errors::FileProviderCode::ChangedElsewhere), {} });
    edit(s("top"), "mine");
    ASSERT_TRUE(eventually([&] { return service->sentChanges().size() >= 1 && engine->isIdle(); }));
    idle();
    const auto theirs = engine->childNamed(root, s("top.txt"));
    ASSERT_TRUE(theirs);
    EXPECT_FALSE(theirs->dirty);
    EXPECT_EQ(readAll(materialise(s("top"))), QByteArray("theirs"));
    std::optional<ReplicaItem> copy;
    for (const ReplicaItem& child : engine->children(root)) {
        if (child.localName.startsWith(s("top (conflicting copy from desk, ")))
            copy = child;
    }
    ASSERT_TRUE(copy) << names(root).size();
    EXPECT_EQ(readAll(engine->contentPath(*copy)), QByteArray("mine"));
    ASSERT_EQ(noticesSeen().size(), 1u);
    EXPECT_TRUE(noticesSeen()[0].contains(copy->localName)) << noticesSeen()[0].toStdString();
    clock.advance(2s);
    ASSERT_TRUE(eventually([&] { return engine->pendingChanges().empty() && engine->isIdle(); }));
    EXPECT_EQ(service->contents[s("top")], QByteArray("theirs"));

    service->answerNext({ ServiceExtension::Answer::Fail, errors::fileProviderError(errors::FileProviderCode::ChangedElsewhere), {} });
    ASSERT_TRUE(engine->removeItem(ItemIdentifier(s("top"))).ok());
    ASSERT_TRUE(eventually([&] { return engine->pendingChanges().empty() && engine->isIdle(); }));
    idle();
    ASSERT_TRUE(engine->item(ItemIdentifier(s("top"))));
    EXPECT_EQ(readAll(materialise(s("top"))), QByteArray("theirs"));
    ASSERT_EQ(noticesSeen().size(), 2u);
    EXPECT_TRUE(noticesSeen()[1].contains(s("changed elsewhere before you deleted it"))) << noticesSeen()[1].toStdString();
}

TEST_F(Engine, AFileEditedHereAndOnTheServiceKeepsBothVersions)
{
    sync();
    materialise(s("top"));
    // The local edit is still unsent when the service's comes in.
    service->answerNext({ ServiceExtension::Answer::Fail, errors::fileProviderError(errors::FileProviderCode::ServerUnreachable), {} });
    edit(s("top"), "mine");
    ASSERT_TRUE(eventually([&] { return service->sentChanges().size() == 1 && engine->isIdle(); }));
    service->update(s("top"), root.text(), s("top.txt"), false, "theirs");
    // The copy's upload waits until its local bytes have been looked at
    // (taken, they would be a clean copy elsewhere).
    service->holdWrites();
    sync();

    const auto theirs = engine->childNamed(root, s("top.txt"));
    ASSERT_TRUE(theirs);
    EXPECT_EQ(theirs->identifier.text(), s("top"));
    EXPECT_FALSE(theirs->dirty);
    EXPECT_EQ(readAll(materialise(s("top"))), QByteArray("theirs"));
    std::optional<ReplicaItem> copy;
    for (const ReplicaItem& child : engine->children(root)) {
        if (child.localName.startsWith(s("top (conflicting copy from desk, ")) && child.localName.endsWith(s(").txt")))
            copy = child;
    }
    ASSERT_TRUE(copy) << names(root).size();
    EXPECT_EQ(readAll(engine->contentPath(*copy)), QByteArray("mine"));
    ASSERT_EQ(noticesSeen().size(), 1u);
    EXPECT_TRUE(noticesSeen()[0].contains(copy->localName)) << noticesSeen()[0].toStdString();

    // The copy goes up as a new file; the service's version is not overwritten.
    service->releaseWrites();
    clock.advance(2s);
    ASSERT_TRUE(eventually([&] { return service->sentChanges().size() == 2 && engine->isIdle(); }));
    idle();
    const auto sent = service->sentChanges()[1];
    EXPECT_EQ(sent.kind, s("create"));
    EXPECT_EQ(sent.filename, copy->localName);
    EXPECT_EQ(sent.contents, QByteArray("mine"));
    EXPECT_EQ(service->contents[s("top")], QByteArray("theirs"));
    EXPECT_TRUE(engine->pendingChanges().empty());
}

// The service's edit comes while the local one is on its way: an upload
// that fails keeps both versions; one the service takes was its own choice.
TEST_F(Engine, AnEditOnTheServiceWhileTheLocalOneIsOnItsWay)
{
    using Answer = ServiceExtension::Answer;
    struct Case {
        const char* identifier;
        const char* name;
        Answer answer;
        bool bothKept;
    };
    service->add(s("b"), root.text(), s("b.txt"), false, "bee");
    sync();
    for (const Case& c : { Case { "top", "top.txt", Answer::Fail, true }, Case { "b", "b.txt", Answer::Take, false } }) {
        SCOPED_TRACE(c.identifier);
        const std::size_t noticesBefore = noticesSeen().size();
        materialise(s(c.identifier));
        service->holdWrites();
        edit(s(c.identifier), "mine");
        ASSERT_TRUE(eventually([&] { return service->heldWrites() == 1; }));
        service->update(s(c.identifier), root.text(), s(c.name), false, "theirs");
        sync();
        service->answerNext({ c.answer, errors::fileProviderError(errors::FileProviderCode::ServerUnreachable), {} });
        service->releaseWrites();
        // A failed upload would be retried after its delay: let it come.
        ASSERT_TRUE(eventually([&] {
            clock.advance(1s);
            return engine->isIdle() && engine->pendingChanges().empty();
        }));

        EXPECT_EQ(service->contents[s(c.identifier)], QByteArray(c.bothKept ? "theirs" : "mine"));
        std::vector<QString> copies;
        for (const ReplicaItem& child : engine->children(root)) {
            if (child.localName.startsWith(QString(s(c.name)).section(u'.', 0, 0) + s(" (conflicting copy")))
                copies.push_back(child.identifier.text());
        }
        ASSERT_EQ(copies.size(), c.bothKept ? 1u : 0u);
        EXPECT_EQ(noticesSeen().size(), noticesBefore + copies.size());
        if (c.bothKept) {
            EXPECT_EQ(service->contents[copies[0]], QByteArray("mine"));
            EXPECT_EQ(readAll(materialise(s(c.identifier))), QByteArray("theirs"));
        }
    }
}

TEST_F(Engine, ANotAuthenticatedAnswerWaitsForTheSignInInsteadOfRetrying)
{
    std::atomic<int> asked { 0 };
    signInNeeded = [&](const foundation::Error& error) {
        if (errors::is(error, errors::FileProviderCode::NotAuthenticated))
            ++asked;
    };
    reopen();
    sync();
    materialise(s("top"));
    service->answerNext({ ServiceExtension::Answer::Fail, errors::fileProviderError(errors::FileProviderCode::NotAuthenticated), {} });
    edit(s("top"), "v2");
    ASSERT_TRUE(eventually([&] { return asked == 1 && engine->isWaitingForSignIn() && engine->isIdle(); }));
    // Only a retry waits on the clock: with none, no time that passes sends the change again.
    EXPECT_EQ(clock.scheduledCount(), 0u) << "no retry until the user signs in";
    clock.advance(10min);
    EXPECT_EQ(service->sentChanges().size(), 1u) << "no retry until the user signs in";
    EXPECT_EQ(engine->pendingChanges().size(), 1u) << "the change is kept";

    engine->resumeAfterSignIn();
    ASSERT_TRUE(eventually([&] { return service->sentChanges().size() == 2; }));
    idle();
    EXPECT_FALSE(engine->isWaitingForSignIn());
    EXPECT_TRUE(engine->pendingChanges().empty());
    EXPECT_EQ(service->contents[s("top")], QByteArray("v2"));
    EXPECT_EQ(asked, 1);
}

TEST_F(Engine, AModifiedFileTheServiceNoLongerHasBecomesANewItemWithItsBytes)
{
    sync();
    materialise(s("top"));
    service->answerNext({ ServiceExtension::Answer::Fail, errors::nonExistentItem(ItemIdentifier(s("top"))), {} });
    edit(s("top"), "mine");
    idle();
    const auto sent = service->sentChanges();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].kind, s("create"));
    EXPECT_EQ(sent[1].contents, QByteArray("mine"));
    const auto item = engine->childNamed(root, s("top.txt"));
    ASSERT_TRUE(item);
    EXPECT_EQ(item->identifier.text(), s("s1"));
    // The identifier it had leads to the new item (a handle open on it stays valid).
    EXPECT_EQ(engine->item(ItemIdentifier(s("top")))->identifier.text(), s("s1"));
    EXPECT_EQ(engine->children(root).size(), 2u);
}

TEST_F(Engine, DeletionsRenamesAndARejectedDeletionThatBringsTheItemBack)
{
    sync();
    ASSERT_TRUE(engine->moveItem(ItemIdentifier(s("top")), ItemIdentifier(s("f1")), s("moved.txt")).ok());
    idle();
    auto sent = service->sentChanges();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].fields, ItemField::Filename | ItemField::ParentItemIdentifier);
    EXPECT_EQ(sent[0].filename, s("moved.txt"));
    EXPECT_EQ(sent[0].parent, s("f1"));

    service->answerNext({ ServiceExtension::Answer::Fail, errors::fileProviderError(errors::FileProviderCode::ServerUnreachable), {} });
    service->answerNext({ ServiceExtension::Answer::Fail, errors::fileProviderError(errors::FileProviderCode::DeletionRejected), {} });
    ASSERT_TRUE(engine->removeItem(ItemIdentifier(s("top"))).ok());
    idle();
    EXPECT_FALSE(engine->item(ItemIdentifier(s("top")))); // hidden while it waits for a retry
    clock.advance(2s);
    ASSERT_TRUE(eventually([&] { return service->sentChanges().size() == 3; }));
    idle();
    ASSERT_TRUE(engine->item(ItemIdentifier(s("top"))));
    EXPECT_EQ(engine->item(ItemIdentifier(s("top")))->localName, s("moved.txt"));

    ASSERT_TRUE(engine->removeItem(ItemIdentifier(s("top"))).ok());
    idle();
    EXPECT_FALSE(engine->item(ItemIdentifier(s("top"))));
    EXPECT_EQ(service->sentChanges().size(), 4u);

    // Name clashes and a folder into itself are refused before anything is sent.
    EXPECT_FALSE(engine->createItem(root, s("Docs"), ReplicaKind::Folder).ok());
    EXPECT_FALSE(engine->createItem(root, s(".."), ReplicaKind::File).ok());
    EXPECT_FALSE(engine->moveItem(ItemIdentifier(s("f1")), ItemIdentifier(s("f1")), s("x")).ok());
}

TEST_F(Engine, ARestartKeepsDirtyFilesAndSendsWhatAnEarlierRunLeftUnsent)
{
    sync();
    materialise(s("top"));
    service->answerNext({ ServiceExtension::Answer::Fail, errors::fileProviderError(errors::FileProviderCode::ServerUnreachable), {} });
    edit(s("top"), "unsent");
    ASSERT_TRUE(eventually([&] { return service->sentChanges().size() == 1 && engine->isIdle(); }));
    // A file written but never closed (the program died) is sent too, with
    // the size and time of its copy: so is one whose close was not committed.
    const auto created = engine->createItem(root, s("open.txt"), ReplicaKind::File);
    const QString written = engine->openForWriting(created.value()).value();
    writeAll(written, "half");
    const timespec times[2] = { { 1'600'000'000, 250'000'000 }, { 1'600'000'000, 250'000'000 } };
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(written).constData(), times, 0), 0);

    reopen();
    const auto recovered = engine->item(created.value());
    ASSERT_TRUE(recovered);
    EXPECT_EQ(recovered->size, 4);
    EXPECT_EQ(recovered->localModified, std::int64_t(1'600'000'000'250'000'000));
    EXPECT_EQ(readAll(engine->contentPath(*engine->item(ItemIdentifier(s("top"))))), QByteArray("unsent"));
    sync();
    idle();
    const auto sent = service->sentChanges();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[1].contents, QByteArray("unsent"));
    EXPECT_EQ(sent[2].kind, s("create"));
    EXPECT_EQ(sent[2].contents, QByteArray("half"));
    EXPECT_EQ(sent[2].modified, QDateTime::fromMSecsSinceEpoch(1'600'000'000'250, Qt::UTC));
}

TEST_F(Engine, BothRemovalModesDeleteCleanCopiesAndPreserveUnsentFiles)
{
    for (const DomainRemovalMode mode : { DomainRemovalMode::RemoveAll, DomainRemovalMode::PreserveDirtyUserData }) {
        SCOPED_TRACE(int(mode));
        reopen();
        sync();
        materialise(s("top"));
        ASSERT_TRUE(wait<void>([&](Handler<void> h) { engine->listFolder(ItemIdentifier(s("f1")), h); }).ok());
        materialise(s("a"));
        engine->disconnect(s("Terminate")); // nothing may be sent: the edit stays unsent
        ASSERT_FALSE(engine->openForWriting(ItemIdentifier(s("a"))).ok());
        engine->reconnect();
        service->answerNext({ ServiceExtension::Answer::Fail,
            errors::fileProviderError(errors::FileProviderCode::ServerUnreachable), {} });
        edit(s("a"), "unsent edit");
        ASSERT_TRUE(eventually([&] { return engine->isIdle(); }));

        const auto removed = engine->removeLocalData(mode);
        ASSERT_TRUE(removed.ok());
        ASSERT_TRUE(removed.value());
        EXPECT_EQ(readAll(*removed.value() + s("/Docs/a.txt")), QByteArray("unsent edit"));
        EXPECT_FALSE(QFileInfo::exists(*removed.value() + s("/top.txt")));
        EXPECT_FALSE(QFileInfo::exists(scratch.filePath(s("domain"))));
        EXPECT_FALSE(engine->createItem(root, s("late"), ReplicaKind::File).ok());
    }
}

TEST_F(Engine, ADisconnectedDomainRefusesChangesAndKeepsMaterialisedFilesReadable)
{
    sync();
    const QString path = materialise(s("top"));
    engine->disconnect(s("Exceeded error limit"));
    EXPECT_EQ(engine->createItem(root, s("x"), ReplicaKind::Folder).error().code(),
        qint64(SyncEngine::ErrorCode::Disconnected));
    EXPECT_FALSE(engine->removeItem(ItemIdentifier(s("top"))).ok());
    EXPECT_EQ(materialise(s("top")), path);
    EXPECT_EQ(readAll(path), QByteArray("top"));
    EXPECT_FALSE(wait<void>([&](Handler<void> h) { engine->synchronise(h); }).ok());
    EXPECT_EQ(noticesSeen(), (std::vector<QString> { s("Tessra: Exceeded error limit") }));
}

TEST_F(Engine, AServiceDeletionOfADirtyFileKeepsItsBytesAsANewItem)
{
    sync();
    materialise(s("top"));
    service->answerNext({ ServiceExtension::Answer::Fail, errors::fileProviderError(errors::FileProviderCode::ServerUnreachable), {} });
    edit(s("top"), "keep me");
    ASSERT_TRUE(eventually([&] { return engine->isIdle(); }));
    service->remove(s("top"));
    sync();
    idle();
    // The bytes went back to the service as a new file.
    const auto kept = engine->childNamed(root, s("top.txt"));
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->identifier.text(), s("s1"));
    EXPECT_EQ(readAll(engine->contentPath(*kept)), QByteArray("keep me"));
    EXPECT_EQ(service->contents[s("s1")], QByteArray("keep me"));
    EXPECT_EQ(service->sentChanges().back().kind, s("create"));
}

TEST_F(Engine, ADamagedReplicaIsSetAsideAfterItsDirtyFilesArePreservedAndIsRebuilt)
{
    sync();
    materialise(s("top"));
    service->answerNext({ ServiceExtension::Answer::Fail, errors::fileProviderError(errors::FileProviderCode::ServerUnreachable), {} });
    edit(s("top"), "precious");
    ASSERT_TRUE(eventually([&] { return engine->isIdle(); }));
    engine->shutdown();
    engine.reset();
    for (const char* suffix : { "", "-wal", "-shm" })
        QFile::remove(scratch.filePath(s("domain/replica.db") + s(suffix)));
    writeAll(scratch.filePath(s("domain/replica.db")), QByteArray(4096, 'x'));

    reopen();
    ASSERT_TRUE(engine->recoveredTo());
    EXPECT_EQ(readAll(*engine->recoveredTo() + s("/top.txt")), QByteArray("precious"));
    EXPECT_FALSE(engine->anchor());
    sync();
    EXPECT_EQ(names(root), (std::vector<QString> { s("Docs"), s("top.txt") }));
}

// Clean copies past the limit go, least recently used first; a dirty file,
// an open one and the copy just asked for stay.
TEST_F(Engine, CleanCopiesPastTheLimitAreEvictedLeastRecentlyUsedFirst)
{
    localCopiesLimit = 10;
    for (const char* name : { "b", "c", "d", "e" })
        service->add(s(name), s("f1"), s(name) + s(".txt"), false, "12345");
    reopen();
    sync();
    ASSERT_TRUE(wait<void>([&](Handler<void> h) { engine->listFolder(ItemIdentifier(s("f1")), h); }).ok());
    const auto local = [&](const char* identifier) { return engine->item(ItemIdentifier(s(identifier)))->materialised; };

    materialise(s("b"));
    materialise(s("c"));
    // Unsent (the service is away): never evicted, whatever its size.
    service->answerNext({ ServiceExtension::Answer::Fail, errors::fileProviderError(errors::FileProviderCode::ServerUnreachable), {} });
    edit(s("d"), "dirty bytes, more than the limit");
    materialise(s("b"));                               // used again: c is now the oldest
    materialise(s("e"));
    EXPECT_TRUE(local("b"));
    EXPECT_FALSE(local("c"));
    EXPECT_TRUE(local("e"));
    EXPECT_TRUE(engine->item(ItemIdentifier(s("d")))->dirty);

    engine->beginReading(ItemIdentifier(s("b"))); // open: kept though the oldest
    materialise(s("c"));
    EXPECT_TRUE(local("b"));
    EXPECT_FALSE(local("e"));
    EXPECT_TRUE(local("c"));
    engine->endReading(ItemIdentifier(s("b")));
    materialise(s("e"));
    EXPECT_FALSE(local("b"));
    EXPECT_EQ(readAll(materialise(s("b"))), "12345"); // fetched again when asked for
}

} // namespace
