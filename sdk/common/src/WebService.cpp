#include "tessra/common/WebService.h"

namespace tessra::common::WebService {

using foundation::Dictionary;
using foundation::Result;
using foundation::Value;

namespace {

QByteArray json(Dictionary::Storage entries)
{
    return foundation::toJson(Value(Dictionary(std::move(entries))));
}

foundation::Error malformed(const char* what)
{
    return commonError(CommonErrorCode::malformedAnswer, QStringLiteral("The %1 answer is malformed.").arg(QLatin1String(what)));
}

} // namespace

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
    return ZVWEnterprise::decode(answer);
}

Result<QString> DeviceAuthenticationParameter::decode(const Dictionary& answer)
{
    const Value* url = answer.find(QStringLiteral("url"));
    if (url == nullptr || url->asString() == nullptr || url->asString()->isEmpty()) {
        return malformed("device authentication");
    }
    return *url->asString();
}

QUrlQuery ZVWSearchFolderItemsParameter::queryItems() const
{
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("keyword"), QString::fromUtf8(QUrl::toPercentEncoding(keyword)));
    query.addQueryItem(QStringLiteral("offset"), QString::number(offset));
    return query;
}

Result<ZVWSearchResponse> ZVWSearchFolderItemsParameter::decode(const Dictionary& answer)
{
    return ZVWSearchResponse::decode(answer);
}

} // namespace tessra::common::WebService
