/*
 * Collects the facts that identify and describe the machine, and decodes the answer a registration
 * gives back. SystemInfo reads its sources, which are file paths or functions; where a function is
 * not set, Qt or the passwd database answers instead. The serial number comes from the board file
 * or, failing that, from a keyed hash of the machine id. DeviceInfo::make joins these readings
 * with a uuid supplied by its caller, while ZVWUserDevice::decode checks JSON field by field and
 * returns either a full record or an error.
 */
#include "tessra/device/SystemInfo.h"

#include "AuthLog.h"
#include "tessra/device/MacModelNames.h"

#include <tessra/security/Digest.h>

#include <QFile>
#include <QRegularExpression>
#include <QStringList>
#include <QSysInfo>
#include <QTimeZone>

#include <pwd.h>
#include <unistd.h>

#include <cmath>

namespace tessra::device {
namespace {

// Missing, unreadable and blank files all give nullopt, so a caller needs one test before it tries
// its next source. A returned text is never empty.
std::optional<QString> readTrimmed(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    // The files are a line or two; a cap keeps a strange path harmless.
    const QString text = QString::fromUtf8(file.read(4096)).trimmed();
    if (text.isEmpty()) {
        return std::nullopt;
    }
    return text;
}

// Gives an empty string when the user has no entry. getpwuid() returns storage that a later call
// may overwrite, so the name is copied into a QString here. "Ada Lovelace,Room 1" gives "Ada
// Lovelace".
QString passwdFullName()
{
    const passwd* entry = getpwuid(getuid());
    if (!entry || !entry->pw_gecos) {
        return {};
    }
    // The GECOS field: full name, then office details after commas.
    return QString::fromLocal8Bit(entry->pw_gecos).section(QLatin1Char(','), 0, 0).trimmed();
}

// 16 bytes from exactly 32 hex digits.
std::optional<QByteArray> id128Bytes(const QString& text)
{
    // The pattern has to be checked first: fromHex() skips characters that are not hex digits, so
    // a malformed id would give shorter bytes instead of being refused.
    static const QRegularExpression hex(QStringLiteral("^[0-9a-fA-F]{32}$"));
    if (!hex.match(text).hasMatch()) {
        return std::nullopt;
    }
    return QByteArray::fromHex(text.toLatin1());
}

// The epoch from which decode() counts permitted_at, not the Unix one.
const QDateTime& referenceDate()
{
    static const QDateTime date(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc());
    return date;
}

} // namespace

SystemInfo::SystemInfo(SystemInfoSources sources)
    : sources_(std::move(sources))
{
}

// The board serial wins over the derived id. The error is logged only when neither source gives a
// value, which includes a machine id that is not 32 hex digits.
std::optional<QString> SystemInfo::ioServiceSerialNumber() const
{
    if (std::optional<QString> serial = readTrimmed(sources_.productSerialPath)) {
        return serial;
    }
    if (const std::optional<QString> machineId = readTrimmed(sources_.machineIdPath)) {
        if (std::optional<QString> derived
            = machineAppSpecificId(*machineId, QString::fromLatin1(deviceIdentifierApplicationId))) {
            return derived;
        }
    }
    TESSRA_LOG_ERROR(authLogger(QStringLiteral("SystemInfo")), "ioServiceSerialNumber",
        QStringLiteral("[SystemInfo.ioServiceSerialNumber] Could not get kIOPlatformSerialNumberKey."));
    return std::nullopt;
}

QString SystemInfo::modelIdentifier() const
{
    return readTrimmed(sources_.productNamePath).value_or(QString());
}

QString SystemInfo::osVersion() const
{
    const QString product = sources_.productVersion ? sources_.productVersion() : QSysInfo::productVersion();
    QStringList numbers;
    static const QRegularExpression leadingDigits(QStringLiteral("^\\d+"));
    // Each part gives its leading digits, and the first part without any ends the list, so
    // "rolling" gives no numbers at all. Parts after the third are dropped.
    for (const QString& part : product.split(QLatin1Char('.'))) {
        const QRegularExpressionMatch match = leadingDigits.match(part);
        if (!match.hasMatch() || numbers.size() == 3) {
            break;
        }
        // Going through a number removes leading zeros: "22.04.3" becomes "22.4.3".
        numbers << QString::number(match.captured().toLongLong());
    }
    while (numbers.size() < 3) {
        numbers << QStringLiteral("0");
    }
    return numbers.join(QLatin1Char('.'));
}

QString SystemInfo::hostName() const
{
    return sources_.hostName ? sources_.hostName() : QSysInfo::machineHostName();
}

QString SystemInfo::userFullName() const
{
    return sources_.userFullName ? sources_.userFullName() : passwdFullName();
}

// The machine id is the key and the application id the message, so one machine gives the same id
// on every run, a different one per application, and its own id cannot be read back from the
// result.
std::optional<QString> machineAppSpecificId(const QString& machineId, const QString& applicationId)
{
    const std::optional<QByteArray> machine = id128Bytes(machineId);
    const std::optional<QByteArray> application = id128Bytes(applicationId);
    if (!machine || !application) {
        return std::nullopt;
    }
    QByteArray id = security::hmacSha256(*machine, *application).left(16);
    // Besides refusing a failed hash, this keeps the writes to bytes 6 and 8 inside the array.
    if (id.size() != 16) {
        return std::nullopt;
    }
    // Sets the version and variant bits of a random (version 4) UUID: a byte 6 of 0xF2 becomes
    // 0x42, a byte 8 of 0xEA becomes 0xAA.
    id[6] = static_cast<char>((id[6] & 0x0F) | 0x40);
    id[8] = static_cast<char>((id[8] & 0x3F) | 0x80);
    return QString::fromLatin1(id.toHex());
}

// The comma stays when the full name is empty, as in "studio, ". The OS name is a constant; the
// version beside it is read from systemInfo.
DeviceInfo DeviceInfo::make(const QString& uuid, const SystemInfo& systemInfo)
{
    return DeviceInfo {
        systemInfo.hostName() + QStringLiteral(", ") + systemInfo.userFullName(),
        describeMacModel(systemInfo.modelIdentifier()),
        QStringLiteral("macOS"),
        systemInfo.osVersion(),
        uuid,
    };
}

// user_id, digest and uuid are required; description and permitted_at may be missing or null, with
// the same result. Unknown keys are ignored. Decoding stops at the first problem, so an error
// names one key.
foundation::Result<ZVWUserDevice> ZVWUserDevice::decode(const foundation::Value& json)
{
    using foundation::Error;
    const auto failure = [](const QString& key, const char* problem) {
        return Error::withDescription(userDeviceErrorDomain, 1,
            QStringLiteral("The device answer's \"%1\" %2.").arg(key, QString::fromUtf8(problem)));
    };
    const foundation::Dictionary* object = json.asDictionary();
    if (!object) {
        return Error::withDescription(userDeviceErrorDomain, 1, QStringLiteral("The device answer is not an object."));
    }
    ZVWUserDevice device;
    const foundation::Value* userID = object->find(QStringLiteral("user_id"));
    if (!userID) {
        return failure(QStringLiteral("user_id"), "is missing");
    }
    const foundation::Number* number = userID->asNumber();
    // A Number can also hold a JSON boolean, so true has to be refused explicitly as an id.
    if (!number || number->isBoolean() || !number->isInteger()) {
        return failure(QStringLiteral("user_id"), "is not an integer");
    }
    device.userID = number->toInt64();
    // The pairs point into device, so both strings pass the same checks and land directly in their
    // fields.
    for (const auto& [key, field] : { std::pair { QStringLiteral("digest"), &device.digest },
             std::pair { QStringLiteral("uuid"), &device.uuid } }) {
        const foundation::Value* value = object->find(key);
        if (!value) {
            return failure(key, "is missing");
        }
        if (!value->isString()) {
            return failure(key, "is not a string");
        }
        *field = *value->asString();
    }
    if (const foundation::Value* description = object->find(QStringLiteral("description"));
        description && !description->isNull()) {
        if (!description->isString()) {
            return failure(QStringLiteral("description"), "is not a string");
        }
        device.deviceDescription = *description->asString();
    }
    if (const foundation::Value* permittedAt = object->find(QStringLiteral("permitted_at"));
        permittedAt && !permittedAt->isNull()) {
        const foundation::Number* seconds = permittedAt->asNumber();
        // llround() has no defined result for infinity or NaN, so these are refused before the
        // conversion below.
        if (!seconds || seconds->isBoolean() || !std::isfinite(seconds->toDouble())) {
            return failure(QStringLiteral("permitted_at"), "is not a number of seconds");
        }
        // Rounding to milliseconds keeps fractions: 1.5 adds 1500 ms. 86400 gives 2 January 2001,
        // 00:00 UTC.
        device.permittedAt = referenceDate().addMSecs(static_cast<qint64>(std::llround(seconds->toDouble() * 1000.0)));
    }
    return device;
}

// The digest is left out, so this text can be logged without it. arg() with several values
// substitutes in one pass, so a "%1" inside a description stays as it is.
QString ZVWUserDevice::description() const
{
    return QStringLiteral("<ZVWUserDevice :{ userID=%1, uuid=%2, deviceDescription=%3, permittedAt=%4}>")
        .arg(QString::number(userID), uuid, deviceDescription.value_or(QStringLiteral("nil")),
            permittedAt ? permittedAt->toString(Qt::ISODate) : QStringLiteral("nil"));
}

} // namespace tessra::device
