// An upload into a draft shared link whose parts go to s3rver through
// addresses the AWS SDK signed; the object s3rver assembles is the file.
#include "SharedLinkUploadFixture.h"

#include <tessra/testing/S3Peer.h>

#include <QJsonArray>

namespace tessra::common::testing {
namespace {

class SharedLinkUploadS3 : public SharedLinkUploadFixture {
};

// The fixture's service answers the API calls, while the parts go to the separate storage peer.
// The test itself completes the object there, using the ETags the uploader reported.
TEST_F(SharedLinkUploadS3, TheFileReachesTheStorageByteForByte)
{
    QString error;
    auto peer = tessra::testing::S3Peer::start(&error);
    ASSERT_TRUE(peer) << error.toStdString();

    // With parts of 5 MiB this gives three: 5 MiB, 5 MiB and 2 MiB + 5 bytes. S3 refuses a part
    // under 5 MiB unless it is the last.
    const QByteArray contents = pattern(12 * 1024 * 1024 + 5);
    const QString path = writeFile(s("twelve.bin"), contents);
    const QString key = s("links/twelve.bin");
    const QString uploadId = peer->createMultipart(key);
    ASSERT_FALSE(uploadId.isEmpty()) << peer->output().toStdString();
    std::vector<QUrl> addresses;
    for (int part = 1; part <= 3; ++part) {
        addresses.push_back(peer->presignPart(key, uploadId, part));
        ASSERT_TRUE(addresses.back().isValid());
    }
    // Part numbers start at 1 and the vector at 0. A request for a fourth part would make at()
    // throw.
    service.setOutsidePartSigner([addresses](const QString&, int part) { return addresses.at(part - 1); });

    const auto upload = uploader(path);
    upload->setPartSize(5 * 1024 * 1024);
    const auto progress = foundation::Progress::create(contents.size());
    auto handle = run<PostedItem>([&]() { return upload->upload(progress); });
    try {
        EXPECT_EQ(handle.wait().name, s("twelve.bin"));
    } catch (const foundation::TaskError& failure) {
        FAIL() << failure.error().localizedDescription().toStdString() << "\n" << peer->output().toStdString();
    }
    EXPECT_EQ(progress->completedUnitCount(), contents.size());

    // The service would complete the object with the ETags it was sent.
    QStringList eTags;
    // The tags must stay in the order sent, as they are matched to parts by position. Each gets
    // its quotes back before completion.
    for (const auto& request : service.requestLog().all()) {
        if (request.method == "POST" && request.path.endsWith(s("/complete"))) {
            for (const auto& tag : request.jsonBody().value(s("etags")).toArray()) {
                eTags.append(QLatin1Char('"') + tag.toString() + QLatin1Char('"'));
            }
        }
    }
    ASSERT_EQ(eTags.size(), 3);
    ASSERT_FALSE(peer->completeMultipart(key, uploadId, eTags, &error).isEmpty()) << error.toStdString();
    const auto stored = peer->object(key);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->size(), contents.size());
    // Compared inside EXPECT_TRUE so that a failure does not print 12 MiB.
    EXPECT_TRUE(*stored == contents);
}

} // namespace
} // namespace tessra::common::testing
