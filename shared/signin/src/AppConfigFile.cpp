/*
 * Reads the enciphered hosts file and answers two questions from it: which host a typed name
 * stands for, and which API and AFP client settings that host has. Both go through loadJSON(),
 * which deciphers and parses the file once and then serves the cached dictionary. A typed name has
 * to be resolved first and the result passed to prepareAppEnvironment(), which looks up host
 * entries only and follows no alias. Failures come back as none. The host in use is chosen apart
 * from the hosts file, from the user defaults, the bundle or the build.
 */
#include "tessra/classic_auth/AppConfigFile.h"

#include "AuthLog.h"

#include <QFile>

namespace tessra::classic_auth {
namespace {

logging::Logger configLogger()
{
    return authLogger(QStringLiteral("AppConfigFile"));
}

void logCouldNotLoad(const char* function)
{
    TESSRA_LOG_ERROR(configLogger(), function, QStringLiteral("[AppConfigFile] Could not load json."));
}

void logInvalidEnvironment(const QString& hostname)
{
    TESSRA_LOG_ERROR(configLogger(), "prepareAppEnvironment(with:)",
        QStringLiteral("[AppConfigFile] Invalid environment JSON format. (hostname: %1)").arg(hostname));
}

} // namespace

AppConfigFile::AppConfigFile(std::optional<QString> hostsFilePath, const StringCipher& cipher)
    : path_(std::move(hostsFilePath))
    , cipher_(cipher)
{
}

std::optional<QString> AppConfigFile::hostsFilePath() const
{
    if (!path_ || !QFile::exists(*path_)) {
        TESSRA_LOG_ERROR(configLogger(), "hostsFilePath", QStringLiteral("[AppConfigFile] hosts.dat does not exist."));
        return std::nullopt;
    }
    return path_;
}

// Only a complete success fills the cache: after a failed read, decryption or parse the next call
// starts again from the file, while after a success the file is not opened again as long as the
// cache is held.
std::optional<foundation::Dictionary> AppConfigFile::loadJSON()
{
    if (cache_) {
        return cache_;
    }
    const std::optional<QString> path = hostsFilePath();
    if (!path) {
        return std::nullopt;
    }
    QFile file(*path);
    if (!file.open(QIODevice::ReadOnly)) {
        TESSRA_LOG_ERROR(configLogger(), "loadJSON()", QStringLiteral("[AppConfigFile] Error: read config file."));
        return std::nullopt;
    }
    const QByteArray cipherText = file.readAll();
    const std::optional<QString> text = cipher_.decrypt(cipherText);
    if (!text) {
        TESSRA_LOG_ERROR(configLogger(), "loadJSON()", QStringLiteral("[AppConfigFile] Error: decrypt data."));
        return std::nullopt;
    }
    const foundation::Result<foundation::Value> parsed = foundation::parseJson(text->toUtf8());
    if (!parsed || !parsed.value().isDictionary()) {
        TESSRA_LOG_ERROR(configLogger(), "loadJSON()", QStringLiteral("[AppConfigFile] Error: json serialization."));
        return std::nullopt;
    }
    cache_ = *parsed.value().asDictionary();
    return cache_;
}

// A host entry wins over an alias of the same name, and an alias is followed one level without
// checking its target. With a host "a" and the aliases b to a and c to b, the names "a" and "b"
// both give "a", but "c" gives "b", which prepareAppEnvironment() then refuses because "b" has no
// entry of its own.
std::optional<QString> AppConfigFile::resolveHostname(const QString& name)
{
    const std::optional<foundation::Dictionary> configuration = loadJSON();
    if (!configuration) {
        logCouldNotLoad("resolveHostname(_:)");
        return std::nullopt;
    }
    // "alias" names the alias map: it is neither a host nor an alias.
    if (name == aliasKey) {
        return std::nullopt;
    }
    if (const foundation::Value* entry = configuration->find(name); entry && entry->isDictionary()) {
        return name;
    }
    if (const foundation::Value* aliases = configuration->find(aliasKey); aliases && aliases->isDictionary()) {
        if (const foundation::Value* target = aliases->asDictionary()->find(name); target && target->isString()) {
            return *target->asString();
        }
    }
    return std::nullopt;
}

std::optional<AppEnvironment> AppConfigFile::prepareAppEnvironment(const QString& hostname)
{
    TESSRA_LOG_INFO(
        configLogger(), "prepareAppEnvironment(with:)", QStringLiteral("[AppConfigFile] host name: ") + hostname);
    const std::optional<foundation::Dictionary> configuration = loadJSON();
    if (!configuration) {
        logCouldNotLoad("prepareAppEnvironment(with:)");
        return std::nullopt;
    }
    // The alias map is itself a dictionary, so without this test the name "alias" would pass the
    // check below as if it were a host entry.
    const foundation::Value* entry = hostname == aliasKey ? nullptr : configuration->find(hostname);
    if (!entry || !entry->isDictionary()) {
        logInvalidEnvironment(hostname);
        return std::nullopt;
    }
    std::shared_ptr<const APIClientSettings> api = APIClientSettings::make(*entry->asDictionary());
    // The AFP settings are only tried once the API settings are valid. Either one missing refuses
    // the whole host, so a caller never gets an environment with a null half.
    std::shared_ptr<const AFPClientSettings> afp = api ? AFPClientSettings::make(*entry->asDictionary()) : nullptr;
    if (!api || !afp) {
        logInvalidEnvironment(hostname);
        return std::nullopt;
    }
    return AppEnvironment { std::move(api), std::move(afp) };
}

// The first source that has a string wins: the last host used, then the bundle's default, then the
// build's. The name is returned as found, without a look into the hosts file, so it may still fail
// in prepareAppEnvironment().
QString currentHostname(const foundation::UserDefaults& defaults, const foundation::BundleInfo& bundle)
{
    if (std::optional<QString> last = defaults.string(QStringLiteral("LastHostname"))) {
        return *last;
    }
    if (std::optional<QString> bundled = bundle.string(QStringLiteral("QRVDefaultHostDomainName"))) {
        return *bundled;
    }
    return defaultHostname();
}

// The build has to define the macro as a string literal, since QStringLiteral accepts nothing
// else.
QString defaultHostname()
{
    return QStringLiteral(TESSRA_DEFAULT_HOSTNAME);
}

} // namespace tessra::classic_auth
