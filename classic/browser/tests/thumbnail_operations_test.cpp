/*
 * Tests the thumbnail download operation, from the decoding of raw bytes to the notification. The
 * fixture's operations share one client, one image cache and one notification centre. An answer is
 * decoded, the image goes into the cache under a key made from the item identifier, and then the
 * success notification is posted; the fixture's observer checks that order and records each
 * announcement. The decode tests need no queue and feed bytes in directly, while the rest run
 * operations through the manager and turn the event loop until they finish.
 */
#include "BrowserFixture.h"

#include "tessra/classic_browser/ThumbnailOperations.h"

#include <tessra/classic_app_shared/AppNotifications.h>
#include <tessra/classic_util/Digests.h>

#include <QBuffer>
#include <QImageReader>
#include <QImageWriter>
#include <QThread>
#include <QtEndian>

#include <algorithm>
#include <atomic>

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

// Works bit by bit, low bit first, starting from all ones and inverting at the end, which is the
// checksum PNG chunks carry.
quint32 crc32(const char* data, int size)
{
    quint32 crc = 0xffffffffU;
    for (int i = 0; i < size; ++i) {
        crc ^= static_cast<unsigned char>(data[i]);
        for (int bit = 0; bit < 8; ++bit) {
            // 0U - (crc & 1U) is all ones when the low bit is set and zero otherwise, so the
            // constant is mixed in only for a set bit, without a branch.
            crc = (crc >> 1) ^ (0xedb88320U & (0U - (crc & 1U)));
        }
    }
    return ~crc;
}

// A PNG whose (well-formed) header announces a picture far beyond the bound.
QByteArray hugePngHeader()
{
    QByteArray bytes = imageBytes(Qt::red, "PNG");
    // The 8-byte signature and the header chunk's length and type put the width at offset 16 and
    // the height at 20.
    qToBigEndian<quint32>(100000, bytes.data() + 16);
    qToBigEndian<quint32>(100000, bytes.data() + 20);
    // The checksum covers the chunk's 4 type bytes and 13 data bytes, 17 from offset 12, and is
    // stored right after them at 29. Left stale, it could get the picture refused for a bad
    // checksum and not for its size.
    qToBigEndian<quint32>(crc32(bytes.constData() + 12, 17), bytes.data() + 29);
    return bytes;
}

// A picture with colour in every direction, so that a swapped channel or a
// shifted row shows.
QImage gradient()
{
    QImage image(64, 48, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // Each channel stays within 0 to 255 over the 64x48 picture: at the last pixel (63,
            // 47) they are 252, 235 and 82.
            image.setPixel(x, y, qRgb(x * 4, y * 5, 255 - x * 2 - y));
        }
    }
    return image;
}

QByteArray jpegBytes(const QImage& image, bool progressive = false)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "JPEG");
    writer.setQuality(90);
    writer.setProgressiveScanWrite(progressive);
    writer.write(image);
    return bytes;
}

QImage readByQt(const QByteArray& bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // Any orientation note in the file is ignored, so the pixels are compared as they are stored.
    reader.setAutoTransform(false);
    return reader.read();
}

// The start-of-frame segment's height and width, rewritten.
QByteArray withFrameSize(QByteArray bytes, quint16 width, quint16 height)
{
    // The marker is that of a baseline frame. After it come two length bytes and one precision
    // byte, then the height at offset 5 and the width at 7. Bytes without this marker come back
    // unchanged.
    const qsizetype frame = bytes.indexOf("\xFF\xC0");
    if (frame >= 0) {
        qToBigEndian<quint16>(height, bytes.data() + frame + 5);
        qToBigEndian<quint16>(width, bytes.data() + frame + 7);
    }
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
        // The bytes are PNG although the thumbnail is stored under jpg: decoding goes by content,
        // and the lossless format lets a test compare the colour exactly.
        service.directory().setThumbnail(id, s("jpg"), imageBytes(color));
        return id;
    }

    std::shared_ptr<QRVDownloadThumbnailOperation> operation(const QString& itemID)
    {
        // itemID must not be empty, as there is no cache key for an empty one. The environment
        // holds bare pointers, so client, centre and cache have to outlive the operation's work.
        return std::make_shared<QRVDownloadThumbnailOperation>(itemID, rowThumbnailParameters(),
            *thumbnailCacheKey(itemID), ThumbnailEnvironment { client.get(), &center, &cache });
    }

    bool allFinished() { return manager.operationQueue().operationCount() == 0; }

    // Centre and cache are declared before the manager and so are destroyed after it.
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

