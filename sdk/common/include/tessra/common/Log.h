#pragma once

#include <tessra/foundation/BundleInfo.h>
#include <tessra/logging/Logger.h>

namespace tessra::common {

// One logger per type of the File Provider client: the main bundle's
// identifier as subsystem, the type's name as category.
inline logging::Logger commonLogger(const QString& category)
{
    return logging::Logger(
        foundation::BundleInfo::main().identifier().value_or(QStringLiteral("com.harrowfield.tessra.macos")), category);
}

} // namespace tessra::common
