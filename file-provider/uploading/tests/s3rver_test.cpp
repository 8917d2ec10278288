// One part PUT to an S3-style server through an address the AWS SDK signed.
#include "tessra/file_provider_uploading/PartUploader.h"

#include "tessra/file_provider_uploading/FileUploader.h"

#include "LogCapture.h"
#include "UploadFixture.h"

#include <QDir>
#include <QJsonArray>

#include <tessra/foundation/DispatchQueue.h>
#include <tessra/testing/EventLoop.h>
#include <tessra/testing/S3Peer.h>

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <gtest/gtest.h>

namespace tessra::file_provider::uploading {
namespace {

using namespace std::chrono_literals;

// Calls the uploader for a single attempt, without the service or the retries, so what is checked
// is the request itself: its bytes, its digest and its address.
TEST(PartUploaderS3Test, APartReachesTheStorageWholeThroughItsSignedAddress)
{
    QString error;
    auto peer = tessra::testing::S3Peer::start(&error);
    ASSERT_TRUE(peer) << error.toStdString();

    // 3145745 bytes, an odd size, so the content does not end on the edge of a power-of-two buffer
    // and a lost tail would show.
    QByteArray content(3 * 1024 * 1024 + 17, Qt::Uninitialized);
    for (qsizetype i = 0; i < content.size(); ++i) {
        // The values repeat every 251 bytes, a prime, so blocks of a power-of-two size do not line
        // up with the pattern. Bytes 0, 1 and 2 are 0, 138 and 25.
        content[i] = static_cast<char>((i * 7919) % 251);
    }
    QTemporaryDir folder;
    const QString partFile = folder.filePath(QStringLiteral("one.part"));
    QFile file(partFile);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
    // Closing writes out what QFile still buffers; the uploader opens the file by its path and has
    // to find it whole.
    file.close();

    // A key with a space and a slash: the signature covers the encoded path.
    const QString key = QStringLiteral("uploads/part one");
    const QUrl url = peer->presignPut(key);
    ASSERT_TRUE(url.isValid()) << peer->output().toStdString();

    LogCapture logs;
    network::TransferSession session;
    foundation::DispatchQueue queue(QStringLiteral("PartUploaderS3Test"));
    // The part goes to the signed address passed to uploadOnce, not to the address of this
    // connection.
    const PartUploader uploader(common::WebConnection(QUrl(QStringLiteral("http://127.0.0.1:9"))), session, queue,
        logging::Logger(QStringLiteral("test"), QStringLiteral("Extension")));
    const auto registry = std::make_shared<UploadTaskRegistry>();
    // One digest in two forms: base64 goes to the uploader, and hex is the ETag the storage gives
    // for an object stored by one plain PUT.
    const QByteArray md5 = QCryptographicHash::hash(content, QCryptographicHash::Md5);
    // The lambda captures by reference, so the file, the uploader and the registry have to stay
    // alive until the task is done.
    auto handle = foundation::spawn([&]() -> foundation::Task<QString> {
        auto once = uploader.uploadOnce(partFile, md5.toBase64(), url, registry, nullptr, content.size());
        co_return co_await std::move(once);
    });
    ASSERT_TRUE(handle.waitFor(60s));
    QString eTag;
    try {
        eTag = handle.wait();
    } catch (const foundation::TaskError& failure) {
        FAIL() << failure.error().localizedDescription().toStdString() << "\n" << peer->output().toStdString();
    }
    EXPECT_EQ(eTag, QString::fromLatin1(md5.toHex()));
    EXPECT_EQ(peer->object(key), content);

    // The search in the log below means something only if a signature was really found in the
    // address.
    const QString signature = QUrlQuery(url).queryItemValue(QStringLiteral("X-Amz-Signature"));
    ASSERT_FALSE(signature.isEmpty());
    // The log may name the path of the address but not its query, since the signature there is
    // what grants the access.
    EXPECT_EQ(logs.sink().count(logging::Level::Debug, QStringLiteral("Uploaded: ") + url.path()), 1);
    for (const auto& message : logs.sink().messages()) {
        EXPECT_FALSE(message.text.contains(signature)) << message.text.toStdString();
    }
}

} // namespace
} // namespace tessra::file_provider::uploading

