// Multipart form bodies, streamed from files, as the fake service receives them.
#include "TransferFixture.h"

#include "tessra/network/URLError.h"
#include "tessra/testing/FakeService.h"

#include <QTemporaryDir>

namespace tessra::network::testing {
namespace {

using tessra::testing::FakeService;

// One part as it arrived. The headers are the raw block, lines still joined by CRLF and without
// the blank line that ends it, so a test can compare them as one string.
struct ReceivedPart {
    QByteArray headers;
    QByteArray content;
};

// Splits a multipart body on its boundary as a receiver would; empty when the framing is wrong.
std::vector<ReceivedPart> splitForm(const QByteArray& body, const QByteArray& boundary)
{
    const QByteArray delimiter = "--" + boundary;
    // The first delimiter has no CRLF in front of it, while the closing one has CRLF before and
    // "--" plus CRLF after, so a body that was cut short is refused here.
    if (!body.startsWith(delimiter + "\r\n") || !body.endsWith("\r\n" + delimiter + "--\r\n")) {
        return {};
    }
    std::vector<ReceivedPart> parts;
    qsizetype at = delimiter.size() + 2;
    // Index of the CRLF in front of the closing delimiter: that tail is 2 + delimiter + 4 bytes
    // long. After the last part next equals end, so at becomes end + delimiter + 4, and the loop
    // stops.
    const qsizetype end = body.size() - delimiter.size() - 6;
    while (at <= end) {
        qsizetype next = body.indexOf("\r\n" + delimiter, at);
        const qsizetype split = body.indexOf("\r\n\r\n", at);
        // A blank line found beyond the next delimiter belongs to a later part, so this part's
        // headers have no end and the whole form is refused.
        if (next < 0 || split < 0 || split > next) {
            return {};
        }
        // The 4 skips the CRLFCRLF after the headers; for an empty file next equals split + 4 and
        // the content is empty.
        parts.push_back({ body.mid(at, split - at), body.mid(split + 4, next - split - 4) });
        at = next + 2 + delimiter.size() + 2;
    }
    return parts;
}

class MultipartUploadTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(service.start()); }

    QString write(const QString& name, const QByteArray& content) { return writeFile(folder.path(), name, content); }

    Recorder send(const QUrl& url, UploadMethod method, const MultipartForm& form, HttpHeaders headers = {})
    {
        UploadRequest request;
        request.url = url;
        request.method = method;
        request.headers = std::move(headers);
        request.body = UploadBody::multipart(form);
        return runUpload(session, std::move(request));
    }

    // GoogleTest builds a new fixture for each test, so each has its own service and request log,
    // and a count of 0 can show that nothing was sent. Destruction runs in reverse order: the
    // session goes before the files and the service it uses.
    FakeService service;
    QTemporaryDir folder;
    TransferSession session;
};

