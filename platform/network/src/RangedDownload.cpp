/*
 * Splits one download into byte ranges that several transfers write into the same file. `begin`
 * fixes the first answer's share and plans the first parts; `writePart` stores their bytes, and
 * `partEnded` and `firstEnded` either plan more or, after a failure, stop the rest. One mutex
 * guards the changing state: methods ending in Locked expect it held, while `act` must run without
 * it because starting a part can lead back into `partEnded`. The download is settled once the
 * first answer has ended and no part is in flight.
 */
#include "RangedDownload.h"

#include "TaskState.h"

#include "tessra/network/URLError.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace tessra::network {

namespace {

// How far past the bytes in without a gap parts may be asked, in parts per
// connection: a stalled part holds the others back instead of letting the
// file fill far ahead of its readers.
constexpr int kWindowPartsPerConnection = 2;

bool acceptsByteRanges(const HttpHeaders& headers)
{
    const auto ranges = headerValue(headers, "Accept-Ranges");
    return ranges && ranges->trimmed().toLower().split(',').contains("bytes");
}

// Unlike a plain resume there is no fallback to Last-Modified: parts from different answers are
// mixed in one file, so they must come from byte-identical versions.
QByteArray strongETag(const HttpHeaders& headers)
{
    const auto etag = headerValue(headers, "ETag");
    if (!etag || etag->trimmed().startsWith("W/") || etag->trimmed().isEmpty()) {
        return {};
    }
    return etag->trimmed();
}

} // namespace

RangedDownload::RangedDownload(const DownloadRequest& request, StartPart startPart)
    : m_connections(std::max(request.parallelRanges, 1))
    , m_rangeSize(std::max<qint64>(request.rangeSize, 1))
    , m_headers(request.headers)
    , m_options(request.options)
    , m_written(request.written)
    , m_startPart(std::move(startPart))
{
}

RangedDownload::~RangedDownload()
{
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

std::optional<qint64> RangedDownload::begin(const QUrl& url, int fd, const QString& path, qint64 base, qint64 total,
    const HttpHeaders& headers, std::shared_ptr<TaskState> task, foundation::Clock& clock)
{
    const QByteArray validator = strongETag(headers);
    // An unknown length given as -1 also ends here, since the difference is then not above the
    // range size.
    if (m_connections < 2 || total - base <= m_rangeSize || validator.isEmpty() || !acceptsByteRanges(headers)) {
        return std::nullopt;
    }
    // The duplicate stays valid when the caller closes its own descriptor. Both share one file
    // position, so parts must write with pwrite, which does not move it under the first answer's
    // writes.
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) {
        return std::nullopt;
    }
    std::vector<PartRequest> parts;
    {
        const std::lock_guard lock(m_mutex);
        m_fd = copy;
        m_task = std::move(task);
        m_clock = &clock;
        m_progressToldAt = clock.monotonicNow();
        m_url = url;
        m_path = path;
        m_validator = validator;
        m_base = base;
        m_limit = base + m_rangeSize;
        m_total = total;
        m_firstEnd = base;
        m_next = m_limit;
        m_contiguous = base;
        // Set before planning, so that the first answer counts as one of the connections.
        m_firstRunning = true;
        parts = nextPartsLocked();
    }
    act(std::move(parts), {}, false);
    return m_limit;
}

// Clamped to the limit, because the bytes after it belong to the parts and would otherwise be
// counted twice.
void RangedDownload::firstWrote(qint64 end)
{
    const std::lock_guard lock(m_mutex);
    m_firstEnd = std::min(end, m_limit);
    advanceLocked();
}

void RangedDownload::firstEnded(std::optional<foundation::Error> failure)
{
    std::vector<PartRequest> parts;
    std::vector<std::shared_ptr<TaskState>> stop;
    {
        const std::lock_guard lock(m_mutex);
        m_firstRunning = false;
        m_firstEnded = true;
        if (failure) {
            failLocked(*failure);
            stop = runningTasksLocked();
        } else {
            // The first answer's connection is free now, so another part may take its place.
            parts = nextPartsLocked();
        }
    }
    act(std::move(parts), std::move(stop), false);
}

void RangedDownload::cancel()
{
    std::vector<std::shared_ptr<TaskState>> stop;
    {
        const std::lock_guard lock(m_mutex);
        if (!m_error) {
            failLocked(makeURLError(URLErrorCancelled));
        }
        stop = runningTasksLocked();
    }
    act({}, std::move(stop), false);
}

