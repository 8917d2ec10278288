#pragma once

#include <tessra/classic_auth/AppConfigFile.h>
#include <tessra/classic_auth/Authenticator.h>
#include <tessra/classic_auth/BackendClient.h>
#include <tessra/classic_auth/ClientSettings.h>

#include <QString>

#include <memory>
#include <optional>

namespace tessra::authenticator {

// The environment of the one host the program serves: its API settings,
// fixed at creation, and the sign-in that succeeded on it.
class AppEnvironment {
public:
    const std::shared_ptr<const classic_auth::APIClientSettings>& apiSettings() const { return apiSettings_; }

    // Set by each successful sign-in; none at creation.
    std::optional<classic_auth::AuthenticateContext> authContext;

    // Points the client at this host; the program keeps no sign-in between
    // runs, so the client stores no credential.
    void configureRestClient(classic_auth::BackendClient& client) const;

private:
    friend std::optional<AppEnvironment> prepareAppEnvironment(classic_auth::AppConfigFile&, const QString&);
    explicit AppEnvironment(std::shared_ptr<const classic_auth::APIClientSettings> settings);

    std::shared_ptr<const classic_auth::APIClientSettings> apiSettings_;
};

// The environment of a configured host (aliases are not followed). Only the
// API settings are read: the relay keys of the classic client's entries may be
// missing. None, logged, for an unknown host or unusable settings.
std::optional<AppEnvironment> prepareAppEnvironment(classic_auth::AppConfigFile& config, const QString& hostname);

// The build's hosts.dat as the program carries it (a Qt resource), read with
// the build's configuration key; created on first use. Main thread only.
classic_auth::AppConfigFile& appConfigFile();
inline const QString hostsResourcePath = QStringLiteral(":/authenticator/hosts.dat");

} // namespace tessra::authenticator
