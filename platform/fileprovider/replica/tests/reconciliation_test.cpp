/*
 * Runs the rules that settle local changes against the service through tables of facts and
 * expected plans. The first table fills an AnswerFacts per row, passes it to decideAnswer and
 * compares four parts of the plan; the second does the same with decideRemoteEdit, for an edit the
 * service reports by itself. The remaining tests cover what surrounds those decisions: classify
 * turns an error into the Failure that decideAnswer takes, conflictName builds the name of a
 * conflicting copy, and keepLaterLocalFields merges an answer into an item that has changed here
 * since. The LocalState builders are shared by the two tables.
 */
#include "../src/Reconciliation.h"

#include <tessra/fileprovider/Errors.h>

#include <QDateTime>

#include <gtest/gtest.h>

using namespace tessra::fileprovider;
using namespace tessra::fileprovider::reconciliation;

namespace {

// The flags are positional, so these builders are easiest to read against each other. The second
// flag is the one difference from cleanFile and stands for bytes that are not yet sent.
LocalState dirtyFile()
{
    return LocalState { true, true, false, true, false };
}
LocalState cleanFile()
{
    return LocalState { true, false, false, true, false };
}
// The last flag is what this adds to dirtyFile: a program still has the file open for writing. In
// the answer table that alone turns ConflictCopy into RetryLater for an edit over one made
// elsewhere.
LocalState dirtyFileBeingWritten()
{
    return LocalState { true, true, false, true, true };
}
// The fourth flag sets this apart from cleanFile, so it is the one that tells a file with contents
// from a folder.
LocalState folder()
{
    return LocalState { true, false, false, false, false };
}
// The third flag marks a deletion made here that still waits for its answer. The item is still on
// record, unlike in gone().
LocalState deletingFile()
{
    return LocalState { true, false, true, true, false };
}
// The default state stands for an item the replica has no record of. The tables use it both for
// one removed here while its change was on the way and for one the service reports for the first
// time.
LocalState gone()
{
    return LocalState {};
}

// The members from kind to signInHandled are the facts given to decideAnswer, and those from
// outcome on are the plan expected back. Rows are filled by position and hold runs of neighbouring
// bools, so two swapped values still compile; a new member has to go into every row at the same
// place.
struct AnswerCase {
    const char* name;
    ChangeKind kind;
    ItemFields fields;
    // Empty means the service reported no error. That alone does not make the change taken, since
    // an answer can also come without an item.
    std::optional<Failure> failure;
    LocalState item;
    bool remoteEditWaiting;
    // Separate from fields because a creation passes empty fields and can still carry bytes, as in
    // the row where the service is full.
    bool sentContents;
    bool answeredWithItem;
    // Decides what NotAuthenticated leads to: WaitForSignIn when someone can be told to sign in,
    // RetryLater when nobody can.
    bool signInHandled;
    // NoSuchItem shows how much the other facts weigh. A deletion counts as Deleted, a
    // modification that sent contents becomes KeptAsNewItem even if the file is clean, a renamed
    // folder is RemovedHere, and a creation is FailedKeptDirty because it is the folder around it
    // that is gone.
    AnswerOutcome outcome;
    // Expected where a remote edit waits, the file has unsent bytes, no writer has it open and
    // this answer did not take those bytes. A rename that was taken still needs it, because the
    // bytes themselves were not part of that change.
    bool keepBothFirst;
    // Expected for a deletion refused with ChangedElsewhere. The row after it differs by the dirty
    // flag alone and expects false, as reading the service's contents afresh would go over unsent
    // local bytes.
    bool readAfresh;
    // Expected for a file whose creation brought neither an error nor an item: the service may
    // hold it already, so creating it again could double it.
    bool mayBeOwnCreation;
};

const ItemFields contents = ItemField::Contents;
const ItemFields renamed = ItemField::Filename;
constexpr auto none = std::nullopt;

// Many rows come in near pairs, so a failing row beside a passing one shows which fact a rule
// turns on. With the service full, dirtyFile gives WaitForRoom and gone() gives Forgotten; with
// the service unreachable, a deletion is retried even for gone(), because it still has to get
// there.
TEST(Reconciliation, EachAnswerToASentChangeHasOneOutcome)
{
    using enum AnswerOutcome;
    using F = Failure;
    const ChangeKind create = ChangeKind::Create, modify = ChangeKind::Modify, remove = ChangeKind::Delete;
    // name, kind, fields, failure, item, remote edit waiting, contents sent, item answered, sign-in handled,
    // outcome, keep both first, read afresh, may be own creation
    const AnswerCase cases[] = {
        { "taken", modify, contents, none, dirtyFile(), false, true, true, true, Taken, false, false, false },
        { "answered without an item", modify, renamed, none, cleanFile(), false, false, false, true, NotTaken, false, false, false },
        { "a creation answered without an item may be on the service already", create, {}, none, dirtyFile(), false, true, false,
            true, NotTaken, false, false, true },
        { "a folder's creation answered without an item is not looked for", create, {}, none, folder(), false, false, false, true,
            NotTaken, false, false, false },
        { "signed out, someone to tell", modify, contents, F::NotAuthenticated, dirtyFile(), false, true, false, true,
            WaitForSignIn, false, false, false },
        { "signed out, no one to tell: retried", modify, contents, F::NotAuthenticated, dirtyFile(), false, true, false, false,
            RetryLater, false, false, false },
        { "unreachable", modify, contents, F::ServerUnreachable, dirtyFile(), false, true, false, true, RetryLater, false, false,
            false },
        { "unreachable, the item gone here meanwhile: still retried", remove, {}, F::ServerUnreachable, gone(), false, false,
            false, true, RetryLater, false, false, false },
        { "the service is full", create, {}, F::InsufficientQuota, dirtyFile(), false, true, false, true, WaitForRoom, false,
            false, false },
        { "the service is full, the item gone here", create, {}, F::InsufficientQuota, gone(), false, true, false, true,
            Forgotten, false, false, false },
        { "taken, the item gone here", modify, contents, none, gone(), false, true, true, true, Forgotten, false, false, false },
        { "a deletion taken", remove, {}, none, deletingFile(), false, false, false, true, Deleted, false, false, false },
        { "a deletion of what the service no longer has", remove, {}, F::NoSuchItem, deletingFile(), false, false, false, true,
            Deleted, false, false, false },
        { "a deletion over an edit made elsewhere", remove, {}, F::ChangedElsewhere, deletingFile(), false, false, false, true,
            DeletionRefused, false, true, false },
        { "a deletion over an edit made elsewhere, local bytes unsent", remove, {}, F::ChangedElsewhere,
            LocalState { true, true, true, true, false }, false, false, false, true, DeletionRefused, false, false, false },
        { "a deletion refused otherwise", remove, {}, F::Other, deletingFile(), false, false, false, true, DeletionRefused, false,
            false, false },
        { "an edit over one made elsewhere", modify, contents, F::ChangedElsewhere, dirtyFile(), false, true, false, true,
            ConflictCopy, false, false, false },
        { "an edit over one made elsewhere while a writer has it open: tried again", modify, contents, F::ChangedElsewhere,
            dirtyFileBeingWritten(), false, true, false, true, RetryLater, false, false, false },
        { "a rename over an edit made elsewhere", modify, renamed, F::ChangedElsewhere, cleanFile(), false, false, false, true,
            FailedKeptDirty, false, false, false },
        { "an edit of a file gone from the service", modify, contents, F::NoSuchItem, dirtyFile(), false, true, false, true,
            KeptAsNewItem, false, false, false },
        { "new contents of a clean file gone from the service", modify, contents, F::NoSuchItem, cleanFile(), false, true, false,
            true, KeptAsNewItem, false, false, false },
        { "a rename of a folder gone from the service", modify, renamed, F::NoSuchItem, folder(), false, false, false, true,
            RemovedHere, false, false, false },
        { "a creation in a folder gone from the service", create, {}, F::NoSuchItem, dirtyFile(), false, true, false, true,
            FailedKeptDirty, false, false, false },
        { "refused otherwise", modify, contents, F::Other, dirtyFile(), false, true, false, true, FailedKeptDirty, false, false,
            false },
        { "the service's edit waited, the upload failed", modify, contents, F::ServerUnreachable, dirtyFile(), true, true, false,
            true, RetryLater, true, false, false },
        { "the service's edit waited, the upload was taken", modify, contents, none, dirtyFile(), true, true, true, true, Taken,
            false, false, false },
        { "the service's edit waited, a rename was taken", modify, renamed, none, dirtyFile(), true, false, true, true, Taken,
            true, false, false },
        { "the service's edit waited, a writer has the file open", modify, contents, F::ServerUnreachable,
            dirtyFileBeingWritten(), true, true, false, true, RetryLater, false, false, false },
        { "the service's edit waited, the file is clean", modify, renamed, none, cleanFile(), true, false, true, true, Taken,
            false, false, false },
    };
    for (const AnswerCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each row, so no fact carries over from the row before.
        AnswerFacts facts;
        facts.kind = c.kind;
        facts.fields = c.fields;
        facts.failure = c.failure;
        facts.item = c.item;
        facts.remoteEditWaiting = c.remoteEditWaiting;
        facts.sentContents = c.sentContents;
        facts.answeredWithItem = c.answeredWithItem;
        facts.signInHandled = c.signInHandled;
        // The three flags are compared on every row, also where false is expected, so a plan that
        // asks for extra work fails as well.
        const AnswerPlan plan = decideAnswer(facts);
        EXPECT_EQ(plan.outcome, c.outcome);
        EXPECT_EQ(plan.keepBothFirst, c.keepBothFirst);
        EXPECT_EQ(plan.readAfresh, c.readAfresh);
        EXPECT_EQ(plan.mayBeOwnCreation, c.mayBeOwnCreation);
    }
}

// Unsent bytes against different contents are a conflict: KeepBothNow when nothing is being sent,
// HoldForAnswer when an upload is under way, since its answer will settle the matter. While a
// writer has the file open no conflict is declared yet, and the local state and version stay.
TEST(Reconciliation, TheServicesEditOfAnItemWithLocalStateKeepsBothOrWaitsForTheChangeOnItsWay)
{
    struct Case {
        const char* name;
        LocalState item;
        // False when the service changed something other than the bytes. Unsent local bytes then
        // meet no conflict and simply stay.
        bool contentsDiffer;
        bool sending;
        RemoteConflict conflict;
        bool keepLocal;
        // Expected where local bytes stay in place against different contents on the service. A
        // local deletion keeps the local state but not the version.
        bool keepVersion;
    };
    using enum RemoteConflict;
    const Case cases[] = {
        { "new to the replica", gone(), true, false, None, false, false },
        { "a clean file", cleanFile(), true, false, None, false, false },
        { "unsent bytes", dirtyFile(), true, false, KeepBothNow, false, false },
        { "bytes on their way", dirtyFile(), true, true, HoldForAnswer, true, true },
        { "unsent bytes, the service's contents unchanged", dirtyFile(), false, false, None, true, false },
        { "bytes still being written", dirtyFileBeingWritten(), true, false, None, true, true },
        { "bytes still being written, earlier ones on their way", dirtyFileBeingWritten(), true, true, None, true, true },
        { "a local deletion", deletingFile(), true, false, None, true, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RemoteEditPlan plan = decideRemoteEdit({ c.item, c.contentsDiffer, c.sending });
        EXPECT_EQ(plan.conflict, c.conflict);
        EXPECT_EQ(plan.keepLocal, c.keepLocal);
        EXPECT_EQ(plan.keepVersion, c.keepVersion);
    }
}

// DeletionRejected is a code of the right domain without a Failure of its own here, so it falls to
// Other like a foreign error does.
TEST(Reconciliation, FailuresAreToldApartByTheirCode)
{
    using errors::FileProviderCode;
    EXPECT_EQ(classify(errors::fileProviderError(FileProviderCode::NotAuthenticated)), Failure::NotAuthenticated);
    EXPECT_EQ(classify(errors::fileProviderError(FileProviderCode::ServerUnreachable)), Failure::ServerUnreachable);
    EXPECT_EQ(classify(errors::fileProviderError(FileProviderCode::InsufficientQuota)), Failure::InsufficientQuota);
    EXPECT_EQ(classify(errors::fileProviderError(FileProviderCode::NoSuchItem)), Failure::NoSuchItem);
    EXPECT_EQ(classify(errors::fileProviderError(FileProviderCode::ChangedElsewhere)), Failure::ChangedElsewhere);
    EXPECT_EQ(classify(errors::fileProviderError(FileProviderCode::DeletionRejected)), Failure::Other);
    // Going by the number alone would take this for NoSuchItem, and decideAnswer could then remove
    // a folder here or count a deletion as done.
    EXPECT_EQ(classify(tessra::foundation::Error::withDescription(QStringLiteral("elsewhere"),
                  static_cast<qint64>(FileProviderCode::NoSuchItem), QStringLiteral("same number, other domain"))),
        Failure::Other);
}

// The text goes before the last dot, so archive.tar.gz becomes archive.tar, the text, then .gz. A
// leading dot, as in .profile, starts no extension, and a very long ending is treated as part of
// the name.
TEST(Reconciliation, AConflictingCopyKeepsItsExtensionLastAndNamesTheComputer)
{
    // A QDateTime made from a date and a time is in local time, so the expected 05.06 holds in
    // whichever time zone the test runs.
    const std::int64_t at = QDateTime(QDate(2026, 3, 4), QTime(5, 6)).toMSecsSinceEpoch();
    const struct {
        const char* filename;
        // A slash cannot stand in a Linux filename, so lab/2 is expected as lab-2.
        const char* computer;
        const char* expected;
    } cases[] = {
        { "report.pdf", "desk", "report (conflicting copy from desk, 2026-03-04 05.06).pdf" },
        { "archive.tar.gz", "desk", "archive.tar (conflicting copy from desk, 2026-03-04 05.06).gz" },
        { "notes", "desk", "notes (conflicting copy from desk, 2026-03-04 05.06)" },
        { ".profile", "desk", ".profile (conflicting copy from desk, 2026-03-04 05.06)" },
        { "x.averyveryverylongone", "desk", "x.averyveryverylongone (conflicting copy from desk, 2026-03-04 05.06)" },
        { "a.txt", "lab/2", "a (conflicting copy from lab-2, 2026-03-04 05.06).txt" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(conflictName(QString::fromUtf8(c.filename), QString::fromUtf8(c.computer), at), QString::fromUtf8(c.expected))
            << c.filename;
}

// The answer describes the item as it was when the change was sent, so fields changed here since
// then are newer than the answer. Name and parent are kept as one pair, size and time as another.
TEST(Reconciliation, WhatWasChangedHereAfterTheAnsweredChangeStaysAsItIsHere)
{
    ReplicaItem local;
    local.filename = local.localName = QStringLiteral("mine.txt");
    local.parent = ItemIdentifier("here");
    local.modified = 1;
    local.size = 10;
    // Each value that the merge may pick differs between the two items, so the checks can tell
    // which side it came from.
    ReplicaItem service = local;
    service.filename = service.localName = QStringLiteral("theirs.txt");
    service.parent = ItemIdentifier("there");
    service.modified = 2;
    service.size = 20;
    const struct {
        const char* name;
        ItemFields later;
        // Bytes written later are told by this flag rather than by a field, and they keep the
        // local size and time.
        bool moreContents;
        const char* filename;
        std::int64_t size;
    } cases[] = {
        { "nothing later", {}, false, "theirs.txt", 20 },
        { "a rename later", ItemField::Filename, false, "mine.txt", 20 },
        { "a move later", ItemField::ParentItemIdentifier, false, "mine.txt", 20 },
        { "a time set later", ItemField::ContentModificationDate, false, "theirs.txt", 10 },
        { "new bytes later", {}, true, "theirs.txt", 10 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // keepLaterLocalFields changes its first argument in place, so each row starts from a
        // fresh copy of the answer.
        ReplicaItem answered = service;
        keepLaterLocalFields(answered, local, c.later, c.moreContents);
        EXPECT_EQ(answered.filename, QString::fromUtf8(c.filename));
        EXPECT_EQ(answered.localName, answered.filename);
        // The expected parent follows from the name: a later move keeps mine.txt together with its
        // folder here, and a result mixing mine.txt with the service's folder fails.
        EXPECT_EQ(answered.parent, answered.filename == local.filename ? local.parent : service.parent);
        EXPECT_EQ(answered.size, c.size);
        // Size 10 belongs with time 1 and size 20 with time 2, so a time set later keeps the local
        // size as well.
        EXPECT_EQ(answered.modified, c.size == local.size ? local.modified : service.modified);
    }
}

} // namespace
