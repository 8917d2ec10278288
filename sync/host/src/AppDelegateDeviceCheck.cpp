// The launch-time check of a stored account: credential, device status,
// storage type.
#include "tessra/sync_host/AppDelegate.h"

#include "tessra/sync_host/HostTexts.h"

#include <tessra/common/TessraError.h>
#include <tessra/foundation/DispatchQueue.h>
#include <tessra/network/URLError.h>

namespace tessra::sync_host {

using common::TessraErrorCase;
using foundation::Result;

namespace {

constexpr const char* launchOperation = "applicationDidFinishLaunching(_:)";

} // namespace

// Tells a failure of the connection from a failure of the account. deviceCheckFailed asks this
// first, because a true answer keeps the user signed in and arms another try, while later branches
// there can end in logout(true).
bool AppDelegate::isTransportFailure(const foundation::Error& error)
{
    if (error.domain() == network::kURLErrorDomain) {
        const qint64 code = error.code();
        // Another code of this domain gives false right here, without a look at the backend status
        // below.
        return code == -1001 || code == -1004 || code == -1005 || code == -1009;
    }
    if (const std::optional<common::TessraError> tessra = common::TessraError::from(error)) {
        // Both ends of the range count: a backendError with status 502 or 504 gives true, one with
        // 501 or 505 gives false. The kind must match as well, so the status alone does not
        // decide.
        return tessra->kind == TessraErrorCase::backendError && tessra->status >= 502 && tessra->status <= 504;
    }
    return false;
}

void AppDelegate::networkDidReturn()
{
    if (!deviceCheckWaitsForNetwork_) {
        return;
    }
    // Cleared before the check starts, so that a check which fails on the connection again can set
    // it again. Cleared afterwards, it could wipe out that new request, and the next return of the
    // network would do nothing.
    deviceCheckWaitsForNetwork_ = false;
    checkDeviceRestrictionAtLaunch();
}

void AppDelegate::checkDeviceRestrictionAtLaunch()
{
    const std::weak_ptr<AppDelegate*> weak = self_;
    // The answers below may arrive after the delegate has gone, so each callback fetches the
    // pointer anew. Null means either that the holder has expired or that it now holds a null
    // pointer.
    const auto alive = [weak]() -> AppDelegate* {
        auto self = weak.lock();
        return self ? *self : nullptr;
    };
    const auto check = [alive] {
        AppDelegate* self = alive();
        if (!self) {
            return;
        }
        const std::optional<AuthenticationContext>& context = self->deps_.authenticator.context();
        // Without a stored credential there is nothing to check: this is logged, with no alert and
        // no sign-out.
        if (!context || !context->credential) {
            TESSRA_LOG_ERROR(self->logger_, launchOperation,
                QStringLiteral("AppDelegate.applicationDidFinishLaunching(_:) ")
                    + makeError(AuthenticationContextError::empty).localizedDescription());
            return;
        }
        const common::DeviceSecretPtr secret
            = self->deps_.deviceSecrets.find(self->deps_.sharedDefaults.domain(), context->credential->login());
        // A missing secret does not stop the check; it goes out with no digest and the serial
        // number alone.
        const std::optional<QString> digest = secret ? std::optional<QString>(secret->digest()) : std::nullopt;
        self->deps_.deviceRestriction.checkDeviceAuthenticationStatus(
            digest, self->deps_.systemInfo.ioServiceSerialNumber(), [alive](Result<common::ZVWEnterprise> enterprise) {
                AppDelegate* owner = alive();
                if (!owner) {
                    return;
                }
                if (!enterprise) {
                    owner->deviceCheckFailed(enterprise.error());
                    return;
                }
                // A device that passes can still belong to an enterprise with another storage
                // type. That case takes the same way through deviceCheckFailed as an error from
                // the request itself.
                if (enterprise->storageType != common::ZVWEnterprise::objectStorage) {
                    owner->deviceCheckFailed(makeError(AuthenticatorError::storageTypeUnsupported));
                    return;
                }
                owner->didFinishAuthentication(enterprise.value());
            });
    };
    // check() does not look at the expiry itself, so an expired token has to be renewed first;
    // check() then runs from the last callback of updateCredential.
    if (!deps_.oauth.isExpired()) {
        check();
        return;
    }
    deps_.oauth.updateCredential(
        [alive](const QString& refreshToken, common::OAuthManager::CredentialBlock done) {
            AppDelegate* self = alive();
            if (!self) {
                done(common::commonError(common::CommonErrorCode::invalidRequest, QStringLiteral("The host is gone.")));
                return;
            }
            self->deps_.authenticator.credential(refreshToken, [alive, done](Result<common::Credential> renewed) {
                AppDelegate* owner = alive();
                if (renewed && owner) {
                    // The new credential is stored before it is handed on. If storing fails, done
                    // gets that error in place of the credential. If the delegate has gone, the
                    // result is passed on without being stored.
                    if (const Result<void> stored = owner->deps_.authenticator.store(renewed.value()); !stored) {
                        done(stored.error());
                        return;
                    }
                }
                done(renewed);
            });
        },
        foundation::mainQueue(),
        [alive, check](Result<common::Credential> updated) {
            AppDelegate* self = alive();
            if (!self) {
                return;
            }
            if (!updated) {
                self->deviceCheckFailed(updated.error());
                return;
            }
            check();
        });
}

void AppDelegate::deviceCheckFailed(const foundation::Error& failure)
{
    const QString checkAgain = hostText(QStringLiteral("Please check your account and password again."));
    const QString authenticationFailed = hostText(QStringLiteral("Authentication failed."));
    if (isTransportFailure(failure)) {
        // The account is fine as far as anyone knows: no sign-out, another try when the network returns.
        error(launchOperation, failure.description());
        // networkDidReturn reads this flag; without it, the return of the network would not start
        // another check.
        deviceCheckWaitsForNetwork_ = true;
        showCriticalAlert(hostText(QStringLiteral("The service cannot be reached.")),
            hostText(QStringLiteral("Tessra tries again when the network returns, or at its next start.")));
        return;
    }
    const std::optional<common::TessraError> tessra = common::TessraError::from(failure);
    if (!tessra) {
        error(launchOperation, failure.description());
        showCriticalAlert(authenticationFailed, checkAgain);
        logout(true);
        return;
    }
    // Errors that do not concern the device restriction end in a full sign-out. The restricted
    // ones below keep the account and open the window at the page for the next step.
    if (!tessra->isDeviceRestricted()) {
        showCriticalAlert(authenticationFailed, checkAgain);
        logout(true);
        return;
    }
    info(launchOperation, QStringLiteral("DeviceRestrictionError: ") + failure.description());
    const QString notApproved = hostText(QStringLiteral("This device is not approved by the administrator."));
    switch (tessra->kind) {
    case TessraErrorCase::deviceRestrictionSet:
        showCriticalAlert(hostText(QStringLiteral("Device restrictions are set.")), checkAgain);
        showAuthenticationWindow(AuthenticationWindowPage::deviceRestrictionRequest);
        return;
    case TessraErrorCase::deviceApprovalPending:
        showCriticalAlert(notApproved, checkAgain);
        showAuthenticationWindow(AuthenticationWindowPage::deviceRestrictionAwait);
        return;
    case TessraErrorCase::staleDeviceRequest:
        showCriticalAlert(notApproved,
            hostText(QStringLiteral(
                "A request has already been submitted at this device, but the request has been invalidated. "
                "Please ask the administrator to ' reject' the previous request and then submit it again.")));
        showAuthenticationWindow(AuthenticationWindowPage::deviceRestrictionRequest);
        return;
    // Catches the kinds that isDeviceRestricted() accepts but that have no case of their own; they
    // get the general text and the request page.
    default:
        showCriticalAlert(authenticationFailed, checkAgain);
        showAuthenticationWindow(AuthenticationWindowPage::deviceRestrictionRequest);
        return;
    }
}

} // namespace tessra::sync_host
