/*
 * Takes a file-provider domain down in up to three steps: signal the working set, disconnect,
 * remove the domain. Each step starts from the answer of the one before, and the first error ends
 * the chain and goes to done. BoundedAnswer puts a deadline on each step, so a system that never
 * answers cannot leave the caller waiting. Since answers and deadlines pass through the main
 * queue, done is called there as well.
 */
#include "tessra/sync_host/DomainTakeDown.h"

#include <tessra/fileprovider/Errors.h>
#include <tessra/foundation/DispatchQueue.h>

#include <atomic>

namespace tessra::sync_host {
namespace {

using foundation::Result;

// One step's answer, whichever comes first: the system's or the deadline's.
// Both are handed to the main queue, where the first one wins.
template <class T> class BoundedAnswer : public std::enable_shared_from_this<BoundedAnswer<T>> {
public:
    using Next = std::function<void(Result<T>)>;

    // Starts the deadline at once and returns the handler to give to the system. The timer and the
    // handler share ownership of the answer, so it lives as long as either can still fire. The
    // handler just posts, so it may be called from another thread.
    static fileprovider::Handler<T> start(
        const QString& step, Next next, foundation::Clock& clock, std::chrono::milliseconds patience)
    {
        auto answer = std::make_shared<BoundedAnswer>();
        answer->next_ = std::move(next);
        foundation::after(
            patience, foundation::mainQueue(),
            [answer, step] { answer->finish(Result<T>(DomainTakeDown::timedOut(step))); }, clock);
        return [answer](Result<T> result) {
            foundation::mainQueue().post(
                [answer, result = std::move(result)]() mutable { answer->finish(std::move(result)); });
        };
    }

private:
    void finish(Result<T> result)
    {
        // The loser is dropped without a trace: a success that arrives after the deadline does not
        // undo the timeout already reported.
        if (finished_) {
            return;
        }
        // The flag is set and next_ emptied before the call, so whatever next does, this answer is
        // already spent and no longer holds the callback.
        finished_ = true;
        Next next = std::move(next_);
        next(std::move(result));
    }

    bool finished_ = false; // main thread only
    Next next_;
};

} // namespace

foundation::Error DomainTakeDown::timedOut(const QString& step)
{
    return foundation::Error::withDescription(fileprovider::errors::fileProviderDomain,
        static_cast<qint64>(fileprovider::errors::FileProviderCode::ServerUnreachable),
        QStringLiteral("The system did not answer the domain's ") + step + QStringLiteral(" in time."));
}

// The patience applies to each step and not to the whole run: with 10 seconds and all three steps,
// done may come after nearly 30. The clock is captured by reference and must outlive the run.
void DomainTakeDown::run(const fileprovider::Domain& domain, const fileprovider::Manager& manager,
    fileprovider::DomainRemovalMode mode, Done done, foundation::Clock& clock, std::chrono::milliseconds patience,
    Steps steps)
{
    // The closures are built in reverse order because each one captures the step that follows it.
    auto remove = [domain, mode, done, &clock, patience, keep = !steps.removeDomain](Result<void> disconnected) {
        if (!disconnected) {
            done(disconnected.error());
            return;
        }
        // With removal switched off, a successful disconnection is the end, reported as success
        // with no string.
        if (keep) {
            done(std::optional<QString>());
            return;
        }
        fileprovider::Manager::removeDomain(domain, mode,
            BoundedAnswer<std::optional<QString>>::start(QStringLiteral("removal"), done, clock, patience));
    };
    auto disconnect = [manager, reason = steps.reason, remove, done, &clock, patience](Result<void> signalled) {
        if (!signalled) {
            done(signalled.error());
            return;
        }
        manager.disconnect(
            reason, {}, BoundedAnswer<void>::start(QStringLiteral("disconnection"), remove, clock, patience));
    };
    if (steps.signalWorkingSet) {
        manager.signalEnumerator(fileprovider::ItemIdentifier::workingSet(),
            BoundedAnswer<void>::start(QStringLiteral("working-set signal"), disconnect, clock, patience));
    } else {
        // An empty result counts as a successful signal, so the chain begins at the disconnection.
        disconnect({});
    }
}

void DomainTakeDown::run(const fileprovider::Domain& domain, const fileprovider::Manager& manager,
    fileprovider::DomainRemovalMode mode, Done done, foundation::Clock& clock, std::chrono::milliseconds patience)
{
    run(domain, manager, mode, std::move(done), clock, patience, Steps());
}

} // namespace tessra::sync_host
