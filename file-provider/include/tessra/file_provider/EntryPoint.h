#pragma once

#include <tessra/common/Utilities.h>
#include <tessra/fileprovider/Errors.h>
#include <tessra/fileprovider/Extension.h>
#include <tessra/foundation/Clock.h>
#include <tessra/foundation/Task.h>
#include <tessra/logging/Logger.h>

#include <QString>

#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace tessra::file_provider {

// "🕐 <seconds> sec": the shortest decimal text that reads back as the same
// number, always with a fraction ("0.25", "1.0").
QString timingLine(double seconds);

// The error of an entry point whose work ended without an answer or with an
// exception of no known kind.
foundation::Error unansweredError();

// How many entry points' works still run in this process (a cancelled one
// runs until its requests have ended): the program waits for none before it
// exits, so that nothing outlives what it uses.
int runningEntryPointWorks();

namespace detail {
// Counts one running work from its making to its end.
class RunningWork {
public:
    RunningWork();
    ~RunningWork();
    RunningWork(const RunningWork&) = delete;
    RunningWork& operator=(const RunningWork&) = delete;
};
} // namespace detail

// An entry point's completion handler, called at most once by whoever comes
// first: the work or the cancellation handler.
template <class T> class OnceAnswer {
public:
    explicit OnceAnswer(fileprovider::Handler<T> handler)
        : m_handler(std::move(handler))
    {
    }
    OnceAnswer(const OnceAnswer&) = delete;
    OnceAnswer& operator=(const OnceAnswer&) = delete;

    // True when this call was the answer.
    bool answer(foundation::Result<T> result)
    {
        if (m_answered.exchange(true, std::memory_order_acq_rel)) {
            return false;
        }
        // Only the winner reaches the handler, so it needs no lock.
        fileprovider::Handler<T> handler = std::move(m_handler);
        handler(std::move(result));
        return true;
    }
    bool isAnswered() const { return m_answered.load(std::memory_order_acquire); }

private:
    std::atomic<bool> m_answered { false };
    fileprovider::Handler<T> m_handler;
};

// Where an entry point's lines go.
struct EntryPointLog {
    logging::Logger logger;
    QString source; // "Extension"
    QString function; // "item(for:request:completionHandler:)"
};

template <class T> using EntryPointWork = std::function<foundation::Task<void>(std::shared_ptr<OnceAnswer<T>>)>;

// The one shape of every entry point that needs the service: the progress is
// handed back at once, the work runs as its own task on the global pool and
// answers through `OnceAnswer`; cancelling the progress cancels the task,
// runs `onCancel` and answers "user cancelled" (cocoa 3072) at once. The
// timing line follows the work's end, also after a cancellation. Work that
// throws is answered with its error.
template <class T>
fileprovider::ProgressPtr runEntryPoint(EntryPointLog log, fileprovider::ProgressPtr progress,
    fileprovider::Handler<T> completion, EntryPointWork<T> work, std::function<void()> onCancel = {})
{
    foundation::Clock& clock = foundation::defaultClock();
    const auto start = clock.monotonicNow();
    auto answer = std::make_shared<OnceAnswer<T>>(std::move(completion));
    auto running = std::make_shared<detail::RunningWork>();
    auto task = foundation::spawn([answer, work = std::move(work), log = std::move(log), start, &clock, running]()
                                      -> foundation::Task<void> {
        std::optional<foundation::Error> failure;
        try {
            auto running = work(answer);
            co_await std::move(running);
        } catch (const foundation::TaskError& error) {
            failure = error.error();
        } catch (const foundation::CancellationError&) {
            failure = fileprovider::errors::cocoaError(fileprovider::errors::CocoaCode::UserCancelled);
        } catch (const std::exception&) {
            failure = unansweredError();
        }
        if (failure) {
            answer->answer(*failure);
        } else if (!answer->isAnswered()) {
            answer->answer(unansweredError());
        }
        const double seconds = std::chrono::duration<double>(clock.monotonicNow() - start).count();
        common::info(log.logger, timingLine(seconds), log.source, log.function, __LINE__);
    });
    progress->setCancellationHandler([task, answer, onCancel = std::move(onCancel)] {
        task.cancel();
        if (onCancel) {
            onCancel();
        }
        answer->answer(fileprovider::errors::cocoaError(fileprovider::errors::CocoaCode::UserCancelled));
    });
    return progress;
}

} // namespace tessra::file_provider
