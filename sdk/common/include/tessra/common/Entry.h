#pragma once

#include "tessra/common/VolumeRole.h"

#include <tessra/fileprovider/ItemFields.h>

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <optional>

namespace tessra::common {

// The one description of a service node that both the host and the extension
// hand around. Entries carry the identifiers the system uses: the root entry
// is the system's root container and the parent of every project and of My
// Folder; My Folder is "01" and so is the parent of its children.
class Entry {
public:
    enum class Kind { root, folder, projectFolder, file };

    static inline const QString myFolderIdentifier = QStringLiteral("01");
    static QString rootIdentifier();

    struct Fields {
        QString identifier;
        QString parentIdentifier;
        QString filename;
        std::optional<QDateTime> date;
        std::optional<std::int64_t> size;
        std::optional<VolumeRole> volumeRole;
        fileprovider::ItemCapabilities capabilities;
        friend bool operator==(const Fields&, const Fields&) = default;
    };

    // The root container: the list of the user's projects and My Folder.
    static Entry root();
    static Entry folder(Fields fields);
    // A project's root folder: its role is never absent.
    static Entry projectFolder(Fields fields, VolumeRole role);
    static Entry file(Fields fields);

    Kind kind() const { return m_kind; }
    bool isFolder() const { return m_kind != Kind::file; }
    bool isProjectFolder() const { return m_kind == Kind::projectFolder; }

    const QString& identifier() const { return m_fields.identifier; }
    const QString& parentIdentifier() const { return m_fields.parentIdentifier; }
    void setParentIdentifier(QString parent) { m_fields.parentIdentifier = std::move(parent); }
    const QString& filename() const { return m_fields.filename; }
    const std::optional<QDateTime>& date() const { return m_fields.date; }
    std::optional<std::int64_t> size() const { return m_fields.size; }
    std::optional<VolumeRole> volumeRole() const { return m_fields.volumeRole; }
    // A project folder keeps its role when asked to drop it.
    void setVolumeRole(std::optional<VolumeRole> role);
    fileprovider::ItemCapabilities capabilities() const { return m_fields.capabilities; }

    friend bool operator==(const Entry&, const Entry&) = default;

private:
    Entry(Kind kind, Fields fields)
        : m_kind(kind)
        , m_fields(std::move(fields))
    {
    }

    Kind m_kind;
    Fields m_fields;
};

} // namespace tessra::common
