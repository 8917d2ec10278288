/*
 * Provides one libsecret keychain and one device-secret repository on top of it for the whole
 * process, each created on first use.
 */
#include "tessra/classic_auth/ClassicKeychain.h"

#include <tessra/security/LibsecretKeychain.h>

namespace tessra::classic_auth {

security::Keychain& classicKeychain()
{
    static security::LibsecretKeychain keychain(classicAccessGroup);
    return keychain;
}

device::DeviceSecretRepogitory& classicDeviceSecrets()
{
    // The keychain's static is complete before this one is, so at exit it is destroyed after the
    // repository that was built on it.
    static device::DeviceSecretRepogitory repository(classicKeychain());
    return repository;
}

} // namespace tessra::classic_auth
