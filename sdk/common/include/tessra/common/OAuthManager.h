#pragma once

#include "tessra/common/KeychainManager.h"
#include "tessra/common/Records.h"

#include <tessra/foundation/Clock.h>
#include <tessra/foundation/Error.h>
#include <tessra/foundation/TaskExecutor.h>

#include <QString>

#include <tessra/foundation/FileLock.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace tessra::common {

class SharedContainerDefaults;

// The credential the process's requests carry: the one stored for the shared
// defaults' domain. Thread-safe.
//
// Refresh tokens are single-use and both clients refresh the one shared item,
// so a refresh runs under a lock file in the app group's container and reads
// the item again first: when the other client renewed it meanwhile, that
// credential is taken and no token is spent.
class OAuthManager {
public:
    using CredentialBlock = std::function<void(foundation::Result<Credential>)>;
    // Asks the backend for a new credential for the refresh token.
    using Refresher = std::function<void(const QString& refreshToken, CredentialBlock done)>;

    // `lockDirectory`: where the lock file lives (empty: the app group's container).
    OAuthManager(KeychainManager& keychain, SharedContainerDefaults& defaults, QString lockDirectory = {},
        foundation::Clock& clock = foundation::defaultClock());
    static OAuthManager& shared();

    std::optional<Credential> credential() const;
    // No credential, or its expiration has passed.
    bool isExpired() const;
    // Reads the stored credential again; a failed read is logged and leaves none.
    void reloadCredential();
    // Drops the credential held in memory (a sign-out): requests then carry
    // none until a new one is stored and read. The stored item is the caller's.
    void forgetCredential();
    // Renews the credential under the lock (see above); the result, stored,
    // is in force before `done` runs on `queue`.
    void updateCredential(Refresher refresher, foundation::TaskExecutor& queue, CredentialBlock done);
    // The refresh grant of the domain's backend, through WebConnection.
    void refreshForBackendDomain(foundation::TaskExecutor& queue, CredentialBlock done);

private:
    foundation::Result<std::unique_ptr<foundation::FileLock>> lock() const;

    KeychainManager& m_keychain;
    SharedContainerDefaults& m_defaults;
    QString m_lockDirectory;
    foundation::Clock& m_clock;
    mutable std::mutex m_mutex;
    std::optional<Credential> m_credential;
    // Counts the sign-outs: a renewal begun before one is not stored after it.
    std::uint64_t m_forgotten = 0;
};

} // namespace tessra::common
