/*
 * Defines the identifier strings used to look up layouts, one accessor function for each.
 */
#include "tessra/authenticator/StoryboardIdentifiers.h"

namespace tessra::authenticator::StoryboardIdentifiers {

// The string is a function-local static: it is built on the first call, which makes it usable
// during the initialisation of other globals, and the returned reference stays valid afterwards.
// The text must be a literal because QStringLiteral builds its data at compile time.
#define TESSRA_IDENTIFIER(function, text)                                                                              \
    const QString& function()                                                                                          \
    {                                                                                                                  \
        static const QString value = QStringLiteral(text);                                                             \
        return value;                                                                                                  \
    }

// The first argument becomes the function name and the second the returned text, so the two can be
// changed independently.
TESSRA_IDENTIFIER(authenticate, "Authenticate")
TESSRA_IDENTIFIER(authenticateWindowController, "AuthenticateWindowController")
TESSRA_IDENTIFIER(loginViewController, "LoginViewController")
TESSRA_IDENTIFIER(twoStepVerificationViewController, "TwoStepVerificationViewController")
TESSRA_IDENTIFIER(deviceRegisterViewController, "DeviceRegisterViewController")
TESSRA_IDENTIFIER(deviceAuthStateCheckerViewController, "DeviceAuthStateCheckerViewController")
TESSRA_IDENTIFIER(authURLViewController, "AuthURLViewController")

#undef TESSRA_IDENTIFIER

} // namespace tessra::authenticator::StoryboardIdentifiers
