// Local changes, how they are sent, and what each answer does.
#include "EngineFixture.h"

#include <tessra/fileprovider_replica/LocalNames.h>

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tessra;
using namespace tessra::fileprovider;
using namespace tessra::fileprovider::enginetest;
using namespace std::chrono_literals;
using tessra::fileprovider::testing::ServiceExtension;

namespace {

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
    // Removed once the answer is stored, outside the engine's lock.
    EXPECT_TRUE(eventually([&] { return !QFileInfo::exists(sent[0].contentsPath); }));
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

// A new file its writer still holds, dated and renamed here (a copier's
// temporary), is nothing the service was told of: on its close one creation
// goes, under its last name, with its time.
TEST_F(Engine, ANewFileStillHeldIsDatedAndRenamedHereAndSentOnceOnItsClose)
{
    sync();
    const auto created = engine->createFileForWriting(root, s(".t.txt.Ab12"));
    ASSERT_TRUE(created.ok());
    ASSERT_EQ(::write(created.value().fd, "copied", 6), 6);
    ::close(created.value().fd);
    const ItemIdentifier identifier = created.value().item.identifier;
    const std::int64_t time = 1'100'000'000'000'000'000;
    ASSERT_TRUE(engine->setModificationTime(identifier, time).ok());
    ASSERT_TRUE(engine->moveItem(identifier, root, s("t.txt")).ok());
    idle();
    EXPECT_TRUE(service->sentChanges().empty()) << service->sentChanges()[0].kind.toStdString();

    ASSERT_TRUE(engine->closeWritten(identifier).ok());
    ASSERT_TRUE(eventually([&] { return engine->isIdle() && engine->pendingChanges().empty(); }));
    const auto sent = service->sentChanges();
    ASSERT_EQ(sent.size(), 1u) << sent.back().kind.toStdString() << ' ' << sent.back().identifier.toStdString();
    EXPECT_EQ(sent[0].kind, s("create"));
    EXPECT_EQ(sent[0].filename, s("t.txt"));
    EXPECT_EQ(sent[0].contents, QByteArray("copied"));
    ASSERT_TRUE(sent[0].modified);
    EXPECT_EQ(sent[0].modified->toMSecsSinceEpoch(), time / 1'000'000);
    EXPECT_EQ(names(root), (std::vector<QString> { s("Docs"), s("t.txt"), s("top.txt") }));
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
        // The last answer's snapshot may still be on its way out.
        ASSERT_TRUE(eventually([&] { return QDir(scratch.filePath(s("domain"))).removeRecursively(); }));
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

// A change the service cannot take for a long time is tried again and again;
// each fired retry is forgotten, so a week offline costs nothing that grows.
TEST_F(Engine, RetriesThatFiredAreForgotten)
{
    const auto unreachable = ServiceExtension::Scripted {
        ServiceExtension::Answer::Fail, errors::fileProviderError(errors::FileProviderCode::ServerUnreachable), {} };
    sync();
    materialise(s("top"));
    constexpr int attempts = 12;
    for (int i = 0; i < attempts; ++i)
        service->answerNext(unreachable);
    edit(s("top"), "v2");
    for (int sent = 1; sent <= attempts; ++sent) {
        ASSERT_TRUE(eventually([&] { return service->sentChanges().size() == std::size_t(sent) && engine->isIdle(); }))
            << sent;
        // The one retry waiting; the queue drops the fired ones behind the send.
        ASSERT_TRUE(eventually([&] { return engine->waitingRetries() == 1; })) << engine->waitingRetries();
        clock.advance(10min);
    }
    ASSERT_TRUE(eventually([&] { return engine->pendingChanges().empty() && engine->isIdle(); }));
    EXPECT_EQ(service->contents[s("top")], QByteArray("v2"));
    EXPECT_TRUE(eventually([&] { return engine->waitingRetries() == 0; })) << engine->waitingRetries();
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

// A file moved over one whose deletion has not been sent or answered yet
// (mv over a file after both were sent; rsync renaming its sent temporary):
// the hidden one holds no name here, and the service gets the name after
// the deletion, with what the moved file had waiting. A refused deletion
// brings the other back beside it.
TEST_F(Engine, AFileMovedOverOneWhoseDeletionWaitsKeepsItsName)
{
    using Answer = ServiceExtension::Answer;
    sync();
    ASSERT_TRUE(wait<void>([&](Handler<void> h) { engine->listFolder(ItemIdentifier(s("f1")), h); }).ok());
    struct Case {
        const char* folder;
        const char* replaced;
        const char* name;
        bool refused;
    };
    for (const Case& replacing : { Case { "", "top", "top.txt", false }, Case { "f1", "a", "a.txt", true } }) {
        SCOPED_TRACE(replacing.name);
        const ItemIdentifier folder = *replacing.folder ? ItemIdentifier(s(replacing.folder)) : root;
        const QString name = s(replacing.name);
        // Its creation on its way: the time set, then the move, wait in one
        // change, queued before the deletion.
        service->holdWrites();
        const auto created = engine->createItem(folder, s("new.txt"), ReplicaKind::File);
        ASSERT_TRUE(created.ok());
        edit(created.value().text(), "newer");
        ASSERT_TRUE(eventually([&] { return service->heldWrites() == 1; }));
        ASSERT_TRUE(engine->setModificationTime(created.value(), 1'100'000'000'000'000'000).ok());
        ASSERT_TRUE(engine->removeItem(ItemIdentifier(s(replacing.replaced))).ok());
        ASSERT_TRUE(engine->moveItem(created.value(), folder, name).ok());
        // The creation's answer, the deletion's, the move's.
        service->answerNext({ Answer::Take, { {}, 0 }, {} });
        if (replacing.refused)
            service->answerNext({ Answer::Fail, errors::fileProviderError(errors::FileProviderCode::DeletionRejected), {} });
        else
            service->answerNext({ Answer::Take, { {}, 0 }, {} });
        service->answerNext({ Answer::Take, { {}, 0 }, {} });
        service->releaseWrites();
        idle();
        // The deletion first: the service never gets the name while the other holds it.
        const auto sent = service->sentChanges();
        ASSERT_GE(sent.size(), 2u);
        EXPECT_EQ(sent[sent.size() - 2].kind, s("delete"));
        EXPECT_EQ(sent.back().filename, name);
        EXPECT_TRUE(sent.back().fields.testFlag(ItemField::ContentModificationDate));
        const auto moved = engine->childNamed(folder, name);
        ASSERT_TRUE(moved);
        EXPECT_EQ(moved->identifier.text(), engine->item(created.value())->identifier.text());
        EXPECT_EQ(readAll(engine->contentPath(*moved)), QByteArray("newer"));
        const auto back = engine->item(ItemIdentifier(s(replacing.replaced)));
        EXPECT_EQ(back.has_value(), replacing.refused);
        EXPECT_EQ(engine->children(folder).size(), 2u); // beside Docs, or beside the one back
        if (back) {
            EXPECT_NE(back->localName, name);
            EXPECT_EQ(back->filename, name);
            const auto shown = engine->childNamed(folder, back->localName);
            ASSERT_TRUE(shown);
            EXPECT_EQ(shown->identifier.text(), back->identifier.text());
        }
    }
}

// The size shown is that of the bytes held here, wherever their copy is:
// a dirty copy keeps the name it was written under when the file is renamed.
TEST_F(Engine, TheSizeOfLocalBytesIsMeasuredWhereverTheirCopyIs)
{
    sync();
    const ItemIdentifier top(s("top"));
    EXPECT_EQ(engine->contentSize(*engine->item(top)), 0); // nothing fetched yet
    materialise(top.text());
    EXPECT_EQ(engine->contentSize(*engine->item(top)), 3);

    service->holdWrites(); // the bytes stay unsent, in the dirty copy
    const auto created = engine->createItem(root, s("part.tmp"), ReplicaKind::File);
    ASSERT_TRUE(created.ok());
    edit(created.value().text(), "twelve bytes");
    EXPECT_EQ(engine->contentSize(*engine->item(created.value())), 12);
    ASSERT_TRUE(engine->moveItem(created.value(), root, s("final.txt")).ok());
    const auto moved = engine->childNamed(root, s("final.txt"));
    ASSERT_TRUE(moved);
    ASSERT_TRUE(moved->dirty);
    EXPECT_EQ(engine->contentSize(*moved), 12);
    EXPECT_EQ(engine->contentSize(*moved), QFileInfo(engine->contentPath(*moved)).size());
    service->releaseWrites();
    idle();
}

} // namespace
