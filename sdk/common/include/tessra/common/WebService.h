#pragma once

#include "tessra/common/Records.h"

#include <tessra/foundation/Error.h>
#include <tessra/foundation/Value.h>

#include <QByteArray>
#include <QString>

#include <optional>
#include <utility>

// The calls of the File Provider client (docs/service-api.md): each
// parameter names its method, its path and how its answer is read.
namespace tessra::common::WebService {

enum class Target { tokenEndpoint, api };

struct CredentialParameter {
    using ReturnType = Credential;
    static constexpr const char* method = "POST";
    static constexpr const char* path = "/oauth/token";
    static constexpr Target target = Target::tokenEndpoint;

    // The password grant; the pair is (username, password). Absent optional
    // values are left out of the body.
    static foundation::Result<QByteArray> dataForCreate(const QString& clientID, const QString& clientSecret,
        const std::pair<QString, QString>& secret, const std::optional<QString>& enterpriseAccount,
        const std::optional<QString>& onetimeToken);
    static foundation::Result<QByteArray> dataForRefresh(
        const QString& clientID, const QString& clientSecret, const QString& refreshToken);
    static foundation::Result<ReturnType> decode(const foundation::Dictionary& answer);
};

struct CreateDeviceParameter {
    using ReturnType = ZVWUserDevice;
    static constexpr const char* method = "POST";
    static constexpr const char* path = "/users/me/devices";
    static constexpr Target target = Target::api;

    static foundation::Result<QByteArray> bodyData(const QString& description, const QString& detail,
        const QString& os, const QString& version, const QString& uuid);
    static foundation::Result<ReturnType> decode(const foundation::Dictionary& answer);
};

struct CurrentEnterpriseParameter {
    using ReturnType = ZVWEnterprise;
    static constexpr const char* method = "GET";
    static constexpr const char* path = "/enterprises/current";
    static constexpr Target target = Target::api;

    static foundation::Result<ReturnType> decode(const foundation::Dictionary& answer);
};

// The one-time device-authentication page; the answer is its URL as text.
struct DeviceAuthenticationParameter {
    using ReturnType = QString;
    static constexpr const char* method = "GET";
    static constexpr const char* path = "/users/me/device_authentication_url";
    static constexpr Target target = Target::api;

    static foundation::Result<ReturnType> decode(const foundation::Dictionary& answer);
};

} // namespace tessra::common::WebService
