// Another computer's edits met on the way, and answers a kill or a lost look-up cut off: no edit is lost.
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
        ASSERT_TRUE(settled());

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

// The same while the file is open again: the failed upload's answer keeps
// nothing aside then, and the bytes written next go over the version this
// computer saw, which the service refuses instead of losing its edit.
TEST_F(Engine, AServiceEditSeenWhileBytesWereOnTheirWayIsNeverOverwrittenByTheNextSend)
{
    service->checksVersions = true;
    sync();
    materialise(s("top"));
    service->holdWrites();
    edit(s("top"), "mine");
    ASSERT_TRUE(eventually([&] { return service->heldWrites() == 1; }));
    const auto reopened = engine->openForWriting(ItemIdentifier(s("top")));
    ASSERT_TRUE(reopened.ok());
    service->update(s("top"), root.text(), s("top.txt"), false, "theirs");
    sync();
    service->answerNext({ ServiceExtension::Answer::Fail, errors::fileProviderError(errors::FileProviderCode::ServerUnreachable), {} });
    service->releaseWrites();
    ASSERT_TRUE(eventually([&] { return engine->isIdle(); }));
    writeAll(reopened.value(), "mine, later");
    ASSERT_TRUE(engine->closeWritten(ItemIdentifier(s("top"))).ok());
    ASSERT_TRUE(settled());

    EXPECT_EQ(service->contents[s("top")], QByteArray("theirs"));
    std::vector<QByteArray> copies;
    for (const ReplicaItem& child : engine->children(root)) {
        if (child.localName.startsWith(s("top (conflicting copy")))
            copies.push_back(service->contents[child.identifier.text()]);
    }
    EXPECT_EQ(copies, std::vector<QByteArray> { QByteArray("mine, later") });
}

// Refused while the program that wrote still has the file open (its
// release comes after the flush that sent the bytes): once it lets go, the
// bytes go up beside the other computer's edit, though nothing more is written.
TEST_F(Engine, AnEditRefusedWhileItsWriterIsStillOpenGoesUpBesideTheServicesOnceItLetsGo)
{
    service->checksVersions = true;
    sync();
    materialise(s("top"));
    service->update(s("top"), root.text(), s("top.txt"), false, "theirs");
    const auto open = engine->openForWriting(ItemIdentifier(s("top")));
    ASSERT_TRUE(open.ok());
    writeAll(open.value(), "mine");
    ASSERT_TRUE(engine->closeWritten(ItemIdentifier(s("top")), false).ok());
    ASSERT_TRUE(eventually([&] { return service->sentChanges().size() == 1 && engine->isIdle(); }));
    sync(); // the service's edit is heard of while the file is still open, and never again
    engine->endWriting(ItemIdentifier(s("top")));
    std::optional<ReplicaItem> copy;
    ASSERT_TRUE(eventually([&] {
        clock.advance(1s);
        for (const ReplicaItem& child : engine->children(root)) {
            if (child.localName.startsWith(s("top (conflicting copy")))
                copy = child;
        }
        return copy && engine->isIdle() && engine->pendingChanges().empty();
    }));

    EXPECT_EQ(service->contents[s("top")], QByteArray("theirs"));
    EXPECT_EQ(readAll(materialise(s("top"))), QByteArray("theirs"));
    EXPECT_EQ(service->contents[copy->identifier.text()], QByteArray("mine"));
}

} // namespace

