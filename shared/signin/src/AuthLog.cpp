/*
 * Builds the logger of a sign-in component on the shared log system, with the main bundle's
 * identifier as subsystem, or a fixed one when the bundle has none.
 */
#include "AuthLog.h"

#include <tessra/foundation/BundleInfo.h>

namespace tessra::classic_auth {

logging::Logger authLogger(const QString& component)
{
    const QString subsystem
        = foundation::BundleInfo::main().identifier().value_or(QStringLiteral("com.harrowfield.TessraOSX"));
    return logging::Logger(logging::LogSystem::shared(), subsystem, component);
}

} // namespace tessra::classic_auth
