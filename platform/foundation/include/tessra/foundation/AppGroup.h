#pragma once

#include <tessra/foundation/Error.h>

#include <QString>

namespace tessra::foundation {

// The folder that programs of one app group share:
// $XDG_DATA_HOME/<group identifier>/, created with mode 0700.
class AppGroupContainer {
public:
    // Letters, digits, '.', '-' and '_', not starting with '.': an identifier
    // can never name a path outside the data folder.
    static bool isValidIdentifier(const QString& groupIdentifier);
    // The container's path, created when missing.
    static Result<QString> path(const QString& groupIdentifier);
};

} // namespace tessra::foundation
