/*
 * Runs a task until it succeeds, reaches its attempt limit or has a strategy that refuses another
 * wait. On the main thread create() makes all attempts before it returns; elsewhere it makes the
 * first one on the calling thread and leaves the rest to a queue. Handlers are kept until the end,
 * or called on registration when the end has already come.
 */
#include <tessra/classic_util/Retry.h>

#include <QCoreApplication>
#include <QThread>

#include <chrono>
#include <cmath>
#include <cstdio>

namespace tessra::classic_util {

namespace {

bool onMainThread()
{
    // Without an application object no thread counts as the main one, and the retries go to a
    // queue.
    const QCoreApplication* application = QCoreApplication::instance();
    return application != nullptr && QThread::currentThread() == application->thread();
}

// Seconds from a strategy as a duration: a negative or NaN wait is no wait, and
// a wait beyond a year is a year, so the conversion never overflows.
foundation::Clock::Duration waitFor(double seconds)
{
    constexpr double longest = 365.0 * 24 * 3600;
    // Written as a negation because comparisons with NaN are false: a test for seconds <= 0 would
    // let NaN through.
    if (!(seconds > 0))
        return foundation::Clock::Duration::zero();
    return std::chrono::duration_cast<foundation::Clock::Duration>(
        std::chrono::duration<double>(std::min(seconds, longest)));
}

} // namespace

std::shared_ptr<Retry> Retry::create(qint64 maxAttempts, Strategy strategy, Task task, foundation::Clock& clock)
{
    auto retry = std::make_shared<Retry>(PrivateTag {}, maxAttempts, std::move(strategy), std::move(task), clock);
    if (!retry->m_queue) {
        // The main thread: every attempt here, sleeping in between.
        while (const auto wait = retry->attempt()) {
            if (*wait > foundation::Clock::Duration::zero())
                clock.sleepFor(*wait);
            // Raised after the wait and before the next attempt, as in runOnQueue(), so that
            // attempt() sees the same count on both paths.
            ++retry->m_attempts;
        }
    } else if (const auto wait = retry->attempt()) {
        // The captured pointer keeps the object alive until the block has run, even if the caller
        // drops the returned one.
        retry->m_queue->asyncAfter(
            *wait, [self = retry] { self->runOnQueue(); }, clock);
    }
    return retry;
}

Retry::Retry(PrivateTag, qint64 maxAttempts, Strategy strategy, Task task, foundation::Clock& clock)
    : m_task(std::move(task))
    , m_maxAttempts(maxAttempts)
    , m_strategy(std::move(strategy))
    , m_clock(clock)
{
    // The constructing thread decides this once; create() and perform() then test the queue's
    // presence to choose their path.
    if (!onMainThread())
        m_queue.emplace(QStringLiteral("RetryQueue"));
}

Retry::~Retry()
{
    std::fputs("deinit retry\n", stdout);
    std::fflush(stdout);
}

void Retry::runOnQueue()
{
    ++m_attempts;
    if (const auto wait = attempt())
        m_queue->asyncAfter(
            *wait, [self = shared_from_this()] { self->runOnQueue(); }, m_clock);
}

std::optional<foundation::Clock::Duration> Retry::attempt()
{
    Error error;
    try {
        m_task();
    } catch (...) {
        error = std::current_exception();
    }
    if (!error) {
        if (m_finallyHandler)
            m_finallyHandler();
        m_finished = true;
        return std::nullopt;
    }
    // With a limit of 3, a failure at count 1 is retried and one at count 2 gives up. The task has
    // already run here, so a limit of zero still allows one attempt.
    if (m_attempts + 1 >= m_maxAttempts) {
        giveUp(error);
        return std::nullopt;
    }
    if (const auto* delay = std::get_if<Strategy::Delay>(&m_strategy.m_kind))
        return waitFor(delay->seconds);
    if (const auto* custom = std::get_if<Strategy::CustomDelay>(&m_strategy.m_kind)) {
        // The strategy gets the count and its own previous wait, so it can, for example, double
        // it: 1, 2, 4 seconds. An empty function or an absent result ends the retries.
        const std::optional<double> seconds = (*custom) ? (*custom)(m_attempts, m_lastCustomDelay) : std::nullopt;
        if (!seconds) {
            giveUp(error);
            return std::nullopt;
        }
        // Kept as the strategy returned it, before waitFor() limits it.
        m_lastCustomDelay = seconds;
        return waitFor(*seconds);
    }
    return foundation::Clock::Duration::zero();
}

void Retry::giveUp(Error error)
{
    // Kept for an onError() call that comes after the end. The error handler runs before the final
    // one.
    m_lastError = error;
    if (m_errorHandler)
        m_errorHandler(error);
    if (m_finallyHandler)
        m_finallyHandler();
    m_finished = true;
}

void Retry::perform(std::function<void()> registration)
{
    // Registration runs on the same queue as the later attempts. The captured pointer also keeps
    // `this` valid inside the registration.
    if (m_queue)
        m_queue->async([self = shared_from_this(), registration = std::move(registration)] { registration(); });
    else
        registration();
}

std::shared_ptr<Retry> Retry::onError(ErrorHandler handler)
{
    perform([this, handler = std::move(handler)]() mutable {
        // When the task succeeded there is no last error, and a late error handler is dropped
        // without a call.
        if (!m_finished)
            m_errorHandler = std::move(handler);
        else if (m_lastError && handler)
            handler(m_lastError);
    });
    return shared_from_this();
}

std::shared_ptr<Retry> Retry::onFinally(FinallyHandler handler)
{
    perform([this, handler = std::move(handler)]() mutable {
        if (!m_finished)
            m_finallyHandler = std::move(handler);
        else if (handler)
            handler();
    });
    return shared_from_this();
}

} // namespace tessra::classic_util
