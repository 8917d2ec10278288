/*
 * Uploads one local file in parts: it starts an upload with the service, sends the parts to
 * presigned addresses, then completes the upload with their ETags or aborts it. uploadFile()
 * drives the sequence; an empty file goes out as one zero-byte part, while a larger one is cut
 * into ranges that run as tasks of one group, with a semaphore limiting how many work at once. The
 * key answered by the start call ties the later calls together. The range parts share one opened
 * source, one transfer registry and one progress. Cancellation handlers are chained on that
 * progress, so a cancel reaches the transfers, the abort and the caller's own handler. A detected
 * change of the source ends in an abort instead of a completion.
 */
#include "tessra/file_provider_uploading/FileUploader.h"

#include <tessra/common/Utilities.h>
#include <tessra/common/ZazizoruError.h>
#include <tessra/foundation/AsyncSemaphore.h>
#include <tessra/foundation/ElasticPool.h>
#include <tessra/foundation/TaskGroup.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <map>
#include <unistd.h>
#include <utility>

namespace tessra::file_provider::uploading {
namespace {

using foundation::Task;
using foundation::TaskError;
using Parameter = std::shared_ptr<const MultiPartUploadParameter>;

// The origin names given to the logger. uploadPart() and runParts() log under the uploadParts name
// too, so the lines of one parallel upload can be filtered together.
const char* const kUploadFile = "uploadFile(of:to:name:mtime:parameter:progress:)";
const char* const kUploadParts = "uploadParts(of:to:parameter:s3Key:fileSize:partSize:progress:)";
const char* const kZeroBytePart = "uploadZeroBytePart(to:parameter:s3Key:progress:)";

// With these values retry() waits 0.5, 1, 2 and 4 seconds between the five attempts, 7.5 seconds
// in all; the fifth failure is thrown without a further wait.
constexpr int kAttempts = 5;
constexpr double kFirstWait = 0.5;
constexpr double kWaitFactor = 2.0;

TaskError general(const QString& message)
{
    return TaskError(common::ZazizoruError::general(message).toError());
}

// A handler that does its work once, however often it is called: putting a
// handler back on a cancelled progress calls it again.
std::function<void()> once(std::function<void()> work)
{
    // The flag is shared because std::function copies its closure: every copy of the handler must
    // see that one of them has run. exchange() lets exactly one of several concurrent callers find
    // false.
    auto fired = std::make_shared<std::atomic<bool>>(false);
    return [fired, work = std::move(work)] {
        if (!fired->exchange(true)) {
            work();
        }
    };
}

// Once the task is cancelled no new transfer starts: every remaining
// attempt fails at once.
std::function<Task<QString>()> partAttempt(PartUploader uploader, network::UploadBody body, QByteArray md5, QUrl url,
    std::shared_ptr<UploadTaskRegistry> registry, std::shared_ptr<foundation::Progress> progress,
    std::int64_t pendingUnitCount)
{
    // The coroutine reads its captures through this closure, so the closure must outlive each task
    // it returns. retry() ensures that by holding the operation in its own frame across the await.
    return [=]() -> Task<QString> {
        // The CancellationError thrown here is no final client status for retry(), whose waits
        // also end at once on a cancelled task, so the attempts left run out quickly without a
        // transfer.
        foundation::checkCancellation();
        auto once = uploader.uploadOnce(body, md5, url, registry, progress, pendingUnitCount);
        co_return co_await std::move(once);
    };
}

// What one part task needs, copied into the task. The pointers refer to objects shared by all
// parts of the upload, so a copy stays cheap and every part sees the same slots, registry and
// progress. uploadParts() fills the struct by position, so a change in field order must be made
// there too.
struct PartJob {
    // Counted from 1; it is sent with the address request and later puts the ETags in order.
    std::uint64_t number = 0;
    std::size_t count = 0;
    // The part covers lower up to but not including upper: offset 20 with length 5 gives 20 and
    // 25.
    std::int64_t lower = 0;
    std::int64_t upper = 0;
    QString itemIdentifier;
    QString s3Key;
    Parameter parameter;
    std::shared_ptr<foundation::AsyncSemaphore> slots;
    std::shared_ptr<FileChunkReader> reader;
    std::shared_ptr<UploadTaskRegistry> registry;
    std::shared_ptr<foundation::Progress> progress;
    PartUploader uploader;
    logging::Logger logger;
};

using PartResult = std::pair<std::uint64_t, QString>;

// One part: a slot, its address, its digest, its transfer, sent from the
// source's range. The slot goes back on every way out.
Task<PartResult> uploadPart(PartJob job)
{
    // The bracket stays open because each text passed to log() begins with its closing half: part
    // 3 of 7 logs "part[3/7]: waiting for semaphore".
    const QString prefix = QStringLiteral("📦 part[%1/%2").arg(job.number).arg(job.count);
    const auto log = [&](const QString& text) { TESSRA_LOG_DEBUG(job.logger, kUploadParts, prefix + text); };
    log(QStringLiteral("]: waiting for semaphore"));
    // Acquiring stands outside the try block: if it throws, no slot is held, and the release
    // further down must not run.
    co_await job.slots->acquire();
    log(QStringLiteral("]: semaphore acquired"));
    std::optional<FileChunk> chunk;
    std::optional<QString> eTag;
    std::exception_ptr failure;
    try {
        // A part may have waited long for its slot, so cancellation is checked again before any
        // request is made.
        if (foundation::isCurrentTaskCancelled()) {
            log(QStringLiteral("]: cancelled after semaphore acquire"));
            throw foundation::CancellationError();
        }
        TESSRA_LOG_DEBUG(job.logger, kUploadParts,
            QStringLiteral("👺 Begin uploading task: %1 / %2").arg(job.number).arg(job.count));
        log(QStringLiteral("]: fetching presigned URL"));
        // Fetched once and then used for every attempt of the transfer; the address call has a
        // retry of its own inside the uploader.
        auto addressed = job.uploader.fetchPresignedURL(job.parameter, job.itemIdentifier, job.s3Key, job.number);
        const QUrl url = co_await std::move(addressed);
        log(QStringLiteral("]: presigned URL obtained"));
        if (foundation::isCurrentTaskCancelled()) {
            log(QStringLiteral("]: cancelled after presigned URL"));
            throw foundation::CancellationError();
        }
        const std::int64_t length = job.upper - job.lower;
        log(QStringLiteral("]: digesting [%1..<%2] (%3 bytes)").arg(job.lower).arg(job.upper).arg(length));
        // Blocks this worker until the whole range has been read and digested. The chunk keeps the
        // source handle, range and MD5 but not the bytes, so memory does not grow with the part
        // size.
        chunk = job.reader->readChunk(job.lower, job.upper);
        log(QStringLiteral("]: uploading %1 bytes from the file").arg(length));
        auto sent = job.uploader.retry<QString>(kAttempts, kFirstWait, kWaitFactor,
            partAttempt(job.uploader, chunk->body(), chunk->contentMD5, url, job.registry, job.progress, length));
        eTag = co_await std::move(sent);
        log(QStringLiteral("]: upload complete, eTag=") + *eTag);
        // Even a finished transfer counts as failed once the task is cancelled, so the group ends
        // with an error and uploadFile() does not go on to the completion call.
        if (foundation::isCurrentTaskCancelled()) {
            log(QStringLiteral("]: cancelled after upload"));
            throw foundation::CancellationError();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // The body kept the source open until its transfer ended.
    chunk.reset();
    // Runs on success and failure alike, before the rethrow; a part that kept its slot would leave
    // fewer for the parts still waiting.
    job.slots->release();
    if (failure) {
        log(QStringLiteral("]: semaphore released (on error)"));
        std::rethrow_exception(failure);
    }
    log(QStringLiteral("]: semaphore released"));
    co_return PartResult { job.number, *eTag };
}

// Adds every part task at once (they wait for slots without a thread), then
// collects the ETags. The first failure stops the transfers and the other
// tasks and is thrown once every task has ended.
Task<QStringList> runParts(std::vector<PartJob> jobs, std::shared_ptr<UploadTaskRegistry> registry,
    logging::Logger logger)
{
    auto body = [jobs = std::move(jobs), registry, logger](
                    foundation::TaskGroup<PartResult>& group) -> Task<QStringList> {
        const std::size_t count = jobs.size();
        for (std::size_t i = 0; i < count; ++i) {
            if (foundation::isCurrentTaskCancelled()) {
                TESSRA_LOG_DEBUG(logger, kUploadParts,
                    QStringLiteral("📦 uploadParts: cancelled before adding task %1").arg(i + 1));
                // The group is cancelled and awaited on the way out.
                throw foundation::CancellationError();
            }
            // uploadPart() takes the job by value, so its coroutine frame owns a copy and does not
            // depend on this closure after the call.
            group.add([job = jobs[i]]() { return uploadPart(job); });
            TESSRA_LOG_DEBUG(logger, kUploadParts, QStringLiteral("👺 Add uploading task: %1 / %2").arg(i + 1).arg(count));
        }
        TESSRA_LOG_DEBUG(logger, kUploadParts, QStringLiteral("📦 uploadParts: all tasks added, waiting for completion"));
        // Parts end in any order and the map sorts them by number: results arriving as 3, 1, 2
        // still give the ETags of 1, 2, 3.
        std::map<std::uint64_t, QString> results;
        std::exception_ptr failure;
        for (;;) {
            std::optional<PartResult> result;
            try {
                auto next = group.next();
                result = co_await std::move(next);
            } catch (...) {
                failure = std::current_exception();
            }
            // An empty result means that the group has no task left to report. On a failure the
            // loop ends at once, so the errors of the parts stopped afterwards cannot replace the
            // first one.
            if (failure || !result) {
                break;
            }
            TESSRA_LOG_DEBUG(logger, kUploadParts,
                QStringLiteral("👺 Finish uploading task: %1 / %2 eTag=%3").arg(result->first).arg(count).arg(result->second));
            results.emplace(result->first, result->second);
        }
        // Handled outside the catch block because C++ allows no co_await inside a handler, and the
        // wait for the other tasks needs one.
        if (failure) {
            TESSRA_LOG_ERROR(logger, kUploadParts, QStringLiteral("❌️ uploadParts: task group failed: ") + describe(failure));
            TESSRA_LOG_DEBUG(logger, kUploadParts, QStringLiteral("📦 uploadParts: cancelling all remaining URLSessionTasks"));
            registry->cancelAll();
            group.cancelAll();
            // The tasks still use the reader and the registry, so the failure is passed on only
            // after they have ended; uploadParts() can then close the source.
            co_await group.waitForAll();
            std::rethrow_exception(failure);
        }
        TESSRA_LOG_DEBUG(logger, kUploadParts,
            QStringLiteral("📦 uploadParts: all parts completed, collected %1 eTags").arg(results.size()));
        // The list carries no part numbers: the ETag at index 0 belongs to part 1, and so on.
        QStringList eTags;
        for (const auto& [number, eTag] : results) {
            eTags.append(eTag);
        }
        co_return eTags;
    };
    auto grouped = foundation::withTaskGroup<PartResult>(std::move(body));
    co_return co_await std::move(grouped);
}

// The empty part's file: exclusive, owner-only, in the part folder.
QString createEmptyPartFile(const QString& folder)
{
    const QString path = QDir(folder).filePath(
        QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".part"));
    // O_EXCL makes the call fail if the name already exists, so the file is one this call has
    // created, and the caller may delete it. The descriptor is closed at once because the transfer
    // is given the path.
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (descriptor < 0) {
        throw general(QStringLiteral("Cannot create the empty part's file."));
    }
    ::close(descriptor);
    return path;
}

TaskError sourceChanged()
{
    return general(QStringLiteral("The file changed while it was being uploaded."));
}

} // namespace

// The session, queue and clock are kept as plain pointers and must outlive this object and its
// copies, including the one that uploadFile() makes for the length of an upload.
FileUploader::FileUploader(common::WebConnection connection, network::TransferSession& session,
    foundation::TaskExecutor& queue, logging::Logger logger, QString partFolder, foundation::Clock& clock)
    : m_connection(std::move(connection))
    , m_session(&session)
    , m_queue(&queue)
    , m_logger(std::move(logger))
    , m_partFolder(std::move(partFolder))
    , m_clock(&clock)
{
}

// Built anew for each use and returned by value; the part jobs carry their own copies, so they do
// not refer back to this uploader.
PartUploader FileUploader::partUploader() const
{
    return PartUploader(m_connection, *m_session, *m_queue, m_logger, *m_clock);
}

// Picks the part size by ascending limits, both inclusive. An override replaces the size in either
// range but does not lift the upper limit. uploadFile() calls this before the start call, so a
// file that is too large fails with nothing to abort.
std::uint64_t FileUploader::resolvedPartSize(std::uint64_t fileSize) const
{
    if (fileSize <= largestSizeWithDefaultParts) {
        return m_partSizeOverride.value_or(defaultPartSize);
    }
    if (fileSize <= largestFileSize) {
        TESSRA_LOG_DEBUG(m_logger, "resolvedPartSize(for:)",
            QStringLiteral("📦 resolvedPartSize: escalating to 5GiB for size=%1 bytes").arg(fileSize));
        return m_partSizeOverride.value_or(escalatedPartSize);
    }
    TESSRA_LOG_ERROR(m_logger, "resolvedPartSize(for:)",
        QStringLiteral("❌️ uploadFile: file too large for multipart (size=%1 bytes)").arg(fileSize));
    throw general(QStringLiteral("The file is too large to upload."));
}

// Runs start, parts and completion in that order. Errors before the key is known are thrown
// directly; later ones first see to the abort.
Task<common::ZVWItem> FileUploader::uploadFile(QString path, QString itemIdentifier, QString name,
    std::optional<QDateTime> mtime, Parameter parameter, std::shared_ptr<foundation::Progress> progress) const
{
    // The rest of the coroutine works on this copy, so the object it was called on need not live
    // through the awaits.
    const FileUploader self = *this;
    TESSRA_LOG_INFO(self.m_logger, kUploadFile, QStringLiteral("🧩 Called"));
    // Also empty for anything but a regular file, such as a directory. The state holds device,
    // inode, size and modification time, and serves as the baseline for the later change checks.
    const std::optional<SourceState> source = SourceState::ofPath(path);
    if (!source) {
        TESSRA_LOG_ERROR(self.m_logger, kUploadFile, QStringLiteral("❌️ Failed to get file size: ") + path);
        throw general(QStringLiteral("The size of the file to upload cannot be read."));
    }
    const std::int64_t fileSize = source->size;
    TESSRA_LOG_DEBUG(self.m_logger, kUploadFile, QStringLiteral("📦 uploadFile: fileSize=%1 bytes").arg(fileSize));
    const std::uint64_t partSize = self.resolvedPartSize(static_cast<std::uint64_t>(fileSize));
    TESSRA_LOG_DEBUG(self.m_logger, kUploadFile, QStringLiteral("📦 uploadFile: resolvedPartSize=%1 bytes").arg(partSize));
    auto started = self.createMultiPartUpload(itemIdentifier, parameter, fileSize);
    const QString s3Key = co_await std::move(started);

    // From here on every way out completes or aborts the upload.
    const std::function<void()> previous = progress->cancellationHandler();
    // The handler cannot await, so the abort is spawned as a task holding its own copies. While
    // parts run, their handler wraps this one: a cancel then calls the caller's handler, spawns
    // the abort and finally spawns the cancelling of the transfers.
    progress->setCancellationHandler(once([previous, self, parameter, itemIdentifier, s3Key] {
        if (previous) {
            previous();
        }
        foundation::spawn([self, parameter, itemIdentifier, s3Key]() -> Task<void> {
            auto aborted = self.abortMultiPartUpload(parameter, itemIdentifier, s3Key);
            co_await std::move(aborted);
        });
    }));
    std::optional<common::ZVWItem> item;
    std::exception_ptr failure;
    try {
        QStringList eTags;
        if (fileSize == 0) {
            TESSRA_LOG_DEBUG(self.m_logger, kUploadFile,
                QStringLiteral("📦 uploadFile: empty file — uploading single zero-byte part"));
            // A byte count of 0 would leave nothing to advance, so the empty file counts as one
            // unit, matching the single pending unit its transfer is given.
            progress->setTotalUnitCount(1);
            progress->setCompletedUnitCount(0);
            auto sent = self.uploadZeroBytePart(itemIdentifier, parameter, s3Key, progress);
            eTags = co_await std::move(sent);
            progress->setCompletedUnitCount(progress->totalUnitCount());
            // No reader is open in this branch, so the path is examined again; a file deleted
            // meanwhile gives an empty state, which differs from the baseline too.
            if (SourceState::ofPath(path) != source) {
                throw sourceChanged();
            }
        } else {
            auto sent = self.uploadParts(path, itemIdentifier, parameter, s3Key, fileSize, partSize, progress, *source);
            eTags = co_await std::move(sent);
        }
        // Reached only with the full list of ETags and an unchanged source, since any earlier
        // failure leaves the try block.
        auto completed = self.completeMultiPartUpload(itemIdentifier, parameter, s3Key, eTags, name, mtime);
        item.emplace(co_await std::move(completed));
    } catch (...) {
        failure = std::current_exception();
    }
    // The abort must be awaited, which a catch block does not permit, so the error is kept and
    // rethrown after the clean-up.
    if (failure) {
        // A cancelled progress has started the abort already.
        if (!progress->isCancelled()) {
            auto aborted = self.abortMultiPartUpload(parameter, itemIdentifier, s3Key);
            co_await std::move(aborted);
        }
        TESSRA_LOG_ERROR(self.m_logger, kUploadFile, QStringLiteral("❌️ ") + describe(failure));
        progress->setCancellationHandler(previous);
        std::rethrow_exception(failure);
    }
    // Takes the abort off the progress: a cancel arriving after completion must not abort an
    // upload that is already complete.
    progress->setCancellationHandler(previous);
    co_return std::move(*item);
}

// Asks the service to start the upload and answers the key that the later calls must name. The
// call is made once, without retry(), and its error goes straight through.
Task<QString> FileUploader::createMultiPartUpload(
    QString itemIdentifier, Parameter parameter, std::int64_t fileSize) const
{
    const logging::Logger logger = m_logger;
    auto [request, body] = parameter->parametersForCreating(itemIdentifier, fileSize);
    auto called = m_connection.makeAPICall(std::move(request), std::move(body), true);
    const foundation::Dictionary answer = co_await std::move(called);
    const foundation::Result<common::MultiPartUpload> upload = common::MultiPartUpload::decode(answer);
    if (!upload.ok()) {
        TESSRA_LOG_ERROR(logger, "createMultiPartUpload(itemIdentifier:parameter:fileSize:)",
            QStringLiteral("❌️ Failed to cast API result to MultiPartUpload: ") + upload.error().localizedDescription());
        throw general(QStringLiteral("The service's answer to the upload's start is malformed."));
    }
    co_return upload.value().key;
}

// Hands the ETags over in part order together with the file's name and time, and decodes the
// resulting item. An undecodable answer is thrown like a failed call, so uploadFile() treats both
// alike.
Task<common::ZVWItem> FileUploader::completeMultiPartUpload(QString itemIdentifier, Parameter parameter,
    QString s3Key, QStringList eTags, QString name, std::optional<QDateTime> mtime) const
{
    const logging::Logger logger = m_logger;
    auto [request, body] = parameter->parametersForCompleting(itemIdentifier, s3Key, eTags, name, mtime);
    auto called = m_connection.makeAPICall(std::move(request), std::move(body), true);
    const foundation::Dictionary answer = co_await std::move(called);
    foundation::Result<common::ZVWItem> item = common::ZVWItem::decode(answer);
    if (!item.ok()) {
        TESSRA_LOG_ERROR(logger, "completeMultiPartUpload(itemIdentifier:parameter:s3Key:eTags:name:mtime:)",
            QStringLiteral("❌️ Failed to cast API result to ZVWItem"));
        throw general(QStringLiteral("The service's answer to the upload's completion is malformed."));
    }
    co_return std::move(item).value();
}

// Errors of the service call are logged and not thrown, so uploadFile() can await this and still
// report the failure that led to the abort.
Task<void> FileUploader::abortMultiPartUpload(Parameter parameter, QString itemIdentifier, QString s3Key) const
{
    const logging::Logger logger = m_logger;
    const common::WebConnection connection = m_connection;
    std::exception_ptr failure;
    try {
        auto called = connection.makeAPICall(parameter->parametersForAborting(itemIdentifier, s3Key), std::nullopt, true);
        co_await std::move(called);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        TESSRA_LOG_ERROR(logger, "abortMultiPartUpload(parameter:itemIdentifier:s3Key:)",
            QStringLiteral("❌️ makeAPICall for abort multipart failed: ") + describe(failure));
    }
}

// Sends the empty file as part 1 and answers a list with its one ETag, the same shape that
// uploadParts() gives, so the completion needs no special case.
Task<QStringList> FileUploader::uploadZeroBytePart(QString itemIdentifier, Parameter parameter, QString s3Key,
    std::shared_ptr<foundation::Progress> progress) const
{
    const logging::Logger logger = m_logger;
    const QString partFolder = m_partFolder;
    const auto registry = std::make_shared<UploadTaskRegistry>();
    const PartUploader uploader = partUploader();
    const std::function<void()> previous = progress->cancellationHandler();
    progress->setCancellationHandler(once([logger, registry, previous] {
        TESSRA_LOG_DEBUG(logger, kZeroBytePart,
            QStringLiteral("📦 uploadZeroBytePart: cancellationHandler fired — cancelling URLSessionTask"));
        foundation::spawn([registry]() -> Task<void> {
            registry->cancelAll();
            co_return;
        });
        if (previous) {
            previous();
        }
    }));
    // Set only once the file exists, so the removal below touches nothing when the address call or
    // the creation fails.
    std::optional<QString> partFile;
    std::optional<QString> eTag;
    std::exception_ptr failure;
    try {
        TESSRA_LOG_DEBUG(logger, kZeroBytePart, QStringLiteral("📦 uploadZeroBytePart: fetching presigned URL for part 1"));
        auto addressed = uploader.fetchPresignedURL(parameter, itemIdentifier, s3Key, 1);
        const QUrl url = co_await std::move(addressed);
        partFile = createEmptyPartFile(partFolder);
        TESSRA_LOG_DEBUG(logger, kZeroBytePart, QStringLiteral("📦 uploadZeroBytePart: uploading empty temp file"));
        auto sent = uploader.retry<QString>(kAttempts, kFirstWait, kWaitFactor,
            partAttempt(uploader, network::UploadBody::fileRange(*partFile, 0, 0), emptyPartMD5, url, registry, progress, 1));
        eTag = co_await std::move(sent);
        TESSRA_LOG_DEBUG(logger, kZeroBytePart, QStringLiteral("📦 uploadZeroBytePart: upload complete, eTag=") + *eTag);
    } catch (...) {
        failure = std::current_exception();
    }
    // The file has to last through all attempts, so it is removed only after retry() has ended,
    // whatever the outcome.
    if (partFile) {
        QFile::remove(*partFile);
    }
    // Brings back uploadFile()'s handler, so a cancel during the completion call still starts the
    // abort.
    progress->setCancellationHandler(previous);
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_return QStringList { *eTag };
}

// Builds one job per range, runs them through runParts() and checks the source before and after.
// `expected` is the state from which uploadFile() took the size, so the ranges fit only a source
// that still matches it.
Task<QStringList> FileUploader::uploadParts(QString path, QString itemIdentifier, Parameter parameter, QString s3Key,
    std::int64_t fileSize, std::uint64_t partSize, std::shared_ptr<foundation::Progress> progress,
    SourceState expected) const
{
    const logging::Logger logger = m_logger;
    const auto pieces = common::ranges(fileSize, static_cast<std::int64_t>(partSize));
    TESSRA_LOG_DEBUG(logger, kUploadParts,
        QStringLiteral("📦 uploadParts: fileSize=%1 bytes, partSize=%2 bytes, totalParts=%3")
            .arg(fileSize)
            .arg(partSize)
            .arg(pieces.size()));
    // Progress counts bytes here: each part feeds in its own length as pending units.
    progress->setTotalUnitCount(fileSize);
    const auto slots = std::make_shared<foundation::AsyncSemaphore>(partSlots);
    const auto registry = std::make_shared<UploadTaskRegistry>();
    // The source is opened once; a file that is no longer the one sized fails here.
    const auto reader = std::make_shared<FileChunkReader>(path);
    const PartUploader uploader = partUploader();
    // The source is already open at this point, so a failed open leaves the method before there is
    // a handler to put back.
    const std::function<void()> previous = progress->cancellationHandler();
    progress->setCancellationHandler(once([logger, registry, previous] {
        TESSRA_LOG_DEBUG(logger, kUploadParts,
            QStringLiteral("📦 uploadParts: cancellationHandler fired — cancelling all URLSessionTasks"));
        // The upload's own task is cancelled before the transfers are: a part
        // whose transfer ends cancelled then finds it so, and no part waiting
        // for a slot starts a transfer in between.
        if (previous) {
            previous();
        }
        foundation::spawn([registry]() -> Task<void> {
            registry->cancelAll();
            co_return;
        });
    }));
    std::vector<PartJob> jobs;
    jobs.reserve(pieces.size());
    // Index 0 becomes part number 1, the same numbering the zero-byte part uses.
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const auto [offset, length] = pieces[i];
        jobs.push_back(PartJob { i + 1, pieces.size(), offset, offset + length, itemIdentifier, s3Key, parameter, slots,
            reader, registry, progress, uploader, logger });
    }
    std::optional<QStringList> eTags;
    std::exception_ptr failure;
    try {
        // Asks the open handle, not the path, so the check concerns the very file the parts are
        // read from. An unreadable state is empty and counts as a change. Both checks need the
        // reader still open, since close() drops the source.
        if (reader->sourceState() != expected) {
            throw sourceChanged();
        }
        auto ran = runParts(std::move(jobs), registry, logger);
        eTags = co_await std::move(ran);
        // Parts of one file only: a change since the start means a mixed object.
        if (reader->sourceState() != expected) {
            throw sourceChanged();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    progress->setCancellationHandler(previous);
    TESSRA_LOG_DEBUG(logger, kUploadParts, QStringLiteral("📦 uploadParts: closing FileChunkReader"));
    // close() waits for the reader's exclusive lock, so it runs in a task of its own and does not
    // hold up the result. The closure keeps the reader alive until then, and an error in closing
    // does not alter the outcome.
    foundation::spawn([reader]() -> Task<void> {
        try {
            reader->close();
        } catch (...) {
        }
        co_return;
    });
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_return std::move(*eTags);
}

} // namespace tessra::file_provider::uploading
