/*
 * Looks up the old and the new app group identifier of the running program's main bundle on first
 * use and keeps each for later calls.
 */
#include "tessra/classic_app_shared/AppGroupIdentifier.h"

namespace tessra::classic_app {

const QString& AppGroupIdentifier::oldAppGroupIdentifier()
{
    static const QString identifier = oldAppGroupIdentifier(foundation::BundleInfo::main());
    return identifier;
}

const QString& AppGroupIdentifier::newAppGroupIdentifier()
{
    static const QString identifier = newAppGroupIdentifier(foundation::BundleInfo::main());
    return identifier;
}

} // namespace tessra::classic_app
