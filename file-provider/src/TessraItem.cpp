/*
 * Presents an entry of the service as an item the system can read. The identifiers and the version
 * are worked out once, at construction; the other properties are derived from the entry when asked
 * for. The volume's role travels in the user info: userInfo() writes it and carriedVolumeRole()
 * reads it back, so both must use the same key and text.
 */
#include "tessra/file_provider/TessraItem.h"

#include "tessra/file_provider/Decorations.h"
#include "tessra/file_provider/Stamps.h"

#include <tessra/common/Version.h>

#include <array>

namespace tessra::file_provider {

// The later members read m_entry, so it must be declared before them in the class: members are
// initialised in the order of declaration, not in the order written here.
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

namespace {

const QString projectRoleKey = QStringLiteral("projectRole");

} // namespace

foundation::Dictionary TessraItem::userInfo() const
{
    // Made once per role: every listed item hands one over.
    static const foundation::Dictionary plain { { QStringLiteral("linkable"), foundation::Value::boolean(false) } };
    // Indexed below by the role's numeric value, so allVolumeRoles must list the roles in the
    // order of their values, from 0 and without gaps.
    static const std::array<foundation::Dictionary, common::allVolumeRoles.size()> withRole = [] {
        std::array<foundation::Dictionary, common::allVolumeRoles.size()> made;
        for (std::size_t n = 0; n < made.size(); ++n)
            made[n] = plain.inserting(projectRoleKey, foundation::Value(common::volumeRoleText(common::allVolumeRoles[n])));
        return made;
    }();
    const std::optional<common::VolumeRole> role = m_entry.volumeRole();
    return role ? withRole[std::size_t(*role)] : plain;
}

// Gives nothing when the key is missing, its value is no string or the text belongs to no role.
std::optional<common::VolumeRole> carriedVolumeRole(const foundation::Dictionary& userInfo)
{
    const foundation::Value* said = userInfo.find(projectRoleKey);
    const QString* text = said ? said->asString() : nullptr;
    if (!text)
        return std::nullopt;
    for (const common::VolumeRole role : common::allVolumeRoles) {
        if (common::volumeRoleText(role) == *text)
            return role;
    }
    return std::nullopt;
}

fileprovider::FileSystemFlags TessraItem::fileSystemFlags() const
{
    using fileprovider::FileSystemFlag;
    return fileprovider::FileSystemFlags(FileSystemFlag::UserExecutable) | FileSystemFlag::UserReadable
        | FileSystemFlag::UserWritable;
}

} // namespace tessra::file_provider
