/*
 * Translates a failed lookup into a file provider error and a short text for it. Only a 404 and a
 * 401 from the service get their own error; other failures count as an unreachable server.
 */
#include "tessra/file_provider/LookupErrors.h"

#include <tessra/common/TessraError.h>
#include <tessra/fileprovider/Errors.h>

namespace tessra::file_provider {

namespace fp = fileprovider;

MappedError mapLookupError(const foundation::Error& error, const fp::ItemIdentifier& identifier)
{
    const std::optional<common::TessraError> service = common::TessraError::from(error);
    if (!service) {
        return { fp::errors::fileProviderError(fp::errors::FileProviderCode::ServerUnreachable), QStringLiteral("unknown") };
    }
    // The status may be absent. An empty optional equals neither code below, so such an error ends
    // at the last return.
    const std::optional<common::HTTPStatusCode> status = service->httpStatus();
    if (status == common::HTTPStatusCode::notFound) {
        return { fp::errors::nonExistentItem(identifier), QStringLiteral("(noSuchItem)") };
    }
    if (status == common::HTTPStatusCode::unauthorized) {
        return { fp::errors::fileProviderError(fp::errors::FileProviderCode::NotAuthenticated),
            QStringLiteral("(notAuthenticated)") };
    }
    return { fp::errors::fileProviderError(fp::errors::FileProviderCode::ServerUnreachable),
        QStringLiteral("(serverUnreachable)") };
}

} // namespace tessra::file_provider