TEST_F(MultipartUploadTest, FieldsAndFilesArriveFramedWithTheAnnouncedLength)
{
    const QByteArray small = patternBytes(700, 5);
    MultipartForm form;
    form.addField(s("subject"), "Quarterly report");
    form.addFile({ s("files[]"), write(s("a.bin"), small), s("report \"final\".bin"), "application/octet-stream" });
    form.addFile({ s("files[]"), write(s("empty.txt"), {}), s("empty.txt"), "text/plain" });
    // Copied as they are, the line breaks in the file name and the type would start header lines
    // of their own. In the name CR and LF must become %0D%0A; in the type each becomes one space,
    // hence the two spaces expected below.
    form.addFile({ s("files[]"), write(s("b.bin"), small.left(300)), s("b\r\nX-Injected: 1.bin"), "image/png\r\nX: y" });
    Recorder recorder = send(QUrl(service.webBase().toString() + s("/form-sink")), UploadMethod::Post, form);

    ASSERT_EQ(recorder.error(), nullptr) << recorder.errorText();
    const auto received = service.requestLog().last();
    ASSERT_TRUE(received.has_value());
    ASSERT_FALSE(received->bodyCut());
    EXPECT_EQ(received->method, "POST");
    EXPECT_EQ(received->header("content-type"), "multipart/form-data; boundary=" + form.boundary());
    EXPECT_EQ(received->header("content-length"), QByteArray::number(received->body.size()));
    EXPECT_FALSE(received->header("transfer-encoding").has_value());
    // The count covers the delimiters and part headers as well as the file contents.
    EXPECT_EQ(recorder.progress.back().bytesSent, received->body.size());

    const auto parts = splitForm(received->body, form.boundary());
    ASSERT_EQ(parts.size(), 4u) << received->body.left(400).toStdString();
    EXPECT_EQ(parts[0].headers, "Content-Disposition: form-data; name=\"subject\"");
    EXPECT_EQ(parts[0].content, "Quarterly report");
    EXPECT_EQ(parts[1].headers,
        "Content-Disposition: form-data; name=\"files[]\"; filename=\"report %22final%22.bin\"\r\n"
        "Content-Type: application/octet-stream");
    EXPECT_EQ(parts[1].content, small);
    EXPECT_EQ(parts[2].content, "");
    EXPECT_EQ(parts[3].headers,
        "Content-Disposition: form-data; name=\"files[]\"; filename=\"b%0D%0AX-Injected: 1.bin\"\r\n"
        "Content-Type: image/png  X: y");
    EXPECT_EQ(parts[3].content, small.left(300));
}

TEST_F(MultipartUploadTest, LargeFilesAreStreamedWhole)
{
    // The store checks the digest of what arrives against the body a
    // receiver expects for these parts.
    const QByteArray first = patternBytes(3 * 1024 * 1024 + 1, 1);
    const QByteArray second = patternBytes(1024 * 1024, 2);
    // A fixed boundary lets the test write out the expected body by hand and compute its MD5
    // before sending.
    MultipartForm form("XyZzy");
    form.addFile({ s("files[]"), write(s("first.bin"), first), s("first.bin"), "application/octet-stream" });
    form.addFile({ s("files[]"), write(s("second.bin"), second), s("second.bin"), "application/octet-stream" });
    const QByteArray expected = "--XyZzy\r\nContent-Disposition: form-data; name=\"files[]\"; filename=\"first.bin\"\r\n"
                                "Content-Type: application/octet-stream\r\n\r\n"
        + first
        + "\r\n--XyZzy\r\nContent-Disposition: form-data; name=\"files[]\"; filename=\"second.bin\"\r\n"
          "Content-Type: application/octet-stream\r\n\r\n"
        + second + "\r\n--XyZzy--\r\n";
    Recorder recorder = send(service.presignedPartURL(s("form")), UploadMethod::Put, form,
        { { "Content-MD5", contentMD5(expected) } });
    ASSERT_EQ(recorder.error(), nullptr) << recorder.errorText();
    EXPECT_EQ(recorder.result->statusCode, 200) << recorder.result->body.toStdString();
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing two bodies of over 4 MiB each.
    EXPECT_TRUE(service.storedPart(s("form")) == expected);
    EXPECT_EQ(recorder.progress.back().bytesSent, expected.size());
}

TEST_F(MultipartUploadTest, AMissingFileFailsBeforeSending)
{
    MultipartForm form;
    // The field needs no file and comes first, so a sender that opened files only while streaming
    // could already have sent bytes; the empty request log below rules that out.
    form.addField(s("a"), "b");
    form.addFile({ s("files[]"), s("/nonexistent/file"), s("file"), "application/octet-stream" });
    Recorder recorder = send(QUrl(service.webBase().toString() + s("/form-sink")), UploadMethod::Post, form);
    ASSERT_NE(recorder.error(), nullptr);
    EXPECT_EQ(recorder.error()->domain(), kTransferErrorDomain);
    EXPECT_EQ(recorder.errorCode(), TransferErrorSourceUnreadable);
    EXPECT_EQ(service.requestLog().size(), 0);
}

} // namespace
} // namespace tessra::network::testing
