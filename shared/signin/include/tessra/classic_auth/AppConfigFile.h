#pragma once

#include "tessra/classic_auth/ClientSettings.h"
#include "tessra/classic_auth/StringCipher.h"

#include <tessra/foundation/BundleInfo.h>
#include <tessra/foundation/UserDefaults.h>
#include <tessra/foundation/Value.h>

#include <QString>

#include <memory>
#include <optional>

namespace tessra::classic_auth {

// The per-host configuration "hosts.dat", shared in format with the
// authenticator program: the cipher text (local cipher, raw bytes) of one
// JSON object whose keys are host names (each an object of settings) and
// "alias" (an object mapping alias names to host names). Used on the main
// thread only; the first successful read is kept for the life of the object.
class AppConfigFile {
public:
    static inline const QString aliasKey = QStringLiteral("alias");

    // `hostsFilePath`: the file in the program's resources (a file path or a
    // Qt resource path); none when the program has none. The cipher must
    // outlive the object.
    AppConfigFile(std::optional<QString> hostsFilePath, const StringCipher& cipher);

    // The path when the file exists; none, logged, otherwise.
    std::optional<QString> hostsFilePath() const;
    // The deciphered object; none, logged, when the file cannot be read,
    // deciphered or parsed. Failures are not kept: the next call tries again.
    std::optional<foundation::Dictionary> loadJSON();
    // The name itself when it is a configured host, else the host of its
    // alias; exact comparison. "alias" is the alias map, never a host.
    std::optional<QString> resolveHostname(const QString& name);
    // The environment of a configured host (aliases are not followed); none,
    // logged, when the host is not configured or its entry is unusable.
    std::optional<AppEnvironment> prepareAppEnvironment(const QString& hostname);

private:
    std::optional<QString> path_;
    const StringCipher& cipher_;
    std::optional<foundation::Dictionary> cache_;
};

// The host to use at launch: the last one used ("LastHostname"), else the
// bundle's "QRVDefaultHostDomainName", else the build's default host name.
QString currentHostname(
    const foundation::UserDefaults& defaults, const foundation::BundleInfo& bundle = foundation::BundleInfo::main());
// The build's default host name.
QString defaultHostname();

} // namespace tessra::classic_auth
