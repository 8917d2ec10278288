/*
 * Presents one service entry as a file provider item. Identifiers and version are worked out once
 * at construction; the other answers come from the stored entry or are fixed.
 */
#include "tessra/file_provider/TessraItem.h"

#include "tessra/file_provider/Decorations.h"
#include "tessra/file_provider/Stamps.h"

#include <tessra/common/Version.h>

namespace tessra::file_provider {

// The other members read m_entry, not the moved-from argument, so m_entry must be declared first.
// The entry's date serves as both content and metadata version, so a new date changes both.
TessraItem::TessraItem(common::Entry entry)
    : m_entry(std::move(entry))
    , m_itemIdentifier(m_entry.identifier())
    , m_parentItemIdentifier(m_entry.parentIdentifier())
    , m_itemVersion(file_provider::itemVersion(common::Version(m_entry.date(), m_entry.date())))
{
}

std::optional<fileprovider::UTType> TessraItem::contentType() const
{
    return m_entry.isFolder() ? fileprovider::UTType::folder() : fileprovider::UTType::item();
}

QStringList TessraItem::decorations() const
{
    return file_provider::decorations(m_entry);
}

foundation::Dictionary TessraItem::userInfo() const
{
    return foundation::Dictionary { { QStringLiteral("linkable"), foundation::Value::boolean(false) } };
}

fileprovider::FileSystemFlags TessraItem::fileSystemFlags() const
{
    using fileprovider::FileSystemFlag;
    return fileprovider::FileSystemFlags(FileSystemFlag::UserExecutable) | FileSystemFlag::UserReadable
        | FileSystemFlag::UserWritable;
}

} // namespace tessra::file_provider
