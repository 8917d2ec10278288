#include "BrowserFixture.h"

#include "tessra/classic_browser/ThumbnailOperations.h"

#include <tessra/classic_app_shared/AppNotifications.h>
#include <tessra/classic_util/Digests.h>

#include <QBuffer>
#include <QThread>
#include <QtEndian>

namespace tessra::classic_browser {
namespace {

using namespace testing;

QByteArray imageBytes(const QColor& color, const char* format = "PNG")
{
    QImage image(40, 40, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

quint32 crc32(const char* data, int size)
{
    quint32 crc = 0xffffffffU;
    for (int i = 0; i < size; ++i) {
        crc ^= static_cast<unsigned char>(data[i]);
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc >> 1) ^ (0xedb88320U & (0U - (crc & 1U)));
        }
    }
    return ~crc;
}

// A PNG whose (well-formed) header announces a picture far beyond the bound.
QByteArray hugePngHeader()
{
    QByteArray bytes = imageBytes(Qt::red, "PNG");
    qToBigEndian<quint32>(100000, bytes.data() + 16);
    qToBigEndian<quint32>(100000, bytes.data() + 20);
    qToBigEndian<quint32>(crc32(bytes.constData() + 12, 17), bytes.data() + 29);
    return bytes;
}

class ThumbnailOperationsTest : public BrowserFixture {
protected:
    void SetUp() override
    {
        BrowserFixture::SetUp();
        observer = center.addObserver(classic_app::NotificationName::downloadThumbnailOperationDidSuccess,
            [this](const foundation::Notification& notification) {
                EXPECT_EQ(QThread::currentThread(), qApp->thread());
                const QString key = *notification.userInfo.find(s("cache_key"))->asString();
                // Filled before the announcement.
                EXPECT_TRUE(cache.image(key).has_value());
                announced.append(*notification.userInfo.find(s("item_id"))->asString() + u'|' + key);
            });
    }

    QString addThumbnailedFile(const char* path, const QColor& color)
    {
        const QString id = service.directory().addFile(acme, s(path));
        service.directory().setThumbnail(id, s("jpg"), imageBytes(color));
        return id;
    }

    std::shared_ptr<QRVDownloadThumbnailOperation> operation(const QString& itemID)
    {
        return std::make_shared<QRVDownloadThumbnailOperation>(itemID, rowThumbnailParameters(),
            *thumbnailCacheKey(itemID), ThumbnailEnvironment { client.get(), &center, &cache });
    }

    bool allFinished() { return manager.operationQueue().operationCount() == 0; }

