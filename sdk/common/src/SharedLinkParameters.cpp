/*
 * Builds the paths and JSON bodies of the shared link calls and decodes their answers. Body
 * builders that take input check it and answer an invalidRequest error before encoding, while path
 * builders cannot fail and only encode their text segments. The upload paths grow from one root:
 * creating uses the root, and the part, complete and abort calls add the upload key. Answers are
 * read through RecordReader, with a shared link's protection fields decoded in a second pass.
 */
#include "tessra/common/SharedLinkParameters.h"

#include "tessra/common/ItemParameters.h"
#include "tessra/common/TessraError.h"

#include "RecordReader.h"

namespace tessra::common {

using foundation::Dictionary;
using foundation::Result;
using foundation::Value;

Result<SharedLink> SharedLink::decode(const Dictionary& answer)
{
    // The reader keeps a reference to the answer, which must therefore outlive it.
    RecordReader reader(answer, QStringLiteral("shared link"));
    SharedLink link;
    link.id = reader.integer(QStringLiteral("id"));
    link.accessKey = reader.optionalString(QStringLiteral("access_key")).value_or(QString());
    link.title = reader.optionalString(QStringLiteral("title")).value_or(QString());
    // A missing status counts as a draft. Any text other than exactly "draft" makes this false.
    link.isDraft = reader.optionalString(QStringLiteral("status")).value_or(QStringLiteral("draft")) == QStringLiteral("draft");
    // The whole answer is kept beside the decoded fields, so members not read here stay available
    // to callers.
    link.json = answer;
    // One check covers all reads above, because the reader keeps its first fault and answers
    // defaults after it. Without it, a link with a defaulted id could be returned.
    if (reader.failure()) {
        return *reader.failure();
    }
    // Decoded into a local first, so the link takes over the fields only after all of them proved
    // well formed.
    SharedLinkProtection protection;
    if (!SharedLinkProtection::decode(answer, protection)) {
        return commonError(CommonErrorCode::malformedAnswer, QStringLiteral("The shared link answer is malformed."));
    }
    link.downloadAccessKey = std::move(protection.downloadAccessKey);
    link.previewAccessKey = std::move(protection.previewAccessKey);
    link.authenticationMethod = protection.authenticationMethod;
    link.authorizedRecipients = std::move(protection.authorizedRecipients);
    return link;
}

Result<PostedItem> PostedItem::decode(const Dictionary& answer)
{
    RecordReader reader(answer, QStringLiteral("posted item"));
    // Braces evaluate from left to right, so when several fields are bad the fault reported is
    // that of the earliest: id, then name, then size. A missing size becomes 0.
    PostedItem item { reader.identifier(QStringLiteral("id")), reader.string(QStringLiteral("name")),
        reader.optionalInteger(QStringLiteral("size")).value_or(0) };
    if (reader.failure()) {
        return *reader.failure();
    }
    return item;
}

} // namespace tessra::common

