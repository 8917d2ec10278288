#pragma once

#include "tessra/fileprovider/Identifiers.h"

#include <tessra/foundation/Error.h>

namespace tessra::fileprovider {

class Item;

// The error domains and codes the system and the extension answer with.
namespace errors {

inline const QString fileProviderDomain = QStringLiteral("NSFileProviderErrorDomain");
inline const QString cocoaDomain = QStringLiteral("NSCocoaErrorDomain");
inline const QString urlDomain = QStringLiteral("NSURLErrorDomain");

// User-info keys of the two item errors.
inline const QString nonExistentItemIdentifierKey = QStringLiteral("NSFileProviderErrorNonExistentItemIdentifierKey");
inline const QString itemKey = QStringLiteral("NSFileProviderErrorItemKey");

enum class FileProviderCode : qint64 {
    NotAuthenticated = -1000,
    InsufficientQuota = -1003, // the service's space is used up
    ServerUnreachable = -1004,
    NoSuchItem = -1005,
    DeletionRejected = -1006,
    // The service's item moved on from the version the change started from
    // (another computer changed it): the change is not made over it.
    ChangedElsewhere = -1100,
    ProviderNotFound = -2001,
};

enum class CocoaCode : qint64 {
    FileReadNoPermission = 257,
    UserCancelled = 3072,
    FeatureUnsupported = 3328,
};

enum class UrlCode : qint64 {
    BadUrl = -1000,
};

// Each with an empty user info.
foundation::Error fileProviderError(FileProviderCode code);
foundation::Error cocoaError(CocoaCode code);
foundation::Error urlError(UrlCode code);

// No such item (-1005), naming the identifier in the user info.
foundation::Error nonExistentItem(const ItemIdentifier& identifier);
// Deletion rejected (-1006), naming the item's identifier in the user info.
foundation::Error rejectedDeletion(const Item& item);

bool is(const foundation::Error& error, FileProviderCode code);
bool is(const foundation::Error& error, CocoaCode code);

} // namespace errors
} // namespace tessra::fileprovider
