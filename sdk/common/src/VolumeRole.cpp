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
    return QStringLiteral("member");
}

std::optional<VolumeRole> volumeRoleFromText(const QString& text)
{
    for (const VolumeRole role : allVolumeRoles) {
        if (volumeRoleText(role) == text) {
            return role;
        }
    }
    return std::nullopt;
}

} // namespace tessra::common
