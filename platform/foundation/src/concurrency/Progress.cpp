/*
 * Keeps a tree of progress counters in which a parent sets aside some of its units for each child.
 * A change is made under the node's own mutex, captured there as a Snapshot, and published after
 * unlocking to the observers and the parent, whose childChanged() does the same one level up.
 * Cancellation runs the other way, from a node down to its children. Parents own their children
 * while children hold parents weakly, and where two nodes are locked together the parent comes
 * first.
 */
#include "tessra/foundation/Progress.h"

#include <algorithm>

namespace tessra::foundation {

std::shared_ptr<Progress> Progress::create(std::int64_t totalUnitCount)
{
    // Shared ownership from the start is needed because addChild() and replaceInParent() call
    // weak_from_this() and shared_from_this().
    return std::make_shared<Progress>(Private {}, totalUnitCount);
}

Progress::Progress(Private, std::int64_t totalUnitCount)
    : total_(totalUnitCount)
{
}

std::int64_t Progress::totalUnitCount() const
{
    std::lock_guard lock(mutex_);
    return total_;
}

void Progress::setTotalUnitCount(std::int64_t count)
{
    changeCounts([&] { total_ = count; });
}

std::int64_t Progress::completedUnitCount() const
{
    std::lock_guard lock(mutex_);
    return completed_;
}

void Progress::setCompletedUnitCount(std::int64_t count)
{
    changeCounts([&] { completed_ = count; });
}

void Progress::addCompletedUnitCount(std::int64_t delta)
{
    changeCounts([&] { completed_ += delta; });
}

double Progress::fractionCompleted() const
{
    std::lock_guard lock(mutex_);
    return fractionLocked();
}

bool Progress::isFinished() const
{
    std::lock_guard lock(mutex_);
    return finishedLocked();
}

ObservationToken Progress::observeFractionCompleted(Observable<double>::Observer observer) const
{
    return fraction_.observe(std::move(observer));
}

double Progress::fractionLocked() const
{
    // Avoids dividing by zero. A node without a positive total also never counts as finished.
    if (total_ <= 0) {
        return 0.0;
    }
    double done = static_cast<double>(completed_);
    for (const auto& child : children_) {
        // With total 10, completed 2 and a child holding 4 units at 0.5, the result is (2 + 2) /
        // 10 = 0.4. The clamp keeps a child from adding more than its share, but the sum itself is
        // not limited, so completed units above the total give more than 1.0.
        done += std::clamp(child.fraction, 0.0, 1.0) * static_cast<double>(child.pendingUnitCount);
    }
    return done / static_cast<double>(total_);
}

bool Progress::finishedLocked() const
{
    // Unfinished children do not count here; their units reach completed_ only once they finish.
    return total_ > 0 && completed_ >= total_;
}

Progress::Snapshot Progress::changedLocked()
{
    // The caller holds mutex_, so versions rise in the same order as the states they describe. The
    // parent relies on this to tell a late report from a new one.
    return Snapshot { fractionLocked(), finishedLocked(), ++version_, parent_ };
}

// Outside every lock: observers may call back, and the parent takes its own lock.
void Progress::publish(const Snapshot& snapshot)
{
    fraction_.set(snapshot.fraction);
    // The parent may be gone already; locking the weak pointer keeps it alive during the call.
    if (auto parent = snapshot.parent.lock()) {
        parent->childChanged(this, snapshot.fraction, snapshot.finished, snapshot.version);
    }
}

void Progress::childChanged(const Progress* child, double fraction, bool finished, std::uint64_t version)
{
    Snapshot snapshot;
    std::shared_ptr<Progress> released; // a finished child is let go outside the lock
    {
        std::lock_guard lock(mutex_);
        const auto found = std::find_if(
            children_.begin(), children_.end(), [child](const Child& entry) { return entry.progress.get() == child; });
        // Reports can arrive out of order from racing threads: keep the latest.
        if (found == children_.end() || version <= found->version) {
            return;
        }
        // A finished child's whole share moves into completed_ and its entry goes in the same
        // step, so it is never counted twice. With 2 completed and a share of 4, completed_
        // becomes 6. Later changes to that child no longer affect this node.
        if (finished) {
            completed_ += found->pendingUnitCount;
            released = std::move(found->progress);
            children_.erase(found);
        } else {
            found->fraction = fraction;
            found->version = version;
        }
        snapshot = changedLocked();
    }
    publish(snapshot);
}

bool Progress::addChild(const std::shared_ptr<Progress>& child, std::int64_t pendingUnitCount)
{
    // Adding a node to itself would lock the same mutex twice.
    if (!child || child.get() == this) {
        return false;
    }
    Snapshot snapshot;
    bool cancelChild = false;
    {
        // Parent before child, the only order in which both are held.
        std::lock_guard lock(mutex_);
        {
            std::lock_guard childLock(child->mutex_);
            // A node is attached at most once: replaceInParent() resets parent_ of the replaced
            // node but leaves this flag set.
            if (child->hasParent_) {
                return false;
            }
            child->hasParent_ = true;
            child->parent_ = weak_from_this();
            // A child that is already finished may never report again, so its units are credited
            // now and no entry is made.
            if (child->finishedLocked()) {
                completed_ += pendingUnitCount;
            } else {
                children_.push_back(Child { child, pendingUnitCount, child->fractionLocked(), child->version_ });
            }
        }
        // Read under the lock that cancel() uses. A cancel() that ran earlier did not see this
        // child, so it is passed on below; a later one finds the child in children_.
        cancelChild = cancelled_;
        snapshot = changedLocked();
    }
    publish(snapshot);
    if (cancelChild) {
        child->cancel();
    }
    return true;
}

bool Progress::replaceInParent(const std::shared_ptr<Progress>& replaced)
{
    if (!replaced || replaced.get() == this) {
        return false;
    }
    // The replaced node's lock is released before the parent's is taken, to keep the parent-first
    // order. The link may change in between, which is why the entry is looked up again below.
    std::shared_ptr<Progress> parent;
    {
        std::lock_guard lock(replaced->mutex_);
        parent = replaced->parent_.lock();
    }
    if (!parent || parent.get() == this) {
        return false;
    }
    Snapshot snapshot;
    bool cancelThis = false;
    {
        // Parent before child; the two children are held one after the other.
        std::lock_guard lock(parent->mutex_);
        const auto found = std::find_if(parent->children_.begin(), parent->children_.end(),
            [&replaced](const Child& entry) { return entry.progress == replaced; });
        if (found == parent->children_.end()) {
            return false;
        }
        {
            std::lock_guard ownLock(mutex_);
            if (hasParent_) {
                return false;
            }
            hasParent_ = true;
            parent_ = parent;
            if (finishedLocked()) {
                // The empty pointer marks the entry for removal further down, once the share has
                // been credited.
                parent->completed_ += found->pendingUnitCount;
                found->progress.reset();
            } else {
                found->fraction = fractionLocked();
                // Each node numbers its own snapshots. If the entry kept version 7 of the replaced
                // node, reports 1 to 7 of the new one would be dropped as old. The pending unit
                // count stays as it was.
                found->version = version_;
            }
        }
        {
            // Its later reports find no entry of theirs.
            std::lock_guard replacedLock(replaced->mutex_);
            replaced->parent_.reset();
        }
        if (found->progress) {
            found->progress = shared_from_this();
        } else {
            parent->children_.erase(found);
        }
        cancelThis = parent->cancelled_;
        snapshot = parent->changedLocked();
    }
    parent->publish(snapshot);
    if (cancelThis) {
        cancel();
    }
    return true;
}

void Progress::cancel()
{
    // Handler and children are copied under the lock and called after it, so a handler may use
    // this node again. The flag is set first, which makes a repeated or reentrant call return at
    // once.
    std::function<void()> handler;
    std::vector<std::shared_ptr<Progress>> children;
    {
        std::lock_guard lock(mutex_);
        if (cancelled_) {
            return;
        }
        cancelled_ = true;
        handler = cancellationHandler_;
        for (const auto& child : children_) {
            children.push_back(child.progress);
        }
    }
    if (handler) {
        handler();
    }
    for (const auto& child : children) {
        child->cancel();
    }
}

bool Progress::isCancelled() const
{
    std::lock_guard lock(mutex_);
    return cancelled_;
}

void Progress::setCancellationHandler(std::function<void()> handler)
{
    bool callNow = false;
    {
        std::lock_guard lock(mutex_);
        cancellationHandler_ = handler;
        // Decided under the same lock as the store: a handler set before cancellation is called by
        // cancel(), one set afterwards is called here. An empty handler just clears the old one.
        callNow = cancelled_ && handler;
    }
    if (callNow) {
        handler();
    }
}

std::function<void()> Progress::cancellationHandler() const
{
    std::lock_guard lock(mutex_);
    return cancellationHandler_;
}

QString Progress::kind() const
{
    std::lock_guard lock(mutex_);
    return kind_;
}

void Progress::setKind(const QString& kind)
{
    std::lock_guard lock(mutex_);
    kind_ = kind;
}

QString Progress::fileOperationKind() const
{
    std::lock_guard lock(mutex_);
    return fileOperationKind_;
}

void Progress::setFileOperationKind(const QString& kind)
{
    std::lock_guard lock(mutex_);
    fileOperationKind_ = kind;
}

QString Progress::userInfo(const QString& key) const
{
    std::lock_guard lock(mutex_);
    // A missing key gives a null QString, the default of QMap::value().
    return userInfo_.value(key);
}

QMap<QString, QString> Progress::userInfo() const
{
    std::lock_guard lock(mutex_);
    return userInfo_;
}

void Progress::setUserInfo(const QString& key, const QString& value)
{
    std::lock_guard lock(mutex_);
    userInfo_.insert(key, value);
}

} // namespace tessra::foundation
