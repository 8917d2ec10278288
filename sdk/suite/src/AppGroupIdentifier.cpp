/*
 * Caches both app group identifiers of the main bundle: each is computed by the bundle overload on
 * first call and kept until exit.
 */
#include "tessra/suite/AppGroupIdentifier.h"

namespace tessra::suite {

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

} // namespace tessra::suite
