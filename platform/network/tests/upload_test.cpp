// Uploads against the fake service's presigned part store, which checks the
// bytes against their Content-MD5.
#include "TransferFixture.h"

#include "tessra/network/URLError.h"
#include "tessra/testing/FakeService.h"

#include <tessra/logging/CaptureSink.h>
#include <tessra/logging/LogSystem.h>

#include <QTemporaryDir>

#include <fcntl.h>
#include <unistd.h>

namespace tessra::network::testing {
namespace {

using tessra::testing::FakeService;

// Drives a TransferSession against a FakeService and checks three things: what the caller's
// Recorder was told, what the service stored, and what its request log holds. GoogleTest builds a
// new fixture for each test, so the checks for an empty request log see that test's requests
// alone. Most tests go through put, which blocks until the upload has ended. The test of
// ill-formed requests calls the session directly, because it looks at the recorder before waiting.
class UploadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString error;
        ASSERT_TRUE(service.start(FakeService::Options {}, &error)) << error.toStdString();
        ASSERT_TRUE(folder.isValid());
    }

    // The digest is sent as given and never computed from the body, so a case can pair a body with
    // the digest of other bytes.
    Recorder put(const QUrl& url, UploadBody body, const QByteArray& md5)
    {
        UploadRequest request;
        request.url = url;
        request.body = std::move(body);
        request.headers = { { "Content-MD5", md5 }, { "Content-Type", "application/octet-stream" } };
        return runUpload(session, std::move(request));
    }

    // Members are destroyed in reverse order: the session goes first, while the folder its bodies
    // read from and the service it talks to still exist.
    FakeService service;
    QTemporaryDir folder;
    TransferSession session;
};

TEST_F(UploadTest, BodiesReachTheStoreOnlyWithTheirDigest)
{
    const QByteArray content = patternBytes(3 * 1024 * 1024 + 11);
    const QString path = writeFile(folder.path(), s("source.bin"), content);
    // Odd numbers keep both ends of the range off block boundaries: it covers bytes 1048583 up to,
    // but not including, 2097162 of 3145739.
    const qint64 offset = 1024 * 1024 + 7;
    const qint64 length = 1024 * 1024 + 3;
    const QByteArray range = content.mid(offset, length);
    // A file opened and then unlinked: its bodies read what was opened, not the path.
    const QString unlinked = writeFile(folder.path(), s("unlinked.bin"), content);
    // The descriptor must be open before the file is removed. POSIX keeps the contents readable
    // through it afterwards, while the path no longer leads anywhere.
    const auto opened
        = std::make_shared<const OpenedFile>(::open(QFile::encodeName(unlinked).constData(), O_RDONLY | O_CLOEXEC));
    ASSERT_GE(opened->descriptor(), 0);
    ASSERT_TRUE(QFile::remove(unlinked));
    struct Case {
        const char* name;
        UploadBody body;
        QByteArray expected;
        QByteArray md5;
        int status;
    };
    // The last case sends as many bytes as the range but starts one byte later, so only the digest
    // can tell them apart. Its expected bytes stay empty because a refused part is never compared.
    const std::vector<Case> cases {
        { "file range", UploadBody::fileRange(path, offset, length), range, contentMD5(range), 200 },
        { "whole file", UploadBody::fileRange(path, 0, content.size()), content, contentMD5(content), 200 },
        { "range of an opened file", UploadBody::openedFileRange(opened, offset, length), range, contentMD5(range),
            200 },
        { "memory", UploadBody::memory(range), range, contentMD5(range), 200 },
        { "empty memory", UploadBody::memory({}), {}, contentMD5({}), 200 },
        { "range with the digest of other bytes", UploadBody::fileRange(path, offset + 1, length), {},
            contentMD5(range), 400 },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // Each case has its own key, "file range" becoming "file-range", so a part stored by an
        // earlier case cannot be mistaken for this one's.
        const QString key = QString::fromUtf8(test.name).replace(QLatin1Char(' '), QLatin1Char('-'));
        Recorder recorder = put(service.presignedPartURL(key), test.body, test.md5);
        ASSERT_EQ(recorder.completions, 1);
        // An answer of 400 is still a completed transfer: the refusal shows in the status and
        // body, not as an error.
        ASSERT_EQ(recorder.error(), nullptr) << recorder.errorText();
        EXPECT_EQ(recorder.result->statusCode, test.status) << recorder.result->body.toStdString();
        EXPECT_EQ(recorder.callbacksAfterCompletion, 0);
        EXPECT_TRUE(recorder.allOnMainThread);
        if (test.status != 200) {
            EXPECT_FALSE(service.storedPart(key).has_value());
            EXPECT_TRUE(recorder.result->body.contains("invalid_parameters"));
            continue;
        }
        // An absent part compares unequal even to empty bytes, so the "empty memory" case passes
        // only if an empty part was really stored.
        EXPECT_EQ(service.storedPart(key), test.expected);
        EXPECT_EQ(headerValue(recorder.result->headers, "etag"),
            '"' + QCryptographicHash::hash(test.expected, QCryptographicHash::Md5).toHex() + '"');
        // This holds for the empty body too: at least one report must come, and the last one says
        // 0 of 0.
        ASSERT_FALSE(recorder.progress.empty());
        EXPECT_EQ(recorder.progress.back().bytesSent, test.expected.size());
        EXPECT_EQ(recorder.progress.back().totalBytesToSend, test.expected.size());
    }
}

