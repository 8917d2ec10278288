#pragma once

#include <QString>

namespace tessra::authenticator {

// The layout of the sign-in window and the identifiers of its scenes in the
// layout registry; each identifier is its controller's class name.
namespace StoryboardIdentifiers {

const QString& authenticate(); // "Authenticate"
const QString& authenticateWindowController();
const QString& loginViewController();
const QString& twoStepVerificationViewController();
const QString& deviceRegisterViewController();
const QString& deviceAuthStateCheckerViewController();
const QString& authURLViewController();

} // namespace StoryboardIdentifiers
} // namespace tessra::authenticator
