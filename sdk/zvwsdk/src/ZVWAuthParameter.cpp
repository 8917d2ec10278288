/*
 * Builds the two values that describe a login: the credentials, with a text form that shows
 * neither the password nor the token, and the device details as a dictionary for a request.
 */
#include "tessra/zvwsdk/ZVWAuthParameter.h"

namespace tessra::zvwsdk {

ZVWAuthParameter::ZVWAuthParameter(QString username, QString password)
    : m_username(std::move(username))
    , m_password(std::move(password))
{
}

QString ZVWAuthParameter::description() const
{
    // The three-argument arg() substitutes in one pass, so a username containing "%2" stays as
    // typed and does not take in the team.
    return QStringLiteral("<ZVWAuthParameter username=%1 password=<masked> team=%2 onetimeToken=%3>")
        .arg(m_username, m_team.value_or(QStringLiteral("(none)")),
            m_onetimeToken ? QStringLiteral("<masked>") : QStringLiteral("(none)"));
}

foundation::Dictionary ZVWUserDeviceRequestParameter::toDictionary() const
{
    return foundation::Dictionary { { QStringLiteral("detail"), detail }, { QStringLiteral("uuid"), uuid },
        { QStringLiteral("os"), os }, { QStringLiteral("version"), version },
        { QStringLiteral("description"), deviceDescription } };
}

} // namespace tessra::zvwsdk