bool RangedDownload::settled() const
{
    const std::lock_guard lock(m_mutex);
    return settledLocked();
}

std::optional<foundation::Error> RangedDownload::error() const
{
    const std::lock_guard lock(m_mutex);
    return m_error;
}

qint64 RangedDownload::contiguousEnd() const
{
    const std::lock_guard lock(m_mutex);
    return m_contiguous;
}

// Not a position in the file but a sum for progress: with the first answer at 6 and 5 bytes in
// later parts, it gives 11 even though there is a gap.
qint64 RangedDownload::receivedEnd() const
{
    const std::lock_guard lock(m_mutex);
    return m_firstEnd + m_partBytes;
}

qint64 RangedDownload::total() const
{
    const std::lock_guard lock(m_mutex);
    return m_total;
}

// Checks under the lock, writes without it so that parts can write at the same time, then locks
// again to count the bytes.
bool RangedDownload::writePart(qint64 first, qint64 at, const char* data, qint64 size)
{
    {
        const std::lock_guard lock(m_mutex);
        const auto found = m_parts.find(first);
        // Bytes must follow directly on what the part has written, because `written` alone
        // describes which of its bytes are in. `last` is inclusive, hence the + 1.
        if (found == m_parts.end() || m_stopped || at < first || at + size > found->second.last + 1
            || at != first + found->second.written) {
            return false;
        }
    }
    qint64 offset = at;
    while (size > 0) {
        const ssize_t put = ::pwrite(m_fd, data, static_cast<size_t>(size), offset);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            const std::lock_guard lock(m_mutex);
            failLocked(makeTransferError(TransferErrorDestinationUnwritable, put < 0 ? errno : ENOSPC));
            return false;
        }
        data += put;
        size -= put;
        offset += put;
    }
    const std::lock_guard lock(m_mutex);
    Part& part = m_parts.at(first);
    m_partBytes += offset - at;
    part.written += offset - at;
    advanceLocked();
    tellProgressLocked();
    return true;
}

void RangedDownload::partEnded(qint64 first, const TransferResult& result)
{
    std::vector<PartRequest> parts;
    std::vector<std::shared_ptr<TaskState>> stop;
    bool wake = false;
    {
        const std::lock_guard lock(m_mutex);
        const auto found = m_parts.find(first);
        // A part is counted out once; a second report would take `m_inFlight` down twice and
        // settle the download too early.
        if (found == m_parts.end() || found->second.ended) {
            return;
        }
        Part& part = found->second;
        part.ended = true;
        part.task.reset();
        --m_inFlight;
        if (result.error) {
            // A part that ended without an error must still be a 206 and have filled its range. A
            // 200 would carry the body from its start, and a short part would leave a hole.
            failLocked(*result.error);
        } else if (result.statusCode != 206 || part.written != part.last + 1 - first) {
            failLocked(makeURLError(URLErrorBadServerResponse));
        } else {
            part.done = true;
            advanceLocked();
        }
        if (m_error) {
            stop = runningTasksLocked();
        } else {
            parts = nextPartsLocked();
        }
        // A download with nothing left to start and nothing running will get no further event from
        // its parts, so the waiting thread has to be woken.
        wake = parts.empty() && settledLocked();
    }
    act(std::move(parts), std::move(stop), wake);
}

// Plans parts and counts them as in flight before they are started, so the download cannot look
// settled in between. With 3 connections, range size 8, base 0 and total 100, the first answer
// takes bytes 0 to 7 and the first call plans 8 to 15 and 16 to 23. The window is 8 * 3 * 2 = 48
// bytes past the gapless end.
std::vector<PartRequest> RangedDownload::nextPartsLocked()
{
    std::vector<PartRequest> parts;
    const qint64 window = m_rangeSize * m_connections * kWindowPartsPerConnection;
    while (!m_error && m_next < m_total && m_inFlight + (m_firstRunning ? 1 : 0) < m_connections
        && m_next < m_contiguous + window) {
        PartRequest part;
        part.url = m_url;
        part.headers = m_headers;
        part.options = m_options;
        part.first = m_next;
        // The last part may be short: from 96 with total 100 it is 96 to 99.
        part.last = std::min(m_next + m_rangeSize, m_total) - 1;
        part.total = m_total;
        part.validator = m_validator;
        part.owner = shared_from_this();
        Part planned;
        planned.last = part.last;
        m_parts.emplace(part.first, std::move(planned));
        m_next = part.last + 1;
        ++m_inFlight;
        parts.push_back(std::move(part));
    }
    return parts;
}