// The program ended after the service took a new file and before its answer
// was stored: the service's item of that name, size and time is that file,
// not another computer's edit beside it.
TEST_F(Engine, ACreationWhoseAnswerNeverCameIsTheServicesItemAfterARestart)
{
    sync();
    service->answerNext({ ServiceExtension::Answer::Fail, errors::fileProviderError(errors::FileProviderCode::ServerUnreachable), {} });
    const auto created = engine->createItem(root, s("new.txt"), ReplicaKind::File);
    ASSERT_TRUE(created.ok());
    edit(created.value().text(), "mine");
    ASSERT_TRUE(eventually([&] { return service->sentChanges().size() == 1 && engine->isIdle(); }));
    const auto local = engine->item(created.value());
    ASSERT_TRUE(local);
    service->tookUnanswered(s("svc"), root.text(), s("new.txt"), "mine", local->modified, { "c7", "m7" });
    // The next start hears of the service's item before the creation is
    // tried again (at its retry time, which this clock has not reached).
    reopen();
    sync();

    const auto adopted = engine->childNamed(root, s("new.txt"));
    ASSERT_TRUE(adopted);
    EXPECT_EQ(adopted->identifier.text(), s("svc"));
    for (const QString& name : names(root))
        EXPECT_FALSE(name.contains(s("conflicting copy"))) << name.toStdString();
    EXPECT_TRUE(noticesSeen().empty()) << noticesSeen()[0].toStdString();
    // Its bytes go once more over the service's version, not as a new file.
    clock.advance(10s);
    ASSERT_TRUE(eventually([&] { return service->sentChanges().size() == 2 && engine->isIdle(); }));
    idle();
    const auto sent = service->sentChanges()[1];
    EXPECT_EQ(sent.kind, s("modify"));
    EXPECT_EQ(sent.identifier, s("svc"));
    EXPECT_EQ(service->contents[s("svc")], QByteArray("mine"));
    EXPECT_EQ(service->items.size(), 4u); // Docs, a.txt, top.txt, new.txt
    EXPECT_TRUE(engine->pendingChanges().empty());
}

// The program ended after the service took an edit and before its answer was
// stored, with a later edit still to go: after the restart the service's
// version is these bytes, no other computer's edit, and the later bytes go
// over it without a conflicting copy.
TEST_F(Engine, AnEditWhoseAnswerAKillCutOffIsNoConflictWithItselfAfterTheRestart)
{
    service->checksVersions = true;
    sync();
    materialise(s("top"));
    service->holdWrites();
    edit(s("top"), "mine");
    ASSERT_TRUE(eventually([&] { return service->heldWrites() == 1; }));
    const auto sent = engine->item(ItemIdentifier(s("top")));
    ASSERT_TRUE(sent);
    // The service took it; the answer is lost with the program.
    service->tookUnanswered(s("top"), root.text(), s("top.txt"), "mine", sent->modified, { "c-mine", "m-mine" });
    edit(s("top"), "mine, later");
    service->dropHeldWrites();
    reopen();
    sync();
    ASSERT_TRUE(settled());

    EXPECT_EQ(service->contents[s("top")], QByteArray("mine, later"));
    for (const QString& name : names(root))
        EXPECT_FALSE(name.contains(s("conflicting copy"))) << name.toStdString();
    EXPECT_TRUE(noticesSeen().empty()) << noticesSeen().front().toStdString();
}

// The same when the new file was renamed while its creation was on its way
// (a copier's temporary): after the restart the service's item under the
// temporary name is that file, and takes the name it has here.
TEST_F(Engine, ACreationRenamedWhileOnItsWayIsTheServicesItemAfterARestartUnderItsNewName)
{
    sync();
    service->holdWrites();
    const auto created = engine->createItem(root, s(".t.x1y2"), ReplicaKind::File);
    ASSERT_TRUE(created.ok());
    edit(created.value().text(), "mine");
    ASSERT_TRUE(eventually([&] { return service->heldWrites() == 1; }));
    const auto sent = engine->item(created.value());
    ASSERT_TRUE(sent);
    ASSERT_TRUE(engine->moveItem(created.value(), root, s("t.txt")).ok());
    // The service took it under the name it was sent with; the answer is lost.
    service->tookUnanswered(s("svc"), root.text(), s(".t.x1y2"), "mine", sent->modified, { "c7", "m7" });
    service->dropHeldWrites();
    reopen();
    sync();
    ASSERT_TRUE(settled());

    EXPECT_EQ(names(root), (std::vector<QString> { s("Docs"), s("t.txt"), s("top.txt") }));
    const auto adopted = engine->childNamed(root, s("t.txt"));
    ASSERT_TRUE(adopted);
    EXPECT_EQ(adopted->identifier.text(), s("svc"));
    EXPECT_EQ(service->items.size(), 4u); // Docs, a.txt, top.txt and this one: none made twice
    EXPECT_EQ(service->items[s("svc")].filename, s("t.txt"));
    EXPECT_EQ(service->contents[s("svc")], QByteArray("mine"));
}

