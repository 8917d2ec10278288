#pragma once

// What the replica does with the service's word on an item: the answer to a
// change sent from here, or an edit the service made. Decided from facts
// alone (no store, no lock, no thread); the engine gathers the facts under
// its lock and carries the decision out.

#include "tessra/fileprovider_replica/ReplicaStore.h"

#include <tessra/foundation/Error.h>

#include <QString>

#include <cstdint>
#include <optional>

namespace tessra::fileprovider::reconciliation {

// The failures the decision tells apart.
enum class Failure {
    NotAuthenticated,
    ServerUnreachable,
    InsufficientQuota,
    NoSuchItem,
    ChangedElsewhere,
    Other,
};
Failure classify(const foundation::Error& error);

// The item a change or an edit concerns, as the replica has it now.
struct LocalState {
    bool known = false; // the replica still has it
    bool dirty = false;
    bool deleting = false;
    bool isFile = false;
    bool writerOpen = false; // a writer has its dirty copy open
};

struct AnswerFacts {
    ChangeKind kind = ChangeKind::Modify;
    ItemFields fields;
    std::optional<Failure> failure;
    // Someone is told when the service no longer knows the user.
    bool signInHandled = false;
    LocalState item;
    // The service's edit came while this change was on its way.
    bool remoteEditWaiting = false;
    bool sentContents = false; // the change carried a snapshot of the bytes
    bool answeredWithItem = false;
};

enum class AnswerOutcome {
    WaitForSignIn,     // the change waits until the user signs in again
    WaitForRoom,       // the service is full: tried again later, the user told once
    RetryLater,        // with back-off
    Forgotten,         // the item is gone here: only the change goes
    Deleted,           // the deletion was taken (or the item was gone there already)
    DeletionRefused,   // the item comes back
    ConflictCopy,      // the service's version takes the name, the local bytes go up beside it
    KeptAsNewItem,     // gone from the service: the local bytes become a new item
    RemovedHere,       // gone from the service, nothing local to keep
    FailedKeptDirty,   // the change is dropped; the bytes stay dirty here
    NotTaken,          // answered without an item: kept on this computer only
    Taken,             // the service's item takes the answer's fields
};

struct AnswerPlan {
    // Before the outcome: the service's edit that waited takes the name and
    // the local bytes go up beside it; the outcome holds if that fails.
    bool keepBothFirst = false;
    AnswerOutcome outcome = AnswerOutcome::Taken;
    // DeletionRefused: the service's edit since is read afresh.
    bool readAfresh = false;
    // NotTaken: the service may hold this very file (created before the program ended).
    bool mayBeOwnCreation = false;
};
AnswerPlan decideAnswer(const AnswerFacts& facts);

// The service's edit of an item the replica has.
struct RemoteEditFacts {
    LocalState item;
    bool contentsDiffer = false; // the service's content version is not the replica's
    bool sending = false;        // a change of the item is on its way
};

enum class RemoteConflict {
    None,
    KeepBothNow,    // the service's version takes the name, the local bytes go up beside it
    HoldForAnswer,  // the change on its way settles it (decideAnswer's keepBothFirst)
};

struct RemoteEditPlan {
    RemoteConflict conflict = RemoteConflict::None;
    // A local deletion or unsent bytes win: only the version and the
    // capabilities move on.
    bool keepLocal = false;
    // Local bytes the service has not taken (being written, or on their
    // way) keep the version they began from, so that whatever is sent next
    // finds the service's edit instead of writing over it.
    bool keepVersion = false;
};
RemoteEditPlan decideRemoteEdit(const RemoteEditFacts& facts);

// "<stem> (conflicting copy from <computer>, <date>)<ext>"; the extension
// stays last so that the copy opens as the original does.
QString conflictName(const QString& filename, const QString& computer, std::int64_t nowMilliseconds);

// The answer to a change takes the item, except what was changed here after
// that change went: it stays as it is here until its own change is answered.
void keepLaterLocalFields(ReplicaItem& answered, const ReplicaItem& local, ItemFields laterFields, bool moreContents);

} // namespace tessra::fileprovider::reconciliation
