#include "tessra/file_provider/DownloadResumeTable.h"
#include "tessra/file_provider/EntryPoint.h"
#include "tessra/file_provider/Extension.h"
#include "tessra/file_provider/LookupErrors.h"
#include "tessra/file_provider/Stamps.h"
#include "tessra/file_provider/TessraItem.h"
#include "tessra/file_provider/TessraItemCache.h"

#include <tessra/common/HTTPStatusCode.h>
#include <tessra/common/ItemParameters.h>
#include <tessra/common/Records.h>
#include <tessra/common/Utilities.h>
#include <tessra/fileprovider/Errors.h>
#include <tessra/foundation/ElasticPool.h>
#include <tessra/security/Digest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <condition_variable>
#include <mutex>

namespace tessra::file_provider {

namespace fp = fileprovider;

namespace {

const QString kFunction = QStringLiteral("fetchContents(for:version:request:completionHandler:)");

// One connection receives and writes about 1 GB/s here; a second beside it
// brings what the digest behind them takes. More measured no faster and less
// steady: their writes queue on the file's lock.
constexpr int kDownloadConnections = 2;

// The answer for transfer and checking failures; unlike nonExistentItem it does not claim that the
// item is gone, so the system keeps it.
foundation::Error serverUnreachable()
{
    return fp::errors::fileProviderError(fp::errors::FileProviderCode::ServerUnreachable);
}

// A presigned query is a secret: addresses are shown without it.
QString shown(const QUrl& url)
{
    return url.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo).toString();
}

// An error text may quote the address fully encoded ("a%20b") or in Qt's readable form ("a b"), so
// both spellings are replaced by the one without a query.
QString withoutSecrets(QString text, const QUrl& url)
{
    text.replace(url.toString(QUrl::FullyEncoded), shown(url));
    text.replace(url.toString(), shown(url));
    return text;
}

// The SHA-1 of a file in lower-case hexadecimal digits; empty when it cannot be read.
QString sha1Of(const QString& path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha1);
    // addData reads the file to its end in pieces, so a large download is not loaded whole. A read
    // that fails midway gives the same empty text as a failed open, which the caller logs as
    // "unreadable".
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
        return {};
    // 20 bytes become 40 lower-case digits. The caller compares them as text, so letter case
    // counts.
    return QString::fromLatin1(hash.result().toHex());
}

// The SHA-1 of the body, computed beside the download by a worker that reads
// the file behind the bytes as they arrive (from the page cache), so that the
// transfer thread only receives and writes, and the check costs no second
// pass once the last byte is in. A body that does not begin at the file's
// start (a resumed download, or one that started over) is digested from the
// file once it is in.
class FollowingDigest : public std::enable_shared_from_this<FollowingDigest> {
public:
    // The transfer thread: `end` bytes of `file` are in, the last piece from `offset`.
    void arrived(const QString& file, qint64 offset, qint64 end)
    {
        bool start = false;
        {
            const std::lock_guard guard(m_lock);
            if (m_state != State::Following && m_state != State::Idle) {
                return;
            }
            if (offset != m_arrived || file != (m_file.isEmpty() ? file : m_file)) {
                m_state = State::Abandoned; // the worker stops; `of` digests the file
                m_changed.notify_all();
                return;
            }
            m_arrived = end;
            if (m_state == State::Idle) {
                m_state = State::Following;
                m_file = file;
                start = true;
            } else if (m_waiting) {
                m_changed.notify_all();
            }
        }
        if (start) {
            foundation::globalQueue().post([self = shared_from_this()] { self->follow(); });
        }
    }
    // The download ended: lower-case hexadecimal digits of `file`'s SHA-1; empty when it cannot be read.
    QString of(const QString& file)
    {
        std::unique_lock guard(m_lock);
        if (m_state == State::Following) {
            m_state = State::Ending;
            m_changed.notify_all();
        }
        if (m_state == State::Ending || m_state == State::Done) {
            m_changed.wait(guard, [&] { return m_state == State::Done || m_state == State::Abandoned; });
            if (m_state == State::Done && m_file == file && m_digested == common::fileSize(file).value_or(-1)) {
                return m_digest;
            }
        }
        guard.unlock();
        return sha1Of(file);
    }
    // The download failed: the worker stops where it is.
    void abandon()
    {
        const std::lock_guard guard(m_lock);
        if (m_state != State::Done) {
            m_state = State::Abandoned;
        }
        m_changed.notify_all();
    }

private:
    enum class State { Idle, Following, Ending, Done, Abandoned };