// The same when its writer had written on past its flush (its row's size)
// before the creation went: the service's item holds the bytes sent, and is
// still that file after the restart.
TEST_F(Engine, ACreationSentWhileItsWriterWroteOnIsTheServicesItemAfterARestart)
{
    sync();
    service->answerNext({ ServiceExtension::Answer::Fail, errors::fileProviderError(errors::FileProviderCode::ServerUnreachable), {} });
    const auto created = engine->createFileForWriting(root, s("grows.txt"));
    ASSERT_TRUE(created.ok());
    const int fd = created.value().fd;
    const ItemIdentifier identifier = created.value().item.identifier;
    ASSERT_EQ(::write(fd, "mine", 4), 4);
    ASSERT_TRUE(engine->closeWritten(identifier, false).ok());
    ASSERT_TRUE(eventually([&] { return service->sentChanges().size() == 1 && engine->isIdle(); }));
    ASSERT_EQ(::write(fd, ", more", 6), 6);
    ::close(fd);
    service->holdWrites();
    clock.advance(10s);
    ASSERT_TRUE(eventually([&] { return service->heldWrites() == 1; }));
    const auto sent = engine->item(identifier);
    ASSERT_TRUE(sent);
    service->tookUnanswered(s("svc"), root.text(), s("grows.txt"), "mine, more", sent->modified, { "c7", "m7" });
    service->dropHeldWrites();
    reopen();
    sync();
    ASSERT_TRUE(settled());

    const auto adopted = engine->childNamed(root, s("grows.txt"));
    ASSERT_TRUE(adopted);
    EXPECT_EQ(adopted->identifier.text(), s("svc"));
    EXPECT_EQ(names(root), (std::vector<QString> { s("Docs"), s("grows.txt"), s("top.txt") }));
    EXPECT_TRUE(noticesSeen().empty()) << noticesSeen()[0].toStdString();
    EXPECT_EQ(service->items.size(), 4u); // Docs, a.txt, top.txt and this one: none made twice
    EXPECT_EQ(service->contents[s("svc")], QByteArray("mine, more"));
}

