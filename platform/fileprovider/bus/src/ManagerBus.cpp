/*
 * Packs an error into one JSON text and unpacks it again, so that domain, code and description
 * survive a channel that carries only a name and a message.
 */
#include "tessra/fileprovider_bus/ManagerBus.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace tessra::fileprovider::manager_bus {

QString encodeError(const foundation::Error& error)
{
    // The code travels as text because a JSON number is read back as a double, which loses digits
    // above 2^53.
    const QJsonObject object { { QStringLiteral("domain"), error.domain() },
        { QStringLiteral("code"), QString::number(error.code()) },
        { QStringLiteral("description"), error.localizedDescription() } };
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

foundation::Error decodeError(const QString& name, const QString& message)
{
    if (name == errorName) {
        // Malformed text gives an empty object, so `numeric` stays false and the fallback below
        // keeps the raw message.
        const QJsonObject object = QJsonDocument::fromJson(message.toUtf8()).object();
        bool numeric = false;
        const qint64 code = object.value(QStringLiteral("code")).toString().toLongLong(&numeric);
        const QString domain = object.value(QStringLiteral("domain")).toString();
        if (numeric && !domain.isEmpty())
            return foundation::Error::withDescription(domain, code, object.value(QStringLiteral("description")).toString());
    }
    return foundation::Error::withDescription(name, 1, message);
}

} // namespace tessra::fileprovider::manager_bus
