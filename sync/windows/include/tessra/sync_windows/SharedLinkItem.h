#pragma once

#include <tessra/common/MultipartUploader.h>
#include <tessra/common/SharedLinkParameters.h>
#include <tessra/foundation/Observable.h>
#include <tessra/foundation/Progress.h>
#include <tessra/foundation/Task.h>
#include <tessra/logging/Logger.h>

#include <QImage>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace tessra::common {
class OAuthManager;
}
namespace tessra::network {
class TransferSession;
}

namespace tessra::sync_windows {

// One item of the create-shared-link window: a File Provider item of a
// normal link (with its identifier; never uploaded) or a local file of a
// direct link, which upload() carries into the window's draft.
//
// The fields that the upload changes are kept under one mutex: upload()
// runs on the pool while the main thread reads the item and cancels it.
class SharedLinkItem : public std::enable_shared_from_this<SharedLinkItem> {
public:
    // What a row shows of the last attempt.
    enum class UploadState { idle, uploading, done, failed, cancelled };

    // `fileURL` is a local file URL. Requests use `oauth` (the process's
    // own when null); transfers use `session` (the uploader's shared one
    // when null). Both outlive the item.
    static std::shared_ptr<SharedLinkItem> create(std::optional<QString> itemID, QUrl fileURL, bool isUploading = false,
        common::OAuthManager* oauth = nullptr, network::TransferSession* session = nullptr);

    SharedLinkItem(const SharedLinkItem&) = delete;
    SharedLinkItem& operator=(const SharedLinkItem&) = delete;

    const std::optional<QString>& itemID() const { return m_itemID; }
    const QUrl& fileURL() const { return m_fileURL; }
    const QString& fileName() const { return m_fileName; }
    // 0 when the size cannot be read.
    std::int64_t fileSize() const { return m_fileSize; }
    // A folder has no size of its own to show.
    bool isFolder() const { return m_isFolder; }

    bool isUploading() const;
    UploadState uploadState() const;
    // Total = fileSize; replaced by a fresh one on cancel().
    std::shared_ptr<foundation::Progress> progress() const;
    std::shared_ptr<common::MultipartUploader> uploader() const;
    // The file as the draft holds it, after a successful upload.
    std::optional<common::PostedItem> postedItem() const;
    // The last attempt's failure, for the log; empty otherwise.
    QString lastError() const;

    // Uploads the file into the draft `sharedLinkID`; returns at once when
    // an attempt runs or succeeded. Throws the uploader's error (TaskError,
    // or CancellationError when cancelled), or the TessraBackendError when
    // the stored domain names no backend. Runs on the pool.
    foundation::Task<void> upload(std::int64_t sharedLinkID);
    // Main thread. Stops a running attempt; a file already posted into the
    // draft is taken out of it again (in the background, logged on failure).
    void cancel();

    // Told on the changing thread whenever the upload state or the progress
    // object changes, so that a row can follow the item.
    [[nodiscard]] foundation::ObservationToken observeChanges(std::function<void()> observer);

    // The thumbnail of a normal item, kept for rows that appear later.
    QImage thumbnail() const;
    void setThumbnail(QImage image);

private:
    SharedLinkItem(std::optional<QString> itemID, QUrl fileURL, bool isUploading, common::OAuthManager* oauth,
        network::TransferSession* session);
    void changed();

    const logging::Logger m_logger;
    const std::optional<QString> m_itemID;
    const QUrl m_fileURL;
    const QString m_fileName;
    const std::int64_t m_fileSize;
    const bool m_isFolder;
    common::OAuthManager* const m_oauth;
    network::TransferSession* const m_session;

    mutable std::mutex m_mutex;
    std::shared_ptr<common::MultipartUploader> m_uploader;
    bool m_isUploading;
    UploadState m_state = UploadState::idle;
    std::shared_ptr<foundation::Progress> m_progress;
    std::optional<common::PostedItem> m_postedItem;
    std::optional<std::int64_t> m_postedInto;
    // Bumped by every attempt and every cancel: an attempt's outcome counts
    // only while nothing came after it.
    std::uint64_t m_attempt = 0;
    QString m_lastError;
    QImage m_thumbnail;
    // Bumped on every change, observed by the rows.
    foundation::Observable<std::uint64_t> m_changes { 0 };
};

} // namespace tessra::sync_windows
