/*
 * Runs one thread that drives a curl multi handle and ends every task it takes with a completion.
 * A task enters through `add` into `m_pending`, becomes an entry of `m_active` keyed by its easy
 * handle, and then either concludes or stays in `m_waiting` until its parts have settled. The
 * mutex guards just the pending list and the two flags; the other containers belong to the loop's
 * thread and are used without it. Each task needs a place counted in `m_load` before `add`, and
 * `complete` gives it back.
 */
#include "SessionCore.h"

#include "tessra/network/URLError.h"

#include <QFile>

#include <chrono>

namespace tessra::network {

namespace {

// How long the loop sleeps between looks at cancellations and timeouts while
// transfers run; sockets and wake-ups end the sleep earlier.
constexpr int kActivePollMilliseconds = 50;
// Can be long because `add`, `cancelAll`, a task's cancel and the destructor all wake the multi
// handle.
constexpr int kIdlePollMilliseconds = 1000;

// Set at the top of `run`, so it stays null on threads that are not transfer threads, and reading
// it needs no lock.
thread_local const SessionCore* tlCurrentCore = nullptr;

// The function-local static makes concurrent first constructions wait for a single
// `curl_global_init`.
void initialiseCurlOnce()
{
    static const bool initialised = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
    (void)initialised;
}

// Goes one level down the chain of causes: domain "A" with code 5 over domain "B" with code 7
// reads "A 5 (B 7)".
QString failureText(const foundation::Error& error)
{
    QString text = error.domain() + QLatin1Char(' ') + QString::number(error.code());
    if (const foundation::Error* underlying = error.underlyingError()) {
        text += QStringLiteral(" (%1 %2)").arg(underlying->domain()).arg(underlying->code());
    }
    return text;
}

TransferResult failed(foundation::Error error)
{
    TransferResult result;
    result.error = std::move(error);
    return result;
}

} // namespace

bool isTransferThread()
{
    return tlCurrentCore != nullptr;
}

SessionCore::SessionCore(foundation::Clock& clock, RangedDownload::StartPart startPart)
    : m_clock(clock)
    , m_logger(QStringLiteral("Network"), QStringLiteral("TransferSession"))
    , m_multi((initialiseCurlOnce(), curl_multi_init()))
    , m_waker(std::make_shared<SessionWaker>(m_multi))
    , m_startPart(std::move(startPart))
{
    // Started last, when every member that `run` touches has been built.
    m_thread = std::thread([this] { run(); });
}

SessionCore::~SessionCore()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    // The flag is set before the wake-up; without the wake-up an idle loop could sleep on for up
    // to a second.
    m_waker->wake();
    m_thread.join();
    // The order matters: the loop uses the multi handle until the join, and task handles may
    // outlive this object, so the waker must forget the handle before it is freed. A later cancel
    // then wakes nothing.
    m_waker->detach();
    curl_multi_cleanup(m_multi);
}

// The caller must have called `reserve` first: each way out of here, a throw included, leads to
// exactly one decrement of `m_load`.
std::shared_ptr<TaskState> SessionCore::add(std::uint64_t identifier, TaskState::Request request, TransferHandlers handlers)
{
    std::shared_ptr<TaskState> task;
    try {
        task = std::make_shared<TaskState>(identifier, std::move(request), std::move(handlers), m_waker);
    } catch (...) {
        m_load.fetch_sub(1); // refused handlers: the place goes back
        throw;
    }
    bool refused = false;
    {
        std::lock_guard lock(m_mutex);
        // Checked under the lock that sets the flags, so a task is either in the list before the
        // flag changes, where it is found and cancelled, or refused here.
        refused = m_stopping || m_refusing;
        if (!refused) {
            m_pending.push_back(task);
        }
    }
    if (refused) {
        // Done after the lock is released: on a transfer thread the completion may run at once,
        // and its handler may call `add` again, which takes the same mutex.
        complete(*task, failed(makeURLError(URLErrorCancelled)));
    } else {
        m_waker->wake();
    }
    return task;
}

