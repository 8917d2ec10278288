/*
 * Describes the service's calls one by one: each parameter type supplies the path, query or JSON
 * body of its request and decodes the answer into a typed value. Bodies are checked before they
 * are built, so a bad identifier, size or name comes back as an invalidRequest error and not as a
 * request. The multipart upload runs through create, a presigned URL for a part, and complete or
 * abort. It exists once for folders and once for files, and both forms share the private path and
 * body helpers. Nothing here sends anything or keeps state.
 */
#include "tessra/common/WebService.h"

#include "tessra/common/Utilities.h"

#include <QUrl>

namespace tessra::common::WebService {

using foundation::Dictionary;
using foundation::Result;
using foundation::Value;

namespace {

QByteArray json(Dictionary::Storage entries)
{
    return foundation::toJson(Value(Dictionary(std::move(entries))));
}

// what is a fixed name for the answer, not its content, so no token or password ends up in the
// error text.
foundation::Error malformed(const char* what)
{
    return commonError(CommonErrorCode::malformedAnswer, QStringLiteral("The %1 answer is malformed.").arg(QLatin1String(what)));
}

foundation::Error invalidRequest(const QString& description)
{
    return commonError(CommonErrorCode::invalidRequest, description);
}

// Identifiers and keys of the upload calls: letters, digits and "-._~".
bool isSegment(const QString& text)
{
    // Both dot names would pass the character test below, yet a URL path reads them as the current
    // and the parent directory.
    if (text.isEmpty() || text == QStringLiteral(".") || text == QStringLiteral("..")) {
        return false;
    }
    for (const QChar c : text) {
        // Compared by code unit and not by Unicode class, so letters outside ASCII, such as é, are
        // refused.
        const char16_t u = c.unicode();
        const bool plain = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-'
            || u == '.' || u == '_' || u == '~';
        if (!plain) {
            return false;
        }
    }
    return true;
}

// A text that isSegment accepts comes out unchanged; a slash becomes %2F and cannot open a further
// path segment.
QString segment(const QString& text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

QString uploadsPath(const char* collection, const QString& identifier)
{
    // One arg call fills both places and later pieces are joined with +, so a %2F from the
    // encoding is not read as a place marker. The collection "folders" with identifier 12 gives
    // /folders/12/multipart_uploads.
    return QStringLiteral("/%1/%2/multipart_uploads").arg(QLatin1String(collection), segment(identifier));
}

QString uploadPath(const char* collection, const QString& identifier, const QString& s3Key)
{
    return uploadsPath(collection, identifier) + QLatin1Char('/') + segment(s3Key);
}

// The identifier is checked but not written into the body, because it travels in the path.
// requestPath returns a plain string and cannot report a bad one, so it is refused here. A size of
// 0 is accepted.
Result<QByteArray> startBody(const QString& identifier, std::int64_t size)
{
    if (!isSegment(identifier)) {
        return invalidRequest(QStringLiteral("The item identifier cannot be sent."));
    }
    if (size < 0) {
        return invalidRequest(QStringLiteral("The file size is negative."));
    }
    return json({ { QStringLiteral("size"), Value(foundation::Number::integer(size)) } });
}

// A file name the service takes: not empty, not "." or "..", no "/" or NUL.
bool isFileName(const QString& name)
{
    return !name.isEmpty() && name != QStringLiteral(".") && name != QStringLiteral("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

Result<QByteArray> completeBody(const QString& identifier, const QString& s3Key, const QStringList& eTags,
    const std::optional<QString>& name, const std::optional<QDateTime>& mtime)
{
    if (!isSegment(identifier) || !isSegment(s3Key)) {
        return invalidRequest(QStringLiteral("The item identifier or upload key cannot be sent."));
    }
    if (eTags.isEmpty() || eTags.size() > 10000) {
        return invalidRequest(QStringLiteral("An upload is completed with 1 to 10000 parts."));
    }
    if (name && !isFileName(*name)) {
        return invalidRequest(QStringLiteral("The file name cannot be sent."));
    }
    // The body holds bare tags without part numbers, so the position in the list is all that ties
    // a tag to its part.
    std::vector<Value> tags;
    for (const QString& tag : eTags) {
        tags.emplace_back(tag);
    }
    Dictionary::Storage entries { { QStringLiteral("etags"), Value(foundation::Array(std::move(tags))) } };
    // A missing name leaves the key out, whereas a name that is present but empty was refused
    // above.
    if (name) {
        entries.emplace(QStringLiteral("name"), Value(*name));
    }
    // An invalid date is left out like a missing one and does not fail the call.
    if (mtime && mtime->isValid()) {
        entries.emplace(QStringLiteral("mtime"), Value(ISO8601String(*mtime)));
    }
    return json(std::move(entries));
}

Result<MultiPartUpload> decodeUpload(const Dictionary& answer)
{
    return MultiPartUpload::decode(answer);
}

} // namespace

// secret holds the user name first and the password second. The team and the one-time token add
// their keys only when present; an empty string counts as present and is sent.
Result<QByteArray> CredentialParameter::dataForCreate(const QString& clientID, const QString& clientSecret,
    const std::pair<QString, QString>& secret, const std::optional<QString>& enterpriseAccount,
    const std::optional<QString>& onetimeToken)
{
    Dictionary::Storage entries {
        { QStringLiteral("grant_type"), Value(QStringLiteral("password")) },
        { QStringLiteral("client_id"), Value(clientID) },
        { QStringLiteral("client_secret"), Value(clientSecret) },
        { QStringLiteral("username"), Value(secret.first) },
        { QStringLiteral("password"), Value(secret.second) },
    };
    if (enterpriseAccount) {
        entries.emplace(QStringLiteral("team"), Value(*enterpriseAccount));
    }
    if (onetimeToken) {
        entries.emplace(QStringLiteral("onetime_token"), Value(*onetimeToken));
    }
    return json(std::move(entries));
}

// Carries the same client fields as the password request, but proves the user by the refresh token
// alone.
Result<QByteArray> CredentialParameter::dataForRefresh(
    const QString& clientID, const QString& clientSecret, const QString& refreshToken)
{
    return json({
        { QStringLiteral("grant_type"), Value(QStringLiteral("refresh_token")) },
        { QStringLiteral("client_id"), Value(clientID) },
        { QStringLiteral("client_secret"), Value(clientSecret) },
        { QStringLiteral("refresh_token"), Value(refreshToken) },
    });
}

Result<Credential> CredentialParameter::decode(const Dictionary& answer)
{
    Result<Credential> credential = Credential::fromTokenAnswer(answer);
    if (!credential.ok()) {
        // The parser's own error is dropped for the fixed one, so callers see a single code for
        // any unusable token answer.
        return malformed("token");
    }
    return credential;
}

Result<QByteArray> CreateDeviceParameter::bodyData(const QString& description, const QString& detail,
    const QString& os, const QString& version, const QString& uuid)
{
    return json({
        { QStringLiteral("description"), Value(description) },
        { QStringLiteral("detail"), Value(detail) },
        { QStringLiteral("os"), Value(os) },
        { QStringLiteral("version"), Value(version) },
        { QStringLiteral("uuid"), Value(uuid) },
    });
}

Result<ZVWUserDevice> CreateDeviceParameter::decode(const Dictionary& answer)
{
    Result<ZVWUserDevice> device = ZVWUserDevice::decode(Value(answer));
    if (!device.ok()) {
        return malformed("device registration");
    }
    return device;
}

Result<ZVWEnterprise> CurrentEnterpriseParameter::decode(const Dictionary& answer)
{
    // Errors of the type's own decode pass through unchanged, unlike those of the token and device
    // answers.
    return ZVWEnterprise::decode(answer);
}

// Only a numeric id and a string login are required. The whole dictionary is returned, so its
// other fields reach the caller unchecked.
Result<Dictionary> AuthenticatedUserParameter::decode(const Dictionary& answer)
{
    const Value* id = answer.find(QStringLiteral("id"));
    const Value* login = answer.find(QStringLiteral("login"));
    if (id == nullptr || id->asNumber() == nullptr || login == nullptr || login->asString() == nullptr) {
        return malformed("user");
    }
    return answer;
}

Result<ZVWUserSpace> UserSpaceParameter::decode(const Dictionary& answer)
{
    return ZVWUserSpace::decode(answer);
}

Result<QString> DeviceAuthenticationParameter::decode(const Dictionary& answer)
{
    const Value* url = answer.find(QStringLiteral("url"));
    // An empty address is refused just like a missing one.
    if (url == nullptr || url->asString() == nullptr || url->asString()->isEmpty()) {
        return malformed("device authentication");
    }
    return *url->asString();
}

Result<QString> GetDefaultPasswordOfSharedLinkParameter::decode(const Dictionary& answer)
{
    const Value* password = answer.find(QStringLiteral("password"));
    // Unlike the address above, an empty password is let through; only a missing or non-string
    // value fails.
    if (password == nullptr || password->asString() == nullptr) {
        return malformed("default password");
    }
    return *password->asString();
}

QUrlQuery ZVWSearchFolderItemsParameter::queryItems() const
{
    QUrlQuery query;
    // Encoded before QUrlQuery sees it, since that class leaves a plus sign alone and takes an
    // existing percent sequence as encoding. The keyword a+b is sent as a%2Bb.
    query.addQueryItem(QStringLiteral("keyword"), QString::fromUtf8(QUrl::toPercentEncoding(keyword)));
    query.addQueryItem(QStringLiteral("offset"), QString::number(offset));
    return query;
}

Result<ZVWSearchResponse> ZVWSearchFolderItemsParameter::decode(const Dictionary& answer)
{
    return ZVWSearchResponse::decode(answer);
}

} // namespace tessra::common::WebService

namespace tessra::common::WebService {

QString CreateMultiPartUploadParameter::requestPath() const
{
    return uploadsPath("folders", parentItemIdentifier);
}

// The identifier must be the one requestPath is built from, or the check covers a different value
// from the one sent.
Result<QByteArray> CreateMultiPartUploadParameter::bodyData(const QString& parentItemIdentifier, std::int64_t size)
{
    return startBody(parentItemIdentifier, size);
}

Result<MultiPartUpload> CreateMultiPartUploadParameter::decode(const Dictionary& answer)
{
    return decodeUpload(answer);
}

// Folder 12, key k1 and part 3 give /folders/12/multipart_uploads/k1/parts/3.
QString PresignedURLParameter::requestPath() const
{
    return uploadPath("folders", parentItemIdentifier, s3Key) + QStringLiteral("/parts/") + QString::number(partNumber);
}

Result<PresignedURL> PresignedURLParameter::decode(const Dictionary& answer)
{
    return PresignedURL::decode(answer);
}

QString CompleteMultiPartUploadParameter::requestPath() const
{
    return uploadPath("folders", parentItemIdentifier, s3Key) + QStringLiteral("/complete");
}

// name is a plain string here, so completeBody always finds it present: it is checked and sent,
// and an empty one is refused.
Result<QByteArray> CompleteMultiPartUploadParameter::bodyData(const QString& parentItemIdentifier,
    const QString& s3Key, const QStringList& eTags, const QString& name, const std::optional<QDateTime>& mtime)
{
    return completeBody(parentItemIdentifier, s3Key, eTags, name, mtime);
}

Result<ZVWItem> CompleteMultiPartUploadParameter::decode(const Dictionary& answer)
{
    return ZVWItem::decode(answer);
}

// The upload's own address without a suffix; the part and complete calls add theirs to the same
// path.
QString AbortMultiPartUploadParameter::requestPath() const
{
    return uploadPath("folders", parentItemIdentifier, s3Key);
}

// From here on the same steps work on a file: paths start with /files/ and the file's identifier
// in place of the parent folder's.
QString CreateMultiPartUploadForModificationParameter::requestPath() const
{
    return uploadsPath("files", fileID);
}

Result<QByteArray> CreateMultiPartUploadForModificationParameter::bodyData(const QString& fileID, std::int64_t size)
{
    return startBody(fileID, size);
}

Result<MultiPartUpload> CreateMultiPartUploadForModificationParameter::decode(const Dictionary& answer)
{
    return decodeUpload(answer);
}

QString PresignedURLForModificationParameter::requestPath() const
{
    return uploadPath("files", fileID, s3Key) + QStringLiteral("/parts/") + QString::number(partNumber);
}

Result<PresignedURL> PresignedURLForModificationParameter::decode(const Dictionary& answer)
{
    return PresignedURL::decode(answer);
}

QString CompleteMultiPartUploadForModificationParameter::requestPath() const
{
    return uploadPath("files", fileID, s3Key) + QStringLiteral("/complete");
}

// Passing no name keeps that key out of the body, so completing a modification does not send a
// file name.
Result<QByteArray> CompleteMultiPartUploadForModificationParameter::bodyData(const QString& fileID,
    const QString& s3Key, const QStringList& eTags, const std::optional<QDateTime>& mtime)
{
    return completeBody(fileID, s3Key, eTags, std::nullopt, mtime);
}

// As with a new file, the answer to completing is decoded as an item, while creating yields an
// upload.
Result<ZVWItem> CompleteMultiPartUploadForModificationParameter::decode(const Dictionary& answer)
{
    return ZVWItem::decode(answer);
}

// File 7 and key k1 give /files/7/multipart_uploads/k1.
QString AbortMultiPartUploadForModificationParameter::requestPath() const
{
    return uploadPath("files", fileID, s3Key);
}

} // namespace tessra::common::WebService
