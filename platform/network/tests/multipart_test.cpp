// Multipart form bodies, streamed from files, as the fake service receives them.
#include "TransferFixture.h"

#include "tessra/network/URLError.h"
#include "tessra/testing/FakeService.h"

#include <QTemporaryDir>

namespace tessra::network::testing {
namespace {

using tessra::testing::FakeService;

struct ReceivedPart {
    QByteArray headers;
    QByteArray content;
};

// Splits a multipart body on its boundary as a receiver would; empty when the framing is wrong.
std::vector<ReceivedPart> splitForm(const QByteArray& body, const QByteArray& boundary)
{
    const QByteArray delimiter = "--" + boundary;
    if (!body.startsWith(delimiter + "\r\n") || !body.endsWith("\r\n" + delimiter + "--\r\n")) {
        return {};
    }
    std::vector<ReceivedPart> parts;
    qsizetype at = delimiter.size() + 2;
    const qsizetype end = body.size() - delimiter.size() - 6;
    while (at <= end) {
        qsizetype next = body.indexOf("\r\n" + delimiter, at);
        const qsizetype split = body.indexOf("\r\n\r\n", at);
        if (next < 0 || split < 0 || split > next) {
            return {};
        }
        parts.push_back({ body.mid(at, split - at), body.mid(split + 4, next - split - 4) });
        at = next + 2 + delimiter.size() + 2;
    }
    return parts;
}

TEST(MultipartUploadTest, FilesAndFieldsArriveWithTheAnnouncedLength)
{
    FakeService service;
    ASSERT_TRUE(service.start());
    QTemporaryDir folder;
    auto write = [&](const QString& name, const QByteArray& content) {
        QFile file(folder.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        return file.fileName();
    };
    const QByteArray big = patternBytes(2 * 1024 * 1024 + 1);
    const QByteArray small = patternBytes(100, 5);
    MultipartForm form;
    form.addField(s("subject"), "Quarterly report");
    form.addFile({ s("files[]"), write(s("a.bin"), big), s("report \"final\".bin"), "application/octet-stream" });
    form.addFile({ s("files[]"), write(s("empty.txt"), {}), s("empty.txt"), "text/plain" });
    form.addFile({ s("files[]"), write(s("b.bin"), small), s("b\r\nX-Injected: 1.bin"), "image/png\r\nX: y" });
    const QByteArray boundary = form.boundary();

    UploadRequest request;
    request.url = QUrl(service.webBase().toString() + s("/form-sink"));
    request.method = UploadMethod::Post;
    request.body = UploadBody::multipart(form);
    Recorder recorder;
    {
        TransferSession session;
        session.upload(std::move(request), recorder.handlers());
        ASSERT_TRUE(recorder.wait());
    }
    ASSERT_EQ(recorder.error(), nullptr) << recorder.errorText();
    const auto received = service.requestLog().last();
    ASSERT_TRUE(received.has_value());
    EXPECT_EQ(received->method, "POST");
    EXPECT_EQ(received->header("content-type"), "multipart/form-data; boundary=" + boundary);
    EXPECT_EQ(received->header("content-length"), QByteArray::number(received->body.size()));
    EXPECT_FALSE(received->header("transfer-encoding").has_value());
    EXPECT_EQ(recorder.progress.back().bytesSent, received->body.size());

    const auto parts = splitForm(received->body, boundary);
    ASSERT_EQ(parts.size(), 4u) << received->body.left(400).toStdString();
    EXPECT_EQ(parts[0].headers, "Content-Disposition: form-data; name=\"subject\"");
    EXPECT_EQ(parts[0].content, "Quarterly report");
    EXPECT_EQ(parts[1].headers,
        "Content-Disposition: form-data; name=\"files[]\"; filename=\"report %22final%22.bin\"\r\n"
        "Content-Type: application/octet-stream");
    EXPECT_TRUE(parts[1].content == big);
    EXPECT_EQ(parts[2].content, "");
    EXPECT_EQ(parts[3].headers,
        "Content-Disposition: form-data; name=\"files[]\"; filename=\"b%0D%0AX-Injected: 1.bin\"\r\n"
        "Content-Type: image/png  X: y");
    EXPECT_EQ(parts[3].content, small);
}

TEST(MultipartUploadTest, AMissingFileFailsBeforeSending)
{
    FakeService service;
    ASSERT_TRUE(service.start());
    MultipartForm form;
    form.addField(s("a"), "b");
    form.addFile({ s("files[]"), s("/nonexistent/file"), s("file"), "application/octet-stream" });
    UploadRequest request;
    request.url = QUrl(service.webBase().toString() + s("/form-sink"));
    request.method = UploadMethod::Post;
    request.body = UploadBody::multipart(form);
    TransferSession session;
    Recorder recorder;
    session.upload(std::move(request), recorder.handlers());
    ASSERT_TRUE(recorder.wait());
    EXPECT_EQ(recorder.error()->domain(), kTransferErrorDomain);
    EXPECT_EQ(recorder.errorCode(), TransferErrorSourceUnreadable);
    EXPECT_EQ(service.requestLog().size(), 0);
}

} // namespace
} // namespace tessra::network::testing
