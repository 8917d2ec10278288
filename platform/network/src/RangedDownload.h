#pragma once

#include "PartRequest.h"

#include <tessra/foundation/Clock.h>
#include <tessra/foundation/Error.h>
#include <tessra/network/TransferRequest.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace tessra::network {

class SessionWaker;
class TaskState;

// A large download fetched by several connections at once: its first answer
// brings the first part, ranged requests of the same version (If-Range on its
// strong ETag) bring the later ones, each written where it belongs in the
// file. Parts are asked in order and only a few ahead of the bytes that are
// in without a gap, so a reader following the file finds its next bytes near
// and nothing is held in memory. The first answer's transfer waits, off its
// curl handle, until every part has ended. Any thread.
class RangedDownload : public std::enable_shared_from_this<RangedDownload> {
public:
    // Starts a part on a thread of the session; null once the session is ending.
    using StartPart = std::function<std::shared_ptr<TaskState>(PartRequest, TransferHandlers)>;

    RangedDownload(const DownloadRequest& request, StartPart startPart);
    ~RangedDownload();
    RangedDownload(const RangedDownload&) = delete;
    RangedDownload& operator=(const RangedDownload&) = delete;

    // The first answer's head is in: its body goes to `fd` from `base`, the
    // whole body is `total` bytes. Where the first answer stops; none when it
    // brings the rest alone (a short or unknown length, no byte ranges, no
    // strong ETag, one connection).
    // The parts' progress is told to `task` on its clock, as often as its options allow.
    std::optional<qint64> begin(const QUrl& url, int fd, const QString& path, qint64 base, qint64 total,
        const HttpHeaders& headers, std::shared_ptr<TaskState> task, foundation::Clock& clock);
    // The first answer's bytes are in the file up to `end`.
    void firstWrote(qint64 end);
    // The first answer is over: its share is in, or it failed (the parts stop).
    void firstEnded(std::optional<foundation::Error> failure);
    void cancel();

    // Nothing writes to the file any more: the first answer and every part have ended.
    bool settled() const;
    std::optional<foundation::Error> error() const;
    // The end of the bytes that are in from the start without a gap.
    qint64 contiguousEnd() const;
    // Where the body's bytes that are in would end if they had no gap, and the whole body's end.
    qint64 receivedEnd() const;
    qint64 total() const;

    // A part's transfer thread: its bytes at `at`; false when the disk refuses
    // them or they lie outside the part.
    bool writePart(qint64 first, qint64 at, const char* data, qint64 size);
    void partEnded(qint64 first, const TransferResult& result);

private:
    struct Part {
        qint64 last = 0;
        qint64 written = 0;
        bool done = false;
        bool ended = false;
        std::shared_ptr<TaskState> task;
    };

    std::vector<PartRequest> nextPartsLocked();
    void advanceLocked();
    void tellProgressLocked();
    void failLocked(foundation::Error error);
    std::vector<std::shared_ptr<TaskState>> runningTasksLocked() const;
    bool settledLocked() const { return m_firstEnded && m_inFlight == 0; }
    // Starts the parts, then stops what a failure left running and wakes the first answer's thread once settled.
    void act(std::vector<PartRequest> parts, std::vector<std::shared_ptr<TaskState>> stop, bool wake);

    const int m_connections;
    const qint64 m_rangeSize;
    const HttpHeaders m_headers;
    const TransferOptions m_options;
    const std::function<void(const QString&, qint64, qint64)> m_written;
    const StartPart m_startPart;

    mutable std::mutex m_mutex;
    std::shared_ptr<TaskState> m_task;
    foundation::Clock* m_clock = nullptr;
    foundation::Clock::TimePoint m_progressToldAt {};
    QUrl m_url;
    QString m_path;
    QByteArray m_validator;
    int m_fd = -1;
    qint64 m_base = 0;
    qint64 m_limit = 0;
    qint64 m_total = 0;
    qint64 m_firstEnd = 0;
    qint64 m_partBytes = 0;
    qint64 m_next = 0;
    qint64 m_contiguous = 0;
    int m_inFlight = 0;
    bool m_firstRunning = false;
    bool m_firstEnded = false;
    bool m_stopped = false;
    std::optional<foundation::Error> m_error;
    std::map<qint64, Part> m_parts; // by first byte
};

} // namespace tessra::network
