#pragma once

#include <tessra/foundation/BundleInfo.h>

#include <QString>

namespace tessra::suite {

// The two app groups of the classic client: the old one shared with its
// file-manager extension (message channel, "IsUploadEnabled"), the new one
// with the File Provider client (the migration file). Each is the bundle's
// "AppIdentifierPrefix" followed by a fixed suffix; a missing or non-string
// prefix leaves the bare suffix.
class AppGroupIdentifier {
public:
    static inline const QString oldGroupSuffix = QStringLiteral("group.com.harrowfield.TessraOSX");
    static inline const QString newGroupSuffix = QStringLiteral("group.com.harrowfield.tessra.macos.mygroup");

    // The main bundle's, computed once per process on first use (any thread).
    static const QString& oldAppGroupIdentifier();
    static const QString& newAppGroupIdentifier();

    static QString oldAppGroupIdentifier(const foundation::BundleInfo& bundle)
    {
        return bundle.appIdentifierPrefix() + oldGroupSuffix;
    }
    static QString newAppGroupIdentifier(const foundation::BundleInfo& bundle)
    {
        return bundle.appIdentifierPrefix() + newGroupSuffix;
    }
};

} // namespace tessra::suite
