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

VolumeRole volumeRoleFromNumber(qint64 number)
{
    if (number < 0 || number > 5) {
        return VolumeRole::member;
    }
    return allVolumeRoles.at(static_cast<std::size_t>(number) + 1);
}

} // namespace tessra::common
