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

// The role's name ("member", "owner", ...), for logs.
QString volumeRoleText(VolumeRole role);
// The service's "my_role": 0 owner to 5 uploader; any other number names no
// role of its own.
VolumeRole volumeRoleFromNumber(qint64 number);

// What the role may do with the items inside its project's folders. Viewers
// and previewers only read; uploaders add and replace without reading; the
// other roles (a member without a named role too: the service has the last
// word) do everything.
fileprovider::ItemCapabilities inheritedFolderCapabilities(VolumeRole role);

} // namespace tessra::common
