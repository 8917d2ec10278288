#include "tessra/fileprovider_replica/SyncEngine.h"

namespace tessra::fileprovider {

foundation::Error SyncEngine::stoppedError() const
{
    return error(ErrorCode::Disconnected, QStringLiteral("The engine of %1 has stopped").arg(options_.domain.identifier()));
}

// A wait for the changes below an item is settled where the scheduler moves
// on (after a pump, after answers), not by asking the engine again and again.

void SyncEngine::whenNoChangesBelow(const ItemIdentifier& identifier, Handler<void> completion)
{
    foundation::Result<void> answer;
    {
        std::lock_guard lock(mutex_);
        if (stopped_) {
            answer = stoppedError();
        } else if (!disconnected_ && hasChangesBelowLocked(identifier)) {
            changeWaits_.push_back({ identifier, std::move(completion) });
            ++changeWaitCount_;
            return;
        }
    }
    // Never inside the call.
    queue_.async([completion = std::move(completion), answer = std::move(answer)] { completion(answer); });
}

void SyncEngine::settleChangeWaits()
{
    if (changeWaitCount_ == 0)
        return;
    std::vector<ChangeWait> settled;
    bool stopped = false;
    {
        const BehindCallers lock(mutex_);
        stopped = stopped_;
        for (auto wait = changeWaits_.begin(); wait != changeWaits_.end();) {
            if (stopped || disconnected_ || !hasChangesBelowLocked(wait->below)) {
                settled.push_back(std::move(*wait));
                wait = changeWaits_.erase(wait);
            } else {
                ++wait;
            }
        }
        changeWaitCount_ = changeWaits_.size();
    }
    for (ChangeWait& wait : settled) {
        if (stopped)
            wait.completion(stoppedError());
        else
            wait.completion({});
    }
}

} // namespace tessra::fileprovider
