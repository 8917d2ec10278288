/*
 * Provides the one keychain, built on first use for the classic access group, and turns keychain
 * errors into foundation errors whose code is their kind.
 */
#include "tessra/classic_auth/ClassicKeychain.h"

#include <tessra/security/LibsecretKeychain.h>

namespace tessra::classic_auth {

security::Keychain& classicKeychain()
{
    static security::LibsecretKeychain keychain(classicAccessGroup);
    return keychain;
}

foundation::Error toError(const security::KeychainError& error)
{
    return foundation::Error::withDescription(
        keychainErrorDomain, static_cast<qint64>(error.kind), error.description());
}

} // namespace tessra::classic_auth
