#pragma once

#include <tessra/foundation/BundleInfo.h>
#include <tessra/logging/Logger.h>

namespace tessra::common {

// The running program's bundle identifier (from BundleInfo), the suite's
// identifier when the bundle has none.
inline QString bundleIdentifier()
{
    return foundation::BundleInfo::main().identifier().value_or(QStringLiteral("com.harrowfield.tessra.macos"));
}

// One logger per type of the File Provider client: the main bundle's
// identifier as subsystem, the type's name as category.
inline logging::Logger commonLogger(const QString& category)
{
    return logging::Logger(bundleIdentifier(), category);
}

} // namespace tessra::common