// Moves the gapless end forward through the first answer's share and then through neighbouring
// parts, including one still being written. It never moves back.
void RangedDownload::advanceLocked()
{
    const qint64 before = m_contiguous;
    m_contiguous = std::max(m_contiguous, m_firstEnd);
    if (m_contiguous >= m_limit) {
        for (;;) {
            // Stepping back from upper_bound finds the last part starting at or before the gapless
            // end. With the end at 8, part 8 holding 8 bytes and part 16 holding 3, it moves to
            // 16, then 19, and stops there.
            auto found = m_parts.upper_bound(m_contiguous);
            if (found == m_parts.begin()) {
                break;
            }
            --found;
            const qint64 reached = found->first + found->second.written;
            if (reached <= m_contiguous) {
                break;
            }
            m_contiguous = reached;
        }
    }
    if (m_contiguous > before && m_written) {
        // Under the lock: followers are told in order, one at a time.
        m_written(m_path, before, m_contiguous);
    }
}

void RangedDownload::tellProgressLocked()
{
    // While the first answer runs, its own progress tells all connections' bytes.
    const auto now = m_clock->monotonicNow();
    if (m_firstRunning || now - m_progressToldAt < m_options.progressInterval) {
        return;
    }
    m_progressToldAt = now;
    TransferProgress progress;
    progress.bytesReceived = m_firstEnd + m_partBytes;
    progress.totalBytesToReceive = m_total;
    m_task->postProgress(progress);
}

// Keeps the first error, so the cancellations that follow from stopping the other parts do not
// hide the cause.
void RangedDownload::failLocked(foundation::Error error)
{
    if (!m_error) {
        m_error = std::move(error);
    }
    m_stopped = true;
}

std::vector<std::shared_ptr<TaskState>> RangedDownload::runningTasksLocked() const
{
    std::vector<std::shared_ptr<TaskState>> running;
    for (const auto& [first, part] : m_parts) {
        if (!part.ended && part.task) {
            running.push_back(part.task);
        }
    }
    return running;
}

// Must be called without the lock, since completions, `partEnded` and the steps below take it.
void RangedDownload::act(std::vector<PartRequest> parts, std::vector<std::shared_ptr<TaskState>> stop, bool wake)
{
    for (PartRequest& part : parts) {
        const qint64 first = part.first;
        TransferHandlers handlers;
        handlers.onTransferThread = true;
        // The captured pointer keeps this object, and with it the file descriptor, alive until the
        // part has reported.
        handlers.completion = [self = shared_from_this(), first](TransferResult result) {
            self->partEnded(first, result);
        };
        std::shared_ptr<TaskState> task = m_startPart ? m_startPart(std::move(part), std::move(handlers)) : nullptr;
        // The part is already counted as in flight, so a refused start has to be reported as
        // ended; otherwise the download would never settle.
        if (!task) {
            TransferResult refused;
            refused.error = makeURLError(URLErrorCancelled);
            partEnded(first, refused);
            continue;
        }
        bool stopNow = false;
        {
            const std::lock_guard lock(m_mutex);
            // The part may have finished on its own thread before its task is stored here. If a
            // failure or cancel came in that gap, `runningTasksLocked` could not see the task, so
            // it is stopped here instead.
            if (const auto found = m_parts.find(first); found != m_parts.end() && !found->second.ended) {
                found->second.task = task;
                stopNow = m_stopped;
            }
        }
        if (stopNow) {
            task->requestCancel();
        }
    }
    for (const auto& task : stop) {
        task->requestCancel();
    }
    if (wake) {
        // The waker is fetched under the lock but called after it is released, so the woken thread
        // can query this object at once.
        std::shared_ptr<SessionWaker> waker;
        {
            const std::lock_guard lock(m_mutex);
            if (m_task) {
                waker = m_task->waker();
            }
        }
        if (waker) {
            waker->wake();
        }
    }
}

} // namespace tessra::network