namespace tessra::common::WebService {

namespace {

QByteArray json(Dictionary::Storage entries)
{
    return foundation::toJson(Value(Dictionary(std::move(entries))));
}

foundation::Error invalidRequest(const QString& description)
{
    return commonError(CommonErrorCode::invalidRequest, description);
}

// A draft's identifier as the upload calls carry it: decimal digits only.
bool isDecimal(const QString& text)
{
    // all_of is true for an empty text, hence the separate test. The range comparison admits ASCII
    // digits only, where QChar::isDigit() would also accept digits of other scripts.
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

// Upload keys: letters, digits and "-._~".
bool isKey(const QString& text)
{
    // Compares code units against ASCII ranges, so an accented letter is refused although it is a
    // letter. The general path segment test has to pass as well.
    return isSendablePathSegment(text) && std::all_of(text.begin(), text.end(), [](QChar c) {
        const char16_t u = c.unicode();
        return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-' || u == '.'
            || u == '_' || u == '~';
    });
}

QString uploadsPath(const QString& sharedLinkID)
{
    return QStringLiteral("/shared_links/") + encodedPathSegment(sharedLinkID) + QStringLiteral("/multipart_uploads");
}

QString uploadPath(const QString& sharedLinkID, const QString& s3Key)
{
    // For link "42" and key "abc" this gives /shared_links/42/multipart_uploads/abc. Each part is
    // encoded on its own, so a slash inside a key cannot add a path level.
    return uploadsPath(sharedLinkID) + QLatin1Char('/') + encodedPathSegment(s3Key);
}

} // namespace

Result<QByteArray> CreateDraftSharedLinkParameter::bodyData()
{
    // The item list is sent even though it is empty, so the body is {"item_ids":[]} and not an
    // empty object.
    return json({ { QStringLiteral("item_ids"), Value(foundation::Array {}) } });
}

Result<SharedLink> CreateDraftSharedLinkParameter::decode(const Dictionary& answer)
{
    return SharedLink::decode(answer);
}

QString UpdateDraftSharedLinkParameter::requestPath() const
{
    return QStringLiteral("/shared_links/") + QString::number(id);
}

Result<SharedLink> UpdateDraftSharedLinkParameter::decode(const Dictionary& answer)
{
    return SharedLink::decode(answer);
}

QString DeleteDraftSharedLinkParameter::requestPath() const
{
    return QStringLiteral("/shared_links/") + QString::number(id);
}

QString DeletePostedItemParameter::requestPath() const
{
    // The link is a number and needs no encoding. The item's identifier is text and does.
    return QStringLiteral("/shared_links/") + QString::number(sharedLinkID) + QStringLiteral("/files/")
        + encodedPathSegment(postedItemID);
}

QString CreateSharedLinkMultiPartUploadParameter::requestPath() const
{
    return uploadsPath(sharedLinkID);
}

Result<QByteArray> CreateSharedLinkMultiPartUploadParameter::bodyData(const QString& sharedLinkID, std::int64_t size)
{
    // The path carries the same identifier but has no way to report an error, so this is where a
    // bad one is caught.
    if (!isDecimal(sharedLinkID)) {
        return invalidRequest(QStringLiteral("The shared link identifier cannot be sent."));
    }
    // A size of 0 passes, so an empty file can be announced.
    if (size < 0) {
        return invalidRequest(QStringLiteral("The file size is negative."));
    }
    return json({ { QStringLiteral("size"), Value(foundation::Number::integer(size)) } });
}

Result<MultiPartUpload> CreateSharedLinkMultiPartUploadParameter::decode(const Dictionary& answer)
{
    return MultiPartUpload::decode(answer);
}

QString SharedLinkPresignedURLParameter::requestPath() const
{
    // Part 3 of an upload ends in /parts/3.
    return uploadPath(sharedLinkID, s3Key) + QStringLiteral("/parts/") + QString::number(partNumber);
}

Result<PresignedURL> SharedLinkPresignedURLParameter::decode(const Dictionary& answer)
{
    return PresignedURL::decode(answer);
}

QString CompleteSharedLinkMultiPartUploadParameter::requestPath() const
{
    return uploadPath(sharedLinkID, s3Key) + QStringLiteral("/complete");
}

Result<QByteArray> CompleteSharedLinkMultiPartUploadParameter::bodyData(
    const QString& sharedLinkID, const QString& s3Key, const QStringList& eTags, const QString& name)
{
    // Both values go into the path and not into this body. They are passed in here so that they
    // can be refused before the call is made.
    if (!isDecimal(sharedLinkID) || !isKey(s3Key)) {
        return invalidRequest(QStringLiteral("The shared link identifier or upload key cannot be sent."));
    }
    // Both limits are inclusive: 1 and 10000 tags pass, 0 and 10001 are refused.
    if (eTags.isEmpty() || eTags.size() > 10000) {
        return invalidRequest(QStringLiteral("An upload is completed with 1 to 10000 parts."));
    }
    if (!isSendableName(name)) {
        return invalidRequest(QStringLiteral("The file name cannot be sent."));
    }
    // The body holds no part numbers, only the tags in the order of the list, so the caller's
    // order is what the service receives.
    std::vector<Value> tags;
    for (const QString& tag : eTags) {
        tags.emplace_back(tag);
    }
    return json({ { QStringLiteral("etags"), Value(foundation::Array(std::move(tags))) },
        { QStringLiteral("name"), Value(name) } });
}

Result<PostedItem> CompleteSharedLinkMultiPartUploadParameter::decode(const Dictionary& answer)
{
    return PostedItem::decode(answer);
}

QString AbortSharedLinkMultiPartUploadParameter::requestPath() const
{
    // The bare upload path, without a suffix, addresses the upload as a whole.
    return uploadPath(sharedLinkID, s3Key);
}

QString FetchThumbnailParameter::requestPath() const
{
    return QStringLiteral("/files/") + encodedPathSegment(identifier) + QStringLiteral("/thumbnail.jpg");
}

} // namespace tessra::common::WebService