// A new file made here and one of the same name made on another computer:
// the service refuses this one's creation (no item, no error). Whether the
// other's was heard of before that answer or after it, the service's keeps
// the name and this one goes up beside it as a conflicting copy, told once.
TEST_F(Engine, ANewFileWhoseNameTheServiceGaveAnotherComputersGoesUpBesideIt)
{
    // Each round in a folder of its own.
    service->add(s("before"), root.text(), s("before"), true);
    service->add(s("after"), root.text(), s("after"), true);
    sync();
    for (const bool heardBeforeTheAnswer : { true, false }) {
        SCOPED_TRACE(heardBeforeTheAnswer ? "heard of before the answer" : "heard of after the answer");
        const QString folder = heardBeforeTheAnswer ? s("before") : s("after");
        const ItemIdentifier parent(folder);
        ASSERT_TRUE(wait<void>([&](Handler<void> h) { engine->listFolder(parent, h); }).ok());
        const std::size_t noticesBefore = noticesSeen().size();
        if (heardBeforeTheAnswer)
            service->holdWrites();
        service->answerNext({ ServiceExtension::Answer::NoItem, { {}, 0 }, {} });
        const auto created = engine->createItem(parent, s("same.txt"), ReplicaKind::File);
        ASSERT_TRUE(created.ok());
        edit(created.value().text(), "mine");
        if (heardBeforeTheAnswer) {
            ASSERT_TRUE(eventually([&] { return service->heldWrites() == 1; }));
        } else {
            ASSERT_TRUE(eventually([&] { return engine->isIdle(); }));
            ASSERT_TRUE(engine->childNamed(parent, s("same.txt"))->localOnly);
        }
        service->update(folder + s("-theirs"), folder, s("same.txt"), false, "theirs");
        sync();
        if (heardBeforeTheAnswer)
            service->releaseWrites();
        ASSERT_TRUE(settled());

        const auto shown = [&] {
            std::string text;
            for (const QString& name : names(parent))
                text += name.toStdString() + "; ";
            return text;
        };
        const auto named = engine->childNamed(parent, s("same.txt"));
        ASSERT_TRUE(named);
        EXPECT_EQ(named->identifier.text(), folder + s("-theirs")) << shown();
        std::optional<ReplicaItem> mine;
        for (const ReplicaItem& child : engine->children(parent)) {
            if (child.localName.startsWith(s("same (conflicting copy from desk, ")))
                mine = child;
        }
        ASSERT_TRUE(mine) << shown();
        EXPECT_FALSE(mine->localOnly);
        EXPECT_EQ(names(parent).size(), 2u) << shown();
        EXPECT_EQ(service->contents[mine->identifier.text()], QByteArray("mine"));
        EXPECT_EQ(service->items[mine->identifier.text()].filename, mine->localName);
        const auto notices = noticesSeen();
        ASSERT_EQ(notices.size(), noticesBefore + (heardBeforeTheAnswer ? 1 : 2)) << notices.back().toStdString();
        EXPECT_TRUE(notices.back().contains(s("“same.txt” was also made elsewhere"))) << notices.back().toStdString();
    }
}

// Another computer's upload was heard of while this one's was on its way,
// and completed after it: the service took these bytes and then the other's.
// The service is asked again, and these bytes are kept beside its version
// instead of being shown as the service's.
// The question asked again may find the service unreachable for a while: it
// is asked once more later (nothing else brings the later version here).
class UploadTakenThenLost : public Engine, public ::testing::WithParamInterface<int> { };

TEST_P(UploadTakenThenLost, IsKeptAsAConflictingCopy)
{
    sync();
    materialise(s("top"));
    service->holdWrites();
    edit(s("top"), "mine");
    ASSERT_TRUE(eventually([&] { return service->heldWrites() == 1; }));
    service->update(s("top"), root.text(), s("top.txt"), false, "theirs");
    sync();
    service->answerNext({ ServiceExtension::Answer::TakeThenLose, errors::fileProviderError(errors::FileProviderCode::ServerUnreachable), {} });
    service->unreachableLookups = GetParam();
    service->releaseWrites();
    std::optional<ReplicaItem> copy;
    ASSERT_TRUE(eventually([&] {
        clock.advance(1s);
        for (const ReplicaItem& child : engine->children(root)) {
            if (child.localName.startsWith(s("top (conflicting copy")))
                copy = child;
        }
        return copy && engine->isIdle() && engine->pendingChanges().empty();
    }));

    EXPECT_EQ(service->contents[s("top")], QByteArray("theirs"));
    EXPECT_EQ(readAll(materialise(s("top"))), QByteArray("theirs"));
    const auto kept = engine->childNamed(root, copy->localName);
    ASSERT_TRUE(kept);
    EXPECT_EQ(service->contents[kept->identifier.text()], QByteArray("mine"));
    ASSERT_EQ(noticesSeen().size(), 1u);
    EXPECT_EQ(service->unreachableLookups, 0);
}

INSTANTIATE_TEST_SUITE_P(Engine, UploadTakenThenLost, ::testing::Values(0, 3),
    [](const ::testing::TestParamInfo<int>& info) { return info.param == 0 ? "AtOnce" : "AfterTheServiceWasUnreachable"; });
