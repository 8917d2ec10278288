/*
 * Turns one host's entry in the configuration file into the settings that the REST client runs
 * with. prepareAppEnvironment loads the file, picks the entry and builds the environment;
 * configureRestClient then applies it to a client. A failure at one of these steps yields none
 * instead of a half-filled environment.
 */
#include "tessra/authenticator/AppEnvironment.h"

#include "tessra/authenticator/Logger.h"

#include <tessra/classic_auth/StringCipher.h>

namespace tessra::authenticator {

AppEnvironment::AppEnvironment(std::shared_ptr<const classic_auth::APIClientSettings> settings)
    : apiSettings_(std::move(settings))
{
}

// Can be applied repeatedly: the window controller calls it again after a sign-out. It
// dereferences the settings without a test, so they must not be null.
void AppEnvironment::configureRestClient(classic_auth::BackendClient& client) const
{
    client.setSettings(apiSettings_->restClientSettings());
    client.setNeedsToPersistentCredential(false);
}

std::optional<AppEnvironment> prepareAppEnvironment(classic_auth::AppConfigFile& config, const QString& hostname)
{
    const logging::Logger logger = componentLogger(QStringLiteral("AppConfigFile"));
    TESSRA_LOG_INFO(logger, "prepareAppEnvironment(with:)", QStringLiteral("[AppConfigFile] host name: ") + hostname);
    const std::optional<foundation::Dictionary> configuration = config.loadJSON();
    if (!configuration) {
        TESSRA_LOG_ERROR(logger, "prepareAppEnvironment(with:)", QStringLiteral("[AppConfigFile] Could not load json."));
        return std::nullopt;
    }
    // A missing host and an entry of the wrong type, such as a plain string, end the same way.
    const foundation::Value* entry = configuration->find(hostname);
    if (!entry || !entry->isDictionary()) {
        TESSRA_LOG_ERROR(logger, "prepareAppEnvironment(with:)",
            QStringLiteral("[AppConfigFile] Invalid environment JSON format. (hostname: %1)").arg(hostname));
        return std::nullopt;
    }
    std::shared_ptr<const classic_auth::APIClientSettings> settings
        = classic_auth::APIClientSettings::make(*entry->asDictionary());
    // Null must stop here, because configureRestClient relies on the pointer.
    if (!settings) {
        return std::nullopt;
    }
    return AppEnvironment(std::move(settings));
}

classic_auth::AppConfigFile& appConfigFile()
{
    // Both objects live until the program ends; the cipher comes first so that it is built before
    // config and destroyed after it.
    static const classic_auth::LocalStringCipher cipher;
    static classic_auth::AppConfigFile config(hostsResourcePath, cipher);
    return config;
}

} // namespace tessra::authenticator
