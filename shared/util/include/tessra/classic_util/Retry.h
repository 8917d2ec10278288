#pragma once

#include <tessra/foundation/Clock.h>
#include <tessra/foundation/DispatchQueue.h>

#include <QtGlobal>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

namespace tessra::classic_util {

// Runs a task that can fail and, when it fails, runs it again after a wait chosen
// by the strategy, until it succeeds or maxAttempts attempts (the first
// included; the first always runs) are used up. The task reports failure by
// throwing; the error never travels further than the handlers.
//
// Created on the main thread, everything runs synchronously in create(), which
// sleeps on the clock between attempts. Created on any other thread, the first
// attempt runs in create() and every later attempt, registration and handler
// call on the object's serial queue "RetryQueue". Waits are measured on the
// clock, so tests drive them with a ManualClock.
class Retry : public std::enable_shared_from_this<Retry> {
public:
    using Task = std::function<void()>;
    using Error = std::exception_ptr;
    using ErrorHandler = std::function<void(const Error&)>;
    using FinallyHandler = std::function<void()>;

    class Strategy {
    public:
        // Given the number of attempts made before the failed one (0 after the
        // first failure) and the wait it returned last (none at first): the wait
        // in seconds, or none to give up.
        using CustomDelay = std::function<std::optional<double>(qint64 attempts, std::optional<double> lastDelay)>;

        static Strategy delay(double seconds) { return Strategy(Delay { seconds }); }
        static Strategy custom(CustomDelay closure) { return Strategy(std::move(closure)); }
        static Strategy immediate() { return Strategy(Immediate {}); }

    private:
        friend class Retry;
        struct Delay {
            double seconds;
        };
        struct Immediate { };
        using Kind = std::variant<Delay, CustomDelay, Immediate>;
        explicit Strategy(Kind kind)
            : m_kind(std::move(kind))
        {
        }
        Kind m_kind;
    };

    // Starts the attempts at once, on the calling thread.
    static std::shared_ptr<Retry> create(
        qint64 maxAttempts, Strategy strategy, Task task, foundation::Clock& clock = foundation::defaultClock());

    ~Retry();
    Retry(const Retry&) = delete;
    Retry& operator=(const Retry&) = delete;

    // While the attempts run, replaces the handler, called once with the final
    // error when they are given up. Once they are over, calls it at once with
    // that error, or drops it when the task succeeded.
    std::shared_ptr<Retry> onError(ErrorHandler handler);
    // While the attempts run, replaces the handler called once when they are
    // over (after the error handler); once they are over, calls it at once.
    std::shared_ptr<Retry> onFinally(FinallyHandler handler);

private:
    struct PrivateTag { };

public:
    Retry(PrivateTag, qint64 maxAttempts, Strategy strategy, Task task, foundation::Clock& clock);

private:
    // One attempt; the wait before the next one, or none when the attempts are over.
    std::optional<foundation::Clock::Duration> attempt();
    void runOnQueue();
    void giveUp(Error error);
    void perform(std::function<void()> registration);

    Task m_task;
    qint64 m_maxAttempts;
    Strategy m_strategy;
    bool m_finished = false;
    std::optional<foundation::DispatchQueue> m_queue;
    ErrorHandler m_errorHandler;
    qint64 m_attempts = 0;
    Error m_lastError;
    std::optional<double> m_lastCustomDelay;
    FinallyHandler m_finallyHandler;
    foundation::Clock& m_clock;
};

} // namespace tessra::classic_util
