#pragma once

#include <tessra/foundation/Error.h>
#include <tessra/foundation/Value.h>

#include <QString>

#include <functional>

namespace tessra::classic_auth {

// What the sign-in needs of the application shell; the shell's application
// delegate implements it.
class AppShell {
public:
    virtual ~AppShell() = default;

    // The full logout of the application.
    virtual void logout() = 0;
    // Builds and installs the environment of a configured host; false, with
    // nothing changed, when no environment can be built for it.
    virtual bool refreshAppEnvironment(const QString& hostname) = 0;
    // Writes the migration file for the File Provider client.
    virtual void saveMigrationFile() = 0;
    // The enterprise step after the automatic sign-in: gets the service's
    // answer to the current-enterprise request, builds the enterprise record
    // and stores it in the account cache, then opens what follows from it.
    virtual void handleCurrentEnterprise(const foundation::Value& enterprise) = 0;
    // A modal alert made from the error, returning once it is dismissed.
    virtual void showModalAlert(const foundation::Error& error) = 0;
    // Tells the user that the service cannot be reached now, with the error's
    // text; the stored sign-in stays. `retry` tries again when the user asks
    // (it does nothing once the sign-in that gave it is gone).
    virtual void showServiceUnreachable(const foundation::Error& error, std::function<void()> retry) = 0;
    // The sign-in window, after the service refused a stored login; shells
    // that sign in otherwise keep the default, which does nothing.
    virtual void showSignInWindow() { }
};

} // namespace tessra::classic_auth
