#pragma once

#include <tessra/foundation/NotificationCenter.h>
#include <tessra/foundation/OperationQueue.h>

#include <QCache>
#include <QImage>
#include <QMap>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace tessra::zvwsdk {
class ZVWRestClient;
}

namespace tessra::classic_browser {

// Decoded thumbnails by cache key. An operation fills it before it announces
// the download, so an observer of the announcement finds the image here.
// Bounded by the images' bytes; thread-safe.
class ThumbnailImageCache {
public:
    explicit ThumbnailImageCache(qsizetype maximumBytes = 64 * 1024 * 1024);
    static ThumbnailImageCache& shared();

    void insert(const QString& cacheKey, const QImage& image);
    std::optional<QImage> image(const QString& cacheKey) const;
    void clear();

private:
    mutable std::mutex m_mutex;
    QCache<QString, QImage> m_images; // cost in KiB
};

class QRVDownloadThumbnailOperation;

// What an operation talks to; the shared ones when left out.
struct ThumbnailEnvironment {
    zvwsdk::ZVWRestClient* client = nullptr;
    foundation::NotificationCenter* center = nullptr;
    ThumbnailImageCache* cache = nullptr;
    // For tests: runs on the operation's thread just before its request is
    // handed to the client, the one moment no other event shows.
    std::function<void(QRVDownloadThumbnailOperation&)> requestWillLeave = {};
};

// One thumbnail download: asks the backend for the item's thumbnail with the
// row's parameters, decodes it off the main thread, keeps it in the image
// cache and posts "com.harrowfield.Tessra.DownloadThumbnailOperationDidSuccess"
// ("item_id", "cache_key") on the main queue. Executing while its request is
// in flight: it finishes as the answer comes in (on the transfer thread, so
// that the next request leaves from there), then decodes it there, or on the
// pool when it is larger than a row's thumbnail.
class QRVDownloadThumbnailOperation final : public foundation::Operation {
public:
    // Answers larger than this, or images with more pixels than the bound,
    // are not decoded.
    static constexpr qsizetype kMaximumBytes = 8 * 1024 * 1024;
    static constexpr qint64 kMaximumPixels = 4096LL * 4096LL;
    // Up to this, decoding costs less than a hand-over to the pool (a row's
    // thumbnail is a few KiB), and holds the transfer thread a few
    // milliseconds at the very most.
    static constexpr qsizetype kDecodedInPlaceBytes = 32 * 1024;

    QRVDownloadThumbnailOperation(
        QString itemID, QMap<QString, QString> parameters, QString cacheKey, ThumbnailEnvironment environment = {});

    bool isAsynchronous() const override { return true; }
    // Withdraws the request ("GET /files/<id>/thumbnail.jpg", every request
    // of that item) and finishes; nothing for a finished operation. While the
    // request is being handed to the client, the withdrawal and the finish
    // follow as soon as the client is left: finished, an operation never
    // touches the client again.
    void cancel() override;

    const QString& itemID() const { return m_itemID; }
    const QMap<QString, QString>& parameters() const { return m_parameters; }
    const QString& cacheKey() const { return m_cacheKey; }
    // The operation has sent its request.
    bool hasExecuted() const;

    // The image in bytes: the decoding rule, bounded as above. JPEG goes
    // through libjpeg directly, anything else (and CMYK JPEG) through Qt's
    // readers; damaged or cut-off JPEG data is no image.
    static std::optional<QImage> decode(const QByteArray& bytes);

protected:
    void main() override;

private:
    void finishOnce();
    void withdrawRequest();

    const QString m_itemID;
    const QMap<QString, QString> m_parameters;
    const QString m_cacheKey;
    zvwsdk::ZVWRestClient& m_client;
    foundation::NotificationCenter& m_center;
    ThumbnailImageCache& m_cache;
    std::function<void(QRVDownloadThumbnailOperation&)> m_requestWillLeave;
    mutable std::mutex m_mutex;
    bool m_executed = false;
    bool m_sending = false; // inside the client's call
    bool m_cancelRequested = false;
    bool m_finishWhenSent = false; // its answer came before the call returned
    bool m_done = false;
};

// The queue every row hands its thumbnails to: at most ten requests at once,
// the next one started on the thread that finished the one before.
// Main thread callers.
class QRVDownloadThumbnailOperationManager {
public:
    QRVDownloadThumbnailOperationManager();
    virtual ~QRVDownloadThumbnailOperationManager() = default;
    QRVDownloadThumbnailOperationManager(const QRVDownloadThumbnailOperationManager&) = delete;
    QRVDownloadThumbnailOperationManager& operator=(const QRVDownloadThumbnailOperationManager&) = delete;

    static QRVDownloadThumbnailOperationManager& shared();

    // No check for duplicates: each runs and announces.
    virtual void addOperation(const std::shared_ptr<QRVDownloadThumbnailOperation>& operation);
    // Cancels every waiting or running operation of the item.
    virtual void cancelOperationWithItemID(const QString& itemID);

    foundation::OperationQueue& operationQueue() { return m_operationQueue; }

private:
    foundation::OperationQueue m_operationQueue;
};

// The parameters and cache key the recent-event and search rows ask with.
QMap<QString, QString> rowThumbnailParameters();
// "thumb_" and the MD5 of the identifier; none for an empty identifier.
std::optional<QString> thumbnailCacheKey(const QString& itemID);

} // namespace tessra::classic_browser
