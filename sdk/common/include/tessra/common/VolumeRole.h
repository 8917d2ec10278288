#pragma once

#include <tessra/fileprovider/ItemFields.h>

#include <QString>

#include <array>
#include <optional>

namespace tessra::common {

// The signed-in user's role in a project, in the service's order. `member`
// is the role without a name of its own.
enum class VolumeRole { member, owner, manager, editor, viewer, previewer, uploader };

inline constexpr std::array<VolumeRole, 7> allVolumeRoles { VolumeRole::member, VolumeRole::owner,
    VolumeRole::manager, VolumeRole::editor, VolumeRole::viewer, VolumeRole::previewer, VolumeRole::uploader };

// The service's text of a role ("member", "owner", ...).
QString volumeRoleText(VolumeRole role);
std::optional<VolumeRole> volumeRoleFromText(const QString& text);

} // namespace tessra::common