TEST_F(ThumbnailOperationsTest, JpegDecodesToTheSamePixelsAsQtsReader)
{
    const QImage grey = gradient().convertToFormat(QImage::Format_Grayscale8);
    for (const QByteArray& bytes : { jpegBytes(gradient()), jpegBytes(gradient(), true), jpegBytes(grey) }) {
        const auto decoded = QRVDownloadThumbnailOperation::decode(bytes);
        const QImage expected = readByQt(bytes);
        ASSERT_TRUE(decoded);
        ASSERT_FALSE(expected.isNull());
        // For the grey file this also catches a decoder that widens one channel to three, which
        // the pixel values alone would not show.
        EXPECT_EQ(decoded->format(), expected.format());
        ASSERT_EQ(decoded->size(), expected.size());
        for (int y = 0; y < expected.height(); ++y) {
            for (int x = 0; x < expected.width(); ++x) {
                ASSERT_EQ(decoded->pixel(x, y), expected.pixel(x, y)) << x << "," << y;
            }
        }
    }
}

TEST_F(ThumbnailOperationsTest, DamagedJpegIsNoImage)
{
    const QByteArray good = jpegBytes(gradient());
    const qsizetype scan = good.indexOf("\xFF\xDA");
    ASSERT_GT(scan, 0);
    QByteArray markerInScan = good;
    // The scan header of a three-channel picture takes 14 bytes with its marker, so 40 bytes on
    // lies inside the compressed data. Two bytes replace two, so nothing after them shifts.
    markerInScan.replace(scan + 40, 2, "\xFF\xD9");
    QByteArray badTable = good;
    badTable.replace(good.indexOf("\xFF\xC4") + 4, 1, "\x7F"); // a Huffman table of no known class
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        { "cut off in the scan", good.left(scan + (good.size() - scan) / 2) },
        { "cut off in the header", good.left(scan - 10) },
        { "only the start marker", QByteArray("\xFF\xD8") },
        { "garbage after the start marker", QByteArray("\xFF\xD8") + QByteArray(200, 'x') },
        { "an end marker inside the scan", markerInScan },
        { "a broken table", badTable },
        { "no pixels", withFrameSize(good, 0, 48) },
        { "a picture past the bound", withFrameSize(good, 65000, 65000) },
    };
    // Each case gets a fresh log, so a message from an earlier one cannot satisfy the check.
    for (const auto& bad : cases) {
        LogCapture log;
        EXPECT_FALSE(QRVDownloadThumbnailOperation::decode(bad.bytes)) << bad.name;
        EXPECT_TRUE(log.anyContains(s("The JPEG is no image: "))) << bad.name;
    }
    LogCapture log;
    EXPECT_TRUE(QRVDownloadThumbnailOperation::decode(good));
    EXPECT_FALSE(log.anyContains(s("The JPEG is no image")));
    // The reason is libjpeg's own.
    EXPECT_FALSE(QRVDownloadThumbnailOperation::decode(good.left(good.size() / 2)));
    EXPECT_TRUE(log.anyContains(s("Premature end of JPEG file")));
}

