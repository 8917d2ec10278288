/*
 * Maps a volume role to its text and to the capabilities a folder takes from it, and a number back
 * to a role.
 */
#include "tessra/common/VolumeRole.h"

namespace tessra::common {

QString volumeRoleText(VolumeRole role)
{
    switch (role) {
    case VolumeRole::member: return QStringLiteral("member");
    case VolumeRole::owner: return QStringLiteral("owner");
    case VolumeRole::manager: return QStringLiteral("manager");
    case VolumeRole::editor: return QStringLiteral("editor");
    case VolumeRole::viewer: return QStringLiteral("viewer");
    case VolumeRole::previewer: return QStringLiteral("previewer");
    case VolumeRole::uploader: return QStringLiteral("uploader");
    }
    // Reached only by a value outside the listed roles; the switch has no default, so a compiler
    // can warn when a new role is left out.
    return QStringLiteral("member");
}

VolumeRole volumeRoleFromNumber(qint64 number)
{
    if (number < 0 || number > 5) {
        return VolumeRole::member;
    }
    // Numbers start one entry into the table: 0 picks index 1 and 5 picks index 6, so the table's
    // order matters here.
    return allVolumeRoles.at(static_cast<std::size_t>(number) + 1);
}

fileprovider::ItemCapabilities inheritedFolderCapabilities(VolumeRole role)
{
    using fileprovider::ItemCapability;
    switch (role) {
    case VolumeRole::viewer:
    case VolumeRole::previewer:
        return ItemCapability::Reading;
    case VolumeRole::uploader:
        return ItemCapability::Writing;
    case VolumeRole::member:
    case VolumeRole::owner:
    case VolumeRole::manager:
    case VolumeRole::editor:
        // These four roles take the full set built after the switch.
        break;
    }
    return fileprovider::ItemCapabilities(ItemCapability::Reading) | ItemCapability::Writing | ItemCapability::Reparenting
        | ItemCapability::Renaming | ItemCapability::Trashing | ItemCapability::Deleting;
}

} // namespace tessra::common
