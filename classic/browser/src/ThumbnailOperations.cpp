#include "tessra/classic_browser/ThumbnailOperations.h"

#include "BrowserLog.h"
#include "JpegDecoder.h"

#include <tessra/classic_app_shared/AppNotifications.h>
#include <tessra/classic_util/Digests.h>
#include <tessra/foundation/DispatchQueue.h>
#include <tessra/foundation/ElasticPool.h>
#include <tessra/foundation/QueueLabel.h>
#include <tessra/zvwsdk/ZVWRestClient.h>

#include <QBuffer>
#include <QImageReader>

namespace tessra::classic_browser {

namespace NotificationName = classic_app::NotificationName;
namespace NotificationKey = classic_app::NotificationKey;

// Capacity is counted in units of 1024 bytes, the same unit in which insert() has to give the
// cost.
ThumbnailImageCache::ThumbnailImageCache(qsizetype maximumBytes)
    : m_images(maximumBytes / 1024)
{
}

ThumbnailImageCache& ThumbnailImageCache::shared()
{
    static ThumbnailImageCache cache;
    return cache;
}

void ThumbnailImageCache::insert(const QString& cacheKey, const QImage& image)
{
    // An image of 100 by 100 at 4 bytes a pixel has 40000 bytes and costs 39. One under 1024 bytes
    // would come to 0 and not count towards the limit, hence the minimum of 1.
    const qsizetype cost = std::max<qsizetype>(1, image.sizeInBytes() / 1024);
    std::lock_guard lock(m_mutex);
    // QCache takes ownership of the new QImage and deletes it at once if its cost exceeds the
    // whole capacity.
    m_images.insert(cacheKey, new QImage(image), cost);
}

std::optional<QImage> ThumbnailImageCache::image(const QString& cacheKey) const
{
    // Even a lookup needs the lock, because object() marks the entry as recently used. The copy
    // made under it stays valid after the entry is evicted.
    std::lock_guard lock(m_mutex);
    const QImage* image = m_images.object(cacheKey);
    return image != nullptr ? std::optional(*image) : std::nullopt;
}

void ThumbnailImageCache::clear()
{
    std::lock_guard lock(m_mutex);
    m_images.clear();
}

QRVDownloadThumbnailOperation::QRVDownloadThumbnailOperation(
    QString itemID, QMap<QString, QString> parameters, QString cacheKey, ThumbnailEnvironment environment)
    : m_itemID(std::move(itemID))
    , m_parameters(std::move(parameters))
    , m_cacheKey(std::move(cacheKey))
    , m_client(environment.client != nullptr ? *environment.client : zvwsdk::ZVWRestClient::sharedClient())
    , m_center(environment.center != nullptr ? *environment.center : foundation::NotificationCenter::defaultCenter())
    , m_cache(environment.cache != nullptr ? *environment.cache : ThumbnailImageCache::shared())
    , m_requestWillLeave(std::move(environment.requestWillLeave))
{
}

bool QRVDownloadThumbnailOperation::hasExecuted() const
{
    std::lock_guard lock(m_mutex);
    return m_executed;
}

std::optional<QImage> QRVDownloadThumbnailOperation::decode(const QByteArray& bytes)
{
    if (bytes.isEmpty() || bytes.size() > kMaximumBytes) {
        return std::nullopt;
    }
    // Thumbnails are JPEG nearly always: decoded directly, the rest by Qt.
    JpegDecoding jpeg = decodeJpeg(bytes, kMaximumPixels);
    if (jpeg.outcome == JpegDecoding::Outcome::decoded) {
        return std::move(jpeg.image);
    }
    if (jpeg.outcome == JpegDecoding::Outcome::refused) {
        TESSRA_LOG_DEBUG(browserLogger(), "decode",
            QStringLiteral("[QRVDownloadThumbnailOperation] The JPEG is no image: ") + jpeg.error);
        return std::nullopt;
    }
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(false);
    const QSize size = reader.size();
    // Checked before read() allocates the pixels. The qint64 keeps the product from overflowing:
    // 50000 by 50000 is 2500000000, beyond a 32-bit int. An image whose size can't be told
    // beforehand is turned down too.
    if (!size.isValid() || qint64(size.width()) * size.height() > kMaximumPixels) {
        return std::nullopt;
    }
    QImage image = reader.read();
    return image.isNull() ? std::nullopt : std::optional(std::move(image));
}

void QRVDownloadThumbnailOperation::main()
{
    if (isCancelled()) {
        finishOnce();
        return;
    }
    {
        std::unique_lock lock(m_mutex);
        if (m_cancelRequested) {
            lock.unlock();
            finishOnce();
            return;
        }
        m_executed = true;
        m_sending = true;
    }
    if (m_requestWillLeave) {
        m_requestWillLeave(*this);
    }
    std::weak_ptr<Operation> weak = weak_from_this();
    m_client.fileThumbnailWithItemID(
        m_itemID, m_parameters,
        [weak](const QByteArray& bytes) {
            auto operation = std::static_pointer_cast<QRVDownloadThumbnailOperation>(weak.lock());
            if (!operation) {
                return;
            }
            // On the transfer thread the answer came in on: the place is given
            // up first, so that the next operation's request leaves from here
            // at once, then the answer is decoded while that request is out.
            // A large one goes to the pool instead, so that the thread's other
            // transfers never wait long; never on the main thread.
            const bool cancelled = operation->isCancelled();
            operation->finishOnce();
            if (cancelled) {
                return;
            }
            auto decodeAndAnnounce = [operation, bytes] {
                if (auto image = decode(bytes)) {
                    operation->m_cache.insert(operation->m_cacheKey, *image);
                    foundation::mainQueue().post([operation] {
                        operation->m_center.post(NotificationName::downloadThumbnailOperationDidSuccess, nullptr,
                            foundation::Dictionary { { NotificationKey::itemId, operation->m_itemID },
                                { NotificationKey::cacheKey, operation->m_cacheKey } });
                    });
                }
            };
            if (bytes.size() <= kDecodedInPlaceBytes && !foundation::isMainThread()) {
                decodeAndAnnounce();
            } else {
                foundation::globalQueue().post(std::move(decodeAndAnnounce));
            }
        },
        [weak](const foundation::Error& error) {
            TESSRA_LOG_ERROR(browserLogger(), "main",
                QStringLiteral("[QRVDownloadThumbnailOperation] Error | ") + error.description());
            if (auto operation = std::static_pointer_cast<QRVDownloadThumbnailOperation>(weak.lock())) {
                operation->finishOnce();
            }
        },
        &zvwsdk::ZVWRestClient::answeringThread());
    bool cancelled = false;
    bool answered = false;
    {
        std::lock_guard lock(m_mutex);
        m_sending = false;
        cancelled = m_cancelRequested;
        answered = m_finishWhenSent;
    }
    // A cancel that came meanwhile left the withdrawal to this point: the
    // request may not have been in the client yet when it came.
    if (cancelled) {
        withdrawRequest();
        finishOnce();
    } else if (answered) {
        finishOnce();
    }
}

void QRVDownloadThumbnailOperation::withdrawRequest()
{
    m_client.cancelTaskWithHTTPMethod(QStringLiteral("GET"), QStringLiteral("/files/%1/thumbnail.jpg").arg(m_itemID));
}

void QRVDownloadThumbnailOperation::cancel()
{
    bool executing = false;
    bool sending = false;
    {
        std::lock_guard lock(m_mutex);
        if (m_done || m_cancelRequested || isCancelled()) {
            return;
        }
        m_cancelRequested = true;
        executing = m_executed;
        sending = m_sending;
    }
    // Marked first: withdrawing the item's requests frees the places of its
    // running operations at once, and this one must not be started into one.
    Operation::cancel();
    if (sending) {
        return; // main() withdraws and finishes once it is out of the client
    }
    withdrawRequest();
    if (executing) {
        finishOnce();
    }
}

void QRVDownloadThumbnailOperation::finishOnce()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_done) {
            return;
        }
        // Still inside the client's call: main() finishes once it is out.
        if (m_sending) {
            m_finishWhenSent = true;
            return;
        }
        m_done = true;
    }
    finish();
}

