#pragma once

#include <QString>

#include <array>
#include <optional>

namespace tessra::classic_browser {

// The role of a member in a volume; the raw value is the role number of the
// service's member records (0 also marks the owner there).
enum class VolumeUserRole : qint64 {
    owner = 0,
    manager = 1,
    editor = 2,
    viewer = 3,
    previewer = 4,
    uploader = 5,
    unknown = -1,
};

// None outside -1 to 5.
std::optional<VolumeUserRole> volumeUserRoleFromRawValue(qint64 rawValue);
inline qint64 rawValue(VolumeUserRole role) { return static_cast<qint64>(role); }
QString localizedName(VolumeUserRole role);

// The sections of the member list, in order: uploaders before previewers,
// no section for unknown roles.
inline constexpr std::array<VolumeUserRole, 6> memberListRoleOrder { VolumeUserRole::owner, VolumeUserRole::manager,
    VolumeUserRole::editor, VolumeUserRole::viewer, VolumeUserRole::uploader, VolumeUserRole::previewer };

} // namespace tessra::classic_browser