const TrustSettings& SessionCore::trust()
{
    // The generation is read before the settings. If they change in between, newer settings are
    // kept under the older number, and the next call simply loads them again.
    if (const auto generation = TrustConfiguration::generation(); generation != m_trustGeneration) {
        const TrustConfiguration configuration = TrustConfiguration::current();
        m_trustGeneration = generation;
        m_trust.bundlePath = QFile::encodeName(
            configuration.caBundlePath.isEmpty() ? TrustConfiguration::systemBundlePath() : configuration.caBundlePath);
        m_trust.additionalCertificates = configuration.additionalCertificates;
    }
    return m_trust;
}

bool SessionCore::isCurrent() const
{
    return tlCurrentCore == this;
}

// Marks what is still pending; `m_active` belongs to the transfer thread, so `run` marks those
// transfers when it sees `m_refusing`. The flag is never cleared, so later tasks are refused for
// good.
void SessionCore::cancelAll()
{
    {
        std::lock_guard lock(m_mutex);
        m_refusing = true;
        for (const auto& task : m_pending) {
            task->requestCancel();
        }
    }
    m_waker->wake();
}

// One turn starts new tasks, drops cancelled or expired ones, lets curl move data, then collects
// what ended. The flags are copied so that the mutex is not held while handlers may run.
void SessionCore::run()
{
    tlCurrentCore = this;
    for (;;) {
        bool stopping = false;
        bool refusing = false;
        {
            std::lock_guard lock(m_mutex);
            stopping = m_stopping;
            refusing = m_refusing;
        }
        if (stopping) {
            break;
        }
        startPending();
        if (refusing) {
            for (const auto& [easy, transfer] : m_active) {
                transfer->task().requestCancel();
            }
        }
        stopExpired();
        int running = 0;
        curl_multi_perform(m_multi, &running);
        collectFinished();
        finishSettled();
        // Waiting transfers count as work: their parts are checked by looking again each turn, so
        // the short sleep applies to them too.
        const bool idle = m_active.empty() && m_waiting.empty();
        curl_multi_poll(m_multi, nullptr, 0, idle ? kIdlePollMilliseconds : kActivePollMilliseconds, nullptr);
    }
    // Whatever is left ends as cancelled, so that every completion is queued.
    std::vector<std::shared_ptr<TaskState>> pending;
    {
        // Takes tasks accepted after the last `startPending`; with `m_stopping` set, `add` lets no
        // more in.
        std::lock_guard lock(m_mutex);
        pending.swap(m_pending);
    }
    for (const auto& task : pending) {
        complete(*task, failed(makeURLError(URLErrorCancelled)));
    }
    // Takes the first entry anew each time because `finish` erases it. A transfer that still
    // awaits parts moves to `m_waiting`, which is why that list is emptied afterwards.
    while (!m_active.empty()) {
        const auto entry = m_active.begin();
        entry->second->task().requestCancel();
        finish(entry->first, CURLE_ABORTED_BY_CALLBACK);
    }
    // Their parts run on threads that are ending too: no waiting for them.
    for (auto& [transfer, code] : m_waiting) {
        transfer->task().requestCancel();
        transfer->cancelParts();
        complete(transfer->task(), transfer->finish(code));
    }
    m_waiting.clear();
}

void SessionCore::startPending()
{
    std::vector<std::shared_ptr<TaskState>> pending;
    {
        std::lock_guard lock(m_mutex);
        // The swap keeps the lock short. A task added by a handler during the loop below lands in
        // the emptied list and is started on the next turn, which its wake-up brings on.
        pending.swap(m_pending);
    }
    for (auto& task : pending) {
        if (task->isCancelRequested()) {
            complete(*task, failed(makeURLError(URLErrorCancelled)));
            continue;
        }
        auto started = ActiveTransfer::start(task, m_clock, trust(), m_startPart);
        if (!started) {
            TESSRA_LOG_INFO(m_logger, "start", QStringLiteral("Transfer %1 refused: %2")
                                                   .arg(task->identifier)
                                                   .arg(failureText(started.error())));
            complete(*task, failed(started.error()));
            continue;
        }
        std::unique_ptr<ActiveTransfer> transfer = std::move(started).value();
        // Answers held in memory are their callers' calls, which log them (in
        // numbers, thumbnails): only their failures are told here.
        if (!transfer->keepsBodyInMemory()) {
            TESSRA_LOG_DEBUG(
                m_logger, "start", QStringLiteral("Transfer %1: %2").arg(task->identifier).arg(transfer->summary()));
        }
        // Read before the move: afterwards `transfer` is null and the map owns the object.
        CURL* easy = transfer->easy();
        m_active.emplace(easy, std::move(transfer));
        curl_multi_add_handle(m_multi, easy);
    }
}

