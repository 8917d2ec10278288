#pragma once

#include "tessra/common/ItemRecords.h"
#include "tessra/common/Records.h"
#include "tessra/common/ZVWUser.h"

#include <tessra/foundation/Error.h>
#include <tessra/foundation/Value.h>

#include <QByteArray>
#include <QString>
#include <QUrlQuery>

#include <QDateTime>
#include <QStringList>

#include <cstdint>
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

// The method and target: the static ones, or the record's own (AnyParameter).
template <class Parameter> const char* requestMethod(const Parameter& parameter)
{
    if constexpr (requires { parameter.requestMethod(); }) {
        return parameter.requestMethod();
    } else {
        return Parameter::method;
    }
}

template <class Parameter> Target requestTarget(const Parameter& parameter)
{
    if constexpr (requires { parameter.requestTarget(); }) {
        return parameter.requestTarget();
    } else {
        return Parameter::target;
    }
}

// Any record as one value whose answer comes back unread, for callers that
// choose the record at run time and read the answer as the record they
// expect (the multipart uploads).
class AnyParameter {
public:
    using ReturnType = foundation::Dictionary;

    template <class Parameter>
    explicit AnyParameter(const Parameter& parameter)
        : m_method(Parameter::method)
        , m_target(Parameter::target)
        , m_path(WebService::requestPath(parameter))
        , m_query(WebService::requestQuery(parameter))
        , m_name(QString::fromLatin1(Parameter::name))
    {
    }

    const char* requestMethod() const { return m_method; }
    Target requestTarget() const { return m_target; }
    QString requestPath() const { return m_path; }
    QUrlQuery queryItems() const { return m_query; }
    // The record's type name, for the log.
    const QString& name() const { return m_name; }

    static foundation::Result<ReturnType> decode(const foundation::Dictionary& answer) { return answer; }

private:
    const char* m_method;
    Target m_target;
    QString m_path;
    QUrlQuery m_query;
    QString m_name;
};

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

// The signed-in user; the answer is the user record as the service gave it
// (the extension reads it back from the shared defaults).
struct AuthenticatedUserParameter {
    using ReturnType = foundation::Dictionary;
    static constexpr const char* method = "GET";
    static constexpr const char* path = "/users/me";
    static constexpr Target target = Target::api;

    // Fails unless "id" is a number and "login" a string.
    static foundation::Result<ReturnType> decode(const foundation::Dictionary& answer);
};

// The signed-in user's quota, from the same record.
struct UserSpaceParameter {
    using ReturnType = ZVWUserSpace;
    static constexpr const char* method = "GET";
    static constexpr const char* path = "/users/me";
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

// The password a new password-protected shared link is offered; the answer
// is the password itself. It is a secret: never logged.
struct GetDefaultPasswordOfSharedLinkParameter {
    using ReturnType = QString;
    static constexpr const char* method = "GET";
    static constexpr const char* path = "/item_mails/default_password";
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

// Multipart uploads (docs/service-api.md): one set of calls for a new file in
// a folder, one for new contents of a file. The records carry the
// identifiers of their path; an identifier that cannot travel as a path
// segment fails the body of the start or completion before anything is sent.

// A new file in the folder `parentItemIdentifier`.
struct CreateMultiPartUploadParameter {
    using ReturnType = MultiPartUpload;
    static constexpr const char* name = "CreateMultiPartUploadParameter";
    static constexpr const char* method = "POST";
    static constexpr Target target = Target::api;

    QString parentItemIdentifier;
    QString requestPath() const;

    // {"size"}; the size is a whole number from 0 on.
    static foundation::Result<QByteArray> bodyData(const QString& parentItemIdentifier, std::int64_t size);
    static foundation::Result<ReturnType> decode(const foundation::Dictionary& answer);
};

struct PresignedURLParameter {
    using ReturnType = PresignedURL;
    static constexpr const char* name = "PresignedURLParameter";
    static constexpr const char* method = "GET";
    static constexpr Target target = Target::api;

    QString parentItemIdentifier;
    QString s3Key;
    std::uint64_t partNumber = 1;
    QString requestPath() const;
    static foundation::Result<ReturnType> decode(const foundation::Dictionary& answer);
};

struct CompleteMultiPartUploadParameter {
    using ReturnType = ZVWItem;
    static constexpr const char* name = "CompleteMultiPartUploadParameter";
    static constexpr const char* method = "POST";
    static constexpr Target target = Target::api;

    QString parentItemIdentifier;
    QString s3Key;
    QString requestPath() const;

    // {"etags", "name", "mtime"}; an absent mtime is left out.
    static foundation::Result<QByteArray> bodyData(const QString& parentItemIdentifier, const QString& s3Key,
        const QStringList& eTags, const QString& name, const std::optional<QDateTime>& mtime);
    static foundation::Result<ReturnType> decode(const foundation::Dictionary& answer);
};

struct AbortMultiPartUploadParameter {
    using ReturnType = foundation::Dictionary;
    static constexpr const char* name = "AbortMultiPartUploadParameter";
    static constexpr const char* method = "DELETE";
    static constexpr Target target = Target::api;

    QString parentItemIdentifier;
    QString s3Key;
    QString requestPath() const;
    static foundation::Result<ReturnType> decode(const foundation::Dictionary& answer) { return answer; }
};

// New contents of the file `fileID`.
struct CreateMultiPartUploadForModificationParameter {
    using ReturnType = MultiPartUpload;
    static constexpr const char* name = "CreateMultiPartUploadForModificationParameter";
    static constexpr const char* method = "POST";
    static constexpr Target target = Target::api;

    QString fileID;
    QString requestPath() const;

    static foundation::Result<QByteArray> bodyData(const QString& fileID, std::int64_t size);
    static foundation::Result<ReturnType> decode(const foundation::Dictionary& answer);
};

struct PresignedURLForModificationParameter {
    using ReturnType = PresignedURL;
    static constexpr const char* name = "PresignedURLForModificationParameter";
    static constexpr const char* method = "GET";
    static constexpr Target target = Target::api;

    QString fileID;
    QString s3Key;
    std::uint64_t partNumber = 1;
    QString requestPath() const;
    static foundation::Result<ReturnType> decode(const foundation::Dictionary& answer);
};

// New contents keep the file's name: the body has none.
struct CompleteMultiPartUploadForModificationParameter {
    using ReturnType = ZVWItem;
    static constexpr const char* name = "CompleteMultiPartUploadForModificationParameter";
    static constexpr const char* method = "POST";
    static constexpr Target target = Target::api;

    QString fileID;
    QString s3Key;
    QString requestPath() const;

    // {"etags", "mtime"}; an absent mtime is left out.
    static foundation::Result<QByteArray> bodyData(const QString& fileID, const QString& s3Key,
        const QStringList& eTags, const std::optional<QDateTime>& mtime);
    static foundation::Result<ReturnType> decode(const foundation::Dictionary& answer);
};

struct AbortMultiPartUploadForModificationParameter {
    using ReturnType = foundation::Dictionary;
    static constexpr const char* name = "AbortMultiPartUploadForModificationParameter";
    static constexpr const char* method = "DELETE";
    static constexpr Target target = Target::api;

    QString fileID;
    QString s3Key;
    QString requestPath() const;
    static foundation::Result<ReturnType> decode(const foundation::Dictionary& answer) { return answer; }
};

} // namespace tessra::common::WebService
