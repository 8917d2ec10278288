#pragma once

#include "tessra/foundation/Observable.h"

#include <QMap>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace tessra::foundation {

// Progress of some work, as a tree. fractionCompleted is
// (completed + each child's fraction times its pending units) / total, 0 for a
// total of 0 or less. A progress is finished when its total is positive and
// its completed count has reached it; a child that finishes adds its pending
// units to its parent's completed count and leaves the parent, so that later
// changes of the child no longer count. Cancelling calls the cancellation
// handler on the cancelling thread and cancels the children; a child added to
// a cancelled parent is cancelled at once. Thread-safe.
class Progress : public std::enable_shared_from_this<Progress> {
    struct Private { };

public:
    static inline const QString kindFile = QStringLiteral("NSProgressKindFile");
    static inline const QString fileOperationKindDownloading = QStringLiteral("NSProgressFileOperationKindDownloading");
    static inline const QString fileOperationKindUploading = QStringLiteral("NSProgressFileOperationKindUploading");
    static inline const QString fileOperationKindCopying = QStringLiteral("NSProgressFileOperationKindCopying");
    static inline const QString fileOperationKindDecompressingAfterDownloading
        = QStringLiteral("NSProgressFileOperationKindDecompressingAfterDownloading");

    static std::shared_ptr<Progress> create(std::int64_t totalUnitCount = 0);
    Progress(Private, std::int64_t totalUnitCount);
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    std::int64_t totalUnitCount() const;
    void setTotalUnitCount(std::int64_t count);
    std::int64_t completedUnitCount() const;
    void setCompletedUnitCount(std::int64_t count);
    // Adds to the completed count in one step.
    void addCompletedUnitCount(std::int64_t delta);
    double fractionCompleted() const;
    bool isFinished() const;
    // Told on every change of a count in this tree (also when the fraction stays).
    [[nodiscard]] ObservationToken observeFractionCompleted(Observable<double>::Observer observer) const;

    // False when `child` is this progress or already has a parent.
    bool addChild(const std::shared_ptr<Progress>& child, std::int64_t pendingUnitCount);
    // Takes the place of `replaced` under its parent, with its pending units:
    // the parent then follows this progress, and `replaced` no longer counts.
    // False when `replaced` is no running child of a parent or this progress
    // has a parent already.
    bool replaceInParent(const std::shared_ptr<Progress>& replaced);

    void cancel();
    bool isCancelled() const;
    // On a cancelled progress the new handler is called at once.
    void setCancellationHandler(std::function<void()> handler);
    std::function<void()> cancellationHandler() const;

    QString kind() const;
    void setKind(const QString& kind);
    QString fileOperationKind() const;
    void setFileOperationKind(const QString& kind);
    QString userInfo(const QString& key) const;
    QMap<QString, QString> userInfo() const;
    void setUserInfo(const QString& key, const QString& value);

private:
    struct Child {
        std::shared_ptr<Progress> progress;
        std::int64_t pendingUnitCount;
        double fraction;
        std::uint64_t version;
    };
    struct Snapshot {
        double fraction;
        bool finished;
        std::uint64_t version;
        std::weak_ptr<Progress> parent;
    };

    double fractionLocked() const;
    bool finishedLocked() const;
    Snapshot changedLocked();
    void publish(const Snapshot& snapshot);
    // Changes the unit counts under the lock, then tells observers outside it.
    template <class Change> void changeCounts(Change&& change)
    {
        Snapshot snapshot;
        {
            std::lock_guard lock(mutex_);
            change();
            snapshot = changedLocked();
        }
        publish(snapshot);
    }
    void childChanged(const Progress* child, double fraction, bool finished, std::uint64_t version);

    mutable std::mutex mutex_;
    std::int64_t total_;
    std::int64_t completed_ = 0;
    std::vector<Child> children_;
    std::weak_ptr<Progress> parent_;
    bool hasParent_ = false;
    std::uint64_t version_ = 0;
    bool cancelled_ = false;
    std::function<void()> cancellationHandler_;
    QString kind_;
    QString fileOperationKind_;
    QMap<QString, QString> userInfo_;
    Observable<double> fraction_ { 0.0 };
};

} // namespace tessra::foundation
