/*
 * Keeps preferences as tagged text in an INI file, with registered defaults in memory as the
 * fallback. Reads go through object(), which decodes the file's entry or takes the registered
 * value; the typed getters then check its type. Writes prepare the folder, sync the file, narrow
 * its permissions and keep the status, which synchronize() reports later because the setters
 * return nothing. The mutex guards registered_ and lastWriteStatus_, not the file, which is opened
 * through a new QSettings on each access.
 */
#include <tessra/foundation/AppGroup.h>
#include <tessra/foundation/BundleInfo.h>
#include <tessra/foundation/OwnerOnly.h>
#include <tessra/foundation/UserDefaults.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

namespace tessra::foundation {

namespace {

// Codes used in this domain: 1 for a folder that cannot be made, 2 for a failed access, 3 for a
// malformed file.
const QString defaultsErrorDomain = QStringLiteral("tessra.foundation.user-defaults");

// Stored form: "<tag>:<payload>". Arrays, dictionaries and null go as JSON.
QString encode(const Value& value)
{
    switch (value.type()) {
    case Value::Type::String:
        return QStringLiteral("string:") + *value.asString();
    case Value::Type::Number: {
        const Number& number = *value.asNumber();
        // A boolean is a Number too, so it is tested first; otherwise it would be stored under a
        // numeric tag and lose its kind when read back.
        if (number.isBoolean()) {
            return number.toBool() ? QStringLiteral("bool:true") : QStringLiteral("bool:false");
        }
        // 17 significant digits are enough for any finite double to read back exactly: 0.1 is
        // stored as "real:0.10000000000000001".
        return number.isInteger() ? QStringLiteral("int:") + QString::number(number.toInt64())
                                  : QStringLiteral("real:") + QString::number(number.toDouble(), 'g', 17);
    }
    case Value::Type::Data:
        return QStringLiteral("data:") + QString::fromLatin1(value.asData()->toBase64());
    case Value::Type::Date:
        return QStringLiteral("date:") + value.asDate()->toString(Qt::ISODateWithMs);
    case Value::Type::Null:
    case Value::Type::Array:
    case Value::Type::Dictionary:
        return QStringLiteral("json:") + QString::fromUtf8(toJson(value));
    }
    return {};
}

// Anything that does not decode reads as missing.
std::optional<Value> decode(const QVariant& stored)
{
    if (!stored.isValid()) {
        return std::nullopt;
    }
    // An unquoted comma in a hand-written line makes QSettings split it.
    const QString text = stored.typeId() == QMetaType::QStringList ? stored.toStringList().join(QStringLiteral(", "))
                                                                   : stored.toString();
    // Only the first colon splits, so "string:a:b" gives the tag "string" and the payload "a:b".
    // With no colon, the tag is empty and the payload is the whole text.
    const qsizetype colon = text.indexOf(u':');
    const QString tag = colon < 0 ? QString() : text.left(colon);
    const QString payload = text.mid(colon + 1);
    if (tag == QLatin1String("string")) {
        return Value(payload);
    }
    if (tag == QLatin1String("bool")) {
        if (payload == QLatin1String("true") || payload == QLatin1String("false")) {
            return Value::boolean(payload == QLatin1String("true"));
        }
        // A known tag with a bad payload counts as missing and is not returned as plain text, so
        // "bool:yes" lets object() fall back to the registered value.
        return std::nullopt;
    }
    if (tag == QLatin1String("int")) {
        bool ok = false;
        const qint64 integer = payload.toLongLong(&ok);
        return ok ? std::optional<Value>(Value::integer(integer)) : std::nullopt;
    }
    if (tag == QLatin1String("real")) {
        bool ok = false;
        const double real = payload.toDouble(&ok);
        return ok ? std::optional<Value>(Value::real(real)) : std::nullopt;
    }
    if (tag == QLatin1String("data")) {
        // The strict option rejects the whole payload at the first bad character; the default
        // would skip such characters and return altered bytes.
        auto decoded = QByteArray::fromBase64Encoding(payload.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        return decoded ? std::optional<Value>(Value(*decoded)) : std::nullopt;
    }
    if (tag == QLatin1String("date")) {
        const QDateTime date = QDateTime::fromString(payload, Qt::ISODateWithMs);
        return date.isValid() ? std::optional<Value>(Value(date)) : std::nullopt;
    }
    if (tag == QLatin1String("json")) {
        Result<Value> parsed = parseJson(payload.toUtf8());
        return parsed ? std::optional<Value>(parsed.value()) : std::nullopt;
    }
    // An unknown tag also ends here and keeps its prefix: "a:b" reads as the string "a:b".
    return Value(text); // written by hand, without a tag
}

// The generic location has no application name in it, so the files of all domains share this one
// folder and differ only by file name.
QString configFolder()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
        .filePath(QStringLiteral("harrowfield"));
}

QString standardDomain()
{
    // The result becomes a file name, so each candidate must pass the identifier check: first the
    // bundle identifier, then the application name, then a fixed name.
    if (const std::optional<QString> identifier = BundleInfo::main().identifier();
        identifier && AppGroupContainer::isValidIdentifier(*identifier)) {
        return *identifier;
    }
    const QString name = QCoreApplication::applicationName();
    return AppGroupContainer::isValidIdentifier(name) ? name : QStringLiteral("tessra");
}

} // namespace

UserDefaults& UserDefaults::standard()
{
    // The path is worked out once, on the first call. An application name set after that no longer
    // changes which file is used.
    static UserDefaults defaults(QDir(configFolder()).filePath(standardDomain() + QStringLiteral(".ini")));
    return defaults;
}

std::unique_ptr<UserDefaults> UserDefaults::forDomain(const QString& domain)
{
    // Every invalid domain maps to the same fallback, so two different invalid names share one
    // file.
    const QString safe = AppGroupContainer::isValidIdentifier(domain) ? domain : QStringLiteral("tessra");
    return std::make_unique<UserDefaults>(QDir(configFolder()).filePath(safe + QStringLiteral(".ini")));
}

Result<std::unique_ptr<UserDefaults>> UserDefaults::forSuite(const QString& groupIdentifier)
{
    // The identifier is used in the file name below only after path() has accepted it. Unlike
    // forDomain(), a refusal is returned as an error and not replaced by a fallback.
    Result<QString> container = AppGroupContainer::path(groupIdentifier);
    if (!container) {
        return container.error();
    }
    const QString folder = QDir(container.value()).filePath(QStringLiteral("Preferences"));
    if (!OwnerOnly::makeFolder(folder)) {
        return Error::withDescription(
            defaultsErrorDomain, 1, QStringLiteral("Cannot create the defaults folder %1").arg(folder));
    }
    return std::make_unique<UserDefaults>(QDir(folder).filePath(groupIdentifier + QStringLiteral(".ini")));
}

// Only stores the path; the file is first touched by a read or a write.
UserDefaults::UserDefaults(const QString& iniFilePath)
    : path_(iniFilePath)
{
}

UserDefaults::~UserDefaults() = default;

QString UserDefaults::filePath() const
{
    return path_;
}

void UserDefaults::registerDefaults(const Dictionary& defaults)
{
    const std::lock_guard lock(mutex_);
    for (const auto& [key, value] : defaults) {
        // inserting() returns the changed dictionary, so the result must be assigned back. Nothing
        // here reaches the file: registered values have to be registered again in each run.
        registered_ = registered_.inserting(key, value);
    }
}

std::optional<Value> UserDefaults::object(const QString& key) const
{
    // A stored value wins over a registered one. The file is read before the mutex is taken, so
    // slow disk access does not hold up other users of the lock.
    if (std::optional<Value> stored = decode(QSettings(path_, QSettings::IniFormat).value(key))) {
        return stored;
    }
    const std::lock_guard lock(mutex_);
    return registered_.value(key);
}

// A missing value and one of another type both read as false. A hand-written line with a bare true
// decodes as a string, not a number, so it reads as false too; it needs "bool:true".
bool UserDefaults::boolValue(const QString& key) const
{
    const std::optional<Value> value = object(key);
    return value && value->isNumber() && value->asNumber()->toBool();
}

// Returns 0 for a missing or non-numeric value as well as for a stored 0; callers that must tell
// these apart need object().
qint64 UserDefaults::integer(const QString& key) const
{
    const std::optional<Value> value = object(key);
    return value && value->isNumber() ? value->asNumber()->toInt64() : 0;
}

double UserDefaults::real(const QString& key) const
{
    const std::optional<Value> value = object(key);
    return value && value->isNumber() ? value->asNumber()->toDouble() : 0.0;
}

std::optional<QString> UserDefaults::string(const QString& key) const
{
    const std::optional<Value> value = object(key);
    return value && value->isString() ? std::optional<QString>(*value->asString()) : std::nullopt;
}

std::optional<QStringList> UserDefaults::stringList(const QString& key) const
{
    const std::optional<Value> value = object(key);
    if (!value || !value->isArray()) {
        return std::nullopt;
    }
    QStringList list;
    for (const Value& element : *value->asArray()) {
        if (!element.isString()) {
            // One element that is not a string rejects the whole list, so callers never get a
            // shortened one.
            return std::nullopt;
        }
        list.append(*element.asString());
    }
    return list;
}

std::optional<QByteArray> UserDefaults::data(const QString& key) const
{
    const std::optional<Value> value = object(key);
    return value && value->isData() ? std::optional<QByteArray>(*value->asData()) : std::nullopt;
}

std::optional<Dictionary> UserDefaults::dictionary(const QString& key) const
{
    const std::optional<Value> value = object(key);
    return value && value->isDictionary() ? std::optional<Dictionary>(*value->asDictionary()) : std::nullopt;
}

std::optional<Array> UserDefaults::array(const QString& key) const
{
    const std::optional<Value> value = object(key);
    return value && value->isArray() ? std::optional<Array>(*value->asArray()) : std::nullopt;
}

void UserDefaults::setObject(const QString& key, const Value& value)
{
    // Must come before the sync, which would otherwise create a missing folder with wider
    // permissions.
    prepareWrite();
    QSettings settings(path_, QSettings::IniFormat);
    const QString encoded = encode(value);
    // A write syncs the file and its lock to disk (tens of milliseconds on a
    // busy disk); programs set the same values at every start, on the main
    // thread. The file already says so: nothing to write.
    const QVariant stored = settings.value(key);
    // The type test matters because QSettings can return a list for a hand-written line with
    // commas; such an entry is written again in the encoded form.
    if (stored.typeId() == QMetaType::QString && stored.toString() == encoded && settings.status() == QSettings::NoError) {
        const std::lock_guard lock(mutex_);
        lastWriteStatus_ = QSettings::NoError;
        return;
    }
    settings.setValue(key, encoded);
    settings.sync();
    noteWrite(settings.status());
}

void UserDefaults::setStringList(const QString& key, const QStringList& value)
{
    // Each string becomes a Value, so the list is stored as an array under the "json" tag and is
    // read back by stringList().
    std::vector<Value> elements(value.begin(), value.end());
    setObject(key, Value(Array(std::move(elements))));
}

void UserDefaults::remove(const QString& key)
{
    prepareWrite();
    QSettings settings(path_, QSettings::IniFormat);
    settings.remove(key);
    settings.sync();
    noteWrite(settings.status());
}

void UserDefaults::prepareWrite() const
{
    // QSettings would make the folder and file to the umask (0755, 0644).
    OwnerOnly::makeFolder(QFileInfo(path_).path());
}

void UserDefaults::noteWrite(int status)
{
    // Runs after the sync because only then does a newly written file exist to be narrowed.
    OwnerOnly::restrictFile(path_);
    const std::lock_guard lock(mutex_);
    lastWriteStatus_ = status;
}

Result<void> UserDefaults::synchronize()
{
    QSettings settings(path_, QSettings::IniFormat);
    // Picks up the file's present state, so a malformed or unreadable file is reported even if the
    // last write succeeded.
    settings.sync();
    QSettings::Status status = settings.status();
    if (status == QSettings::NoError) {
        // A fresh QSettings has nothing to write: a failed write shows only here.
        const std::lock_guard lock(mutex_);
        // The status of this object comes first; the remembered one counts only when this sync
        // found no error.
        status = static_cast<QSettings::Status>(lastWriteStatus_);
    }
    switch (status) {
    case QSettings::NoError:
        return {};
    case QSettings::AccessError:
        return Error::withDescription(
            defaultsErrorDomain, 2, QStringLiteral("Cannot write the defaults file %1").arg(path_));
    case QSettings::FormatError:
        return Error::withDescription(
            defaultsErrorDomain, 3, QStringLiteral("The defaults file %1 is malformed").arg(path_));
    }
    return {};
}

} // namespace tessra::foundation