    foundation::NotificationCenter center;
    ThumbnailImageCache cache;
    QRVDownloadThumbnailOperationManager manager;
    foundation::ObserverToken observer;
    QStringList announced;
};

TEST_F(ThumbnailOperationsTest, DecodesOnlyBoundedImages)
{
    EXPECT_TRUE(QRVDownloadThumbnailOperation::decode(imageBytes(Qt::red)));
    EXPECT_TRUE(QRVDownloadThumbnailOperation::decode(imageBytes(Qt::red, "PNG")));
    EXPECT_FALSE(QRVDownloadThumbnailOperation::decode({}));
    EXPECT_FALSE(QRVDownloadThumbnailOperation::decode("{\"error\": \"no image\"}"));
    EXPECT_FALSE(QRVDownloadThumbnailOperation::decode(hugePngHeader()));
    EXPECT_FALSE(QRVDownloadThumbnailOperation::decode(QByteArray(QRVDownloadThumbnailOperation::kMaximumBytes + 1, 'x')));
    EXPECT_EQ(thumbnailCacheKey(s("f1")), s("thumb_") + classic_util::MD5(u"f1"));
    EXPECT_FALSE(thumbnailCacheKey(QString()));
}

TEST_F(ThumbnailOperationsTest, AnnouncesEachDownloadWithTheImageCached)
{
    const QString red = addThumbnailedFile("/Plans/red.jpg", Qt::red);
    auto first = operation(red);
    manager.addOperation(first);
    manager.addOperation(operation(red)); // duplicates run and announce each
    ASSERT_TRUE(processEventsUntil([&] { return announced.size() == 2 && allFinished(); }));
    const QString key = *thumbnailCacheKey(red);
    EXPECT_EQ(announced, (QStringList { red + u'|' + key, red + u'|' + key }));
    EXPECT_EQ(cache.image(key)->pixelColor(5, 5), QColor(Qt::red));
    EXPECT_TRUE(first->hasExecuted());
    const auto requests = service.requestLog().matching("GET", s("/api/v1/files/") + red + s("/thumbnail.jpg"));
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(requests.first().query.queryItemValue(s("extension")), s("jpg"));
    EXPECT_EQ(requests.first().query.queryItemValue(s("max_width")), s("50"));
    EXPECT_EQ(requests.first().query.queryItemValue(s("style")), s("normal"));

    // Cancelling a finished operation does nothing.
    const qsizetype asked = service.requestLog().size();
    first->cancel();
    EXPECT_FALSE(first->isCancelled());
    EXPECT_EQ(service.requestLog().size(), asked);
}

TEST_F(ThumbnailOperationsTest, FailuresAndNonImagesAnnounceNothing)
{
    LogCapture log;
    const QString missing = service.directory().addFile(acme, s("/Plans/none.jpg"));
    const QString text = service.directory().addFile(acme, s("/Plans/text.jpg"));
    service.directory().setThumbnail(text, s("jpg"), "not an image");
    manager.addOperation(operation(missing));
    manager.addOperation(operation(text));
    ASSERT_TRUE(processEventsUntil([&] { return allFinished(); }));
    processEventsUntil([] { return false; }, 100ms);
    EXPECT_TRUE(announced.isEmpty());
    EXPECT_FALSE(cache.image(*thumbnailCacheKey(text)));
    const QStringList errors = log.texts(logging::Level::Error);
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors.first().startsWith(s("[QRVDownloadThumbnailOperation] Error | "))) << errors.first().toStdString();
}

TEST_F(ThumbnailOperationsTest, TenRequestsAtOnceAndCancellationByItem)
{
    // Ten requests the fake never answers hold the queue's ten places.
    const QString stuck = addThumbnailedFile("/Plans/stuck.jpg", Qt::blue);
    const QString other = addThumbnailedFile("/Plans/other.jpg", Qt::green);
    service.faults().add("GET", s("/api/v1/files/") + stuck + s("/thumbnail.jpg"), Fault::noAnswer());
    service.faults().add("GET", s("/api/v1/files/") + other + s("/thumbnail.jpg"), Fault::noAnswer());
    const QString last = addThumbnailedFile("/Plans/last.jpg", Qt::red);
    std::vector<std::shared_ptr<QRVDownloadThumbnailOperation>> stuckOnes;
    for (int i = 0; i < 9; ++i) {
        stuckOnes.push_back(operation(stuck));
        manager.addOperation(stuckOnes.back());
    }
    auto otherOne = operation(other);
    manager.addOperation(otherOne);
    auto waiting = operation(stuck); // the eleventh: waits
    auto lastOne = operation(last);
    manager.addOperation(waiting);
    manager.addOperation(lastOne);
    // Ten have sent their request (the network layer may still hold some back).
    auto executed = [&] {
        int count = otherOne->hasExecuted() ? 1 : 0;
        for (const auto& one : stuckOnes) {
            count += one->hasExecuted() ? 1 : 0;
        }
        return count;
    };
    ASSERT_TRUE(processEventsUntil([&] { return executed() == 10; }));
    processEventsUntil([] { return false; }, 200ms);
    EXPECT_FALSE(waiting->hasExecuted());
    EXPECT_FALSE(lastOne->hasExecuted());

    // Every operation of the item goes, running or waiting; no announcement.
    manager.cancelOperationWithItemID(stuck);
    for (const auto& one : stuckOnes) {
        EXPECT_TRUE(one->isFinished());
    }
    // The places freed, the eleventh and twelfth go on: the cancelled one
    // ends without a request, the other one sends its own.
    ASSERT_TRUE(processEventsUntil([&] { return waiting->isFinished() && lastOne->hasExecuted(); }));
    EXPECT_FALSE(waiting->hasExecuted());
    EXPECT_FALSE(otherOne->isCancelled());
    EXPECT_FALSE(otherOne->isFinished());
    processEventsUntil([] { return false; }, 100ms);
    for (const QString& item : announced) {
        EXPECT_FALSE(item.startsWith(stuck));
    }
    manager.cancelOperationWithItemID(other);
    manager.cancelOperationWithItemID(last);
    ASSERT_TRUE(processEventsUntil([&] { return allFinished(); }));
}

} // namespace
} // namespace tessra::classic_browser
