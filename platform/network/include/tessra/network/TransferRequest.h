#pragma once

#include <tessra/foundation/Error.h>
#include <tessra/foundation/TaskExecutor.h>
#include <tessra/network/HttpHeaders.h>
#include <tessra/network/UploadBody.h>

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>

namespace tessra::network {

// Limits of one transfer. Times run on the session's clock.
struct TransferOptions {
    // No byte moved either way for this long ends the transfer with -1001.
    std::chrono::milliseconds idleTimeout = std::chrono::seconds(60);
    // The whole request, from its start to the end of the answer; 0: no limit.
    std::chrono::milliseconds requestTimeout = std::chrono::milliseconds(0);
    // Redirects followed (to http or https only); 0: a 3xx answer is the answer.
    int maxRedirects = 0;
    // Answer bodies kept in memory up to this size (uploads, and downloads
    // answered with other than 2xx); the rest is dropped and marked truncated.
    qsizetype answerBodyLimit = 1024 * 1024;
    // Progress is told at most this often, and once more before the completion.
    std::chrono::milliseconds progressInterval = std::chrono::milliseconds(100);
};

enum class UploadMethod { Put, Post };

struct UploadRequest {
    QUrl url;
    UploadMethod method = UploadMethod::Put;
    HttpHeaders headers; // Content-MD5, Content-Type, … as given
    UploadBody body = UploadBody::memory({});
    TransferOptions options;
};

// What it takes to continue a download that stopped: offered only when the
// answer had a validator (a strong ETag, else Last-Modified) and bytes had
// arrived. `file` holds the first `offset` bytes and belongs to the caller.
struct ResumeData {
    QUrl url;
    QByteArray validator;
    qint64 offset = 0;
    QString file;
    bool operator==(const ResumeData&) const = default;
};

struct DownloadRequest {
    QUrl url; // empty with resume data: the resume data's address
    HttpHeaders headers;
    // The caller's cache: the body goes to a 0600 temporary file in a 0700
    // folder "Downloads" under it.
    QString cacheFolder;
    // Continue here: sends Range and If-Range, appends only to a 206 whose
    // range starts at the offset, and starts over on a 200.
    std::optional<ResumeData> resumeData;
    // The body stays in memory (TransferResult::body, up to
    // options.answerBodyLimit, the rest dropped and marked truncated) instead
    // of going to a file: for small answers fetched in numbers, where a file
    // each would cost more than the transfer. No cache folder, no resuming.
    bool keepBodyInMemory = false;
    TransferOptions options;
    // Up to this many connections bring a long body at once: once the first
    // answer shows byte ranges and a strong ETag, later parts of `rangeSize`
    // bytes are asked with Range and If-Range, a few ahead of the bytes in.
    // 1: the first answer brings everything.
    int parallelRanges = 1;
    qint64 rangeSize = 32 * 1024 * 1024;
    // Told on a transfer thread, one call at a time and in order, as the
    // bytes that are in from the body's start without a gap grow: the file,
    // and the bytes [from, to) that joined them. For a reader that follows the
    // file as it arrives (and digests it on the way): it must be short and
    // never wait.
    std::function<void(const QString& file, qint64 from, qint64 to)> written;
};

struct TransferProgress {
    qint64 bytesSent = 0;
    qint64 totalBytesToSend = -1; // -1: unknown
    qint64 bytesReceived = 0; // for a resumed download, counting the offset
    qint64 totalBytesToReceive = -1;
    bool operator==(const TransferProgress&) const = default;
};

struct TransferResult {
    // A transport or local failure; none when an answer arrived, whatever its status.
    std::optional<foundation::Error> error;
    int statusCode = 0;
    HttpHeaders headers;
    QByteArray body;
    bool bodyTruncated = false;
    // A download answered 2xx: the file with the whole body, the caller's to move or remove.
    QString file;
    // A download that stopped early and can continue.
    std::optional<ResumeData> resumeData;
};

// Where and how a task reports. The handlers run on `queue`, one at a time;
// `completion` runs exactly once and nothing runs after it.
struct TransferHandlers {
    foundation::TaskExecutor* queue = nullptr; // required (else std::invalid_argument); must outlive the task
    // Instead of `queue` (then not needed): the handlers run on the transfer
    // thread itself, as soon as there is something to tell, with no hand-over.
    // For short handlers that never wait; they may start other transfers of the
    // session (which then stay on this thread unless another is less busy), but
    // must not destroy it.
    bool onTransferThread = false;
    std::function<void(const TransferProgress&)> progress;
    // Downloads with resume data: told once, before any progress of the
    // answer, when the answer continues the file at the offset (a 206); not
    // told when the answer starts the file over.
    std::function<void(qint64 offset, qint64 expectedTotal)> resumed;
    std::function<void(TransferResult)> completion;
};

} // namespace tessra::network
