/*
 * Keeps one program-wide set of replaceable callbacks that classify backend errors and word their
 * alerts. Queries read the set at the time of the call, so installing or resetting it affects the
 * next query at once. A test whose callback is unset answers false.
 */
#include "tessra/classic_controls/BackendErrorTraits.h"

namespace tessra::classic_controls {

namespace {

BackendErrorTraits& installed()
{
    static BackendErrorTraits traits;
    return traits;
}

} // namespace

void installBackendErrorTraits(BackendErrorTraits traits)
{
    installed() = std::move(traits);
}

void resetBackendErrorTraits()
{
    installed() = {};
}

bool isDeviceAuthorizationError(const foundation::Error& error)
{
    const auto& test = installed().isDeviceAuthorizationError;
    return test ? test(error) : false;
}

bool isToldByTheApplication(const foundation::Error& error)
{
    const auto& accountForbidden = installed().isAccountForbiddenError;
    return isDeviceAuthorizationError(error) || (accountForbidden && accountForbidden(error));
}

QString alertMessageWithDefaultMessage(const foundation::Error& error, const QString& defaultMessage)
{
    if (const auto& describe = installed().alertMessageWithDefaultMessage) {
        return describe(error, defaultMessage);
    }
    // Without a callback, the error's own description is used; one that is missing, not a string
    // or empty falls through to defaultMessage.
    if (const foundation::Value* description = error.userInfo().find(foundation::Error::localizedDescriptionKey)) {
        if (const QString* text = description->asString(); text && !text->isEmpty()) {
            return *text;
        }
    }
    return defaultMessage;
}

} // namespace tessra::classic_controls
