/*
 * Checks how upload failures are sorted, worded and handed on. A request error is classified by
 * its numeric code into an UploadError that keeps it as payload. Each case then has a description,
 * which has to survive the conversion to a plain Error. That Error carries its own domain, a code
 * per case and the payload as underlying error, and a caller recognises a case from it again with
 * UploadError::is.
 */
#include <tessra/classic_upload/UploadError.h>

#include <gtest/gtest.h>

using namespace tessra::classic_upload;
using tessra::foundation::Dictionary;
using tessra::foundation::Error;
using tessra::foundation::Number;
using tessra::foundation::Value;

namespace {

TEST(UploadError, ClassifiesByCode)
{
    // The rows sit on both sides of each boundary: 400 to 499 is a client error, 500 to 599 a
    // server error. The neighbours 399 and 600, zero and negative codes fall to other.
    const std::pair<qint64, UploadError::Case> cases[] = {
        { 400, UploadError::Case::httpClientError },
        { 499, UploadError::Case::httpClientError },
        { 500, UploadError::Case::httpServerError },
        { 599, UploadError::Case::httpServerError },
        { 399, UploadError::Case::other },
        { 600, UploadError::Case::other },
        { 0, UploadError::Case::other },
        { -1001, UploadError::Case::other },
    };
    for (const auto& [code, expected] : cases) {
        SCOPED_TRACE(code);
        const Error request(QStringLiteral("ZVWSDKErrorDomain"), code);
        const UploadError error = UploadError::classify(request);
        EXPECT_EQ(error.kind(), expected);
        // Also holds for the other case: classifying keeps the request error. The assertion stops
        // the test here, before the next line dereferences the pointer.
        ASSERT_NE(error.payloadError(), nullptr);
        EXPECT_EQ(*error.payloadError(), request);
    }
}

TEST(UploadError, Descriptions)
{
    const Error bare = Error::withDescription(QStringLiteral("D"), 503, QStringLiteral("down"));
    // With all parts present the text is the code, the "code" entry, the "message" entry and the
    // localized description, joined by spaces.
    const Error full(QStringLiteral("D"), 422,
        Dictionary { { "NSLocalizedDescription", "bad" }, { "code", "invalid_parameters" }, { "message", "Name is empty" } });
    // A "code" entry that is a number, not a string, is left out of the text: 7 does not appear in
    // "404 nope gone".
    const Error numberCode(QStringLiteral("D"), 404,
        Dictionary { { "NSLocalizedDescription", "gone" }, { "code", Value(Number::integer(7)) }, { "message", "nope" } });
    // The other case shows the description alone, without the -1001.
    const Error transport = Error::withDescription(QStringLiteral("NSURLErrorDomain"), -1001, QStringLiteral("timed out"));
    const std::pair<UploadError, QString> cases[] = {
        { UploadError::httpServerError(bare), "503 down" },
        { UploadError::httpClientError(bare), "503 down" },
        { UploadError::httpClientError(full), "422 invalid_parameters Name is empty bad" },
        { UploadError::httpClientError(numberCode), "404 nope gone" },
        { UploadError::other(transport), "timed out" },
        { UploadError::unexpected(QStringLiteral("url is empty")), "url is empty" },
        { UploadError::unexpected(QString()), "" },
        { UploadError::cancelByUser(), "Cancel" },
        { UploadError::cannotReadFile(), "cannot read file" },
        { UploadError::fileModified(), "file has been modified" },
        { UploadError::fileSizeExceeded(), "uploadable file size has been exceeded" },
        { UploadError::partNumberExceeded(), "number of parts exceeded" },
    };
    for (const auto& [error, expected] : cases) {
        EXPECT_EQ(error.errorDescription(), expected);
        EXPECT_EQ(error.toError().localizedDescription(), expected);
    }
}

TEST(UploadError, LeavesAsAnErrorWithCaseCodeAndPayload)
{
    const Error request = Error::withDescription(QStringLiteral("ZVWSDKErrorDomain"), 500, QStringLiteral("failed"));
    const Error error = UploadError::httpServerError(request).toError();
    EXPECT_EQ(error.domain(), "UploadError");
    EXPECT_EQ(error.code(), 2);
    ASSERT_NE(error.underlyingError(), nullptr);
    EXPECT_EQ(*error.underlyingError(), request);

    const Error cancelled = UploadError::cancelByUser().toError();
    EXPECT_EQ(cancelled.code(), 5);
    EXPECT_EQ(cancelled.underlyingError(), nullptr);
    EXPECT_TRUE(UploadError::is(cancelled, UploadError::Case::cancelByUser));
    EXPECT_FALSE(UploadError::is(error, UploadError::Case::cancelByUser));
    // The code alone does not identify a case: 5 under another domain is not a cancel.
    EXPECT_FALSE(UploadError::is(Error(QStringLiteral("Other"), 5), UploadError::Case::cancelByUser));
}

} // namespace
