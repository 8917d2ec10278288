/*
 * Turns the service's numeric member roles into the enum and into localized names, and builds the
 * nodes of a tree, including the placeholder shown while children load.
 */
#include "tessra/classic_browser/VolumeUserRole.h"

#include "tessra/classic_browser/Node.h"

#include <tessra/classic_texts/LocalizedStrings.h>

namespace tessra::classic_browser {

namespace L = classic_texts::LocalizedStrings;

std::optional<VolumeUserRole> volumeUserRoleFromRawValue(qint64 rawValue)
{
    // Checked before the cast, which would accept any number: -1 and 5 pass, -2 and 6 give
    // nullopt.
    if (rawValue < -1 || rawValue > 5) {
        return std::nullopt;
    }
    return static_cast<VolumeUserRole>(rawValue);
}

QString localizedName(VolumeUserRole role)
{
    switch (role) {
    case VolumeUserRole::owner:
        return L::volumeUserRoleOwner();
    case VolumeUserRole::manager:
        return L::volumeUserRoleManager();
    case VolumeUserRole::editor:
        return L::volumeUserRoleEditor();
    case VolumeUserRole::viewer:
        return L::volumeUserRoleViewer();
    case VolumeUserRole::previewer:
        return L::volumeUserRolePreviewer();
    case VolumeUserRole::uploader:
        return L::volumeUserRoleUploader();
    case VolumeUserRole::unknown:
        break;
    }
    // Reached for unknown and for a value that matches no enumerator, so a name is always
    // returned.
    return L::volumeUserRoleUnknown();
}

Node::Node(QString ID, QString title, Type type, bool isLoading)
    : m_ID(std::move(ID))
    , m_title(std::move(title))
    , m_type(type)
    , m_isLoading(isLoading)
{
}

Node Node::loadingPlaceholder()
{
    // Has an empty ID and the loading flag set, which tells it apart from a loaded file.
    return Node(QString(), L::commentWindowMessagesLabelLoading(), Type::file, true);
}

} // namespace tessra::classic_browser