TEST_F(ThumbnailOperationsTest, AnnouncesEachDownloadWithTheImageCached)
{
    const QString red = addThumbnailedFile("/Plans/red.jpg", Qt::red);
    auto first = operation(red);
    manager.addOperation(first);
    manager.addOperation(operation(red)); // duplicates run and announce each
    // The announcements and the emptying of the queue may come in either order, so both are waited
    // for.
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
    // An operation can finish before its answer is decoded, so an empty queue alone would not show
    // that nothing will be announced.
    ASSERT_TRUE(tessra::testing::processRequestsOf(*client));
    EXPECT_TRUE(announced.isEmpty());
    EXPECT_FALSE(cache.image(*thumbnailCacheKey(text)));
    const QStringList errors = log.texts(logging::Level::Error);
    // Two downloads come to nothing but only one error is logged, so one of the two ways to fail
    // is not reported at error level.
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
    // The last one's answer never comes either: answered, it would decode and
    // announce after it finished, into a cache and a centre the test takes along.
    const QString last = addThumbnailedFile("/Plans/last.jpg", Qt::red);
    service.faults().add("GET", s("/api/v1/files/") + last + s("/thumbnail.jpg"), Fault::noAnswer());
    std::vector<std::shared_ptr<QRVDownloadThumbnailOperation>> stuckOnes;
    // Nine of these and the one for the other item fill the ten places, which leaves two
    // operations waiting.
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
    // Calls already queued get to run first, so that a wrongly started eleventh operation would
    // show by now.
    ASSERT_TRUE(tessra::testing::processQueuedCalls());
    EXPECT_FALSE(waiting->hasExecuted());
    EXPECT_FALSE(lastOne->hasExecuted());

    // Every operation of the item goes, running or waiting; no announcement.
    // One still handing its request to the client finishes once it is out.
    manager.cancelOperationWithItemID(stuck);
    ASSERT_TRUE(processEventsUntil([&] {
        return std::all_of(stuckOnes.begin(), stuckOnes.end(), [](const auto& one) { return one->isFinished(); });
    }));
    // The places freed, the eleventh and twelfth go on: the cancelled one
    // ends without a request, the other one sends its own.
    ASSERT_TRUE(processEventsUntil([&] { return waiting->isFinished() && lastOne->hasExecuted(); }));
    // Its request is out: the operation's work no longer calls the client,
    // which goes with the test.
    ASSERT_TRUE(processEventsUntil([&] {
        return !service.requestLog().matching("GET", s("/api/v1/files/") + last + s("/thumbnail.jpg")).isEmpty();
    }));
    EXPECT_FALSE(waiting->hasExecuted());
    // Cancelling goes by item identifier: the other item's operation, running at the same time, is
    // left alone.
    EXPECT_FALSE(otherOne->isCancelled());
    EXPECT_FALSE(otherOne->isFinished());
    ASSERT_TRUE(tessra::testing::processQueuedCalls());
    for (const QString& item : announced) {
        EXPECT_FALSE(item.startsWith(stuck));
    }
    // These two wait for answers that will not come, so without the cancel the queue would not
    // empty.
    manager.cancelOperationWithItemID(other);
    manager.cancelOperationWithItemID(last);
    ASSERT_TRUE(processEventsUntil([&] { return allFinished(); }));
}

TEST_F(ThumbnailOperationsTest, CancelledAsItsRequestLeavesItFinishesOnlyOutOfTheClient)
{
    // Whoever sees "finished" may destroy the client: an operation cancelled
    // while it hands its request over must not count as finished until then.
    const QString red = addThumbnailedFile("/Plans/red.jpg", Qt::red);
    service.faults().add("GET", s("/api/v1/files/") + red + s("/thumbnail.jpg"), Fault::noAnswer());
    // Atomic, because the hook may run on a worker thread while the event loop below is turning.
    std::atomic<int> cancelsInside { 0 };
    std::atomic<bool> finishedInside { false };
    ThumbnailEnvironment environment { client.get(), &center, &cache };
    environment.requestWillLeave = [&](QRVDownloadThumbnailOperation& leaving) {
        leaving.cancel();
        // Read straight after the cancel, while the request has yet to be handed to the client;
        // this is the moment at which it must still be false.
        finishedInside = leaving.isFinished();
        ++cancelsInside;
    };
    const auto cancelled = std::make_shared<QRVDownloadThumbnailOperation>(
        red, rowThumbnailParameters(), *thumbnailCacheKey(red), std::move(environment));
    manager.addOperation(cancelled);
    ASSERT_TRUE(processEventsUntil([&] { return cancelled->isFinished(); }));
    // Shows that the hook ran. Otherwise finishedInside would be false merely from its initial
    // value.
    EXPECT_EQ(cancelsInside, 1);
    EXPECT_FALSE(finishedInside) << "finished while its work was still to call the client";
    EXPECT_TRUE(cancelled->isCancelled());
    // The request the cancel came too early for is withdrawn all the same.
    ASSERT_TRUE(tessra::testing::processRequestsOf(*client));
    EXPECT_TRUE(announced.isEmpty());
    EXPECT_FALSE(cache.image(*thumbnailCacheKey(red)));
}

} // namespace
} // namespace tessra::classic_browser
