#pragma once

#include <tessra/foundation/BundleInfo.h>
#include <tessra/logging/Logger.h>

namespace tessra::sync_host {

// One logger per type: the main bundle's identifier as subsystem.
inline logging::Logger hostLogger(const QString& category)
{
    return logging::Logger(
        foundation::BundleInfo::main().identifier().value_or(QStringLiteral("com.harrowfield.tessra.macos")), category);
}

} // namespace tessra::sync_host
