/*
 * Answers the fake service's API requests out of a FakeDirectory and the state kept here: tokens,
 * uploads, item mails and shared links. handle finds the route, turns the bearer token into a user
 * and enterprise, applies the device check and calls the handler with all of it in a Call.
 * Handlers read path segments by position, and their helpers return either the wanted object or
 * the refusal to send back. A multipart upload spans several requests: it is created, asked for
 * part addresses, and then completed or aborted. Changes to items are also recorded as events in
 * the directory.
 */
#include "ServiceApi.h"

#include "JsonText.h"
#include "StreamStore.h"

#include "tessra/testing/FaultTable.h"

#include <QCryptographicHash>
#include <QDate>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cmath>

namespace tessra::testing {

namespace {

const QString apiBase = QStringLiteral("/api/v1");

// 32 random bytes become 43 characters of the URL alphabet without padding, so a token can stand
// in a path or a query unescaped.
QString randomToken()
{
    QByteArray raw(32, Qt::Uninitialized);
    QRandomGenerator::system()->generate(raw.begin(), raw.end());
    return QString::fromLatin1(raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// Padded with zeros to six digits: 42 gives "000042".
QString sixDigitCode()
{
    return QStringLiteral("%1").arg(QRandomGenerator::system()->bounded(1000000), 6, 10, QLatin1Char('0'));
}

QString isoTime(const QDateTime& time)
{
    return time.toUTC().toString(Qt::ISODateWithMs);
}

HttpAnswer invalidRequest(const QString& message)
{
    return HttpAnswer::error(400, QStringLiteral("invalid_request"), message);
}

// Names every refused field at once in the error's info, so handlers collect them in a list before
// they answer.
HttpAnswer invalidParameters(const QStringList& fields)
{
    return HttpAnswer::error(422, QStringLiteral("invalid_parameters"),
        QStringLiteral("Some values are of the wrong type or out of range."),
        QJsonObject { { QStringLiteral("fields"), QJsonArray::fromStringList(fields) } });
}

// Marks the refusal with device_authorization in its info, which sets it apart from other errors
// of the same status.
HttpAnswer deviceError(int status, const QString& code, const QString& message)
{
    return HttpAnswer::error(status, code, message, QJsonObject { { QStringLiteral("device_authorization"), true } });
}

// The body as a JSON object, or the error answer.
std::variant<QJsonObject, HttpAnswer> jsonObjectBody(const RecordedRequest& request)
{
    QJsonParseError parseError {};
    const QJsonDocument document = QJsonDocument::fromJson(request.body, &parseError);
    // An array or a bare value parses without error, so the kind is tested separately.
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        return invalidRequest(QStringLiteral("The body is not a JSON object."));
    }
    return document.object();
}

// The application a change is logged under: the File Provider client's
// changes show as "app", which its change enumeration recognises.
QString accessApp(const RecordedRequest& request)
{
    // A request that does not name its client counts as coming from the web.
    const QByteArray client = request.header("x-zvw-client").value_or(QByteArrayLiteral("web"));
    return client == QByteArrayLiteral("fileprovider") ? QStringLiteral("app") : QString::fromUtf8(client);
}

// A string member that is optional: nullopt when absent, an error when not a string.
bool optionalString(const QJsonObject& body, const QString& key, QString& out)
{
    // An absent or null member leaves `out` as it was and still counts as valid; whoever needs the
    // value has to test for emptiness.
    const QJsonValue value = body.value(key);
    if (value.isUndefined() || value.isNull()) {
        return true;
    }
    if (!value.isString()) {
        return false;
    }
    out = value.toString();
    return true;
}

} // namespace

// Builds the route table that handle walks through. The two flags at the end of an entry say
// whether it needs a bearer token and whether the device check applies. The token endpoint runs
// without a token, since it is where one is obtained. Registering a device needs a token but skips
// the device check; otherwise a new device could not get past the check to register itself.
ServiceApi::ServiceApi(FakeDirectory& directory)
    : m_directory(directory)
{
    // The first entry whose path and method both fit is used. A literal path therefore has to
    // stand before a pattern with a placeholder in the same place: "/folders/lookup" comes before
    // "/folders/{id}", which would take "lookup" for an identifier.
    m_routes = {
        { "POST", QStringLiteral("/oauth/token"), &ServiceApi::token, false, false },
        { "POST", QStringLiteral("/_fake/revoke_tokens"), &ServiceApi::revokeTokens, false, false },
        { "GET", apiBase + QStringLiteral("/users/me"), &ServiceApi::currentUser },
        { "PUT", apiBase + QStringLiteral("/users/{id}/app_information"), &ServiceApi::appInformation },
        { "POST", apiBase + QStringLiteral("/users/me/devices"), &ServiceApi::postDevice, true, false },
        { "GET", apiBase + QStringLiteral("/users/me/device_authentication_url"),
            &ServiceApi::deviceAuthenticationUrl },
        { "GET", apiBase + QStringLiteral("/enterprises/current"), &ServiceApi::currentEnterprise },
        { "GET", apiBase + QStringLiteral("/events"), &ServiceApi::events },
        { "GET", apiBase + QStringLiteral("/backend_info"), &ServiceApi::backendInfo },
        { "POST", apiBase + QStringLiteral("/pusher/auth"), &ServiceApi::pusherAuth },
        { "GET", apiBase + QStringLiteral("/users/me/my_folder"), &ServiceApi::myFolder },
        { "GET", apiBase + QStringLiteral("/users/me/volumes"), &ServiceApi::myVolumes },
        { "GET", apiBase + QStringLiteral("/folders/0/search"), &ServiceApi::searchFolderItems },
        { "GET", apiBase + QStringLiteral("/folders/{id}/ls"), &ServiceApi::folderListing },
        // Before "/items/{id}": routes match in order.
        { "GET", apiBase + QStringLiteral("/items/search"), &ServiceApi::searchItems },
        { "GET", apiBase + QStringLiteral("/item_mails/default_password"), &ServiceApi::defaultLinkPassword },
        { "POST", apiBase + QStringLiteral("/item_mails/direct"), &ServiceApi::postDirectItemMail },
        { "PUT", apiBase + QStringLiteral("/shared_links/{id}"), &ServiceApi::finishSharedLink },
        { "GET", QStringLiteral("/s/{key}"), &ServiceApi::sharedLinkPage, false, false },
        { "GET", QStringLiteral("/f/{id}"), &ServiceApi::itemPage, false, false },
        { "GET", apiBase + QStringLiteral("/items/{id}"), &ServiceApi::item },
        { "GET", apiBase + QStringLiteral("/users"), &ServiceApi::users },
        { "GET", apiBase + QStringLiteral("/enterprises/{id}/groups"), &ServiceApi::groups },
        { "GET", apiBase + QStringLiteral("/addresses"), &ServiceApi::addresses },
        { "GET", apiBase + QStringLiteral("/address_groups"), &ServiceApi::addressGroups },
        { "GET", apiBase + QStringLiteral("/volumes"), &ServiceApi::volumes },
        { "GET", apiBase + QStringLiteral("/files/{id}/thumbnail.jpg"), &ServiceApi::thumbnail },
        { "GET", apiBase + QStringLiteral("/users/{login}/avatar"), &ServiceApi::avatar },
        { "GET", apiBase + QStringLiteral("/groups/{id}/icon"), &ServiceApi::groupIcon },
        { "GET", apiBase + QStringLiteral("/files/{id}/streaming"), &ServiceApi::streamingStatus },
        { "POST", apiBase + QStringLiteral("/files/{id}/comments"), &ServiceApi::addComment },
        { "POST", apiBase + QStringLiteral("/folders/{id}/comments"), &ServiceApi::addComment },
        { "POST", apiBase + QStringLiteral("/files/{id}/comments/{c}/replies"), &ServiceApi::replyComment },
        { "POST", apiBase + QStringLiteral("/folders/{id}/comments/{c}/replies"), &ServiceApi::replyComment },
        { "PUT", apiBase + QStringLiteral("/files/{id}/comments/{c}/read"), &ServiceApi::readComment },
        { "PUT", apiBase + QStringLiteral("/folders/{id}/comments/{c}/read"), &ServiceApi::readComment },
        { "DELETE", apiBase + QStringLiteral("/comments/{c}"), &ServiceApi::deleteComment },
        { "GET", apiBase + QStringLiteral("/folders/lookup"), &ServiceApi::folderLookup },
        { "GET", apiBase + QStringLiteral("/files/lookup"), &ServiceApi::fileLookup },
        { "GET", apiBase + QStringLiteral("/folders/{id}"), &ServiceApi::folderItem },
        { "GET", apiBase + QStringLiteral("/files/{id}/download_url"), &ServiceApi::downloadURL },
        { "GET", apiBase + QStringLiteral("/files/{id}/digest"), &ServiceApi::fileDigest },
        { "POST", apiBase + QStringLiteral("/folders/{id}/upload_precheck"), &ServiceApi::uploadPrecheck },
        { "POST", apiBase + QStringLiteral("/folders/{id}/folders"), &ServiceApi::createFolder },
        { "POST", apiBase + QStringLiteral("/folders"), &ServiceApi::createFolderInBody },
        { "GET", apiBase + QStringLiteral("/folders/{id}/knock"), &ServiceApi::knock },
        { "POST", apiBase + QStringLiteral("/files/{id}/property_values"), &ServiceApi::postPropertyValue },
        { "POST", apiBase + QStringLiteral("/folders/{id}/property_values"), &ServiceApi::postPropertyValue },
        { "PUT", apiBase + QStringLiteral("/property_values/{id}"), &ServiceApi::putPropertyValue },
        { "DELETE", apiBase + QStringLiteral("/property_values/{id}"), &ServiceApi::deletePropertyValue },
        { "POST", apiBase + QStringLiteral("/item_mails"), &ServiceApi::postItemMail },
        { "PUT", apiBase + QStringLiteral("/item_mails/{id}"), &ServiceApi::putItemMail },
        { "PATCH", apiBase + QStringLiteral("/files/{id}/tags"), &ServiceApi::patchTags },
        { "PATCH", apiBase + QStringLiteral("/folders/{id}/tags"), &ServiceApi::patchTags },
        { "POST", apiBase + QStringLiteral("/folders/{id}/multipart_uploads"), &ServiceApi::createMultipartUpload },
        { "GET", apiBase + QStringLiteral("/folders/{id}/multipart_uploads/{key}/parts/{n}"), &ServiceApi::partURL },
        { "POST", apiBase + QStringLiteral("/folders/{id}/multipart_uploads/{key}/complete"),
            &ServiceApi::completeMultipartUpload },
        { "DELETE", apiBase + QStringLiteral("/folders/{id}/multipart_uploads/{key}"),
            &ServiceApi::abortMultipartUpload },
        { "POST", apiBase + QStringLiteral("/files/{id}/multipart_uploads"), &ServiceApi::createMultipartUpload },
        { "GET", apiBase + QStringLiteral("/files/{id}/multipart_uploads/{key}/parts/{n}"), &ServiceApi::partURL },
        { "POST", apiBase + QStringLiteral("/files/{id}/multipart_uploads/{key}/complete"),
            &ServiceApi::completeMultipartUpload },
        { "DELETE", apiBase + QStringLiteral("/files/{id}/multipart_uploads/{key}"),
            &ServiceApi::abortMultipartUpload },
        { "POST", apiBase + QStringLiteral("/shared_links/drafts"), &ServiceApi::createDraftSharedLink },
        { "DELETE", apiBase + QStringLiteral("/shared_links/{id}"), &ServiceApi::deleteSharedLink },
        { "DELETE", apiBase + QStringLiteral("/shared_links/{id}/files/{file}"), &ServiceApi::deletePostedFile },
        { "POST", apiBase + QStringLiteral("/shared_links/{id}/multipart_uploads"), &ServiceApi::createMultipartUpload },
        { "GET", apiBase + QStringLiteral("/shared_links/{id}/multipart_uploads/{key}/parts/{n}"),
            &ServiceApi::partURL },
        { "POST", apiBase + QStringLiteral("/shared_links/{id}/multipart_uploads/{key}/complete"),
            &ServiceApi::completeMultipartUpload },
        { "DELETE", apiBase + QStringLiteral("/shared_links/{id}/multipart_uploads/{key}"),
            &ServiceApi::abortMultipartUpload },
        { "POST", apiBase + QStringLiteral("/files/{id}/trash"), &ServiceApi::trashItem },
        { "POST", apiBase + QStringLiteral("/folders/{id}/trash"), &ServiceApi::trashItem },
        { "POST", apiBase + QStringLiteral("/items/{id}/move"), &ServiceApi::moveItem },
        { "PUT", apiBase + QStringLiteral("/files/{id}"), &ServiceApi::renameItem },
        { "PUT", apiBase + QStringLiteral("/folders/{id}"), &ServiceApi::renameItem },
        // After the look-ups, which the item pattern would also match; a folder is
        // answered by folderItem, with the same keys.
        { "GET", apiBase + QStringLiteral("/files/{id}"), &ServiceApi::itemWithComments },
    };
    // Split once here instead of for each request. The leading slash gives an empty first segment,
    // so in "/api/v1/files/{id}" the kind is segment 3 and the identifier segment 4; handlers
    // count on these positions.
    for (Route& route : m_routes) {
        route.segments = route.pattern.split(QLatin1Char('/'));
    }
}

// Replaces the whole list. The pairs are client id and secret, compared as pairs by the token
// endpoint.
void ServiceApi::setClients(QList<QPair<QString, QString>> clients)
{
    m_clients = std::move(clients);
}

// The identifier is the segment before the last. A missing item, a folder, a trashed file and a
// service without a stream store get the same answer.
HttpAnswer ServiceApi::streamingStatus(Call& call)
{
    const QString id = call.pathSegments.value(call.pathSegments.size() - 2);
    const FakeItem* item = m_directory.itemById(call.enterprise->id, id);
    if (item == nullptr || item->folder || item->trashed || m_streams == nullptr) {
        return HttpAnswer::error(404, QStringLiteral("not_found"), QStringLiteral("No such file."));
    }
    return m_streams->status(id, call.request.query.queryItemValue(QStringLiteral("format")), m_webBase);
}

namespace {

// Both lists must have the same length. A placeholder takes one segment whatever its content, as
// long as it is not empty, so "/api/v1/items//move" does not match "/items/{id}/move".
bool segmentsMatchPattern(const QStringList& want, const QStringList& have)
{
    if (want.size() != have.size()) {
        return false;
    }
    for (qsizetype i = 0; i < want.size(); ++i) {
        const QString& segment = want.at(i);
        const bool wildcard = segment.startsWith(QLatin1Char('{')) && segment.endsWith(QLatin1Char('}'));
        if (wildcard ? have.at(i).isEmpty() : segment != have.at(i)) {
            return false;
        }
    }
    return true;
}

} // namespace

// Goes from the path to the route, from the token to the user and on to the device check, and
// calls the handler last. An unknown path or method is answered before the token is looked at, so
// such a request gets 404 or 405 even without one.
HttpAnswer ServiceApi::handle(const RecordedRequest& request)
{
    // A trailing slash is not significant. Routes match segment by segment
    // on the path as received, so an identifier holding an encoded "/" stays
    // one segment.
    QString encoded = request.encodedPath;
    // Stops at a single character, so that "/" itself is kept.
    while (encoded.size() > 1 && encoded.endsWith(QLatin1Char('/'))) {
        encoded.chop(1);
    }
    QStringList segments = encoded.split(QLatin1Char('/'));
    for (QString& segment : segments) {
        // Decoded after the split: "a%2Fb" becomes the one segment "a/b", where decoding first
        // would have made two.
        segment = QUrl::fromPercentEncoding(segment.toUtf8());
    }
    // HEAD takes the route of GET, and the handler builds the same answer for both.
    const QByteArray method = request.method == "HEAD" ? QByteArray("GET") : request.method;
    const Route* route = nullptr;
    bool pathKnown = false;
    for (const Route& candidate : m_routes) {
        if (!segmentsMatchPattern(candidate.segments, segments)) {
            continue;
        }
        // Remembered across the loop, because a later route may have the same path with another
        // method. It tells a wrong method (405) from an unknown path (404).
        pathKnown = true;
        if (candidate.method == method) {
            route = &candidate;
            break;
        }
    }
    if (route == nullptr) {
        return pathKnown ? HttpAnswer::error(
                   405, QStringLiteral("method_not_allowed"), QStringLiteral("The endpoint does not take this method."))
                         : HttpAnswer::error(404, QStringLiteral("not_found"), QStringLiteral("No such endpoint."));
    }

    // The user and the enterprise stay null on routes without a bearer token, so those handlers
    // must not use them.
    Call call { request, segments, nullptr, nullptr };
    if (route->needsBearer) {
        auto signedIn = bearerUser(request);
        if (auto* answer = std::get_if<HttpAnswer>(&signedIn)) {
            return *answer;
        }
        call.user = std::get<FakeUser*>(signedIn);
        call.enterprise = m_directory.enterprise(call.user->enterpriseId);
        // Handlers behind a bearer token use call.enterprise without a test; this is where that is
        // guaranteed.
        if (call.enterprise == nullptr) {
            return HttpAnswer::error(
                500, QStringLiteral("internal_error"), QStringLiteral("The user has no enterprise."));
        }
        if (route->deviceChecked) {
            if (auto refusal = deviceRefusal(request, *call.user, *call.enterprise)) {
                return *refusal;
            }
        }
        // "0" (the classic client's) and "01" (the File Provider client's)
        // name the user's My Folder wherever a route takes a folder.
        if (route->segments.value(4) == QLatin1String("{id}")
            && call.pathSegments.value(3) == QLatin1String("folders")) {
            // Done once here so that handlers find a real identifier in segment 4. The route's own
            // segment must be "{id}", which leaves literal paths such as "/folders/lookup" alone.
            // "02" is not an alias here; folderListing treats it itself.
            call.pathSegments[4] = myFolderAlias(*call.user, call.pathSegments.at(4));
        }
    }
    return (this->*(route->handler))(call);
}

// Finds the user a bearer token was issued to. The refusals share status and code and differ in
// the reason: "missing", "unknown" or "expired".
std::variant<FakeUser*, HttpAnswer> ServiceApi::bearerUser(const RecordedRequest& request)
{
    auto refuse = [](const char* reason, const QString& message) {
        return HttpAnswer::error(401, QStringLiteral("invalid_token"), message,
            QJsonObject { { QStringLiteral("reason"), QLatin1String(reason) } });
    };
    const QByteArray authorization = request.header("authorization").value_or(QByteArray());
    // Seven is the length of "Bearer " with its blank, so a header with nothing after it counts as
    // missing, not as an unknown token.
    if (!authorization.startsWith("Bearer ") || authorization.size() <= 7) {
        return refuse("missing", QStringLiteral("The request carries no access token."));
    }
    const auto grant = m_accessTokens.constFind(QString::fromLatin1(authorization.mid(7)));
    if (grant == m_accessTokens.constEnd()) {
        return refuse("unknown", QStringLiteral("The access token is not known."));
    }
    // A token is refused from the very moment of its expiry. Its grant stays in the table, because
    // refreshGrant still needs the user id in it.
    if (grant->expiresAt <= QDateTime::currentDateTimeUtc()) {
        return refuse("expired", QStringLiteral("The access token has expired."));
    }
    FakeUser* user = m_directory.user(grant->userId);
    // A token can outlive its user, for instance when restored from a saved state; it is then
    // answered like an unknown one.
    if (user == nullptr) {
        return refuse("unknown", QStringLiteral("The access token is not known."));
    }
    return user;
}

// Compares the request's device headers with the user's registered devices; no value means the
// request may go on. The order of the tests decides the code. For a device registered with digest
// D and uuid U, a request with D and another uuid gets device_exists_but_uuid_wrong, and one with
// U and another digest gets device_exists_but_digest_wrong.
std::optional<HttpAnswer> ServiceApi::deviceRefusal(
    const RecordedRequest& request, const FakeUser& user, const FakeEnterprise& enterprise)
{
    if (!enterprise.deviceRestriction) {
        return std::nullopt;
    }
    // Declined registrations are left out first, so a user who has no others is treated as one
    // without a device.
    QList<const FakeDevice*> devices;
    for (const FakeDevice* device : m_directory.devicesOf(user.id)) {
        if (device->state != FakeDevice::State::Declined) {
            devices.append(device);
        }
    }
    const QString noDevice = QStringLiteral("This device needs to be authorized by your team administrator.");
    if (devices.isEmpty()) {
        return deviceError(401, QStringLiteral("no_device_has_been_registered"), noDevice);
    }
    const QString digest = QString::fromUtf8(request.header("x-device-digest").value_or(QByteArray()));
    if (digest.isEmpty()) {
        return deviceError(401, QStringLiteral("request_header_has_no_digest"), noDevice);
    }
    const QString uuid = QString::fromUtf8(request.header("x-device-uuid").value_or(QByteArray()));
    if (uuid.isEmpty()) {
        return deviceError(401, QStringLiteral("request_header_has_no_uuid"), noDevice);
    }
    // The digest picks the device. The uuid is only noted as known, to word the refusal when no
    // digest fits.
    const FakeDevice* byDigest = nullptr;
    bool uuidKnown = false;
    for (const FakeDevice* device : devices) {
        if (device->digest == digest) {
            byDigest = device;
        }
        uuidKnown = uuidKnown || device->uuid == uuid;
    }
    if (byDigest == nullptr) {
        return deviceError(401,
            uuidKnown ? QStringLiteral("device_exists_but_digest_wrong")
                      : QStringLiteral("no_device_has_been_registered"),
            noDevice);
    }
    if (byDigest->uuid != uuid) {
        return deviceError(401, QStringLiteral("device_exists_but_uuid_wrong"), noDevice);
    }
    // Comes last, when digest and uuid are known to belong to the same device, so a waiting device
    // is told about the approval and not about its headers.
    if (byDigest->state != FakeDevice::State::Approved) {
        return deviceError(401, QStringLiteral("this_device_does_not_be_permitted_by_admin"),
            QStringLiteral("Your team administrator has not approved this device."));
    }
    return std::nullopt;
}

// Checks the keys' types and presence and the client before it passes on to the grant. The grant
// functions rely on that and read the keys without further tests.
HttpAnswer ServiceApi::token(Call& call)
{
    auto parsed = jsonObjectBody(call.request);
    if (auto* answer = std::get_if<HttpAnswer>(&parsed)) {
        return *answer;
    }
    const QJsonObject body = std::get<QJsonObject>(parsed);
    const QString grantType = body.value(QStringLiteral("grant_type")).toString();
    // The list grows with the grant type. An unknown type adds nothing, so it passes the key and
    // client checks and is refused at the end as unsupported.
    QStringList required { QStringLiteral("grant_type"), QStringLiteral("client_id"), QStringLiteral("client_secret") };
    QStringList optional;
    if (grantType == QStringLiteral("password")) {
        required << QStringLiteral("username") << QStringLiteral("password");
        optional << QStringLiteral("team") << QStringLiteral("onetime_token");
    } else if (grantType == QStringLiteral("refresh_token")) {
        required << QStringLiteral("refresh_token");
    }
    // Every key of the wrong type is named, then every missing one.
    QStringList wrong;
    QStringList missing;
    for (const QString& key : required + optional) {
        const QJsonValue value = body.value(key);
        // Null counts as absent. An absent optional key is no error, while one of the wrong type
        // is.
        if (value.isUndefined() || value.isNull()) {
            if (required.contains(key)) {
                missing.append(key);
            }
        } else if (!value.isString()) {
            wrong.append(key);
        }
    }
    if (!wrong.isEmpty()) {
        return invalidParameters(wrong);
    }
    if (!missing.isEmpty()) {
        // Several keys are joined into one message, for example "username, password are required."
        return invalidRequest(missing.join(QStringLiteral(", "))
            + (missing.size() == 1 ? QStringLiteral(" is required.") : QStringLiteral(" are required.")));
    }
    // Looked up as a pair, so the secret of another client does not do.
    if (!m_clients.contains(qMakePair(
            body.value(QStringLiteral("client_id")).toString(), body.value(QStringLiteral("client_secret")).toString()))) {
        return HttpAnswer::error(401, QStringLiteral("invalid_client"), QStringLiteral("The client is not known."));
    }
    if (grantType == QStringLiteral("password")) {
        return passwordGrant(body);
    }
    if (grantType == QStringLiteral("refresh_token")) {
        return refreshGrant(body);
    }
    return HttpAnswer::error(
        400, QStringLiteral("unsupported_grant_type"), QStringLiteral("The grant type is not supported."));
}

// Signs a user in by name and password. The account is settled first, then whether it is active,
// then the second step, and tokens are issued only after all three. A two-step sign-in takes two
// calls: the first, without onetime_token, is refused with a code that asks for it, and the second
// repeats the password along with the token.
HttpAnswer ServiceApi::passwordGrant(const QJsonObject& body)
{
    // The token endpoint checked the keys' presence and types.
    const QString name = body.value(QStringLiteral("username")).toString();
    const QString password = body.value(QStringLiteral("password")).toString();
    const QString team = body.value(QStringLiteral("team")).toString();
    const QString onetimeToken = body.value(QStringLiteral("onetime_token")).toString();
    const bool hasToken
        = body.contains(QStringLiteral("onetime_token")) && !body.value(QStringLiteral("onetime_token")).isNull();

    // Every account whose login or e-mail address is the name and whose password
    // fits, inside the team when one is named.
    QList<FakeUser*> fitting;
    // The login must match exactly, the e-mail address regardless of case. An account without an
    // address cannot be named by an empty one.
    for (FakeUser* user : m_directory.users()) {
        const bool named
            = user->login == name || (!user->email.isEmpty() && user->email.compare(name, Qt::CaseInsensitive) == 0);
        if (!named || user->password != password) {
            continue;
        }
        const FakeEnterprise* enterprise = m_directory.enterprise(user->enterpriseId);
        // A user whose enterprise is not found drops out as soon as a team is named.
        if (!team.isEmpty() && (enterprise == nullptr || enterprise->account != team)) {
            continue;
        }
        fitting.append(user);
    }
    if (fitting.isEmpty()) {
        return HttpAnswer::error(
            400, QStringLiteral("invalid_grant"), QStringLiteral("The login or password is wrong."));
    }
    // Logins and addresses may repeat across enterprises. When the passwords match too, the name
    // alone does not settle the account; a team in the request narrows the choice.
    if (fitting.size() > 1) {
        return HttpAnswer::error(400, QStringLiteral("cannot_login_with_overlapped_email"),
            QStringLiteral("The mail address is used by several accounts; enter a team account."));
    }
    FakeUser& user = *fitting.first();
    // Looked at once the password fits, so a wrong password for an inactive account still gives
    // invalid_grant.
    if (!user.active) {
        return HttpAnswer::error(
            400, QStringLiteral("invalid_resource_owner"), QStringLiteral("This account may not sign in."));
    }
    switch (user.twoStep) {
    case TwoStepVerification::None:
        break;
    case TwoStepVerification::NotSetUp:
        return HttpAnswer::error(403, QStringLiteral("require_set_onetime_password"),
            QStringLiteral("Set up 2-Step Verification on the web before you sign in."));
    case TwoStepVerification::EmailCode:
        if (!hasToken) {
            // Each request without a code makes a new one and overwrites the last, so only the
            // latest works. Tests read it through lastMailedOnetimeToken.
            m_mailedTokens.insert(user.id, sixDigitCode());
            return HttpAnswer::error(401, QStringLiteral("require_hotp_onetime_token"),
                QStringLiteral("A 2-Step Verification code was sent to your mail address."));
        }
        // The test for emptiness matters: when no code was made, value() gives an empty string,
        // and an empty token would equal it.
        if (m_mailedTokens.value(user.id) != onetimeToken || onetimeToken.isEmpty()) {
            return HttpAnswer::error(
                401, QStringLiteral("invalid_onetime_token"), QStringLiteral("The 2-Step Verification code is wrong."));
        }
        // A code works once. A wrong attempt does not come here, so the code stays valid for
        // another try.
        m_mailedTokens.remove(user.id);
        break;
    case TwoStepVerification::AuthenticatorApp:
        if (!hasToken) {
            return HttpAnswer::error(401, QStringLiteral("require_totp_onetime_token"),
                QStringLiteral("Enter the code of your authenticator application."));
        }
        // An account without a configured code accepts none, not even an empty one. Unlike a
        // mailed code, this one is not used up.
        if (user.authenticatorCode.isEmpty() || onetimeToken != user.authenticatorCode) {
            return HttpAnswer::error(
                401, QStringLiteral("invalid_onetime_token"), QStringLiteral("The 2-Step Verification code is wrong."));
        }
        break;
    }
    return tokenAnswer(user);
}

// Exchanges a refresh token for a new pair. The old pair is removed before the user is checked, so
// a refresh token works once, even when the exchange is then refused.
HttpAnswer ServiceApi::refreshGrant(const QJsonObject& body)
{
    const auto found = m_refreshTokens.constFind(body.value(QStringLiteral("refresh_token")).toString());
    if (found == m_refreshTokens.constEnd()) {
        return HttpAnswer::error(
            400, QStringLiteral("invalid_grant"), QStringLiteral("The refresh token is not valid."));
    }
    // A copy, taken before erase destroys the entry the iterator points to.
    const QString accessToken = *found;
    // The user id is kept only in the access token's grant, so it has to be read before the grant
    // is removed. An expired grant still serves.
    const qint64 userId = m_accessTokens.value(accessToken).userId;
    m_refreshTokens.erase(found);
    m_accessTokens.remove(accessToken);
    const FakeUser* user = m_directory.user(userId);
    if (user == nullptr || !user->active) {
        return HttpAnswer::error(
            400, QStringLiteral("invalid_grant"), QStringLiteral("The refresh token is not valid."));
    }
    return tokenAnswer(*user);
}

// Issues a new pair for the user and describes it. The refresh token is read back from the grant
// just stored, since issueAccessToken returns the access token alone. An account without an e-mail
// address gets null for it, not an empty string.
HttpAnswer ServiceApi::tokenAnswer(const FakeUser& user)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QString accessToken = issueAccessToken(user.id);
    return HttpAnswer::json(200,
        QJsonObject {
            { QStringLiteral("access_token"), accessToken },
            { QStringLiteral("token_type"), QStringLiteral("Bearer") },
            { QStringLiteral("expires_in"), static_cast<qint64>(m_lifetime.count()) },
            { QStringLiteral("refresh_token"), m_accessTokens.value(accessToken).refreshToken },
            { QStringLiteral("created_at"), now.toSecsSinceEpoch() },
            { QStringLiteral("login"), user.login },
            { QStringLiteral("email"), user.email.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(user.email) },
        });
}

// Writes both tables together: the grant under the access token, with the refresh token in it, and
// the access token under the refresh token. Code that adds or removes a pair has to treat both
// tables, or one token would outlive the other.
QString ServiceApi::issueAccessToken(qint64 userId)
{
    const QString accessToken = randomToken();
    const QString refreshToken = randomToken();
    m_accessTokens.insert(
        accessToken, AccessGrant { userId, QDateTime::currentDateTimeUtc().addSecs(m_lifetime.count()), refreshToken });
    m_refreshTokens.insert(refreshToken, accessToken);
    return accessToken;
}

// Gives the tokens in the form restoreTokens reads, so that a signed-in client can go on after the
// service was set up anew. Only the grants are walked, as each holds its refresh token. The result
// contains usable tokens.
QJsonArray ServiceApi::tokenState() const
{
    QJsonArray tokens;
    for (auto grant = m_accessTokens.constBegin(); grant != m_accessTokens.constEnd(); ++grant) {
        tokens.append(QJsonObject { { QStringLiteral("access"), grant.key() },
            { QStringLiteral("refresh"), grant->refreshToken }, { QStringLiteral("userId"), grant->userId },
            { QStringLiteral("expiresAt"), grant->expiresAt.toUTC().toString(Qt::ISODateWithMs) } });
    }
    return tokens;
}

// Replaces the present tokens instead of adding to them, and rebuilds both tables from each entry.
void ServiceApi::restoreTokens(const QJsonArray& state)
{
    m_accessTokens.clear();
    m_refreshTokens.clear();
    for (const QJsonValue& value : state) {
        const QJsonObject token = value.toObject();
        const QString access = token.value(QStringLiteral("access")).toString();
        const QString refresh = token.value(QStringLiteral("refresh")).toString();
        const QDateTime expiresAt = QDateTime::fromString(token.value(QStringLiteral("expiresAt")).toString(), Qt::ISODateWithMs);
        // An incomplete entry is skipped and the others still count. Whether the user exists is
        // not tested here; bearerUser does that when the token is used.
        if (access.isEmpty() || refresh.isEmpty() || !expiresAt.isValid()) {
            continue;
        }
        m_accessTokens.insert(access, AccessGrant { token.value(QStringLiteral("userId")).toInteger(), expiresAt, refresh });
        m_refreshTokens.insert(refresh, access);
    }
}

// Moves each expiry one second into the past and leaves the refresh tokens alone. Clients are then
// refused as "expired" and can still refresh.
void ServiceApi::expireAccessTokens()
{
    const QDateTime past = QDateTime::currentDateTimeUtc().addSecs(-1);
    for (AccessGrant& grant : m_accessTokens) {
        grant.expiresAt = past;
    }
}

// Clears both tables, so no refresh is possible either. A client is refused as "unknown" and has
// to sign in again.
void ServiceApi::revokeAccessTokens()
{
    m_accessTokens.clear();
    m_refreshTokens.clear();
}

HttpAnswer ServiceApi::revokeTokens(Call&)
{
    // Counted before the table is emptied, or the answer would say 0.
    const qsizetype revoked = m_accessTokens.size();
    revokeAccessTokens();
    return HttpAnswer::json(200, QJsonObject { { QStringLiteral("revoked"), revoked } });
}

// Gives the code that waits to be used; after a successful sign-in there is none.
std::optional<QString> ServiceApi::lastMailedOnetimeToken(qint64 userId) const
{
    const auto found = m_mailedTokens.constFind(userId);
    if (found == m_mailedTokens.constEnd()) {
        return std::nullopt;
    }
    return *found;
}

HttpAnswer ServiceApi::currentUser(Call& call)
{
    return HttpAnswer::json(200, m_directory.userJson(*call.user));
}

HttpAnswer ServiceApi::currentEnterprise(Call& call)
{
    return HttpAnswer::json(200, call.enterprise->toJson());
}

// Registers a device for the signed-in user. The body is checked before the enterprise's setting
// and that before duplicates, so a faulty body is reported even where devices are not restricted.
HttpAnswer ServiceApi::postDevice(Call& call)
{
    auto parsed = jsonObjectBody(call.request);
    if (auto* answer = std::get_if<HttpAnswer>(&parsed)) {
        return *answer;
    }
    const QJsonObject body = std::get<QJsonObject>(parsed);
    FakeDevice device;
    device.userId = call.user->id;
    QStringList wrong;
    // Pairs each key with the field it fills, so that one loop reads them and names every key of
    // the wrong type. Only an empty uuid is refused afterwards; the other texts may be absent.
    const std::pair<const char*, QString*> texts[] = { { "uuid", &device.uuid }, { "description", &device.description },
        { "detail", &device.detail }, { "os", &device.os }, { "version", &device.version } };
    for (const auto& [key, field] : texts) {
        if (!optionalString(body, QLatin1String(key), *field)) {
            wrong.append(QLatin1String(key));
        }
    }
    if (!wrong.isEmpty()) {
        return invalidParameters(wrong);
    }
    if (device.uuid.isEmpty()) {
        return invalidRequest(QStringLiteral("uuid is required."));
    }
    if (!call.enterprise->deviceRestriction) {
        return deviceError(400, QStringLiteral("not_set_device_restriction"),
            QStringLiteral("The enterprise does not restrict devices."));
    }
    // Compares with the devices of the whole enterprise, not just the user's own, so a device
    // cannot be registered for two of its users. A declined registration does not stand in the way
    // of a new one.
    for (const FakeDevice* existing : m_directory.devicesInEnterprise(call.enterprise->id)) {
        if (existing->uuid == device.uuid && existing->state != FakeDevice::State::Declined) {
            return HttpAnswer::error(422, QStringLiteral("same_uuid_exists_in_enterprise"),
                QStringLiteral("This device is already registered; an administrator must "
                               "decline the earlier registration first."));
        }
    }
    return HttpAnswer::json(201, m_directory.addDevice(std::move(device)).toJson());
}

HttpAnswer ServiceApi::deviceAuthenticationUrl(Call& call)
{
    if (!call.enterprise->deviceRestriction) {
        return deviceError(400, QStringLiteral("not_set_device_restriction"),
            QStringLiteral("The enterprise does not restrict devices."));
    }
    // The path ends in a new random token for each call, and the address is announced as valid for
    // 600 seconds, ten minutes.
    QUrl url = m_webBase;
    url.setPath(QStringLiteral("/device_authentications/") + randomToken());
    return HttpAnswer::json(200,
        QJsonObject {
            { QStringLiteral("url"), url.toString() },
            { QStringLiteral("expires_at"), isoTime(QDateTime::currentDateTimeUtc().addSecs(600)) },
        });
}

HttpAnswer ServiceApi::appInformation(Call& call)
{
    const QString userId = call.pathSegments.value(4);
    // Compared as text, so the path must hold the number just as it is printed; "me" is refused
    // here as well.
    if (userId != QString::number(call.user->id)) {
        return HttpAnswer::error(
            403, QStringLiteral("forbidden"), QStringLiteral("You may not change another user's information."));
    }
    auto parsed = jsonObjectBody(call.request);
    if (auto* answer = std::get_if<HttpAnswer>(&parsed)) {
        return *answer;
    }
    const QJsonObject body = std::get<QJsonObject>(parsed);
    const QJsonValue app = body.value(QStringLiteral("app"));
    // Noted here and answered later, so that wrong types are reported before a missing key, in the
    // order the token endpoint keeps too.
    const bool appMissing = app.isUndefined() || app.isNull(); // answered once the types were checked
    QStringList wrong;
    if (!appMissing && !app.isObject()) {
        wrong.append(QStringLiteral("app"));
    } else {
        // A missing `app` gives an empty object, and the loop has nothing to refuse.
        const QJsonObject versions = app.toObject();
        for (auto it = versions.begin(); it != versions.end(); ++it) {
            if (!it.value().isString()) {
                wrong.append(QStringLiteral("app"));
                // One wrong version is enough; without the break the field would be named once for
                // each.
                break;
            }
        }
    }
    QString enterpriseName;
    if (!optionalString(body, QStringLiteral("enterprise_name"), enterpriseName)) {
        wrong.append(QStringLiteral("enterprise_name"));
    }
    if (!wrong.isEmpty()) {
        return invalidParameters(wrong);
    }
    if (appMissing) {
        return invalidRequest(QStringLiteral("app is required."));
    }
    QJsonObject report { { QStringLiteral("app"), app } };
    // The member is always part of the report; null stands for a name the request did not give.
    report.insert(QStringLiteral("enterprise_name"),
        body.contains(QStringLiteral("enterprise_name")) ? QJsonValue(enterpriseName) : QJsonValue(QJsonValue::Null));
    m_directory.setAppInformation(call.user->id, report);
    return HttpAnswer::json(200, report);
}

// Lists the enterprise's events, filtered by time and cut to a page. Each query item is optional
// but must be valid when given, and all the wrong ones are named in one answer.
HttpAnswer ServiceApi::events(Call& call)
{
    const QUrlQuery& query = call.request.query;
    QStringList wrong;
    // Without the query item the time stays invalid, which is how the directory is told that there
    // is no such limit.
    QDateTime since;
    if (query.hasQueryItem(QStringLiteral("since"))) {
        since = QDateTime::fromString(
            query.queryItemValue(QStringLiteral("since"), QUrl::FullyDecoded), Qt::ISODateWithMs);
        if (!since.isValid()) {
            wrong.append(QStringLiteral("since"));
        }
    }
    QDateTime from;
    if (query.hasQueryItem(QStringLiteral("from"))) {
        from = QDateTime::fromString(query.queryItemValue(QStringLiteral("from"), QUrl::FullyDecoded), Qt::ISODateWithMs);
        if (!from.isValid()) {
            wrong.append(QStringLiteral("from"));
        }
    }
    qsizetype limit = 100;
    if (query.hasQueryItem(QStringLiteral("limit"))) {
        bool ok = false;
        limit = query.queryItemValue(QStringLiteral("limit")).toLongLong(&ok);
        // A number that does not parse reads as 0, so `ok` is needed for a proper message-free
        // test of offsets as well; the accepted limits are 1 to 1000, with 100 when none is given.
        if (!ok || limit < 1 || limit > 1000) {
            wrong.append(QStringLiteral("limit"));
        }
    }
    qsizetype offset = 0;
    if (query.hasQueryItem(QStringLiteral("offset"))) {
        bool ok = false;
        offset = query.queryItemValue(QStringLiteral("offset")).toLongLong(&ok);
        if (!ok || offset < 0) {
            wrong.append(QStringLiteral("offset"));
        }
    }
    const QString order = query.queryItemValue(QStringLiteral("order"));
    if (query.hasQueryItem(QStringLiteral("order")) && order != QLatin1String("oldest") && order != QLatin1String("newest")) {
        wrong.append(QStringLiteral("order"));
    }
    if (!wrong.isEmpty()) {
        return invalidParameters(wrong);
    }
    QList<QJsonObject> found = m_directory.events(call.enterprise->id, since, from);
    // The directory's order is used as it comes unless "oldest" is asked for; then the list is
    // turned round before the page is cut, so the offset counts from the oldest event.
    if (order == QLatin1String("oldest")) {
        std::reverse(found.begin(), found.end());
    }
    QJsonArray entries;
    // With 250 events, offset 200 and limit 100 this gives the events 200 to 249. An offset beyond
    // the end gives an empty page, and total_count stays 250.
    for (qsizetype i = offset; i < found.size() && i < offset + limit; ++i) {
        entries.append(found.at(i));
    }
    return HttpAnswer::json(200,
        QJsonObject { { QStringLiteral("total_count"), static_cast<qint64>(found.size()) },
            { QStringLiteral("entries"), entries } });
}

namespace {

// For lists sent whole: the total is the number of entries, so it must not be used for a page of a
// longer list.
QJsonObject listAnswer(const QJsonArray& entries)
{
    return QJsonObject { { QStringLiteral("total_count"), static_cast<qint64>(entries.size()) },
        { QStringLiteral("entries"), entries } };
}

} // namespace

HttpAnswer ServiceApi::users(Call& call)
{
    QJsonArray entries;
    for (const FakeUser* user : m_directory.usersOf(call.enterprise->id)) {
        entries.append(m_directory.userJson(*user));
    }
    return HttpAnswer::json(200, listAnswer(entries));
}

// Shows the groups of the caller's own enterprise only. A path segment that is not a number is
// answered as not found, another enterprise's number as forbidden.
HttpAnswer ServiceApi::groups(Call& call)
{
    bool ok = false;
    const qint64 id = call.pathSegments.value(call.pathSegments.size() - 2).toLongLong(&ok);
    if (!ok) {
        return HttpAnswer::error(404, QStringLiteral("not_found"), QStringLiteral("No such enterprise."));
    }
    if (id != call.enterprise->id) {
        return HttpAnswer::error(403, QStringLiteral("forbidden"), QStringLiteral("Another enterprise's groups."));
    }
    QJsonArray entries;
    for (const FakeGroup* group : m_directory.groupsOf(id)) {
        entries.append(group->toJson());
    }
    return HttpAnswer::json(200, listAnswer(entries));
}

HttpAnswer ServiceApi::volumes(Call& call)
{
    QJsonArray entries;
    for (const FakeVolume& volume : call.user->volumes) {
        QJsonObject json = volume.toJson();
        // Added here because the count comes from the directory's members and not from the volume
        // itself.
        json.insert(QStringLiteral("volume_users"),
            QJsonObject { { QStringLiteral("total_count"), m_directory.memberCount(volume.id) } });
        entries.append(json);
    }
    return HttpAnswer::json(200, listAnswer(entries));
}

// Gives the stored thumbnail of a file. The size parameters are checked, from 1 to 4096, but do
// not change the picture; only the extension takes part in the choice.
HttpAnswer ServiceApi::thumbnail(Call& call)
{
    const QUrlQuery& query = call.request.query;
    QStringList wrong;
    for (const char* key : { "max_width", "max_height", "pixel_ratio" }) {
        const QString name = QLatin1String(key);
        if (query.hasQueryItem(name)) {
            bool ok = false;
            const qint64 value = query.queryItemValue(name).toLongLong(&ok);
            if (!ok || value < 1 || value > 4096) {
                wrong.append(name);
            }
        }
    }
    if (!wrong.isEmpty()) {
        return invalidParameters(wrong);
    }
    const QString id = call.pathSegments.value(call.pathSegments.size() - 2);
    const FakeItem* item = m_directory.itemById(call.enterprise->id, id);
    const QString extension = query.hasQueryItem(QStringLiteral("extension"))
        ? query.queryItemValue(QStringLiteral("extension"))
        : QStringLiteral("jpg");
    // An unknown item, a folder and a file without a picture of this kind all end in the same 404.
    const auto bytes = item != nullptr && !item->folder ? m_directory.thumbnail(id, extension) : std::nullopt;
    if (!bytes) {
        return HttpAnswer::error(404, QStringLiteral("not_found"), QStringLiteral("No thumbnail of this file."));
    }
    return HttpAnswer::data(200, extension == QLatin1String("png") ? "image/png" : "image/jpeg", *bytes);
}

// The classic client's search: items of the user's volumes (the personal
// folder too) whose name or path holds the term, ignoring case, in the item
// shape with "volumes" and "path_collection"; at most 1,000 entries.
HttpAnswer ServiceApi::searchFolderItems(Call& call)
{
    constexpr qsizetype maximumEntries = 1000;
    const QUrlQuery& query = call.request.query;
    if (!query.hasQueryItem(QStringLiteral("term"))) {
        return invalidRequest(QStringLiteral("term is required."));
    }
    const QString term = query.queryItemValue(QStringLiteral("term"), QUrl::FullyDecoded);
    QJsonArray entries;
    // Goes on counting after the list is full, so a search with 1,200 hits answers 1,000 entries
    // and a total of 1,200.
    qint64 total = 0;
    for (const FakeItem* item : m_directory.items(call.enterprise->id)) {
        FakeVolume* volume = m_directory.volumeOf(call.user->id, *item);
        // Passes over items outside the user's volumes, trashed ones and the volumes' own root
        // folders. An empty term would be contained in every name, so it is made to match nothing.
        if (volume == nullptr || item->trashed || item->id == volume->itemId || term.isEmpty()
            || !(item->name().contains(term, Qt::CaseInsensitive) || item->path.contains(term, Qt::CaseInsensitive))) {
            continue;
        }
        ++total;
        if (entries.size() >= maximumEntries) {
            continue;
        }
        // Type 0 is the personal folder; its items hang directly below "/", while a project adds
        // an element of its own to the path.
        const bool personal = volume->volumeType == 0;
        QJsonArray path { QJsonObject { { QStringLiteral("id"), QStringLiteral("0") }, { QStringLiteral("name"), QStringLiteral("/") },
            { QStringLiteral("type"), QStringLiteral("folder") } } };
        if (!personal) {
            path.append(QJsonObject { { QStringLiteral("id"), QString::number(volume->id) }, { QStringLiteral("isVolume"), true },
                { QStringLiteral("name"), volume->nameWithoutPrefix.isEmpty() ? volume->name : volume->nameWithoutPrefix },
                { QStringLiteral("type"), QStringLiteral("folder") } });
        }
        // The folders below the volume's root, then the item itself.
        const QStringList parts = item->path.split(QLatin1Char('/'), Qt::SkipEmptyParts).mid(1);
        // Starts at the volume's root folder and grows by one name a turn. For "/Project/a/b.txt"
        // it runs from "/Project" to "/Project/a", which is looked up as a folder, and then to the
        // item itself.
        QString walked = QLatin1Char('/') + item->path.section(QLatin1Char('/'), 1, 1);
        for (qsizetype i = 0; i < parts.size(); ++i) {
            walked += QLatin1Char('/') + parts.at(i);
            const bool last = i + 1 == parts.size();
            const FakeItem* element = last ? item : m_directory.item(call.enterprise->id, walked, true);
            path.append(QJsonObject { { QStringLiteral("id"), element != nullptr ? element->id : QString() },
                { QStringLiteral("name"), parts.at(i) },
                { QStringLiteral("type"), (last && !item->folder) ? QStringLiteral("file") : QStringLiteral("folder") } });
        }
        QJsonObject json = itemObject(*item, *call.user, false);
        QJsonArray volumes;
        if (!personal) {
            volumes.append(volumeOfItem(*volume));
        }
        // Replaces the list itemObject put in, which is filled for a volume's root folder alone.
        json.insert(QStringLiteral("volumes"), volumes);
        json.insert(QStringLiteral("path_collection"),
            QJsonObject { { QStringLiteral("total_count"), path.size() }, { QStringLiteral("entries"), path } });
        entries.append(json);
    }
    return HttpAnswer::json(200,
        QJsonObject { { QStringLiteral("total_count"), total }, { QStringLiteral("entries"), entries } });
}

HttpAnswer ServiceApi::avatar(Call& call)
{
    const QString login = call.pathSegments.value(call.pathSegments.size() - 2);
    const auto bytes = m_directory.avatar(login);
    if (!bytes) {
        return HttpAnswer::error(404, QStringLiteral("not_found"), QStringLiteral("No picture of this user."));
    }
    return HttpAnswer::data(200, "image/png", *bytes);
}

// Serves a group's icon, with the same limits on sizes as thumbnail; here too the sizes are
// checked without changing the picture.
HttpAnswer ServiceApi::groupIcon(Call& call)
{
    const QUrlQuery& query = call.request.query;
    QStringList wrong;
    for (const char* key : { "s", "pixel_ratio" }) {
        const QString name = QLatin1String(key);
        if (query.hasQueryItem(name)) {
            bool ok = false;
            const qint64 value = query.queryItemValue(name).toLongLong(&ok);
            if (!ok || value < 1 || value > 4096) {
                wrong.append(name);
            }
        }
    }
    if (!wrong.isEmpty()) {
        return invalidParameters(wrong);
    }
    bool ok = false;
    const qint64 id = call.pathSegments.value(call.pathSegments.size() - 2).toLongLong(&ok);
    // Only groups of the caller's enterprise are served; another enterprise's group looks like one
    // without an icon. A segment that is not a number reads as 0, so `ok` is tested as well.
    bool ours = false;
    for (const FakeGroup* group : m_directory.groupsOf(call.enterprise->id)) {
        ours = ours || group->id == id;
    }
    const auto bytes = ok && ours ? m_directory.groupIcon(id) : std::nullopt;
    if (!bytes) {
        return HttpAnswer::error(404, QStringLiteral("not_found"), QStringLiteral("No icon of this group."));
    }
    return HttpAnswer::data(200, "image/png", *bytes);
}

namespace {

QString isoDate(const QDateTime& time)
{
    return time.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
}

// The access key of an item mail or link: 16 random bytes in hexadecimal.
QString randomKey()
{
    QByteArray raw(16, Qt::Uninitialized);
    QRandomGenerator::system()->generate(raw.begin(), raw.end());
    return QString::fromLatin1(raw.toHex());
}

// The message of a new comment or reply: a string of at most 1000 composed
// characters, all inside the Basic Multilingual Plane.
std::optional<HttpAnswer> refusedMessage(const QJsonObject& body)
{
    const QJsonValue message = body.value(QStringLiteral("message"));
    if (!message.isString()) {
        return invalidParameters({ QStringLiteral("message") });
    }
    const QString text = message.toString();
    // Counts what a reader sees as one character: an "e" followed by a combining accent counts
    // once, though it takes two units.
    qsizetype composed = 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    while (finder.toNextBoundary() >= 0) {
        ++composed;
    }
    // Characters beyond the plane are stored as surrogate pairs, so one surrogate unit is enough
    // to refuse the text, whatever its length.
    const bool outsidePlane = std::any_of(text.begin(), text.end(), [](QChar c) { return c.isSurrogate(); });
    if (composed > 1000 || outsidePlane) {
        return invalidParameters({ QStringLiteral("message") });
    }
    return std::nullopt;
}

} // namespace

// Finds the item that the first part of a "/files/{id}/..." or "/folders/{id}/..." path names. The
// kind must agree with the item, so a folder's identifier under "/files" is not found. Handlers
// call this before they look at the body.
std::variant<const FakeItem*, HttpAnswer> ServiceApi::commentedItem(const Call& call) const
{
    const bool folder = call.pathSegments.value(3) == QLatin1String("folders");
    const FakeItem* item = m_directory.itemById(call.enterprise->id, call.pathSegments.value(4));
    if (item == nullptr || item->folder != folder || item->trashed) {
        return HttpAnswer::error(404, QStringLiteral("not_found"), QStringLiteral("No such item."));
    }
    return item;
}

// The volume an item lies in, as an item names it: the user's own projects
// list the user as their owner, so that the classic client finds its
// volume's folder on the mounted volumes.
QJsonObject ServiceApi::volumeOfItem(const FakeVolume& volume) const
{
    // Of the members, the owners, and only in a project the caller owns.
    QJsonArray owners;
    // Role 0 stands for the owner. For a volume the caller does not own the list stays empty.
    if (volume.myRole == 0) {
        for (const QJsonValue member : m_directory.volumeMembers(volume.id)) {
            if (member.toObject().value(QStringLiteral("role")).toInteger() == 0) {
                owners.append(member);
            }
        }
    }
    return volume.toJson(owners);
}

// Builds the item as the viewer sees it: the viewer decides which volumes are listed and which
// comments are unread. Comments and the path are added only when asked for. A folder's size and an
// unknown change time are null instead of being left out.
QJsonObject ServiceApi::itemObject(const FakeItem& item, const FakeUser& viewer, bool withComments, bool withPaths) const
{
    QJsonObject json {
        { QStringLiteral("id"), item.id },
        { QStringLiteral("type"), item.folder ? QStringLiteral("folder") : QStringLiteral("file") },
        { QStringLiteral("name"), item.name() },
        { QStringLiteral("size"), item.folder ? QJsonValue(QJsonValue::Null) : QJsonValue(item.size()) },
        { QStringLiteral("modified_at"), item.updatedAt.isValid() ? QJsonValue(isoDate(item.updatedAt)) : QJsonValue(QJsonValue::Null) },
    };
    // A project's root folder lists its volume.
    QJsonArray volumes;
    for (const FakeVolume& volume : viewer.volumes) {
        if (volume.itemId == item.id) {
            volumes.append(m_directory.volumeJson(volume));
        }
    }
    json.insert(QStringLiteral("volumes"), volumes);
    if (withPaths) {
        // "/", then every component of the item's path down to the item itself.
        QJsonArray entries { QJsonObject { { QStringLiteral("id"), QStringLiteral("0") }, { QStringLiteral("name"), QStringLiteral("/") },
            { QStringLiteral("type"), QStringLiteral("folder") } } };
        // For the file "/Project/a.txt" the entries are "/", then "Project" as a folder marked
        // isVolume, then "a.txt" as a file. The first name below "/" is the one that gets the
        // mark.
        const QStringList names = item.path.split(u'/', Qt::SkipEmptyParts);
        QString path;
        for (qsizetype i = 0; i < names.size(); ++i) {
            path += u'/' + names.at(i);
            const bool last = i + 1 == names.size();
            // The folders on the way are looked up by path, and the last element is the item at
            // hand. A folder that is not found keeps its place in the list with a null id.
            const FakeItem* element = last ? &item : m_directory.item(item.enterpriseId, path, true);
            entries.append(QJsonObject { { QStringLiteral("id"), element != nullptr ? QJsonValue(element->id) : QJsonValue(QJsonValue::Null) },
                { QStringLiteral("name"), names.at(i) },
                { QStringLiteral("type"), last && !item.folder ? QStringLiteral("file") : QStringLiteral("folder") },
                { QStringLiteral("isVolume"), i == 0 } });
        }
        json.insert(QStringLiteral("path_collection"),
            QJsonObject { { QStringLiteral("total_count"), static_cast<qint64>(entries.size()) },
                { QStringLiteral("entries"), entries } });
    }
    if (withComments) {
        QJsonArray entries;
        // A comment is unread when somebody else wrote it and the viewer is not among its readers,
        // so one's own comments do not show as unread. A parent id of 0 means the comment is no
        // reply.
        for (const FakeComment* comment : m_directory.comments(item.id)) {
            const FakeUser* author = m_directory.user(comment->userId);
            entries.append(QJsonObject {
                { QStringLiteral("id"), comment->id },
                { QStringLiteral("message"), comment->message },
                { QStringLiteral("created_at"), isoDate(comment->createdAt) },
                { QStringLiteral("unread"), comment->userId != viewer.id && !comment->readBy.contains(viewer.id) },
                { QStringLiteral("user"), author != nullptr ? QJsonValue(m_directory.userJson(*author)) : QJsonValue(QJsonValue::Null) },
                { QStringLiteral("parent_message"),
                    comment->parentId != 0 ? QJsonValue(QJsonObject { { QStringLiteral("id"), comment->parentId } })
                                           : QJsonValue(QJsonValue::Null) },
            });
        }
        json.insert(QStringLiteral("comments"),
            QJsonObject { { QStringLiteral("total_count"), static_cast<qint64>(entries.size()) },
                { QStringLiteral("entries"), entries } });
    }
    return json;
}

HttpAnswer ServiceApi::itemWithComments(Call& call)
{
    auto found = commentedItem(call);
    if (auto* answer = std::get_if<HttpAnswer>(&found)) {
        return *answer;
    }
    // A comma-separated list, such as "comments,path_collection"; empty parts are dropped. It
    // decides which of the larger members are built.
    const QStringList fields
        = call.request.query.queryItemValue(QStringLiteral("fields"), QUrl::FullyDecoded).split(u',', Qt::SkipEmptyParts);
    const FakeItem& item = *std::get<const FakeItem*>(found);
    QJsonObject json = itemObject(
        item, *call.user, fields.contains(QStringLiteral("comments")), fields.contains(QStringLiteral("path_collection")));
    addMetadata(json, item, *call.user, fields);
    return HttpAnswer::json(200, json);
}

// Adds tags and properties to an item's JSON. These depend on the volume the item lies in, so
// nothing is added when it lies in none of the viewer's.
void ServiceApi::addMetadata(QJsonObject& json, const FakeItem& item, const FakeUser& viewer, const QStringList& fields) const
{
    const FakeVolume* volume = m_directory.volumeOf(viewer.id, item);
    if (volume == nullptr) {
        return;
    }
    const QJsonObject metadata = m_directory.itemJsonWithMetadata(item, *volume);
    for (const char* key : { "tags", "properties", "property_values" }) {
        json.insert(QLatin1String(key), metadata.value(QLatin1String(key)));
    }
    // Asked for: the volume the item lies in, with the caller's permissions there.
    if (fields.contains(QStringLiteral("volumes")) && json.value(QStringLiteral("volumes")).toArray().isEmpty()) {
        // Filled only while the list is empty, so a volume's root folder keeps the entry
        // itemObject gave it.
        json.insert(QStringLiteral("volumes"), QJsonArray { volumeOfItem(*volume) });
    }
}

// Checks the item, then the body, then the message, and stores nothing unless all three hold. The
// answer is the whole item with its comments, the new one included, so a client can redraw the
// list without a second request.
HttpAnswer ServiceApi::addComment(Call& call)
{
    auto found = commentedItem(call);
    if (auto* answer = std::get_if<HttpAnswer>(&found)) {
        return *answer;
    }
    auto parsed = jsonObjectBody(call.request);
    if (auto* answer = std::get_if<HttpAnswer>(&parsed)) {
        return *answer;
    }
    const QJsonObject& body = std::get<QJsonObject>(parsed);
    if (auto refusal = refusedMessage(body)) {
        return *refusal;
    }
    const FakeItem& item = *std::get<const FakeItem*>(found);
    m_directory.addComment({ .itemId = item.id, .userId = call.user->id, .message = body.value(QStringLiteral("message")).toString() });
    return HttpAnswer::json(201, itemObject(item, *call.user, true));
}

HttpAnswer ServiceApi::replyComment(Call& call)
{
    auto found = commentedItem(call);
    if (auto* answer = std::get_if<HttpAnswer>(&found)) {
        return *answer;
    }
    const FakeItem& item = *std::get<const FakeItem*>(found);
    // Segment 6 is the comment in "/api/v1/files/{id}/comments/{c}/replies". Comment ids are
    // looked up across all items, so the next test ties the comment to the item in the path.
    const FakeComment* parent = m_directory.comment(call.pathSegments.value(6).toLongLong());
    if (parent == nullptr || parent->itemId != item.id) {
        return HttpAnswer::error(404, QStringLiteral("not_found"), QStringLiteral("No such comment."));
    }
    // Replies go one level deep: a reply to a reply is refused.
    if (parent->parentId != 0) {
        return invalidParameters({ QStringLiteral("parent_id") });
    }
    auto parsed = jsonObjectBody(call.request);
    if (auto* answer = std::get_if<HttpAnswer>(&parsed)) {
        return *answer;
    }
    const QJsonObject& body = std::get<QJsonObject>(parsed);
    if (auto refusal = refusedMessage(body)) {
        return *refusal;
    }
    m_directory.addComment({ .itemId = item.id,
        .userId = call.user->id,
        .message = body.value(QStringLiteral("message")).toString(),
        .parentId = parent->id });
    return HttpAnswer::json(201, itemObject(item, *call.user, true));
}

HttpAnswer ServiceApi::readComment(Call& call)
{
    auto found = commentedItem(call);
    if (auto* answer = std::get_if<HttpAnswer>(&found)) {
        return *answer;
    }
    FakeComment* comment = m_directory.comment(call.pathSegments.value(6).toLongLong());
    if (comment == nullptr || comment->itemId != std::get<const FakeItem*>(found)->id) {
        return HttpAnswer::error(404, QStringLiteral("not_found"), QStringLiteral("No such comment."));
    }
    // A reader is entered once, so marking a comment as read again changes nothing and is answered
    // the same way.
    if (!comment->readBy.contains(call.user->id)) {
        comment->readBy.append(call.user->id);
    }
    return HttpAnswer::json(200, {});
}

HttpAnswer ServiceApi::deleteComment(Call& call)
{
    // In "/api/v1/comments/{c}" the comment itself is segment 4 and no item is named. The item it
    // belongs to is looked up inside the caller's enterprise, so a comment of another enterprise
    // is not found.
    const FakeComment* comment = m_directory.comment(call.pathSegments.value(4).toLongLong());
    const FakeItem* item = comment != nullptr ? m_directory.itemById(call.enterprise->id, comment->itemId) : nullptr;
    if (item == nullptr) {
        return HttpAnswer::error(404, QStringLiteral("not_found"), QStringLiteral("No such comment."));
    }
    const QJsonObject settings = call.enterprise->toJson().value(QStringLiteral("settings")).toObject();
    // A missing setting reads as false, so comments can be deleted only where the enterprise says
    // so.
    const bool deletable
        = settings.value(QStringLiteral("comments")).toObject().value(QStringLiteral("deletable")).toBool();
    // Both conditions are needed: the caller wrote the comment, and the enterprise allows
    // deleting.
    if (comment->userId != call.user->id || !deletable) {
        return HttpAnswer::error(403, QStringLiteral("forbidden"), QStringLiteral("This comment cannot be deleted."));
    }
    m_directory.removeComment(comment->id);
    return HttpAnswer::json(200, {});
}

// Serves both look-up routes; `folder` tells which kind may be found at the path. The readings of
// the path are tried one after another and the first hit ends the search.
HttpAnswer ServiceApi::lookup(Call& call, bool folder)
{
    if (!call.request.query.hasQueryItem(QStringLiteral("path"))) {
        return invalidRequest(QStringLiteral("path is required."));
    }
    const QString path = call.request.query.queryItemValue(QStringLiteral("path"), QUrl::FullyDecoded);
    const qint64 enterprise = call.enterprise->id;
    // The user's name space: "/." before another owner's project, and below
    // "/" the personal folder; the stored paths come first.
    const FakeItem* item = m_directory.item(enterprise, path, folder);
    if (item == nullptr && path.startsWith(QLatin1String("/."))) {
        // Cuts off "/." and puts the slash back: "/.Project/a" is looked up as "/Project/a".
        item = m_directory.item(enterprise, QLatin1Char('/') + path.mid(2), folder);
    }
    if (item == nullptr && path.startsWith(QLatin1Char('/'))) {
        if (const FakeItem* home = m_directory.itemById(enterprise, m_directory.myFolder(call.user->id).itemId)) {
            // "/a.txt" is looked up below the personal folder's own path, so a name at the top of
            // the user's view is found there when no stored path equals it.
            item = m_directory.item(enterprise, home->path + path, folder);
        }
    }
    if (item == nullptr) {
        return HttpAnswer::error(404, QStringLiteral("not_found"), QStringLiteral("Nothing is stored at this path."));
    }
    return HttpAnswer::json(200, item->toJson());
}

// For environment "test", enterprise 7 and login "user1" this gives
// "private-account-test-7-user1". pusherAuth compares with the same text, so publishers have to
// use this function to reach the clients.
QString ServiceApi::accountChannel(const FakeUser& user) const
{
    return QStringLiteral("private-account-%1-%2-%3").arg(m_environment, QString::number(user.enterpriseId), user.login);
}

HttpAnswer ServiceApi::backendInfo(Call&)
{
    // pusher_app_id carries the application's key, the same key that begins the answer of
    // pusherAuth.
    return HttpAnswer::json(200,
        QJsonObject { { QStringLiteral("env"), m_environment }, { QStringLiteral("pusher_app_id"), m_push.key } });
}

namespace {

// An application/x-www-form-urlencoded body: "+" is a blank, then percent-decoding.
QHash<QString, QString> formFields(const QByteArray& body)
{
    QHash<QString, QString> fields;
    for (const QByteArray& pair : body.split('&')) {
        if (pair.isEmpty()) {
            continue;
        }
        const qsizetype equals = pair.indexOf('=');
        // The blanks are put back before percent-decoding, so an encoded plus, "%2B", stays a
        // plus.
        const auto decode = [](QByteArray part) { return QString::fromUtf8(QByteArray::fromPercentEncoding(part.replace('+', ' '))); };
        // A field without "=" gets an empty value, and the last of several equal names wins.
        fields.insert(decode(pair.left(equals < 0 ? pair.size() : equals)), equals < 0 ? QString() : decode(pair.mid(equals + 1)));
    }
    return fields;
}

} // namespace

// Signs a client's subscription to its private channel. The only channel granted is the caller's
// own, so the signature cannot be used to listen to another account.
HttpAnswer ServiceApi::pusherAuth(Call& call)
{
    // Parameters after the semicolon, such as a charset, do not matter.
    const QByteArray type = call.request.header("content-type").value_or(QByteArray()).split(';').value(0).trimmed();
    if (type != "application/x-www-form-urlencoded") {
        return HttpAnswer::error(400, QStringLiteral("invalid_request"), QStringLiteral("The body is not a form."));
    }
    const QHash<QString, QString> form = formFields(call.request.body);
    const QString socketId = form.value(QStringLiteral("socket_id"));
    const QString channel = form.value(QStringLiteral("channel_name"));
    // Two numbers joined by a dot, such as 123.456. The socket id becomes part of the signed text,
    // so other characters are refused, above all a colon, which separates the parts there. The
    // pattern is static and so is compiled once.
    static const QRegularExpression socketPattern(QStringLiteral("^[0-9]+\\.[0-9]+$"));
    if (!socketPattern.match(socketId).hasMatch()) {
        return HttpAnswer::error(400, QStringLiteral("invalid_request"), QStringLiteral("The socket id is not valid."));
    }
    if (channel != accountChannel(*call.user)) {
        return HttpAnswer::error(403, QStringLiteral("forbidden"), QStringLiteral("The channel is not yours."));
    }
    // The signed text is "socket:channel", and the answer is "key:signature".
    const QByteArray signature = pushSignature(m_push.secret, (socketId + QLatin1Char(':') + channel).toUtf8());
    return HttpAnswer::json(200,
        QJsonObject { { QStringLiteral("auth"), m_push.key + QLatin1Char(':') + QString::fromLatin1(signature) } });
}

HttpAnswer ServiceApi::defaultLinkPassword(Call& call)
{
    // Without a default set for the enterprise, each call gives another random password of 12
    // characters.
    const QString password = call.enterprise->defaultLinkPassword.value_or(randomToken().left(12));
    return HttpAnswer::json(200, QJsonObject { { QStringLiteral("password"), password } });
}

// "/api/v1/folders/{id}": the folder with one page of its children, by name.
HttpAnswer ServiceApi::folderItem(Call& call)
{
    const QString id = call.pathSegments.value(call.pathSegments.size() - 1);
    // Looked up without an enterprise; the test that the item lies in one of the caller's volumes
    // is what keeps other enterprises' folders out.
    FakeItem* item = m_directory.itemById(id);
    FakeVolume* volume = item != nullptr ? m_directory.volumeOf(call.user->id, *item) : nullptr;
    if (item == nullptr || !item->folder || item->trashed || volume == nullptr) {
        return HttpAnswer::error(404, QStringLiteral("not_found"), QStringLiteral("No such folder."));
    }
    QJsonObject json = item->toItemJson(*volume);
    // The keys the classic client reads of an item, comments when asked.
    const QStringList fields
        = call.request.query.queryItemValue(QStringLiteral("fields"), QUrl::FullyDecoded).split(u',', Qt::SkipEmptyParts);
    // Two shapes are merged: the item as its volume describes it is the base, and these four
    // members come from the classic shape, replacing the base's where both have them. Comments and
    // the path appear only when `fields` asks for them.
    const QJsonObject classic = itemObject(
        *item, *call.user, fields.contains(QStringLiteral("comments")), fields.contains(QStringLiteral("path_collection")));
    for (const char* key : { "modified_at", "volumes", "comments", "path_collection" }) {
        if (classic.contains(QLatin1String(key))) {
            json.insert(QLatin1String(key), classic.value(QLatin1String(key)));
        }
    }
    addMetadata(json, *item, *call.user, fields);
    // Folders listed here are answered without the children, so a client can be tested against an
    // answer that lacks them.
    if (m_withoutCollection.contains(id)) {
        return HttpAnswer::json(200, json);
    }
    const QUrlQuery& query = call.request.query;
    bool offsetOk = true;
    bool limitOk = true;
    const qint64 offset = query.hasQueryItem(QStringLiteral("offset"))
        ? query.queryItemValue(QStringLiteral("offset")).toLongLong(&offsetOk)
        : 0;
    // Without a limit the configured page size applies. It goes through the same range test as a
    // given one, from 1 to 1000.
    const qint64 limit = query.hasQueryItem(QStringLiteral("limit"))
        ? query.queryItemValue(QStringLiteral("limit")).toLongLong(&limitOk)
        : m_folderPageSize;
    if (!offsetOk || !limitOk || offset < 0 || limit < 1 || limit > 1000) {
        return invalidRequest(QStringLiteral("offset or limit is not valid."));
    }
    const QList<const FakeItem*> children = m_directory.children(id);
    // The collection is written as text, its members in alphabetical order as Qt would write them.
    // total_count is the number of children in the folder, not on the page.
    QByteArray collection = "{\"entries\":";
    appendListingPage(collection, children, offset, limit, *volume);
    collection.append(",\"limit\":");
    json::appendInteger(collection, limit);
    collection.append(",\"offset\":");
    json::appendInteger(collection, offset);
    collection.append(",\"total_count\":");
    json::appendInteger(collection, children.size());
    collection.append('}');
    QByteArray body;
    // Puts the finished text among the other members by key. The object must not have an
    // item_collection of its own, or the key would appear twice.
    json::appendObject(body, json, { { QStringLiteral("item_collection"), collection } });
    return HttpAnswer::data(200, "application/json", std::move(body));
}

HttpAnswer ServiceApi::searchItems(Call& call)
{
    // The page size is fixed and the caller chooses only the offset. total_count gives all
    // matches, so a client knows when to stop.
    constexpr qsizetype pageSize = 100;
    const QUrlQuery& query = call.request.query;
    qsizetype offset = 0;
    if (query.hasQueryItem(QStringLiteral("offset"))) {
        bool ok = false;
        offset = query.queryItemValue(QStringLiteral("offset")).toLongLong(&ok);
        if (!ok || offset < 0) {
            return invalidParameters({ QStringLiteral("offset") });
        }
    }
    if (!query.hasQueryItem(QStringLiteral("keyword"))) {
        return invalidRequest(QStringLiteral("keyword is required."));
    }
    const QString keyword = query.queryItemValue(QStringLiteral("keyword"), QUrl::FullyDecoded);
    const QList<const FakeItem*> found = m_directory.search(call.user->id, keyword);
    QJsonArray items;
    for (qsizetype i = offset; i < found.size() && i < offset + pageSize; ++i) {
        const FakeItem& item = *found.at(i);
        // Uses the volume without a test, which relies on the search returning items of the user's
        // volumes only.
        items.append(item.toItemJson(*m_directory.volumeOf(call.user->id, item)));
    }
    return HttpAnswer::json(200,
        QJsonObject { { QStringLiteral("total_count"), static_cast<qint64>(found.size()) },
            { QStringLiteral("items"), items } });
}

// "/api/v1/files/{id}/...": the identifier is the segment before the last.
HttpAnswer ServiceApi::downloadURL(Call& call)
{
    return m_files->downloadURL(call.enterprise->id, call.pathSegments.value(call.pathSegments.size() - 2), m_webBase);
}

HttpAnswer ServiceApi::fileDigest(Call& call)
{
    return m_files->digest(call.enterprise->id, call.pathSegments.value(call.pathSegments.size() - 2));
}

// Connects the part storage: `signer` gives the address for a part's key, `reader` its bytes and
// `tagReader` its ETag. Without a tag reader, completing an upload computes the tag from the
// bytes.
void ServiceApi::setPartStorage(PartSigner signer, PartReader reader, PartReader tagReader)
{
    m_signPart = std::move(signer);
    m_readPart = std::move(reader);
    m_readPartTag = std::move(tagReader);
}

// Gives the bytes a completed upload left under this file; a later upload of new contents replaces
// them. Nothing is kept when the parts were stored outside.
std::optional<QByteArray> ServiceApi::uploadedContents(const QString& fileId) const
{
    const auto found = m_uploadedContents.constFind(fileId);
    if (found == m_uploadedContents.constEnd()) {
        return std::nullopt;
    }
    return *found;
}

namespace {

constexpr qint64 largestUpload = 5497558138880; // 5 TiB
constexpr qint64 largestMultipartUpload = 53687091200000; // 10,000 parts of 5 GiB

HttpAnswer notFound(const QString& message)
{
    return HttpAnswer::error(404, QStringLiteral("not_found"), message);
}

// A file name: not empty, no "/", not "." or "..".
bool isFileName(const QString& name)
{
    // A zero character is refused as well, although it is not a slash or a dot name.
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && name != QStringLiteral(".")
        && name != QStringLiteral("..") && !name.contains(QChar(0));
}

// Avoids a double slash below the root: "/" and "a" give "/a", "/x" and "a" give "/x/a".
QString childPath(const QString& folder, const QString& name)
{
    return folder == QStringLiteral("/") ? folder + name : folder + QLatin1Char('/') + name;
}

// Part 3 of upload "mpu-abc" is stored as "mpu-abc-3". The address for a part and the later
// reading must both use this function, or the part is not found.
QString partKey(const QString& uploadKey, qint64 number)
{
    return uploadKey + QLatin1Char('-') + QString::number(number);
}

// The same form in which the part storage answers its ETag, quotes included, so the two can be
// compared as they are.
QByteArray quotedMD5(const QByteArray& bytes)
{
    return '"' + QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex() + '"';
}

} // namespace

// Finds what an upload route points at and fills one member of the target to say which: a folder's
// path, a file's id or a shared link's id. The other two stay empty, and later steps tell a new
// file, new contents and a posted file apart by that.
std::variant<ServiceApi::UploadTarget, HttpAnswer> ServiceApi::uploadTarget(const Call& call) const
{
    const QString id = call.pathSegments.value(4);
    if (call.pathSegments.value(3) == QStringLiteral("shared_links")) {
        bool numeric = false;
        const qint64 linkId = id.toLongLong(&numeric);
        const auto link = m_sharedLinks.constFind(linkId);
        // Takes uploads only for the caller's own links, and only while they are drafts. Each of
        // these cases gives the same 404, as does an id that is not a number.
        if (!numeric || link == m_sharedLinks.constEnd() || link->userId != call.user->id || !link->draft) {
            return notFound(QStringLiteral("No such draft shared link."));
        }
        return UploadTarget { {}, {}, linkId };
    }
    if (call.pathSegments.value(3) == QStringLiteral("files")) {
        const FakeItem* file = m_directory.itemById(call.enterprise->id, id);
        if (file == nullptr || file->folder || file->trashed) {
            return notFound(QStringLiteral("No such file."));
        }
        return UploadTarget { {}, file->id };
    }
    const FakeItem* folder = m_directory.itemById(call.enterprise->id, id);
    if (folder == nullptr || !folder->folder || folder->trashed) {
        return notFound(QStringLiteral("No such folder."));
    }
    return UploadTarget { folder->path, {} };
}

// Finds a running upload by its key in segment 6. It must have been created under the same target,
// so a key does not work below another folder or file. The pointer leads into m_uploads and holds
// only until that table changes.
std::variant<ServiceApi::MultipartUpload*, HttpAnswer> ServiceApi::upload(const Call& call)
{
    auto target = uploadTarget(call);
    if (auto* answer = std::get_if<HttpAnswer>(&target)) {
        return *answer;
    }
    const UploadTarget& named = std::get<UploadTarget>(target);
    const auto found = m_uploads.find(call.pathSegments.value(6));
    // Folders are compared by path. When the folder's path has changed since the upload was
    // created, the upload is no longer found.
    if (found == m_uploads.end() || found->enterpriseId != call.enterprise->id
        || found->folderPath != named.folderPath || found->fileId != named.fileId
        || found->sharedLinkId != named.sharedLinkId) {
        return notFound(QStringLiteral("No such multipart upload."));
    }
    return &*found;
}

// Starts from the plain form and lays the full one over it, so an item in one of the caller's
// volumes shows tags and properties, while another item is still answered.
QJsonObject ServiceApi::itemAnswer(const Call& call, const FakeItem& item)
{
    QJsonObject answer = item.toJson();
    if (const FakeVolume* volume = m_directory.volumeOf(call.user->id, item)) {
        const QJsonObject full = m_directory.itemJsonWithMetadata(item, *volume);
        for (auto it = full.begin(); it != full.end(); ++it) {
            answer.insert(it.key(), it.value());
        }
    }
    return answer;
}

// Tells whether a file of this name and size could be added, without reserving anything. A name
// can still be taken before the upload completes, so completeNewFile tests it again.
HttpAnswer ServiceApi::uploadPrecheck(Call& call)
{
    auto target = uploadTarget(call);
    if (auto* answer = std::get_if<HttpAnswer>(&target)) {
        return *answer;
    }
    const QString folder = std::get<UploadTarget>(target).folderPath;
    auto parsed = jsonObjectBody(call.request);
    if (auto* answer = std::get_if<HttpAnswer>(&parsed)) {
        return *answer;
    }
    const QJsonObject& body = std::get<QJsonObject>(parsed);
    QStringList wrong;
    const QString name = body.value(QStringLiteral("name")).toString();
    if (!body.value(QStringLiteral("name")).isString() || !isFileName(name)) {
        wrong.append(QStringLiteral("name"));
    }
    const QJsonValue size = body.value(QStringLiteral("size"));
    // The default of -1 makes a value that is not a number fail the range test. JSON numbers
    // arrive as doubles, so wholeness is tested by comparing with the floor.
    const double bytes = size.toDouble(-1);
    if (!size.isDouble() || bytes < 0 || bytes != std::floor(bytes) || bytes > static_cast<double>(largestUpload)) {
        wrong.append(QStringLiteral("size"));
    }
    if (!wrong.isEmpty()) {
        return invalidParameters(wrong);
    }
    const QString path = childPath(folder, name);
    // A file and a folder may not share a name, so both kinds are looked up.
    if (m_directory.item(call.enterprise->id, path, false) != nullptr
        || m_directory.item(call.enterprise->id, path, true) != nullptr) {
        return HttpAnswer::error(
            409, QStringLiteral("item_already_exists"), QStringLiteral("An item of this name is in the folder."));
    }
    return HttpAnswer::json(200, QJsonObject {});
}

HttpAnswer ServiceApi::createFolder(Call& call)
{
    auto target = uploadTarget(call);
    if (auto* answer = std::get_if<HttpAnswer>(&target)) {
        return *answer;
    }
    auto parsed = jsonObjectBody(call.request);
    if (auto* answer = std::get_if<HttpAnswer>(&parsed)) {
        return *answer;
    }
    const QJsonValue name = std::get<QJsonObject>(parsed).value(QStringLiteral("name"));
    if (!name.isString() || !isFileName(name.toString())) {
        return invalidParameters({ QStringLiteral("name") });
    }
    // No event is recorded on this route; createFolderInBody passes true and gets one.
    return addFolder(call, std::get<UploadTarget>(target).folderPath, name.toString(), false);
}

// Any other id comes back unchanged, so callers can pass every id through it. For ids in a path
// handle has done this already; those in a body need it.
QString ServiceApi::myFolderAlias(const FakeUser& user, const QString& id) const
{
    if (id != QLatin1String("0") && id != QLatin1String("01")) {
        return id;
    }
    return m_directory.myFolder(user.id).itemId;
}

// For folders a request names in its body or path, aliases included. Null stands for a missing
// item, a file and a trashed folder alike, and callers answer 404.
const FakeItem* ServiceApi::folderById(const Call& call, const QString& id) const
{
    const FakeItem* folder = m_directory.itemById(call.enterprise->id, myFolderAlias(*call.user, id));
    if (folder == nullptr || !folder->folder || folder->trashed) {
        return nullptr;
    }
    return folder;
}

// "/api/v1/folders" {name, parent_id}: the File Provider client's folder
// creation, recorded as a create event.
HttpAnswer ServiceApi::createFolderInBody(Call& call)
{
    auto parsed = jsonObjectBody(call.request);
    if (auto* answer = std::get_if<HttpAnswer>(&parsed)) {
        return *answer;
    }
    const QJsonObject& body = std::get<QJsonObject>(parsed);
    QStringList wrong;
    const QJsonValue name = body.value(QStringLiteral("name"));
    if (!name.isString() || !isFileName(name.toString())) {
        wrong.append(QStringLiteral("name"));
    }
    const QJsonValue parentId = body.value(QStringLiteral("parent_id"));
    if (!parentId.isString()) {
        wrong.append(QStringLiteral("parent_id"));
    }
    if (!wrong.isEmpty()) {
        return invalidParameters(wrong);
    }
    const FakeItem* parent = folderById(call, parentId.toString());
    if (parent == nullptr) {
        return notFound(QStringLiteral("No such folder."));
    }
    return addFolder(call, parent->path, name.toString(), true);
}

// Creates the folder `name` below the path `parent`. With `recordEvent` the new folder also shows
// up among the events and is answered in the full form. The name must have passed isFileName, as
// it goes into the path unchecked.
HttpAnswer ServiceApi::addFolder(Call& call, const QString& parent, const QString& name, bool recordEvent)
{
    const qint64 enterprise = call.enterprise->id;
    const QString path = childPath(parent, name);
    const FakeItem* taken = m_directory.item(enterprise, path, true);
    if (taken == nullptr) {
        taken = m_directory.item(enterprise, path, false);
    }
    if (taken != nullptr) {
        // The first "<name> (n)" that is free, for a caller that picks another name.
        QString free;
        // Counting starts at 2: when "Docs" is taken, "Docs (2)" is offered, and "Docs (3)" when
        // that is taken too. Files and folders both block a name.
        for (int n = 2; free.isEmpty(); ++n) {
            const QString candidate = QStringLiteral("%1 (%2)").arg(name).arg(n);
            const QString candidatePath = childPath(parent, candidate);
            if (m_directory.item(enterprise, candidatePath, true) == nullptr
                && m_directory.item(enterprise, candidatePath, false) == nullptr) {
                free = candidate;
            }
        }
        // Besides the free name, the info gives the id and kind of the item in the way, so a
        // client can also decide to use that one.
        return HttpAnswer::error(409, QStringLiteral("item_exists_error"),
            QStringLiteral("An item of this name is in the folder."),
            QJsonObject { { QStringLiteral("id"), taken->id },
                { QStringLiteral("type"), taken->folder ? QStringLiteral("folder") : QStringLiteral("file") },
                { QStringLiteral("new_name"), free } });
    }
    if (!recordEvent) {
        const QString id = m_directory.addFolder(enterprise, path);
        return HttpAnswer::json(201, m_directory.itemById(id)->toJson());
    }
    // The File Provider client's folders join the item tree.
    const FakeItem* folder = m_directory.item(enterprise, parent, true);
    // A volume id of 0 means the parent is not part of the tree, and then the folder is entered by
    // path alone. The same choice is made for files in completeNewFile.
    const QString id = folder != nullptr && folder->volumeId != 0 ? m_directory.addChild(folder->id, name, true)
                                                                  : m_directory.addFolder(enterprise, path);
    const FakeItem& created = *m_directory.itemById(enterprise, id);
    m_directory.addItemEvent(QStringLiteral("create"), *call.user, created, accessApp(call.request));
    return HttpAnswer::json(201, itemAnswer(call, created));
}

// "/api/v1/folders/{id}/knock?name=&size=": whether a new file may be added.
HttpAnswer ServiceApi::knock(Call& call)
{
    const FakeItem* folder = folderById(call, call.pathSegments.value(4));
    // A folder outside the caller's volumes has no volume here and is answered like a missing one.
    // Past this test `folder` is known to be set.
    const FakeVolume* volume = folder != nullptr ? m_directory.volumeOf(call.user->id, *folder) : nullptr;
    if (volume == nullptr) {
        return notFound(QStringLiteral("No such folder."));
    }
    const QUrlQuery& query = call.request.query;
    const QString name = query.queryItemValue(QStringLiteral("name"), QUrl::FullyDecoded);
    bool numeric = false;
    const qint64 size = query.queryItemValue(QStringLiteral("size")).toLongLong(&numeric);
    QStringList wrong;
    if (!query.hasQueryItem(QStringLiteral("name")) || !isFileName(name)) {
        wrong.append(QStringLiteral("name"));
    }
    // A missing size does not parse and is refused as well; 0 is allowed, for an empty file.
    if (!numeric || size < 0 || size > largestMultipartUpload) {
        wrong.append(QStringLiteral("size"));
    }
    if (!wrong.isEmpty()) {
        return invalidParameters(wrong);
    }
    // Permission comes before space and space before the name, so a caller who may not upload
    // learns nothing about the other two.
    if (!volume->permissions.value(QStringLiteral("can_upload")).toBool()) {
        return HttpAnswer::error(403, QStringLiteral("forbidden"), QStringLiteral("You may not add items here."));
    }
    // An amount of 0 sets no limit. With 1000 allowed and 900 used, a file of 100 passes and one
    // of 101 is refused.
    if (volume->spaceAmount > 0 && volume->spaceUsed + size > volume->spaceAmount) {
        return HttpAnswer::error(422, QStringLiteral("quota_exceeded"), QStringLiteral("The project's space is used up."));
    }
    const QString path = childPath(folder->path, name);
    if (m_directory.item(call.enterprise->id, path, false) != nullptr
        || m_directory.item(call.enterprise->id, path, true) != nullptr) {
        return HttpAnswer::error(
            409, QStringLiteral("item_already_exists"), QStringLiteral("An item of this name is in the folder."));
    }
    return HttpAnswer::json(200, QJsonObject {});
}

namespace {

// The value of the property's kind from a request body, as the service
// stores it; none (with the refusal) when it is missing or of another kind.
std::variant<QJsonValue, HttpAnswer> propertyValue(const FakePropertyType& property, const QJsonObject& body)
{
    // The member's name follows the kind: an "integer" property is read from integer_value, a
    // "date" from date_value. The refusal names this member.
    const QString key = property.type + QStringLiteral("_value");
    const QJsonValue given = body.value(key);
    if (property.type == QStringLiteral("integer")) {
        // A whole number may come as a number or as text: 5.0 and "42" are accepted, 1.5 and "x"
        // are not.
        bool ok = given.isDouble() && given.toDouble() == std::floor(given.toDouble());
        qint64 number = ok ? static_cast<qint64>(given.toDouble()) : 0;
        if (given.isString()) {
            number = given.toString().toLongLong(&ok);
        }
        // Nine digits at most.
        if (ok && number > -1000000000 && number < 1000000000) {
            // The limits themselves are excluded, so 999999999 is the largest value taken and
            // -999999999 the smallest.
            return QJsonValue(number);
        }
    } else if (property.type == QStringLiteral("date")) {
        // Both spellings are read and one is stored: "2024/03/05" is kept as "2024-03-05". A day
        // that does not exist is invalid and refused.
        for (const char* format : { "yyyy-MM-dd", "yyyy/MM/dd" }) {
            const QDate day = QDate::fromString(given.toString(), QString::fromLatin1(format));
            if (given.isString() && day.isValid()) {
                return QJsonValue(day.toString(QStringLiteral("yyyy-MM-dd")));
            }
        }
    } else if (given.isString()) {
        return given;
    }
    return invalidParameters({ key });
}

} // namespace

// Finds an item the caller may change. The first look-up confines the id to the enterprise but
// gives a constant item; the second fetches the same item for writing. An item of the enterprise
// outside the caller's volumes is answered with 403, not 404.
std::variant<FakeItem*, HttpAnswer> ServiceApi::memberItem(const Call& call, const QString& id)
{
    const FakeItem* found = m_directory.itemById(call.enterprise->id, id);
    FakeItem* item = found != nullptr ? m_directory.itemById(found->id) : nullptr;
    if (item == nullptr || item->trashed) {
        return notFound(QStringLiteral("No such item."));
    }
    if (m_directory.volumeOf(call.user->id, *item) == nullptr) {
        return HttpAnswer::error(403, QStringLiteral("forbidden"), QStringLiteral("The item is not in your projects."));
    }
    return item;
}

HttpAnswer ServiceApi::postPropertyValue(Call& call)
{
    auto found = memberItem(call, call.pathSegments.value(4));
    if (auto* answer = std::get_if<HttpAnswer>(&found)) {
        return *answer;
    }
    FakeItem& item = *std::get<FakeItem*>(found);
    auto parsed = jsonObjectBody(call.request);
    if (auto* answer = std::get_if<HttpAnswer>(&parsed)) {
        return *answer;
    }
    const QJsonObject& body = std::get<QJsonObject>(parsed);
    const QJsonValue propertyId = body.value(QStringLiteral("property_id"));
    // An id of the wrong type ends in the same refusal as an unknown one, because the pointer
    // stays null.
    const FakePropertyType* property
        = propertyId.isDouble() ? m_directory.propertyType(static_cast<qint64>(propertyId.toDouble())) : nullptr;
    // Another project's property, or one the item has a value of already.
    const bool taken = property != nullptr
        && std::any_of(item.propertyValues.begin(), item.propertyValues.end(),
            [&](const FakePropertyValue& value) { return value.propertyId == property->id; });
    // An item holds at most one value of a property; changing it goes through putPropertyValue.
    // The property must belong to the item's own volume.
    if (property == nullptr || property->volumeId != item.volumeId || taken) {
        return invalidParameters({ QStringLiteral("property_id") });
    }
    auto value = propertyValue(*property, body);
    if (auto* answer = std::get_if<HttpAnswer>(&value)) {
        return *answer;
    }
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // The kind is copied from the property, and both times are the same moment, so a new value
    // shows as not yet changed.
    item.propertyValues.append(FakePropertyValue { m_directory.newIdentifier(), property->id, item.id, property->type,
        std::get<QJsonValue>(value), now, now });
    return HttpAnswer::json(201, item.propertyValues.last().toJson());
}

// Finds a property value by its own id, together with the item that holds it. The path names no
// item, so the caller's right to it is tested through memberItem. The index points into the item's
// list and is valid only until that list changes.
ServiceApi::PropertyValueHolder ServiceApi::memberPropertyValue(const Call& call)
{
    bool numeric = false;
    const qint64 id = call.pathSegments.value(4).toLongLong(&numeric);
    qsizetype index = 0;
    FakeItem* holder = numeric ? m_directory.itemWithPropertyValue(call.enterprise->id, id, &index) : nullptr;
    if (holder == nullptr) {
        return notFound(QStringLiteral("No such property value."));
    }
    auto found = memberItem(call, holder->id);
    if (auto* answer = std::get_if<HttpAnswer>(&found)) {
        return *answer;
    }
    return std::pair { holder, index };
}

HttpAnswer ServiceApi::putPropertyValue(Call& call)
{
    auto held = memberPropertyValue(call);
    if (auto* answer = std::get_if<HttpAnswer>(&held)) {
        return *answer;
    }
    const auto [holder, index] = std::get<std::pair<FakeItem*, qsizetype>>(held);
    auto parsed = jsonObjectBody(call.request);
    if (auto* answer = std::get_if<HttpAnswer>(&parsed)) {
        return *answer;
    }
    // A reference into the holder's list, so the assignments below change the stored value itself.
    FakePropertyValue& stored = holder->propertyValues[index];
    const FakePropertyType* property = m_directory.propertyType(stored.propertyId);
    if (property == nullptr) {
        return HttpAnswer::error(500, QStringLiteral("internal_error"), QStringLiteral("The property is gone."));
    }
    auto value = propertyValue(*property, std::get<QJsonObject>(parsed));
    if (auto* answer = std::get_if<HttpAnswer>(&value)) {
        return *answer;
    }
    // Written after the new value was accepted; a refused request leaves both the value and its
    // time as they were.
    stored.value = std::get<QJsonValue>(value);
    stored.updatedAt = QDateTime::currentDateTimeUtc();
    return HttpAnswer::json(200, stored.toJson());
}

HttpAnswer ServiceApi::deletePropertyValue(Call& call)
{
    auto held = memberPropertyValue(call);
    if (auto* answer = std::get_if<HttpAnswer>(&held)) {
        return *answer;
    }
    const auto [holder, index] = std::get<std::pair<FakeItem*, qsizetype>>(held);
    holder->propertyValues.removeAt(index);
    return HttpAnswer::json(200, {});
}

// Checks the body and carries it over to `mail`, for new mails and changed ones alike. The
// destinations are gathered in a separate list and assigned at the end, so a refusal leaves `mail`
// as it was.
std::optional<HttpAnswer> ServiceApi::applyItemMail(Call& call, const QJsonObject& body, StoredItemMail& mail)
{
    const QJsonValue destinations = body.value(QStringLiteral("destinations"));
    if (!destinations.isArray() || destinations.toArray().isEmpty()) {
        return invalidParameters({ QStringLiteral("destinations") });
    }
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QJsonArray kept;
    for (const QJsonValue& entry : destinations.toArray()) {
        const QJsonObject asked = entry.toObject();
        // The limit may be absent, null or a number; the first two are both stored as null.
        const QJsonValue limit = asked.value(QStringLiteral("download_limit"));
        if (!entry.isObject() || !(limit.isNull() || limit.isUndefined() || limit.isDouble())) {
            return invalidParameters({ QStringLiteral("destinations") });
        }
        QJsonObject destination;
        if (asked.contains(QStringLiteral("id"))) {
            // An entry with an id must name a destination the mail already has, and so keeps its
            // access key, address and creation time. One without an id becomes new. Destinations
            // the body leaves out are dropped, so a change has to list those that shall stay.
            const auto found = std::find_if(mail.destinations.begin(), mail.destinations.end(), [&](const QJsonValue& old) {
                return old.toObject().value(QStringLiteral("id")) == asked.value(QStringLiteral("id"));
            });
            if (found == mail.destinations.end()) {
                return invalidParameters({ QStringLiteral("destinations") });
            }
            destination = found->toObject();
        } else {
            destination = QJsonObject { { QStringLiteral("id"), m_directory.newIdentifier() },
                { QStringLiteral("access_key"), randomKey() }, { QStringLiteral("created_at"), isoDate(now) },
                { QStringLiteral("email"), asked.value(QStringLiteral("email")).toString() } };
        }
        destination.insert(QStringLiteral("identifier"), asked.value(QStringLiteral("identifier")).toString());
        destination.insert(QStringLiteral("download_limit"), limit.isDouble() ? limit : QJsonValue(QJsonValue::Null));
        destination.insert(QStringLiteral("updated_at"), isoDate(now));
        kept.append(destination);
    }
    mail.destinations = kept;
    mail.notify = body.value(QStringLiteral("notify")).toBool();
    // Only the fact that there is a password is kept, not its text. A change without one therefore
    // turns the mark off.
    mail.hasPassword = !body.value(QStringLiteral("password")).toString().isEmpty();
    // Kept as given; toJson writes it only when it is a string and null otherwise.
    mail.expiresAt = body.value(QStringLiteral("expires_at"));
    mail.updatedAt = now;
    Q_UNUSED(call);
    return std::nullopt;
}

QJsonObject ServiceApi::StoredItemMail::toJson() const
{
    return QJsonObject { { QStringLiteral("id"), id }, { QStringLiteral("access_key"), accessKey },
        { QStringLiteral("message"), QString() }, { QStringLiteral("share_link"), shareLink },
        { QStringLiteral("notify"), notify }, { QStringLiteral("has_password"), hasPassword },
        { QStringLiteral("expires_at"), expiresAt.isString() ? expiresAt : QJsonValue(QJsonValue::Null) },
        { QStringLiteral("created_at"), isoDate(createdAt) }, { QStringLiteral("updated_at"), isoDate(updatedAt) },
        { QStringLiteral("posted_items"), postedItems }, { QStringLiteral("destinations"), destinations } };
}

HttpAnswer ServiceApi::postItemMail(Call& call)
{
    auto parsed = jsonObjectBody(call.request);
    if (auto* answer = std::get_if<HttpAnswer>(&parsed)) {
        return *answer;
    }
    const QJsonObject& body = std::get<QJsonObject>(parsed);
    // Without share_link this is a delivery, which has its own handler and reads the body again
    // from the call.
    if (!body.value(QStringLiteral("share_link")).toBool()) {
        return postItemMailDelivery(call);
    }
    const QJsonValue ids = body.value(QStringLiteral("item_ids"));
    if (!ids.isArray() || ids.toArray().isEmpty()) {
        return invalidParameters({ QStringLiteral("item_ids") });
    }
    StoredItemMail mail;
    for (const QJsonValue& id : ids.toArray()) {
        // An id that is not a string reads as empty and is looked up as such. The first item that
        // is refused ends the request before anything is stored.
        auto found = memberItem(call, id.toString());
        if (auto* answer = std::get_if<HttpAnswer>(&found)) {
            return *answer;
        }
        const FakeItem& item = *std::get<FakeItem*>(found);
        mail.postedItems.append(QJsonObject { { QStringLiteral("id"), m_directory.newIdentifier() },
            { QStringLiteral("name"), item.name() },
            { QStringLiteral("type"), item.folder ? QStringLiteral("folder") : QStringLiteral("file") } });
    }
    mail.id = m_directory.newIdentifier();
    mail.enterpriseId = call.enterprise->id;
    mail.accessKey = randomKey();
    mail.shareLink = body.value(QStringLiteral("share_link")).toBool();
    mail.createdAt = QDateTime::currentDateTimeUtc();
    // A new mail has no destinations yet, so an entry with an id is refused here.
    if (auto refusal = applyItemMail(call, body, mail)) {
        return *refusal;
    }
    m_itemMails.insert(mail.id, mail);
    return HttpAnswer::json(201, mail.toJson());
}

HttpAnswer ServiceApi::putItemMail(Call& call)
{
    const auto found = m_itemMails.find(call.pathSegments.value(4).toLongLong());
    if (found == m_itemMails.end() || found->enterpriseId != call.enterprise->id) {
        return notFound(QStringLiteral("No such item mail."));
    }
    auto parsed = jsonObjectBody(call.request);
    if (auto* answer = std::get_if<HttpAnswer>(&parsed)) {
        return *answer;
    }
    // Works on a copy and puts it back after everything was accepted. The id, access key, items
    // and creation time stay those of the stored mail.
    StoredItemMail changed = *found;
    if (auto refusal = applyItemMail(call, std::get<QJsonObject>(parsed), changed)) {
        return *refusal;
    }
    *found = changed;
    return HttpAnswer::json(200, changed.toJson());
}

HttpAnswer ServiceApi::patchTags(Call& call)
{
    auto found = memberItem(call, call.pathSegments.value(4));
    if (auto* answer = std::get_if<HttpAnswer>(&found)) {
        return *answer;
    }
    FakeItem& item = *std::get<FakeItem*>(found);
    auto parsed = jsonObjectBody(call.request);
    if (auto* answer = std::get_if<HttpAnswer>(&parsed)) {
        return *answer;
    }
    const QJsonValue tags = std::get<QJsonObject>(parsed).value(QStringLiteral("tags"));
    // Collected first and assigned once all are valid, so a refused request changes nothing. The
    // new list replaces the old one, and an empty array clears the tags.
    QStringList words;
    for (const QJsonValue& tag : tags.toArray()) {
        if (!tag.isString() || tag.toString().isEmpty()) {
            return invalidParameters({ QStringLiteral("tags") });
        }
        words.append(tag.toString());
    }
    // The loop above runs over an empty array when `tags` is missing or of another kind, so this
    // is where that is caught.
    if (!tags.isArray()) {
        return invalidParameters({ QStringLiteral("tags") });
    }
    item.tags = words;
    // The volume is used without a test because memberItem has found it for this user.
    return HttpAnswer::json(200, m_directory.itemJsonWithMetadata(item, *m_directory.volumeOf(call.user->id, item)));
}

// Starts an upload into a folder, a file or a draft link; the three routes share this handler. It
// only notes the target under a new key: the parts go to the storage by themselves, and the item
// appears when the upload is completed.
HttpAnswer ServiceApi::createMultipartUpload(Call& call)
{
    auto target = uploadTarget(call);
    if (auto* answer = std::get_if<HttpAnswer>(&target)) {
        return *answer;
    }
    auto parsed = jsonObjectBody(call.request);
    if (auto* answer = std::get_if<HttpAnswer>(&parsed)) {
        return *answer;
    }
    // The size is optional (the classic client sends none); when given it is
    // a whole number of bytes within the largest multipart upload.
    const QJsonValue size = std::get<QJsonObject>(parsed).value(QStringLiteral("size"));
    if (!size.isUndefined()) {
        const double bytes = size.toDouble(-1);
        if (!size.isDouble() || bytes < 0 || bytes != std::floor(bytes)
            || bytes > static_cast<double>(largestMultipartUpload)) {
            return invalidParameters({ QStringLiteral("size") });
        }
    }
    const UploadTarget& named = std::get<UploadTarget>(target);
    const QString key = QStringLiteral("mpu-") + randomToken();
    // The target is stored as it stands now, and later requests are compared with it. The flag
    // says that the upload is not complete yet.
    m_uploads.insert(
        key, MultipartUpload { call.enterprise->id, named.folderPath, named.fileId, false, named.sharedLinkId });
    return HttpAnswer::json(201, QJsonObject { { QStringLiteral("s3_key"), key } });
}

HttpAnswer ServiceApi::partURL(Call& call)
{
    auto found = upload(call);
    if (auto* answer = std::get_if<HttpAnswer>(&found)) {
        return *answer;
    }
    bool numeric = false;
    // Segment 8 is the number in "/folders/{id}/multipart_uploads/{key}/parts/{n}". Parts are
    // numbered from 1 to 10000.
    const qint64 number = call.pathSegments.value(8).toLongLong(&numeric);
    if (!numeric || number < 1 || number > 10000) {
        return invalidParameters({ QStringLiteral("part_number") });
    }
    const QString key = partKey(call.pathSegments.value(6), number);
    // Three sources of addresses are tried in this order: a signer for storage elsewhere, a fixed
    // sink address, and the service's own part storage. The first one set is used.
    if (m_outsideSigner) {
        return HttpAnswer::json(200,
            QJsonObject { { QStringLiteral("url"),
                m_outsideSigner(call.pathSegments.value(6), static_cast<int>(number)).toString(QUrl::FullyEncoded) } });
    }
    if (!m_partSink.isEmpty()) {
        QUrl url = m_partSink;
        // The key becomes the last path segment, so for the sink "/sink" part 3 of "mpu-abc" goes
        // to "/sink/mpu-abc-3".
        url.setPath(url.path() + QLatin1Char('/') + key);
        return HttpAnswer::json(200, QJsonObject { { QStringLiteral("url"), url.toString(QUrl::FullyEncoded) } });
    }
    if (!m_signPart) {
        return HttpAnswer::error(500, QStringLiteral("internal_error"), QStringLiteral("No part storage."));
    }
    return HttpAnswer::json(
        200, QJsonObject { { QStringLiteral("url"), m_signPart(key).toString(QUrl::FullyEncoded) } });
}

// Joins the parts and hands the bytes on according to the target. The body is checked before the
// state of the upload, and every part before anything is created, so after a missing part the
// client can send it and complete again.
HttpAnswer ServiceApi::completeMultipartUpload(Call& call)
{
    auto found = upload(call);
    if (auto* answer = std::get_if<HttpAnswer>(&found)) {
        return *answer;
    }
    MultipartUpload& upload = *std::get<MultipartUpload*>(found);
    auto parsed = jsonObjectBody(call.request);
    if (auto* answer = std::get_if<HttpAnswer>(&parsed)) {
        return *answer;
    }
    const QJsonObject& body = std::get<QJsonObject>(parsed);
    const QJsonArray etags = body.value(QStringLiteral("etags")).toArray();
    QStringList wrong;
    // New contents keep the file's name, so the name is needed only for a new file and for one
    // posted to a shared link.
    if (upload.fileId.isEmpty() && !isFileName(body.value(QStringLiteral("name")).toString())) {
        wrong.append(QStringLiteral("name"));
    }
    if (!body.value(QStringLiteral("etags")).isArray() || etags.isEmpty() || etags.size() > 10000) {
        wrong.append(QStringLiteral("etags"));
    }
    const QJsonValue mtime = body.value(QStringLiteral("mtime"));
    // The time is optional, and null counts as absent; modificationTime then uses the present
    // moment.
    if (!mtime.isUndefined() && !mtime.isNull()
        && (!mtime.isString() || !QDateTime::fromString(mtime.toString(), Qt::ISODateWithMs).isValid())) {
        wrong.append(QStringLiteral("mtime"));
    }
    if (!wrong.isEmpty()) {
        return invalidParameters(wrong);
    }
    // Completing twice would create the item a second time or replace its contents again.
    if (upload.completed) {
        return HttpAnswer::error(
            409, QStringLiteral("upload_already_completed"), QStringLiteral("The upload is complete."));
    }
    // The parts in order: each ETag must be the one its part was stored with.
    QByteArray contents;
    const QString key = call.pathSegments.value(6);
    for (qsizetype i = 0; i < etags.size(); ++i) {
        if (!etags.at(i).isString()) {
            return invalidParameters({ QStringLiteral("etags") });
        }
        // The bytes are not held here, so only the tags' type is tested and the contents stay
        // empty.
        if (partsOutside()) {
            continue;
        }
        // The position in the list gives the number: the first tag belongs to part 1. A list that
        // leaves out a part in between therefore fails at that place.
        const std::optional<QByteArray> part = m_readPart ? m_readPart(partKey(key, i + 1)) : std::nullopt;
        // The classic client sends the ETags as answered, the File Provider
        // client without their quotes: both name the same part.
        QByteArray tag = etags.at(i).toString().toUtf8();
        // At least two characters are needed, so that a single quote is not taken for a pair of
        // them.
        if (tag.size() >= 2 && tag.startsWith('"') && tag.endsWith('"')) {
            tag = tag.mid(1, tag.size() - 2);
        }
        // The tag kept at the store spares hashing every part once more.
        const std::optional<QByteArray> stored = !part ? std::nullopt
            : m_readPartTag                            ? m_readPartTag(partKey(key, i + 1))
                                                       : std::optional<QByteArray>(quotedMD5(*part));
        // The quotes are put back, as the stored tag has them. Without the part there is no stored
        // tag either, and both cases are answered with the part's number.
        if (!part || !stored || '"' + tag + '"' != *stored) {
            return HttpAnswer::error(400, QStringLiteral("invalid_part"),
                QStringLiteral("Part %1 is missing or its ETag does not match.").arg(i + 1));
        }
        contents.append(*part);
    }
    // A link's id is tested first, because the file id is empty for links as well as for new
    // files.
    if (upload.sharedLinkId != 0) {
        return completePostedFile(call, upload, body, std::move(contents));
    }
    return upload.fileId.isEmpty() ? completeNewFile(call, upload, body, std::move(contents))
                                   : completeNewContents(call, upload, body, std::move(contents));
}

namespace {

QDateTime modificationTime(const QJsonObject& body)
{
    const QDateTime given = QDateTime::fromString(body.value(QStringLiteral("mtime")).toString(), Qt::ISODateWithMs);
    // An absent or unreadable time becomes the present moment. Unreadable ones were refused
    // earlier, in completeMultipartUpload.
    return given.isValid() ? given.toUTC() : QDateTime::currentDateTimeUtc();
}

} // namespace

// Creates the file at the end of an upload into a folder. The bytes go to two places, the item and
// m_uploadedContents, where tests read them; with storage outside neither gets them.
HttpAnswer ServiceApi::completeNewFile(Call& call, MultipartUpload& upload, const QJsonObject& body, QByteArray contents)
{
    const QString name = body.value(QStringLiteral("name")).toString();
    const QString path = childPath(upload.folderPath, name);
    if (m_directory.item(upload.enterpriseId, path, false) != nullptr
        || m_directory.item(upload.enterpriseId, path, true) != nullptr) {
        return HttpAnswer::error(
            409, QStringLiteral("item_already_exists"), QStringLiteral("An item of this name is in the folder."));
    }
    // Set after the name was found free, so an upload refused for its name stays open and can be
    // completed under another one.
    upload.completed = true;
    // A folder of the item tree gets a child there; other folders an item by path.
    const FakeItem* folder = m_directory.item(upload.enterpriseId, upload.folderPath, true);
    QString id;
    if (folder != nullptr && folder->volumeId != 0) {
        // Copied here and moved into m_uploadedContents further down. Moving at this point would
        // leave the second place empty.
        id = m_directory.addChild(folder->id, name, false, !partsOutside() ? contents : QByteArray(),
            modificationTime(body));
    } else {
        id = m_directory.addFile(upload.enterpriseId, path);
        m_directory.itemById(id)->updatedAt = modificationTime(body);
        if (!partsOutside()) {
            m_directory.itemById(id)->contents = contents;
        }
    }
    if (!partsOutside()) {
        m_uploadedContents.insert(id, std::move(contents));
    }
    const FakeItem& item = *m_directory.itemById(upload.enterpriseId, id);
    // Recorded last, when the item has its time and contents.
    m_directory.addItemEvent(QStringLiteral("create"), *call.user, item, accessApp(call.request));
    return HttpAnswer::json(201, itemAnswer(call, item));
}

HttpAnswer ServiceApi::completeNewContents(
    Call& call, MultipartUpload& upload, const QJsonObject& body, QByteArray contents)
{
    // The file may have been trashed or removed since the upload was looked up, so it is tested
    // once more before the upload counts as complete.
    FakeItem* file = m_directory.itemById(upload.fileId);
    if (file == nullptr || file->trashed) {
        return notFound(QStringLiteral("No such file."));
    }
    upload.completed = true;
    file->updatedAt = modificationTime(body);
    if (!partsOutside()) {
        file->contents = contents;
        file->contentSize = -1;
        if (m_files != nullptr) {
            m_files->dropContent(file->id);
        }
        // The move comes after the copy into the file, since `contents` is no longer usable behind
        // it.
        m_uploadedContents.insert(file->id, std::move(contents));
    }
    // The same file changes in place, so the event is "modify", where a new file is recorded as
    // "create".
    m_directory.addItemEvent(QStringLiteral("modify"), *call.user, *file, accessApp(call.request));
    return HttpAnswer::json(201, itemAnswer(call, *file));
}

HttpAnswer ServiceApi::abortMultipartUpload(Call& call)
{
    // Also for an unknown or completed upload: aborting is always safe.
    m_uploads.remove(call.pathSegments.value(6));
    return HttpAnswer::json(200, QJsonObject {});
}

// Adds the uploaded file to a draft link. It lives in the link alone: the directory gets no item
// and no event is recorded.
HttpAnswer ServiceApi::completePostedFile(
    Call& call, MultipartUpload& upload, const QJsonObject& body, QByteArray contents)
{
    const auto link = m_sharedLinks.find(upload.sharedLinkId);
    if (link == m_sharedLinks.end() || link->userId != call.user->id || !link->draft) {
        return notFound(QStringLiteral("No such draft shared link."));
    }
    upload.completed = true;
    // The ids count up across all links, as "pf-" and a number, so a file's id is not given twice.
    FakePostedFile file { QStringLiteral("pf-%1").arg(m_nextPostedFileId++), body.value(QStringLiteral("name")).toString(),
        partsOutside() ? QByteArray() : std::move(contents) };
    // Built before the file is moved into the link, after which its members may be empty.
    const QJsonObject answer = file.toJson();
    link->files.append(std::move(file));
    return HttpAnswer::json(201, answer);
}

qint64 ServiceApi::addSharedLink(FakeSharedLink link)
{
    // An id set by the caller is overwritten, so ids from tests and from requests come out of one
    // sequence and cannot collide.
    link.id = m_nextSharedLinkId++;
    // Read before the link is moved away.
    const qint64 id = link.id;
    m_sharedLinks.insert(id, std::move(link));
    return id;
}

// For routes that change a link, draft or not. Another user's link is answered as missing, so its
// existence is not shown. The pointer leads into m_sharedLinks and ends with the next change of
// that table.
std::variant<FakeSharedLink*, HttpAnswer> ServiceApi::ownSharedLink(const Call& call)
{
    bool numeric = false;
    const qint64 id = call.pathSegments.value(4).toLongLong(&numeric);
    const auto link = m_sharedLinks.find(id);
    if (!numeric || link == m_sharedLinks.end() || link->userId != call.user->id) {
        return notFound(QStringLiteral("No such shared link."));
    }
    return &*link;
}

HttpAnswer ServiceApi::createDraftSharedLink(Call& call)
{
    auto parsed = jsonObjectBody(call.request);
    if (auto* answer = std::get_if<HttpAnswer>(&parsed)) {
        return *answer;
    }
    const QJsonValue items = std::get<QJsonObject>(parsed).value(QStringLiteral("item_ids"));
    QStringList itemIds;
    // A draft may be created without items, to take uploads only. When item_ids is given it must
    // be an array of strings; whether the items exist is not tested here.
    bool valid = items.isUndefined() || items.isArray();
    for (const QJsonValue& item : items.toArray()) {
        valid = valid && item.isString();
        itemIds.append(item.toString());
    }
    if (!valid) {
        return invalidParameters({ QStringLiteral("item_ids") });
    }
    FakeSharedLink link;
    link.id = m_nextSharedLinkId++;
    link.enterpriseId = call.enterprise->id;
    link.userId = call.user->id;
    link.accessKey = randomToken().left(16);
    link.itemIds = itemIds;
    // Built before the link is moved into the table.
    const QJsonObject answer = link.toJson();
    m_sharedLinks.insert(link.id, std::move(link));
    return HttpAnswer::json(201, answer);
}

HttpAnswer ServiceApi::deleteSharedLink(Call& call)
{
    auto found = ownSharedLink(call);
    if (auto* answer = std::get_if<HttpAnswer>(&found)) {
        return *answer;
    }
    m_sharedLinks.remove(std::get<FakeSharedLink*>(found)->id);
    return HttpAnswer::json(200, QJsonObject {});
}

HttpAnswer ServiceApi::deletePostedFile(Call& call)
{
    auto found = ownSharedLink(call);
    if (auto* answer = std::get_if<HttpAnswer>(&found)) {
        return *answer;
    }
    FakeSharedLink& link = *std::get<FakeSharedLink*>(found);
    const QString fileId = call.pathSegments.value(6);
    // A file that is not in the link is answered as missing, even when the link is finished. Only
    // for a file that is there does the state of the link matter.
    const auto removed = std::find_if(
        link.files.begin(), link.files.end(), [&](const FakePostedFile& file) { return file.id == fileId; });
    if (removed == link.files.end()) {
        return notFound(QStringLiteral("No such file in the shared link."));
    }
    // After the link is finished its files are fixed, so they can be removed only while it is a
    // draft.
    if (!link.draft) {
        return HttpAnswer::error(409, QStringLiteral("shared_link_published"),
            QStringLiteral("The files of a finished shared link cannot change."));
    }
    link.files.erase(removed);
    return HttpAnswer::json(200, QJsonObject {});
}

// Returns a copy: later changes of the link do not show in it.
std::optional<FakeSharedLink> ServiceApi::sharedLink(qint64 id) const
{
    const auto found = m_sharedLinks.constFind(id);
    if (found == m_sharedLinks.constEnd()) {
        return std::nullopt;
    }
    return *found;
}

QList<qint64> ServiceApi::sharedLinkIds() const
{
    return m_sharedLinks.keys();
}

// "/api/v1/items/{id}": a node of the user's volumes, trashed ones included.
HttpAnswer ServiceApi::item(Call& call)
{
    // Unlike the folder and file routes this does not test for the trash, so a client can learn
    // here that an item was trashed.
    const FakeItem* found = m_directory.itemById(call.enterprise->id, call.pathSegments.value(4));
    FakeVolume* volume = found != nullptr ? m_directory.volumeOf(call.user->id, *found) : nullptr;
    if (volume == nullptr) {
        return HttpAnswer::error(404, QStringLiteral("not_found"), QStringLiteral("No such item."));
    }
    return HttpAnswer::json(200, found->toItemJson(*volume));
}

// The user's My Folder, made on first use.
HttpAnswer ServiceApi::myFolder(Call& call)
{
    // Has to come before the root folder is looked up, as the first call is what creates the two.
    const FakeVolume& volume = m_directory.myFolder(call.user->id);
    const FakeItem* root = m_directory.itemById(call.enterprise->id, volume.itemId);
    if (root == nullptr) {
        return HttpAnswer::error(500, QStringLiteral("internal_error"), QStringLiteral("My Folder has no root folder."));
    }
    return HttpAnswer::json(200, root->toItemJson(volume));
}

// "/api/v1/users/me/volumes": every volume the user belongs to.
HttpAnswer ServiceApi::myVolumes(Call& call)
{
    QJsonArray entries;
    for (const FakeVolume& volume : call.user->volumes) {
        entries.append(m_directory.volumeJson(volume));
    }
    return HttpAnswer::json(200,
        QJsonObject { { QStringLiteral("total_count"), static_cast<qint64>(entries.size()) },
            { QStringLiteral("entries"), entries } });
}

// "/api/v1/folders/{id}/ls?offset=&limit=": a folder's children by name;
// "01" is the user's My Folder.
HttpAnswer ServiceApi::folderListing(Call& call)
{
    const QUrlQuery& query = call.request.query;
    QStringList wrong;
    // Stays true when the query item is absent, so the default passes. It is set again below, or a
    // wrong offset would be reported as a wrong limit too.
    bool ok = true;
    const qint64 offset = query.hasQueryItem(QStringLiteral("offset"))
        ? query.queryItemValue(QStringLiteral("offset")).toLongLong(&ok)
        : 0;
    if (!ok || offset < 0) {
        wrong.append(QStringLiteral("offset"));
    }
    ok = true;
    const qint64 limit = query.hasQueryItem(QStringLiteral("limit"))
        ? query.queryItemValue(QStringLiteral("limit")).toLongLong(&ok)
        : 100;
    if (!ok || limit < 1 || limit > 1000) {
        wrong.append(QStringLiteral("limit"));
    }
    if (!wrong.isEmpty()) {
        return invalidParameters(wrong);
    }
    QString id = call.pathSegments.value(4);
    // Not a stored folder, so it is answered before the look-up, which would not know the id.
    if (id == QLatin1String("02")) {
        // The user's projects, each as its root folder.
        QJsonArray projects;
        for (const FakeVolume& volume : call.user->volumes) {
            if (volume.volumeType == 0) {
                continue;
            }
            // Each project appears under the id of its root folder, which can then be listed like
            // any other. The name without its prefix is used where there is one.
            projects.append(QJsonObject { { QStringLiteral("id"), volume.itemId },
                { QStringLiteral("name"), volume.nameWithoutPrefix.isEmpty() ? volume.name : volume.nameWithoutPrefix },
                { QStringLiteral("type"), QStringLiteral("folder") }, { QStringLiteral("size"), QJsonValue::Null },
                { QStringLiteral("updated_at"), QJsonValue::Null },
                { QStringLiteral("my_permissions"), volume.permissionsJson() } });
        }
        QJsonArray page;
        // The total below counts all projects, while the page holds at most `limit` of them.
        for (qint64 i = offset; i < projects.size() && i < offset + limit; ++i) {
            page.append(projects.at(i));
        }
        return HttpAnswer::json(200,
            QJsonObject { { QStringLiteral("total_count"), static_cast<qint64>(projects.size()) },
                { QStringLiteral("entries"), page } });
    }
    const FakeItem* folder = m_directory.itemById(call.enterprise->id, id);
    FakeVolume* volume = folder != nullptr ? m_directory.volumeOf(call.user->id, *folder) : nullptr;
    // The volume is tested first: it is null whenever the folder is, so `folder` is not used as a
    // null pointer in the tests behind it.
    if (volume == nullptr || !folder->folder || folder->trashed) {
        return HttpAnswer::error(404, QStringLiteral("not_found"), QStringLiteral("No such folder."));
    }
    const QList<const FakeItem*> children = m_directory.children(folder->id);
    // Entries first and the total last, which is the alphabetical order Qt would write.
    QByteArray body = "{\"entries\":";
    appendListingPage(body, children, offset, limit, *volume);
    body.append(",\"total_count\":");
    json::appendInteger(body, children.size());
    body.append('}');
    return HttpAnswer::data(200, "application/json", std::move(body));
}

// The page's listing items as a JSON array, written as text: a page of a
// large folder would otherwise spend most of its time building objects.
void ServiceApi::appendListingPage(QByteArray& out, const QList<const FakeItem*>& children, qint64 offset,
    qint64 limit, const FakeVolume& volume)
{
    // The permissions are those of the volume and so equal for every entry; they are turned into
    // text once and reused.
    const QByteArray permissions = QJsonDocument(volume.permissionsJson()).toJson(QJsonDocument::Compact);
    // With 250 children, offset 200 and limit 100 the end is 250. An offset of 300 lies past it,
    // so the loop does not run and the page is "[]".
    const qint64 end = std::min<qint64>(children.size(), offset + limit);
    // Room for the whole page at once: growing entry by entry costs more than writing.
    out.reserve(out.size() + std::max<qint64>(0, end - offset) * (permissions.size() + 200) + 2);
    out.append('[');
    for (qint64 i = offset; i < end; ++i) {
        if (i != offset) {
            // A comma goes before each entry but the page's first, which is the one at `offset`
            // and not the one at 0.
            out.append(',');
        }
        children.at(i)->appendListingJson(out, permissions);
    }
    out.append(']');
}

// "/api/v1/{files|folders}/{id}/trash": the item of that kind, with
// everything below it; the event names the path it had.
HttpAnswer ServiceApi::trashItem(Call& call)
{
    const bool folder = call.pathSegments.value(3) == QStringLiteral("folders");
    FakeItem* item = m_directory.itemById(call.pathSegments.value(4));
    // The kind must agree with the path, so a folder cannot be trashed through the file route. A
    // second request for the same item is answered with 404, since it is in the trash by then.
    if (item == nullptr || item->enterpriseId != call.enterprise->id || item->folder != folder || item->trashed) {
        return notFound(folder ? QStringLiteral("No such folder.") : QStringLiteral("No such file."));
    }
    // A copy taken before the change; passing the live item to the event would describe it after
    // trashing.
    const FakeItem before = *item;
    m_directory.trash(item->id);
    m_directory.addItemEvent(QStringLiteral("trash"), *call.user, before, accessApp(call.request));
    return HttpAnswer::json(200, QJsonObject {});
}

// Finds an item to be moved or renamed. Without `folder` both kinds will do. An item without a
// parent, such as a volume's root, is refused, so callers can count on parentId being set.
std::variant<FakeItem*, HttpAnswer> ServiceApi::changedItem(const Call& call, std::optional<bool> folder)
{
    FakeItem* item = m_directory.itemById(call.pathSegments.value(4));
    if (item == nullptr || item->enterpriseId != call.enterprise->id || item->trashed
        || (folder && item->folder != *folder) || item->parentId.isEmpty()) {
        return notFound(QStringLiteral("No such item."));
    }
    return item;
}

// Compares names exactly, so "A" and "a" can stand side by side. `except` is the item being
// changed: without it, a rename to the present name would collide with itself.
std::optional<HttpAnswer> ServiceApi::nameTaken(const FakeItem& folder, const QString& name, const QString& except) const
{
    for (const FakeItem* child : m_directory.children(folder.id)) {
        if (child->name() == name && child->id != except) {
            return HttpAnswer::error(409, QStringLiteral("item_exists"), QStringLiteral("An item of this name is in the folder."),
                QJsonObject { { QStringLiteral("id"), child->id } });
        }
    }
    return std::nullopt;
}

// "/api/v1/items/{id}/move" {parent_id}: into another folder, name kept.
HttpAnswer ServiceApi::moveItem(Call& call)
{
    auto found = changedItem(call, std::nullopt);
    if (auto* answer = std::get_if<HttpAnswer>(&found)) {
        return *answer;
    }
    FakeItem& item = *std::get<FakeItem*>(found);
    auto parsed = jsonObjectBody(call.request);
    if (auto* answer = std::get_if<HttpAnswer>(&parsed)) {
        return *answer;
    }
    const QJsonValue parentId = std::get<QJsonObject>(parsed).value(QStringLiteral("parent_id"));
    if (!parentId.isString()) {
        return invalidParameters({ QStringLiteral("parent_id") });
    }
    const FakeItem* parent = folderById(call, parentId.toString());
    if (parent == nullptr) {
        return notFound(QStringLiteral("No such folder."));
    }
    // Not into itself or below it.
    if (parent->path == item.path || parent->path.startsWith(item.path + QLatin1Char('/'))) {
        // The slash added in the test matters: "/P/ab" is not below "/P/a", although it begins
        // with the same letters. Moving a folder into itself would cut it off from the tree.
        return invalidParameters({ QStringLiteral("parent_id") });
    }
    if (auto taken = nameTaken(*parent, item.name(), item.id)) {
        return *taken;
    }
    // The item is placed first and the event recorded after, the other way round from trashItem,
    // which hands over a copy from before.
    m_directory.place(item.id, parent->id, item.name());
    m_directory.addItemEvent(QStringLiteral("move"), *call.user, item, accessApp(call.request));
    return HttpAnswer::json(200, itemAnswer(call, item));
}

// "/api/v1/{files|folders}/{id}" {name}: a new name in the same folder.
HttpAnswer ServiceApi::renameItem(Call& call)
{
    // The route's kind has to agree with the item: "/files/{id}" does not rename a folder.
    auto found = changedItem(call, call.pathSegments.value(3) == QStringLiteral("folders"));
    if (auto* answer = std::get_if<HttpAnswer>(&found)) {
        return *answer;
    }
    FakeItem& item = *std::get<FakeItem*>(found);
    auto parsed = jsonObjectBody(call.request);
    if (auto* answer = std::get_if<HttpAnswer>(&parsed)) {
        return *answer;
    }
    const QJsonValue name = std::get<QJsonObject>(parsed).value(QStringLiteral("name"));
    if (!name.isString() || !isFileName(name.toString())) {
        return invalidParameters({ QStringLiteral("name") });
    }
    const FakeItem* parent = m_directory.itemById(item.parentId);
    // The parent is used without a test; changedItem has refused items that have none.
    if (auto taken = nameTaken(*parent, name.toString(), item.id)) {
        return *taken;
    }
    // The parent stays the same and only the name changes; moveItem uses the same call the other
    // way round.
    m_directory.place(item.id, item.parentId, name.toString());
    m_directory.addItemEvent(QStringLiteral("rename"), *call.user, item, accessApp(call.request));
    return HttpAnswer::json(200, itemAnswer(call, item));
}

} // namespace tessra::testing