QRVDownloadThumbnailOperationManager::QRVDownloadThumbnailOperationManager()
    : m_operationQueue(QStringLiteral("QRVDownloadThumbnailOperationManager"))
{
    m_operationQueue.setMaxConcurrentOperationCount(10);
    // An operation's start only sends its request.
    m_operationQueue.setStartsOnFinishingThread(true);
}

QRVDownloadThumbnailOperationManager& QRVDownloadThumbnailOperationManager::shared()
{
    static QRVDownloadThumbnailOperationManager manager;
    return manager;
}

void QRVDownloadThumbnailOperationManager::addOperation(const std::shared_ptr<QRVDownloadThumbnailOperation>& operation)
{
    m_operationQueue.addOperation(operation);
}

void QRVDownloadThumbnailOperationManager::cancelOperationWithItemID(const QString& itemID)
{
    // Raw pointers are enough, as the operations list keeps its entries alive until the end.
    std::vector<QRVDownloadThumbnailOperation*> running;
    const auto operations = m_operationQueue.operations();
    // Waiting ones first: a running one that ends frees its place at once,
    // and a waiting one of the same item must not take it.
    for (const auto& operation : operations) {
        auto* thumbnail = dynamic_cast<QRVDownloadThumbnailOperation*>(operation.get());
        if (thumbnail == nullptr || thumbnail->itemID() != itemID) {
            continue;
        }
        if (thumbnail->hasExecuted()) {
            running.push_back(thumbnail);
        } else {
            thumbnail->cancel();
        }
    }
    for (auto* thumbnail : running) {
        thumbnail->cancel();
    }
}

QMap<QString, QString> rowThumbnailParameters()
{
    return { { QStringLiteral("extension"), QStringLiteral("jpg") }, { QStringLiteral("max_width"), QStringLiteral("50") },
        { QStringLiteral("max_height"), QStringLiteral("50") }, { QStringLiteral("pixel_ratio"), QStringLiteral("2") },
        { QStringLiteral("style"), QStringLiteral("normal") } };
}

// The key depends on the ID alone, not on size or format, so differently sized thumbnails of one
// item share an entry and the latest replaces the earlier. An empty ID has no key.
std::optional<QString> thumbnailCacheKey(const QString& itemID)
{
    if (itemID.isEmpty()) {
        return std::nullopt;
    }
    return QStringLiteral("thumb_") + classic_util::MD5(itemID);
}

} // namespace tessra::classic_browser
