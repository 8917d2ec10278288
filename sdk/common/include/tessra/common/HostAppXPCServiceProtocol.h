#pragma once

#include <tessra/foundation/Error.h>

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace tessra::common {

// The File Provider client's service for its extension. The host exports it
// on the session bus under hostAppServiceName (CommonNotifications.h); both
// ends take the object path, interface and method from here.
class HostAppXPCServiceProtocol {
public:
    using Reply = std::function<void(std::optional<foundation::Error>)>;

    virtual ~HostAppXPCServiceProtocol() = default;
    // Prepares a shared link for the items (the extension's identifiers, the
    // service's node ids) in the host's window; `reply` is called once.
    virtual void requestSharedLinkFromItemIDs(const QStringList& itemIDs, Reply reply) = 0;
};

namespace HostAppXPCServiceBus {
inline const QString objectPath = QStringLiteral("/com/harrowfield/tessra/macos/HostAppXPCService");
inline const QString interfaceName = QStringLiteral("com.harrowfield.tessra.macos.HostAppXPCServiceProtocol");
// In: the identifiers ("as"); out: nothing, or a bus error.
inline const QString requestSharedLinkMethod = QStringLiteral("RequestSharedLinkFromItemIDs");
inline const QString requestSharedLinkInSignature = QStringLiteral("as");
// The file-provider action program's sign-in: in the domain, the user name and
// the password ("sss"); out: nothing, or a bus error whose text tells the user.
inline const QString signInMethod = QStringLiteral("SignIn");
inline const QString signInInSignature = QStringLiteral("sss");
} // namespace HostAppXPCServiceBus

} // namespace tessra::common
