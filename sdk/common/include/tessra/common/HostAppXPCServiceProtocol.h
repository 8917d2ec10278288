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
} // namespace HostAppXPCServiceBus

} // namespace tessra::common