    void follow()
    {
        const foundation::BlockingScope blocking;
        QFile file(m_file);
        security::StreamingDigest digest(security::DigestAlgorithm::Sha1);
        QByteArray buffer(4 << 20, Qt::Uninitialized);
        // Unbuffered: a read ahead would take bytes past the arrived ones,
        // which later parts may not have filled yet.
        bool readable = file.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
        qint64 digested = 0;
        while (readable) {
            qint64 available = 0;
            {
                std::unique_lock guard(m_lock);
                m_waiting = true;
                m_changed.wait(guard, [&] { return m_state != State::Following || m_arrived > digested; });
                m_waiting = false;
                if (m_state == State::Abandoned || (m_state == State::Ending && m_arrived == digested)) {
                    break;
                }
                available = m_arrived - digested;
            }
            const qint64 read = file.read(buffer.data(), std::min<qint64>(available, buffer.size()));
            readable = read > 0 && digest.update(QByteArrayView(buffer.constData(), read));
            digested += std::max<qint64>(read, 0);
        }
        const std::lock_guard guard(m_lock);
        if (readable && m_state == State::Ending) {
            m_state = State::Done;
            m_digest = QString::fromLatin1(digest.finish().toHex());
            m_digested = digested;
        } else {
            m_state = State::Abandoned;
        }
        m_changed.notify_all();
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    State m_state = State::Idle;
    bool m_waiting = false;
    QString m_file;
    qint64 m_arrived = 0;
    qint64 m_digested = 0;
    QString m_digest;
};

// Stops the digest of a download that did not get to its check.
struct AbandonDigest {
    std::shared_ptr<FollowingDigest> digest;
    ~AbandonDigest() { digest->abandon(); }
};

} // namespace

// The running download of one fetch, which a cancellation stops wherever
// the fetch is.
struct Extension::DownloadHandle {
    // Guards both fields below, as the cancellation and the start of the download may come from
    // different threads.
    std::mutex lock;
    network::TransferTask task;
    // Never reset: it remembers a cancellation that arrives while there is no task to stop yet,
    // for instance during the service calls.
    bool cancelled = false;

    // The flag is set and the task copied under the lock, but the task is cancelled after its
    // release. The mutex is not recursive, so a callback out of cancel() that asked isCancelled()
    // would otherwise deadlock.
    void cancel()
    {
        network::TransferTask running;
        {
            const std::lock_guard guard(lock);
            cancelled = true;
            running = task;
        }
        // No valid task means that the download has not started; start() will then see the flag
        // and stop it.
        if (running.isValid()) {
            running.cancel();
        }
    }
    bool isCancelled()
    {
        const std::lock_guard guard(lock);
        return cancelled;
    }
    // False when the fetch was cancelled before its download started.
    bool start(const network::TransferTask& started)
    {
        // Storing the task and reading the flag happen in one hold of the lock, so no order of
        // events loses a cancellation. If cancel() came first, the flag is seen here; if start()
        // came first, cancel() finds the task.
        bool stop = false;
        {
            const std::lock_guard guard(lock);
            task = started;
            stop = cancelled;
        }
        if (stop) {
            started.cancel();
        }
        return !stop;
    }
};