void SessionCore::stopExpired()
{
    // Handles are gathered first because `finish` erases from `m_active`, which would break the
    // iteration. Cancels and timeouts end with the same curl code, so that code alone does not
    // tell them apart.
    std::vector<CURL*> ended;
    for (const auto& [easy, transfer] : m_active) {
        if (transfer->task().isCancelRequested() || transfer->checkTimeouts()) {
            ended.push_back(easy);
        }
    }
    for (CURL* easy : ended) {
        finish(easy, CURLE_ABORTED_BY_CALLBACK);
    }
}

void SessionCore::collectFinished()
{
    int left = 0;
    // `finish` removes the handle from the multi, which invalidates `message`; its fields are
    // therefore read as arguments beforehand and not touched again.
    while (CURLMsg* message = curl_multi_info_read(m_multi, &left)) {
        if (message->msg == CURLMSG_DONE) {
            finish(message->easy_handle, message->data.result);
        }
    }
}

void SessionCore::finish(CURL* easy, CURLcode code)
{
    const auto found = m_active.find(easy);
    if (found == m_active.end()) {
        return;
    }
    // Ownership leaves the map first, and the handle leaves the multi before the transfer can be
    // destroyed. A handle no longer in the map has already been finished and is ignored.
    std::unique_ptr<ActiveTransfer> transfer = std::move(found->second);
    m_active.erase(found);
    curl_multi_remove_handle(m_multi, easy);
    if (transfer->awaitsParts(code)) {
        m_waiting.emplace_back(std::move(transfer), code);
        return;
    }
    conclude(std::move(transfer), code);
}

// The index stays put after an erase: with A, B, C and B settled, B goes, C slides to index 1 and
// is looked at next.
void SessionCore::finishSettled()
{
    for (std::size_t index = 0; index < m_waiting.size();) {
        ActiveTransfer& transfer = *m_waiting[index].first;
        if (transfer.task().isCancelRequested()) {
            transfer.cancelParts();
        }
        if (!transfer.partsSettled()) {
            ++index;
            continue;
        }
        // Moved out before the erase, so that the list is consistent again by the time a handler
        // runs.
        auto [settled, code] = std::move(m_waiting[index]);
        m_waiting.erase(m_waiting.begin() + static_cast<std::ptrdiff_t>(index));
        conclude(std::move(settled), code);
    }
}

void SessionCore::conclude(std::unique_ptr<ActiveTransfer> transfer, CURLcode code)
{
    TransferResult result = transfer->finish(code);
    if (result.error) {
        TESSRA_LOG_INFO(m_logger, "finish", QStringLiteral("Transfer %1 failed: %2 (%3)")
                                                .arg(transfer->task().identifier)
                                                .arg(transfer->summary(), failureText(*result.error)));
    } else if (!transfer->keepsBodyInMemory()) {
        TESSRA_LOG_DEBUG(m_logger, "finish", QStringLiteral("Transfer %1 answered %2")
                                                 .arg(transfer->task().identifier)
                                                 .arg(result.statusCode));
    }
    // Posted before the completion, since a task drops progress that arrives after it. A failed
    // transfer gets no final progress.
    if (const auto progress = transfer->finalProgress(); progress && !result.error) {
        transfer->task().postProgress(*progress);
    }
    complete(transfer->task(), std::move(result));
}

// Must run once per task: a second call would take the unsigned count below zero, where it wraps
// to a huge load.
void SessionCore::complete(TaskState& task, TransferResult result)
{
    // First: a completion told on this thread may start the next transfer,
    // which should find this thread free.
    m_load.fetch_sub(1);
    task.postCompletion(std::move(result));
}

} // namespace tessra::network
