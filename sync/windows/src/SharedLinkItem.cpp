/*
 * Uploads one local file into a draft shared link and lets that upload be cancelled, retried and
 * watched. upload() makes a new MultipartUploader per attempt and records the outcome, while
 * cancel() may run in the middle of it and takes back a file already posted. The two agree through
 * m_attempt, m_uploader and m_isUploading, guarded by m_mutex. Observers are told through
 * changed() after the lock is released, and read the new state through the getters.
 */
#include "tessra/sync_windows/SharedLinkItem.h"

#include <tessra/common/Log.h>
#include <tessra/common/SharedContainer.h>
#include <tessra/common/TessraBackend.h>
#include <tessra/common/Utilities.h>
#include <tessra/common/WebConnection.h>

#include <QFileInfo>

namespace tessra::sync_windows {

namespace {

// Rethrows to recover the type. TaskError is caught first so that its localized text is used
// rather than what().
QString describe(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const foundation::TaskError& error) {
        return error.error().localizedDescription();
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

bool isCancellation(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const foundation::CancellationError&) {
        return true;
    } catch (...) {
        return false;
    }
}

// Takes a posted file out of its draft again; a failure is logged.
void removePosted(common::SharedLinkUploadService service, std::int64_t sharedLinkID, common::PostedItem posted,
    logging::Logger logger)
{
    // The result is not awaited, so everything the task needs is captured by value and outlives
    // this call.
    foundation::spawn([service = std::move(service), sharedLinkID, posted = std::move(posted),
                          logger = std::move(logger)]() -> foundation::Task<void> {
        try {
            auto removed = service.removePostedItem(sharedLinkID, posted.id);
            co_await std::move(removed);
        } catch (const foundation::TaskError& error) {
            // The text names cancel() also when upload() takes back a late file.
            TESSRA_LOG_ERROR(logger, "cancel()",
                QStringLiteral("SharedLinkItem.cancel() ") + error.error().localizedDescription());
        }
    });
}

} // namespace

// Items have to be owned by a shared_ptr from the start, because upload() calls
// shared_from_this().
std::shared_ptr<SharedLinkItem> SharedLinkItem::create(std::optional<QString> itemID, QUrl fileURL, bool isUploading,
    common::OAuthManager* oauth, network::TransferSession* session)
{
    return std::shared_ptr<SharedLinkItem>(
        new SharedLinkItem(std::move(itemID), std::move(fileURL), isUploading, oauth, session));
}

// The parameter fileURL is moved from, so name, size and folder flag are read from m_fileURL.
// Members are initialised in the header's order, not this list's: m_fileURL has to be declared
// before them, and m_fileSize before m_progress. An unreadable size counts as 0.
SharedLinkItem::SharedLinkItem(std::optional<QString> itemID, QUrl fileURL, bool isUploading,
    common::OAuthManager* oauth, network::TransferSession* session)
    : m_logger(common::commonLogger(QStringLiteral("SharedLinkItem")))
    , m_itemID(std::move(itemID))
    , m_fileURL(std::move(fileURL))
    , m_fileName(m_fileURL.fileName())
    , m_fileSize(common::fileSize(m_fileURL.toLocalFile()).value_or(0))
    , m_isFolder(m_fileURL.isLocalFile() && QFileInfo(m_fileURL.toLocalFile()).isDir())
    , m_oauth(oauth)
    , m_session(session)
    , m_isUploading(isUploading)
    , m_progress(foundation::Progress::create(m_fileSize))
{
}

bool SharedLinkItem::isUploading() const
{
    std::lock_guard lock(m_mutex);
    return m_isUploading;
}

SharedLinkItem::UploadState SharedLinkItem::uploadState() const
{
    std::lock_guard lock(m_mutex);
    return m_state;
}

std::shared_ptr<foundation::Progress> SharedLinkItem::progress() const
{
    std::lock_guard lock(m_mutex);
    return m_progress;
}

std::shared_ptr<common::MultipartUploader> SharedLinkItem::uploader() const
{
    std::lock_guard lock(m_mutex);
    return m_uploader;
}

std::optional<common::PostedItem> SharedLinkItem::postedItem() const
{
    std::lock_guard lock(m_mutex);
    return m_postedItem;
}

QString SharedLinkItem::lastError() const
{
    std::lock_guard lock(m_mutex);
    return m_lastError;
}

QImage SharedLinkItem::thumbnail() const
{
    std::lock_guard lock(m_mutex);
    return m_thumbnail;
}

void SharedLinkItem::setThumbnail(QImage image)
{
    {
        std::lock_guard lock(m_mutex);
        m_thumbnail = std::move(image);
    }
    changed();
}

foundation::ObservationToken SharedLinkItem::observeChanges(std::function<void()> observer)
{
    return m_changes.observe([observer = std::move(observer)](const std::uint64_t&, const std::uint64_t&) { observer(); });
}

// The count itself carries no meaning; raising it makes the value differ, so observers hear of the
// change.
void SharedLinkItem::changed()
{
    m_changes.update([](std::uint64_t count) { return count + 1; });
}

foundation::Task<void> SharedLinkItem::upload(std::int64_t sharedLinkID)
{
    // The item lives until the attempt has ended, whoever drops it meanwhile.
    const std::shared_ptr<SharedLinkItem> self = shared_from_this();
    // A cheap early exit only; the check that decides is made again below, under the lock that
    // also sets the flag.
    if (isUploading()) {
        co_return;
    }
    const std::optional<common::TessraBackend> backend
        = common::backendForRawValue(common::sharedContainerDefaults().domain());
    if (!backend) {
        throw foundation::TaskError(common::tessraBackendError());
    }
    const common::WebConnection connection(common::baseURL(*backend), m_oauth);
    std::shared_ptr<common::MultipartUploader> uploader;
    std::shared_ptr<foundation::Progress> progress;
    std::uint64_t attempt = 0;
    {
        std::lock_guard lock(m_mutex);
        if (m_isUploading) {
            co_return; // another attempt began meanwhile
        }
        // Marks this attempt. If it is number 1 and cancel() raises m_attempt to 2, the comparison
        // after the await fails and the attempt knows it was cancelled.
        attempt = ++m_attempt;
        m_isUploading = true;
        m_state = UploadState::uploading;
        m_lastError.clear();
        uploader = std::make_shared<common::MultipartUploader>(connection, m_fileURL, QString::number(sharedLinkID),
            common::SharedLinkUploadService(connection), m_session);
        m_uploader = uploader;
        // Taken under the lock together with the uploader, so a retry reports into the new
        // progress that cancel() made.
        progress = m_progress;
    }
    changed();

    std::optional<common::PostedItem> posted;
    std::exception_ptr failure;
    // The lock is not held across the await, so cancel() and the getters can run meanwhile. The
    // exception is kept, not passed on at once, so that the state is recorded before the caller
    // sees it.
    try {
        auto uploaded = uploader->upload(progress);
        posted = co_await std::move(uploaded);
    } catch (...) {
        failure = std::current_exception();
    }

    bool takeBack = false;
    {
        std::lock_guard lock(m_mutex);
        const bool current = m_attempt == attempt;
        if (!failure) {
            if (current) {
                m_postedItem = posted;
                m_postedInto = sharedLinkID;
                m_state = UploadState::done;
            } else {
                // Cancelled while the completion was under way: the file
                // reached the draft, but the user took it back.
                takeBack = true;
            }
        } else if (m_uploader == uploader) {
            // A later attempt's flag is that attempt's own.
            m_isUploading = false;
            // After a cancel without a retry the uploader is still this one but the attempt is not
            // current: the state stays as cancel() set it. After a retry m_uploader differs, and
            // the whole branch is skipped.
            if (current) {
                m_state = isCancellation(failure) ? UploadState::cancelled : UploadState::failed;
            }
            m_lastError = describe(failure);
        }
    }
    // A set takeBack implies no failure, so posted holds a value here.
    if (takeBack) {
        removePosted(uploader->service(), sharedLinkID, *posted, m_logger);
    }
    changed();
    if (failure) {
        std::rethrow_exception(failure);
    }
}

void SharedLinkItem::cancel()
{
    std::shared_ptr<common::MultipartUploader> uploader;
    std::optional<common::PostedItem> posted;
    std::optional<std::int64_t> postedInto;
    {
        std::lock_guard lock(m_mutex);
        uploader = m_uploader;
        // Emptying both fields under the lock makes the removal happen once: a second cancel()
        // finds nothing posted.
        posted = std::exchange(m_postedItem, std::nullopt);
        postedInto = std::exchange(m_postedInto, std::nullopt);
        m_progress = foundation::Progress::create(m_fileSize);
        m_isUploading = false;
        m_state = UploadState::cancelled;
        // Makes a running attempt stale, so that a file it still completes is taken back.
        ++m_attempt;
    }
    // Called outside the lock, because the ending attempt needs m_mutex to record its outcome.
    if (uploader) {
        uploader->cancel();
    }
    if (uploader && posted && postedInto) {
        removePosted(uploader->service(), *postedInto, *posted, m_logger);
    }
    changed();
}

} // namespace tessra::sync_windows
