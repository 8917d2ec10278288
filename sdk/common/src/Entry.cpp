/*
 * Builds entries through one factory per kind, which keep the rules between kind and fields:
 * folders carry no size, and a project folder has a volume role.
 */
#include "tessra/common/Entry.h"

#include <tessra/fileprovider/Identifiers.h>

namespace tessra::common {

QString Entry::rootIdentifier()
{
    return fileprovider::ItemIdentifier::rootContainer().text();
}

Entry Entry::root()
{
    Fields fields;
    fields.identifier = rootIdentifier();
    // The root is its own parent, so a walk up the parents has to stop here.
    fields.parentIdentifier = rootIdentifier();
    fields.capabilities = fileprovider::ItemCapability::Reading;
    return Entry(Kind::root, std::move(fields));
}

Entry Entry::folder(Fields fields)
{
    fields.size.reset();
    return Entry(Kind::folder, std::move(fields));
}

Entry Entry::projectFolder(Fields fields, VolumeRole role)
{
    fields.size.reset();
    fields.volumeRole = role;
    return Entry(Kind::projectFolder, std::move(fields));
}

Entry Entry::file(Fields fields)
{
    return Entry(Kind::file, std::move(fields));
}

void Entry::setVolumeRole(std::optional<VolumeRole> role)
{
    // A project folder keeps its role; for the other kinds an empty one clears it.
    if (!role && m_kind == Kind::projectFolder) {
        return;
    }
    m_fields.volumeRole = role;
}

} // namespace tessra::common
