// The extension's service for the registered domain.
#include "tessra/sync_host/AppDelegate.h"

#include <tessra/common/CommonNotifications.h>
#include <tessra/fileprovider/Errors.h>
#include <tessra/foundation/DispatchQueue.h>

namespace tessra::sync_host {

// Finds the extension's service through a chain of asynchronous steps: the path of the domain's
// root, the services offered at that path, the entry under the extension's service name, a
// connection to it, and a cast to the expected interface. Each step starts only when the one
// before it succeeded, and a failure ends the chain with an error. Callers get the outcome through
// done, which is posted to the main queue even when the domain or its manager is missing.
void AppDelegate::withExtensionService(ExtensionServiceDone done)
{
    const char operation[] = "withExtensionService()";
    // Every answer comes on the main queue.
    auto answer = [done](foundation::Result<std::shared_ptr<common::ExtensionService>> result) {
        foundation::mainQueue().post([done, result] { done(result); });
    };
    if (!domain_ || !manager_) {
        error(operation, QStringLiteral("Failed to get manager of domain"));
        answer(common::commonError(common::CommonErrorCode::extensionServiceUnreachable,
            QStringLiteral("The File Provider extension's service cannot be reached.")));
        return;
    }
    manager_->userVisiblePath(fileprovider::ItemIdentifier::rootContainer(), [answer](foundation::Result<QString> root) {
        if (!root) {
            answer(root.error());
            return;
        }
        fileprovider::Manager::servicesForItemAtPath(root.value(), [answer](foundation::Result<fileprovider::ServiceMap> services) {
            if (!services) {
                answer(services.error());
                return;
            }
            const auto found = services.value().find(common::extensionServiceName);
            // A name that maps to a null entry counts as not found, so connect is not called
            // through a null pointer.
            if (found == services.value().end() || !found->second) {
                answer(fileprovider::errors::fileProviderError(fileprovider::errors::FileProviderCode::ProviderNotFound));
                return;
            }
            found->second->connect([answer](foundation::Result<std::shared_ptr<fileprovider::ServiceObject>> object) {
                if (!object) {
                    answer(object.error());
                    return;
                }
                // The cast gives null for an object of another type, which is answered as an error
                // instead of a null service.
                auto service = std::dynamic_pointer_cast<common::ExtensionService>(object.value());
                if (!service) {
                    answer(fileprovider::errors::fileProviderError(fileprovider::errors::FileProviderCode::ServerUnreachable));
                    return;
                }
                answer(std::move(service));
            });
        });
    });
}

} // namespace tessra::sync_host
