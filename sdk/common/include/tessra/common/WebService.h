#pragma once

#include "tessra/common/ItemRecords.h"
#include "tessra/common/Records.h"

#include <tessra/foundation/Error.h>
#include <tessra/foundation/Value.h>

#include <QByteArray>
#include <QString>
#include <QUrlQuery>

#include <optional>
#include <utility>

// The calls of the File Provider client (docs/service-api.md): each
// parameter names its method, its path and how its answer is read.
namespace tessra::common::WebService {

enum class Target { tokenEndpoint, api };

// A record names its method, its target and its answer's type; its path is
// the static `path`, or what `requestPath()` answers for a record that
// carries its own identifiers; `queryItems()`, when there is one, gives the
// query.
template <class Parameter> QString requestPath(const Parameter& parameter)
{
    if constexpr (requires { parameter.requestPath(); }) {
        return parameter.requestPath();
    } else {
        return QString::fromLatin1(Parameter::path);
    }
}

template <class Parameter> QUrlQuery requestQuery(const Parameter& parameter)
{
    if constexpr (requires { parameter.queryItems(); }) {
        return parameter.queryItems();
    } else {
        return {};
    }
}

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

// A keyword search over the user's items: one page from `offset`, in the
// service's order and page size.
struct ZVWSearchFolderItemsParameter {
    using ReturnType = ZVWSearchResponse;
    static constexpr const char* method = "GET";
    static constexpr const char* path = "/items/search";
    static constexpr Target target = Target::api;

    QString keyword;
    std::int64_t offset = 0;

    QUrlQuery queryItems() const;
    static foundation::Result<ReturnType> decode(const foundation::Dictionary& answer);
};

} // namespace tessra::common::WebService
