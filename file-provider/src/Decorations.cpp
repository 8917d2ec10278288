/*
 * Builds the badge identifiers for an entry: a project folder gets two, one for being a project
 * folder and one chosen by its volume role, and anything else gets none. Each identifier is the
 * bundle identifier plus a fixed suffix, composed on first request and afterwards handed out by
 * reference from function-local statics, so the references stay valid while the program runs.
 */
#include "tessra/file_provider/Decorations.h"

#include <tessra/common/Utilities.h>
#include <tessra/foundation/Once.h>

#include <array>

namespace tessra::file_provider {

namespace {

// One badge identifier, built on first use under its own once-guard.
class DecorationIdentifier {
public:
    explicit DecorationIdentifier(const char* suffix)
        : m_suffix(suffix)
    {
    }
    const QString& value()
    {
        m_once.call([this] { m_value = common::bundleIdentifier() + QString::fromLatin1(m_suffix); });
        return m_value;
    }

private:
    const char* m_suffix;
    foundation::Once m_once;
    QString m_value;
};

DecorationIdentifier& folderIdentifier()
{
    static DecorationIdentifier identifier(".projectFolder");
    return identifier;
}

// In the order of the roles.
std::array<DecorationIdentifier, 7>& roleIdentifiers()
{
    // The role's numeric value is the index, so a new role needs its suffix at the matching
    // position; at() throws std::out_of_range for a value of 7 or more.
    static std::array<DecorationIdentifier, 7> identifiers { DecorationIdentifier(".project"),
        DecorationIdentifier(".projectWithOwner"), DecorationIdentifier(".projectWithManager"),
        DecorationIdentifier(".projectWithEditor"), DecorationIdentifier(".projectWithViewer"),
        DecorationIdentifier(".projectWithPreviewer"), DecorationIdentifier(".projectWithUploader") };
    return identifiers;
}

} // namespace

const QString& projectFolderDecoration()
{
    return folderIdentifier().value();
}

const QString& projectRoleDecoration(common::VolumeRole role)
{
    return roleIdentifiers().at(static_cast<std::size_t>(role)).value();
}

QStringList decorations(const common::Entry& entry)
{
    if (!entry.isProjectFolder()) {
        return {};
    }
    // An entry that carries no role is badged as a member.
    return { projectFolderDecoration(), projectRoleDecoration(entry.volumeRole().value_or(common::VolumeRole::member)) };
}

} // namespace tessra::file_provider
