/*
 * Supplies the default capabilities and file system flags of an item, and builds and recognises
 * errors by their domain and code.
 */
#include "tessra/fileprovider/Item.h"

#include "tessra/fileprovider/Errors.h"

namespace tessra::fileprovider {

ItemCapabilities Item::capabilities() const
{
    return ItemCapability::Reading | ItemCapability::Writing | ItemCapability::Reparenting | ItemCapability::Renaming
        | ItemCapability::Trashing | ItemCapability::Deleting;
}

FileSystemFlags Item::fileSystemFlags() const
{
    FileSystemFlags flags = FileSystemFlag::UserReadable | FileSystemFlag::UserWritable;
    // On Unix-like systems a folder needs the execute permission to be entered, so folders get it
    // and other items do not.
    if (contentType() == UTType::folder())
        flags |= FileSystemFlag::UserExecutable;
    return flags;
}

namespace errors {

using foundation::Error;

Error fileProviderError(FileProviderCode code) { return Error(fileProviderDomain, static_cast<qint64>(code)); }
Error cocoaError(CocoaCode code) { return Error(cocoaDomain, static_cast<qint64>(code)); }
Error urlError(UrlCode code) { return Error(urlDomain, static_cast<qint64>(code)); }

Error nonExistentItem(const ItemIdentifier& identifier)
{
    // The identifier travels in the error's dictionary, so a receiver can tell which item was
    // missing without parsing a text.
    return Error(fileProviderDomain, static_cast<qint64>(FileProviderCode::NoSuchItem),
        foundation::Dictionary { { nonExistentItemIdentifierKey, foundation::Value(identifier.text()) } });
}

Error rejectedDeletion(const Item& item)
{
    // Only the item's identifier is put under the key, not the item itself.
    return Error(fileProviderDomain, static_cast<qint64>(FileProviderCode::DeletionRejected),
        foundation::Dictionary { { itemKey, foundation::Value(item.itemIdentifier().text()) } });
}

bool is(const Error& error, FileProviderCode code)
{
    // The domain is compared as well as the code, because a number has a meaning only within its
    // domain.
    return error.domain() == fileProviderDomain && error.code() == static_cast<qint64>(code);
}

bool is(const Error& error, CocoaCode code)
{
    return error.domain() == cocoaDomain && error.code() == static_cast<qint64>(code);
}

} // namespace errors
} // namespace tessra::fileprovider
