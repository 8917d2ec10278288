#pragma once

#include <tessra/fileprovider/Domain.h>
#include <tessra/fileprovider_ui/ActionExtensionViewController.h>
#include <tessra/logging/Logger.h>

#include <functional>

#include "tessra/file_provider_action/AuthenticationViewController.h"

namespace tessra::file_provider_action {

// The action extension's principal controller: every error it is prepared
// for gets the sign-in view, filling its view, with the domain's identifier.
class ActionViewController : public fileprovider::ActionExtensionViewController {
    Q_OBJECT

public:
    // The account the host keeps (the shared defaults'): its domain and user.
    struct StoredAccount {
        QString domain;
        QString user;
    };
    using AccountSource = std::function<StoredAccount()>;
    static StoredAccount sharedAccount();

    // `signIn`: how the sign-in view's Authenticate signs in (none: it does nothing).
    // `account`: the stored account, for a request that names no domain and for the user name.
    explicit ActionViewController(SignIn signIn = {}, QObject* parent = nullptr, AccountSource account = &sharedAccount);

    // The request's domain (the stored account's when the request names
    // none), with an empty display name: the view shows the identifier (the
    // service host), never a display name.
    fileprovider::Domain domain() const;

    void prepareForError(const foundation::Error& error) override;

protected:
    std::unique_ptr<QWidget> loadView() override;

private:
    SignIn signIn_;
    AccountSource account_;
    logging::Logger logger_;
};

// The logging subsystem of the extension: the main bundle's identifier.
QString bundleIdentifier();

} // namespace tessra::file_provider_action
