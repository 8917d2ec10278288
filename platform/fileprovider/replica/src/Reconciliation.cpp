#include "Reconciliation.h"

#include <tessra/fileprovider/Errors.h>

#include <QCoreApplication>
#include <QDateTime>

namespace tessra::fileprovider::reconciliation {

Failure classify(const foundation::Error& error)
{
    using errors::FileProviderCode;
    if (errors::is(error, FileProviderCode::NotAuthenticated))
        return Failure::NotAuthenticated;
    if (errors::is(error, FileProviderCode::ServerUnreachable))
        return Failure::ServerUnreachable;
    if (errors::is(error, FileProviderCode::InsufficientQuota))
        return Failure::InsufficientQuota;
    if (errors::is(error, FileProviderCode::NoSuchItem))
        return Failure::NoSuchItem;
    if (errors::is(error, FileProviderCode::ChangedElsewhere))
        return Failure::ChangedElsewhere;
    return Failure::Other;
}

AnswerPlan decideAnswer(const AnswerFacts& facts)
{
    AnswerPlan plan;
    const LocalState& item = facts.item;
    const std::optional<Failure>& failure = facts.failure;
    // Unless the service took these very bytes, the local ones go up beside
    // the service's edit that came meanwhile.
    plan.keepBothFirst = facts.remoteEditWaiting && item.known && item.dirty && !item.deleting && item.isFile
        && !item.writerOpen && (failure || !facts.sentContents);

    if (failure == Failure::NotAuthenticated && facts.signInHandled) {
        plan.outcome = AnswerOutcome::WaitForSignIn;
        return plan;
    }
    if (failure == Failure::InsufficientQuota && item.known) {
        plan.outcome = AnswerOutcome::WaitForRoom;
        return plan;
    }
    if (failure == Failure::ServerUnreachable || failure == Failure::NotAuthenticated) {
        plan.outcome = AnswerOutcome::RetryLater;
        return plan;
    }
    if (!item.known) {
        plan.outcome = AnswerOutcome::Forgotten;
        return plan;
    }
    if (facts.kind == ChangeKind::Delete) {
        if (!failure || failure == Failure::NoSuchItem) {
            plan.outcome = AnswerOutcome::Deleted;
            return plan;
        }
        // Edited elsewhere since this computer saw it: that edit stays.
        plan.outcome = AnswerOutcome::DeletionRefused;
        plan.readAfresh = failure == Failure::ChangedElsewhere && !item.dirty;
        return plan;
    }
    if (failure) {
        const bool hasBytes = item.dirty || facts.fields.testFlag(ItemField::Contents);
        if (failure == Failure::ChangedElsewhere && hasBytes && item.isFile && item.dirty && !item.writerOpen)
            plan.outcome = AnswerOutcome::ConflictCopy;
        else if (failure == Failure::ChangedElsewhere && item.isFile && item.dirty && item.writerOpen)
            // The program still writes: its bytes are not moved under it. Sent
            // again later, the change is refused again, and the copy is made
            // then; dropped, nothing would send them (the writer may be done).
            plan.outcome = AnswerOutcome::RetryLater;
        else if (failure == Failure::NoSuchItem && facts.kind == ChangeKind::Modify)
            plan.outcome = hasBytes && item.isFile ? AnswerOutcome::KeptAsNewItem : AnswerOutcome::RemovedHere;
        else
            plan.outcome = AnswerOutcome::FailedKeptDirty;
        return plan;
    }
    if (!facts.answeredWithItem) {
        plan.outcome = AnswerOutcome::NotTaken;
        plan.mayBeOwnCreation = facts.kind == ChangeKind::Create && item.isFile;
        return plan;
    }
    plan.outcome = AnswerOutcome::Taken;
    return plan;
}

RemoteEditPlan decideRemoteEdit(const RemoteEditFacts& facts)
{
    RemoteEditPlan plan;
    const LocalState& item = facts.item;
    if (!item.known)
        return plan;
    if (item.dirty && !item.deleting && item.isFile && facts.contentsDiffer && !item.writerOpen) {
        // Had the local bytes been sent again on top of these, the service's
        // edit would be lost: a change on its way settles it.
        plan.conflict = facts.sending ? RemoteConflict::HoldForAnswer : RemoteConflict::KeepBothNow;
        if (plan.conflict == RemoteConflict::KeepBothNow)
            return plan;
    }
    plan.keepLocal = item.dirty || item.deleting;
    // Local bytes not yet taken stay based on the version this computer saw:
    // whatever becomes of the change on its way, what is sent next over that
    // version is refused by the service, not written over its edit.
    plan.keepVersion = plan.keepLocal && item.dirty && item.isFile && facts.contentsDiffer;
    return plan;
}

QString conflictName(const QString& filename, const QString& computer, std::int64_t nowMilliseconds)
{
    const qsizetype dot = filename.lastIndexOf(u'.');
    const bool hasExtension = dot > 0 && filename.size() - dot <= 16;
    const QString stem = hasExtension ? filename.left(dot) : filename;
    const QString extension = hasExtension ? filename.mid(dot) : QString();
    const QString when = QDateTime::fromMSecsSinceEpoch(nowMilliseconds).toString(QStringLiteral("yyyy-MM-dd hh.mm"));
    return QCoreApplication::translate("SyncEngine", "%1 (conflicting copy from %2, %3)%4")
        .arg(stem, QString(computer).replace(u'/', u'-'), when, extension);
}

void keepLaterLocalFields(ReplicaItem& answered, const ReplicaItem& local, ItemFields laterFields, bool moreContents)
{
    if (laterFields.testFlag(ItemField::Filename) || laterFields.testFlag(ItemField::ParentItemIdentifier)) {
        answered.filename = local.filename;
        answered.localName = local.localName;
        answered.parent = local.parent;
    }
    if (laterFields.testFlag(ItemField::ContentModificationDate) || moreContents) {
        answered.modified = local.modified;
        answered.size = local.size;
    }
}

} // namespace tessra::fileprovider::reconciliation
