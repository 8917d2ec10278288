/*
 * Turns a captured exception into something a caller can use, either the HTTP client error status
 * it carries or a text for people, in both cases by rethrowing it and catching by type.
 */
#include "tessra/file_provider_uploading/Retry.h"

namespace tessra::file_provider::uploading {

std::optional<common::HTTPStatusCode> finalClientStatus(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const foundation::TaskError& failure) {
        const auto storage = common::ZazizoruError::from(failure.error());
        // A 403 is returned, while a 429, a 500 or an error without a status ends in nullopt.
        if (storage && storage->status && common::responseType(*storage->status) == common::ResponseType::clientError
            && *storage->status != common::HTTPStatusCode::tooManyRequests) {
            return storage->status;
        }
    } catch (...) {
    }
    return std::nullopt;
}

QString describe(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const foundation::TaskError& failure) {
        return failure.error().localizedDescription();
    } catch (const std::exception& failure) {
        return QString::fromUtf8(failure.what());
    } catch (...) {
    }
    return QStringLiteral("unknown error");
}

} // namespace tessra::file_provider::uploading
