#pragma once

#include <tessra/foundation/Value.h>

#include <QString>

#include <optional>

namespace tessra::zvwsdk {

// The password grant of a sign-in. The description masks the password and
// the one-time token.
class ZVWAuthParameter {
public:
    ZVWAuthParameter(QString username, QString password);

    const QString& username() const { return m_username; }
    const QString& password() const { return m_password; }
    const std::optional<QString>& team() const { return m_team; }
    void setTeam(QString team) { m_team = std::move(team); }
    const std::optional<QString>& onetimeToken() const { return m_onetimeToken; }
    void setOnetimeToken(QString token) { m_onetimeToken = std::move(token); }

    QString description() const;

private:
    QString m_username;
    QString m_password;
    std::optional<QString> m_team;
    std::optional<QString> m_onetimeToken;
};

// The registration of this computer under the device restriction.
struct ZVWUserDeviceRequestParameter {
    QString detail; // the model name
    QString uuid; // the serial number
    QString os;
    QString version;
    QString deviceDescription;

    foundation::Dictionary toDictionary() const;
};

} // namespace tessra::zvwsdk