foundation::Task<fp::FetchedContents> Extension::fetchContentsInternal(
    fp::ItemIdentifier identifier, std::shared_ptr<foundation::Progress> progress, std::shared_ptr<DownloadHandle> handle,
    std::shared_ptr<fp::ArrivingContents> arriving) const
{
    const std::shared_ptr<const Extension> self = shared_from_this();
    const logging::Logger logger = m_logger;
    const QString id = identifier.text();
    if (!common::WebService::isSendablePathSegment(id)) {
        throw foundation::TaskError(fp::errors::nonExistentItem(identifier));
    }
    std::optional<foundation::Error> failure;
    std::optional<common::ZVWItem> record;
    std::optional<common::WebService::DownloadURL> address;
    QString announcedDigest;
    TessraItemPtr item;
    try {
        auto fetched = m_connection.makeAPICall(common::WebService::ZVWItemParameter(id), std::nullopt, true);
        record.emplace(co_await std::move(fetched));
        item = std::make_shared<TessraItem>(record->entry());
        m_itemCache->set(item->itemIdentifier().text(), item);
        if (item->capabilities().testFlag(fp::ItemCapability::Reading)) {
            auto asked = m_connection.makeAPICall(common::WebService::DownloadParameter { id, {} }, std::nullopt, true);
            address.emplace(co_await std::move(asked));
            auto digest = m_connection.makeAPICall(common::WebService::DigestParameter { id }, std::nullopt, true);
            announcedDigest = co_await std::move(digest);
        }
    } catch (const foundation::TaskError& error) {
        failure = error.error();
    }
    if (failure) {
        common::error(logger, failure->localizedDescription(), source, kFunction, __LINE__);
        // A network fault must not tell the system that the item is gone.
        throw foundation::TaskError(mapLookupError(*failure, identifier).error);
    }
    if (!address) {
        common::error(logger, QStringLiteral("Could not read because of a permission problem"), source, kFunction, __LINE__);
        throw foundation::TaskError(fp::errors::cocoaError(fp::errors::CocoaCode::FileReadNoPermission));
    }
    const QUrl url(address->url.value_or(QString()), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!address->url || !url.isValid() || url.host().isEmpty()
        || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        common::error(logger, QStringLiteral("Could not get download URL"), source, kFunction, __LINE__);
        throw foundation::TaskError(fp::errors::nonExistentItem(identifier));
    }

    // Our own resume data: the partial file continues at the fresh address
    // (the old one may have expired), and only for the same contents.
    const QByteArray contentVersion = item->itemVersion().contentVersion;
    std::optional<DownloadResume> resume = m_resumeData->take(id, contentVersion);
    network::DownloadRequest request;
    request.url = url;
    request.cacheFolder = m_tempDir;
    if (resume) {
        common::debug(logger, QStringLiteral("Download with resume data of: ") + id, source, kFunction, __LINE__);
        request.resumeData = resume->data;
        request.resumeData->url = url;
    } else {
        common::debug(logger, QStringLiteral("Download without resume data of: ") + id, source, kFunction, __LINE__);
    }
    common::debug(logger, QStringLiteral("🌐 Downloading: ") + shown(url), source, kFunction, __LINE__);
    // Told on the transfer thread: the system's readers follow the bytes as they come.
    const auto digest = std::make_shared<FollowingDigest>();
    const AbandonDigest abandonDigest { digest };
    request.written = [digest, arriving](const QString& file, qint64 from, qint64 to) {
        digest->arrived(file, from, to);
        if (arriving) {
            arriving->arrived(file, to);
        }
    };
    // A reader waits for the bytes in order: later parts come beside the
    // first answer, a few ahead of it.
    request.parallelRanges = kDownloadConnections;

    const auto transferProgress = foundation::Progress::create(std::max<std::int64_t>(item->documentSize().value_or(1), 1));
    progress->addChild(transferProgress, 100);
    network::TransferSession* session = m_transferSession.get();
    foundation::TaskExecutor* queue = m_transferQueue.get();
    auto downloaded = foundation::withContinuation<network::TransferResult>(
        [session, queue, request = std::move(request), transferProgress, handle](
            foundation::Continuation<network::TransferResult> continuation) mutable {
            network::TransferHandlers handlers;
            handlers.queue = queue;
            handlers.progress = [transferProgress](const network::TransferProgress& reported) {
                transferProgress->setCompletedUnitCount(
                    std::min<std::int64_t>(reported.bytesReceived, transferProgress->totalUnitCount()));
            };
            handlers.completion = [continuation](network::TransferResult result) { continuation.resume(std::move(result)); };
            handle->start(session->download(std::move(request), std::move(handlers)));
        });
    network::TransferResult result = co_await std::move(downloaded);

    if (result.error) {
        common::error(logger,
            QString::number(result.error->code()) + QStringLiteral(": ")
                + withoutSecrets(result.error->localizedDescription(), url),
            source, kFunction, __LINE__);
        if (result.resumeData) {
            common::debug(logger,
                QStringLiteral("Found resume data of %1 (%2), Cached").arg(id).arg(result.resumeData->offset), source,
                kFunction, __LINE__);
            m_resumeData->store(id, DownloadResume { *result.resumeData, contentVersion });
        } else {
            common::debug(logger, QStringLiteral("Not found resume data"), source, kFunction, __LINE__);
            if (resume) {
                QFile::remove(resume->data.file);
            }
        }
        // The user's cancellation stopped it: that is the answer, whichever
        // side gives it first.
        if (handle->isCancelled()) {
            throw foundation::TaskError(fp::errors::cocoaError(fp::errors::CocoaCode::UserCancelled));
        }
        throw foundation::TaskError(serverUnreachable());
    }
    if (result.statusCode <= 0) {
        common::error(logger, QStringLiteral("Unexpected response"), source, kFunction, __LINE__);
        throw foundation::TaskError(serverUnreachable());
    }
    const std::optional<common::HTTPStatusCode> status = common::httpStatusCode(result.statusCode);
    if (!status) {
        common::error(logger, QStringLiteral("Unexpected status of response"), source, kFunction, __LINE__);
        throw foundation::TaskError(serverUnreachable());
    }
    if (common::responseType(*status) != common::ResponseType::success) {
        common::error(logger, QString::number(result.statusCode), source, kFunction, __LINE__);
        if (*status == common::HTTPStatusCode::notFound) {
            throw foundation::TaskError(fp::errors::nonExistentItem(identifier));
        }
        throw foundation::TaskError(serverUnreachable());
    }
    if (result.file.isEmpty() || !QFileInfo::exists(result.file)) {
        common::error(logger, QStringLiteral("Downloaded file does not exist"), source, kFunction, __LINE__);
        throw foundation::TaskError(serverUnreachable());
    }

    // What arrived must be the whole file, no more and no less; else it is
    // removed and nothing reaches the system.
    std::optional<foundation::Error> placing;
    const std::optional<std::int64_t> expected = item->documentSize();
    const std::optional<std::int64_t> arrived = common::fileSize(result.file);
    // A short name of its own: the item's name may already take all 255 bytes.
    const QString destination = QDir(m_tempDir).filePath(
        QStringLiteral("download-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    if (!expected) {
        placing = common::commonError(common::CommonErrorCode::missingValue, QStringLiteral("The item has no size."));
    } else if (!arrived) {
        placing = common::commonError(common::CommonErrorCode::missingValue, QStringLiteral("The downloaded file cannot be read."));
    } else if (static_cast<std::uint64_t>(*arrived) != static_cast<std::uint64_t>(*expected)) {
        placing = common::commonError(common::CommonErrorCode::sizeMismatch,
            QStringLiteral("The downloaded file has %1 bytes, the item %2.").arg(*arrived).arg(*expected));
    } else if (const QString computed = digest->of(result.file); computed != announcedDigest) {
        // Bytes that are not the file's (a broken store, a proxy) never
        // replace the local copy; the system keeps what it had.
        placing = common::commonError(common::CommonErrorCode::sizeMismatch,
            QStringLiteral("The downloaded file's SHA-1 is %1, the service's %2.")
                .arg(computed.isEmpty() ? QStringLiteral("unreadable") : computed, announcedDigest));
    } else if (!QFile::rename(result.file, destination)) {
        placing = common::commonError(
            common::CommonErrorCode::missingValue, QStringLiteral("The downloaded file cannot be moved into place."));
    }
    if (placing) {
        common::error(logger, placing->localizedDescription(), source, kFunction, __LINE__);
        QFile::remove(result.file);
        throw foundation::TaskError(serverUnreachable());
    }
    QFile::setPermissions(destination, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    co_return fp::FetchedContents { destination, item };
}

fp::ProgressPtr Extension::fetchContents(const fp::ItemIdentifier& identifier,
    const std::optional<fp::ItemVersion>& version, const fp::Request& asked, fp::Handler<fp::FetchedContents> completion)
{
    common::info(m_logger,
        QStringLiteral("version: ") + (version ? debugDescription(*version) : QStringLiteral("nil")), source, kFunction,
        __LINE__);
    fp::ProgressPtr progress = foundation::Progress::create(100);
    if (identifier == fp::ItemIdentifier::rootContainer() || identifier == fp::ItemIdentifier::trashContainer()) {
        completion(fp::errors::cocoaError(fp::errors::CocoaCode::FeatureUnsupported));
        return progress;
    }
    const std::shared_ptr<const Extension> self = shared_from_this();
    const auto handle = std::make_shared<DownloadHandle>();
    const logging::Logger logger = m_logger;
    return runEntryPoint<fp::FetchedContents>(
        EntryPointLog { m_logger, source, kFunction }, progress, std::move(completion),
        [self, identifier, progress, handle, arriving = asked.arriving](
            std::shared_ptr<OnceAnswer<fp::FetchedContents>> answer) -> foundation::Task<void> {
            auto fetched = self->fetchContentsInternal(identifier, progress, handle, arriving);
            answer->answer(co_await std::move(fetched));
        },
        [logger, handle] {
            common::info(logger, QStringLiteral("Cancel"), source, kFunction, __LINE__);
            handle->cancel();
        });
}

} // namespace tessra::file_provider