namespace tessra::file_provider::uploading {
namespace {

// A whole upload whose parts the service sends to s3rver's signed part
// addresses; the object s3rver assembles is the file, byte for byte.
class FileUploadS3Test : public testing::UploadFixture {
};

TEST_F(FileUploadS3Test, TwentyMebibytesReachTheStorageByteForByte)
{
    QString error;
    auto peer = tessra::testing::S3Peer::start(&error);
    ASSERT_TRUE(peer) << error.toStdString();

    // S3 refuses parts below 5 MiB, except the last one. 20 MiB then gives exactly four parts,
    // matching the four addresses signed below.
    constexpr qsizetype partSize = 5 * 1024 * 1024;
    QByteArray contents(20 * 1024 * 1024, Qt::Uninitialized);
    for (qsizetype i = 0; i < contents.size(); ++i) {
        // The second term grows by one every 64 KiB, so the four parts start with 0, 162, 75 and
        // 237, and two parts in exchanged places would not compare equal.
        contents[i] = static_cast<char>((i * 131 + i / 65536) % 249);
    }
    const QString path = folder.filePath(QStringLiteral("twenty.bin"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(contents);
    file.close();

    const QString key = QStringLiteral("projects/twenty.bin");
    // The multipart upload is opened on the storage directly; the fake service only hands out
    // addresses for it.
    const QString uploadId = peer->createMultipart(key);
    ASSERT_FALSE(uploadId.isEmpty()) << peer->output().toStdString();
    std::vector<QUrl> addresses;
    for (int part = 1; part <= 4; ++part) {
        addresses.push_back(peer->presignPart(key, uploadId, part));
        ASSERT_TRUE(addresses.back().isValid());
    }
    // Part numbers start at 1 and the vector at 0. The lambda keeps its own copy, and at() throws
    // if a fifth part is asked for.
    service.setOutsidePartSigner([addresses](const QString&, int part) { return addresses.at(part - 1); });

    QTemporaryDir parts;
    FileUploader uploader(connection(), session, queue, logger, parts.path());
    // At the default part size, 300 MiB, this file would go up as a single part.
    uploader.setPartSizeOverride(partSize);
    const auto parameter = std::make_shared<CreatingMultiPartUploadParameter>();
    const auto progress = foundation::Progress::create();
    const common::ZVWItem item = run([&]() {
        return uploader.uploadFile(path, docs, QStringLiteral("twenty.bin"), std::nullopt, parameter, progress);
    });
    EXPECT_EQ(item.name, QStringLiteral("twenty.bin"));

    // The service would complete the object with the ETags it was sent.
    std::optional<tessra::testing::RecordedRequest> complete;
    for (const auto& request : service.requestLog().all()) {
        if (request.method == "POST" && request.path.endsWith(QStringLiteral("/complete"))) {
            complete = request;
        }
    }
    ASSERT_TRUE(complete);
    QStringList eTags;
    for (const auto& tag : complete->jsonBody().value(QStringLiteral("etags")).toArray()) {
        // The tags are sent to the service bare, while the completion on the storage takes them in
        // quotes. Their order in the array is the part order.
        eTags.append(QLatin1Char('"') + tag.toString() + QLatin1Char('"'));
    }
    ASSERT_EQ(eTags.size(), 4);
    const QString objectTag = peer->completeMultipart(key, uploadId, eTags, &error);
    ASSERT_FALSE(objectTag.isEmpty()) << error.toStdString();
    const auto stored = peer->object(key);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->size(), contents.size());
    // Compared inside EXPECT_TRUE so that a mismatch does not print 20 MiB of bytes.
    EXPECT_TRUE(*stored == contents);
    // The uploader cuts its part files into this folder and has to remove them once they are sent.
    EXPECT_TRUE(QDir(parts.path()).isEmpty());
}

} // namespace
} // namespace tessra::file_provider::uploading