TEST_F(UploadTest, RangePastFourGiBOfASparseFile)
{
    const QString path = folder.filePath(s("sparse.bin"));
    const qint64 size = 5LL * 1024 * 1024 * 1024;
    const QByteArray marker = patternBytes(64 * 1024, 7);
    const int fd = ::open(QFile::encodeName(path).constData(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    // Extending the file leaves a hole that reads as zeros, so 5 GiB need not be written.
    ASSERT_EQ(::ftruncate(fd, size), 0);
    const qint64 markerAt = size - 300 * 1024;
    ASSERT_EQ(::pwrite(fd, marker.constData(), marker.size(), markerAt), marker.size());
    ::close(fd);

    // The range starts at 5367660544, past 4294967296. An offset cut to 32 bits would read at
    // 1072693248, inside the hole, and miss the marker.
    const qint64 offset = size - 1024 * 1024;
    QByteArray expected(1024 * 1024, '\0');
    // Within the range the marker starts at 1048576 - 307200 = 741376, with zeros on both sides.
    expected.replace(markerAt - offset, marker.size(), marker);
    Recorder recorder = put(service.presignedPartURL(s("sparse")), UploadBody::fileRange(path, offset, 1024 * 1024),
        contentMD5(expected));
    ASSERT_EQ(recorder.error(), nullptr) << recorder.errorText();
    EXPECT_EQ(recorder.result->statusCode, 200);
    EXPECT_EQ(service.storedPart(s("sparse")), expected);
}

TEST_F(UploadTest, UnusableSourcesFailBeforeAnythingIsSent)
{
    const QString path = writeFile(folder.path(), s("small.bin"), patternBytes(1000));
    const auto opened
        = std::make_shared<const OpenedFile>(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC));
    struct Case {
        const char* name;
        UploadBody body;
        qint64 code;
    };
    // 900 + 101 is 1001, one byte more than the file's 1000. A range that no longer fits is
    // reported apart from a source that cannot be read at all.
    const std::vector<Case> cases {
        { "range past the end", UploadBody::fileRange(path, 900, 101), TransferErrorSourceChanged },
        { "opened file's range past the end", UploadBody::openedFileRange(opened, 900, 101), TransferErrorSourceChanged },
        { "negative offset", UploadBody::fileRange(path, -1, 10), TransferErrorSourceUnreadable },
        { "missing file", UploadBody::fileRange(folder.filePath(s("missing")), 0, 1), TransferErrorSourceUnreadable },
        { "folder", UploadBody::fileRange(folder.path(), 0, 1), TransferErrorSourceUnreadable },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        Recorder recorder = put(service.presignedPartURL(s("refused")), test.body, contentMD5({}));
        ASSERT_EQ(recorder.completions, 1);
        ASSERT_NE(recorder.error(), nullptr);
        EXPECT_EQ(recorder.error()->domain(), kTransferErrorDomain);
        EXPECT_EQ(recorder.errorCode(), test.code);
    }
    EXPECT_EQ(service.requestLog().size(), 0);
}

TEST_F(UploadTest, IllFormedRequestsAreRefusedWithoutSending)
{
    struct Case {
        const char* name;
        QUrl url;
        HttpHeaders headers;
        qint64 code;
    };
    const QUrl good = service.presignedPartURL(s("k"));
    // A copy of the good address that lacks only its host, so nothing else can cause the refusal.
    QUrl noHost = good;
    noHost.setHost({});
    // The gopher address names the service's own port, where something is listening. The header
    // cases use the good address, leaving the header as the only reason to refuse.
    const std::vector<Case> cases {
        { "file scheme", QUrl(s("file:///etc/passwd")), {}, URLErrorUnsupportedURL },
        { "ftp scheme", QUrl(s("ftp://127.0.0.1/x")), {}, URLErrorUnsupportedURL },
        { "gopher scheme", QUrl(s("gopher://127.0.0.1:%1/x").arg(service.port())), {}, URLErrorUnsupportedURL },
        { "no address", QUrl(), {}, URLErrorBadURL },
        { "no host", noHost, {}, URLErrorBadURL },
        { "line break in a header", good, { { "X-Note", "a\r\nX-Injected: 1" } }, URLErrorBadURL },
        { "colon in a header name", good, { { "X-A: b", "c" } }, URLErrorBadURL },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        Recorder recorder;
        UploadRequest request;
        request.url = test.url;
        request.headers = test.headers;
        request.body = UploadBody::memory("x");
        // Called without put so that the recorder can be checked between the call and the wait:
        // even an immediate refusal has to arrive later.
        session.upload(std::move(request), recorder.handlers());
        EXPECT_EQ(recorder.completions, 0) << "never inside the call";
        ASSERT_TRUE(recorder.wait());
        EXPECT_EQ(recorder.completions, 1);
        ASSERT_NE(recorder.error(), nullptr);
        EXPECT_EQ(recorder.error()->domain(), kURLErrorDomain);
        EXPECT_EQ(recorder.errorCode(), test.code);
    }
    EXPECT_EQ(service.requestLog().size(), 0);
}

TEST_F(UploadTest, LogsNeverHoldTheSignature)
{
    auto& logs = logging::LogSystem::shared();
    // The log system is shared by the whole process, so its level is kept here and put back before
    // the checks.
    const auto level = logs.level();
    logs.setLevel(logging::Level::Verbose);
    auto sink = std::make_shared<logging::CaptureSink>(logging::Level::Verbose);
    logs.addSink(sink);
    const QUrl url = service.presignedPartURL(s("logged"));
    // The fault applies once: the first put loses its connection and the second, to the same
    // address, succeeds, so logging is covered for both outcomes.
    service.faults().add("PUT", s("/storage/parts/logged"), tessra::testing::Fault::dropConnection().times(1));
    Recorder failed = put(url, UploadBody::memory("abc"), contentMD5("abc"));
    Recorder succeeded = put(url, UploadBody::memory("abc"), contentMD5("abc"));
    // Flushed before the sink is removed, so that messages still pending are among those searched.
    logs.flush();
    logs.removeSink(sink);
    logs.setLevel(level);

    EXPECT_EQ(failed.errorCode(), URLErrorNetworkConnectionLost) << failed.errorText();
    EXPECT_EQ(succeeded.error(), nullptr) << succeeded.errorText();
    const QString signature = QUrlQuery(url).queryItemValue(s("signature"));
    int mentions = 0;
    for (const auto& message : sink->messages()) {
        EXPECT_FALSE(message.text.contains(signature)) << message.text.toStdString();
        mentions += message.text.contains(s("/storage/parts/logged")) ? 1 : 0;
    }
    // Without this the test would also pass if nothing had been logged.
    EXPECT_GE(mentions, 2) << "the address's path is logged";
}

} // namespace
} // namespace tessra::network::testing
