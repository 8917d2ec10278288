/*
 * Finds which entries of the volumes folder are mounts that go through the relay. Each entry is
 * turned into its remount address, and the entry counts as connected when that address carries the
 * secure port from the AFP settings. A Mounts object, created per query, picks the source of the
 * address and caches the gvfs listing, so nothing is remembered between calls. Without AFP
 * settings there is no port to compare with and no volume is reported.
 */
#include "tessra/classic_volumes/LocalVolumeService.h"

#include "VolumesLog.h"

#include <tessra/classic_records/VolumesRoot.h>
#include <tessra/classic_volumes/GvfsVolumeMounter.h>
#include <tessra/classic_util/URLResources.h>

#include <QDir>

namespace tessra::classic_volumes {
namespace {

const logging::Logger& logger()
{
    static const logging::Logger instance = volumesLogger(QStringLiteral("LocalVolumeService"));
    return instance;
}

} // namespace

// Remount addresses for one query: gvfs is asked at most once, and only for
// paths through one of its links (their kernel mount is the volumes folder's).
class LocalVolumeService::Mounts {
public:
    explicit Mounts(GvfsVolumeMounter* gvfs)
        : m_gvfs(gvfs)
    {
    }

    // Uses the ordinary volume lookup unless the path's top entry is a gvfs link; then the address
    // comes from the gvfs mount list. No value means that no address could be found.
    std::optional<QUrl> remountURL(const QString& path)
    {
        if (!m_gvfs || !m_gvfs->isGvfsLink(entryOf(path))) {
            return classic_util::resourceVolumeURLForRemounting(QUrl::fromLocalFile(path));
        }
        // A separate flag is needed because a failed listing leaves m_mounts empty too; without it
        // each further link would ask gvfs again.
        if (!m_listed) {
            m_mounts = m_gvfs->mounts();
            m_listed = true;
        }
        return m_mounts ? GvfsVolumeMounter::remountURL(path, *m_mounts) : std::nullopt;
    }

private:
    // Cuts a path down to its entry directly below the volumes root. With root "/V", "/V/Proj/a/b"
    // gives "/V/Proj" and "/V/Proj" stays as it is; a path elsewhere gives an empty string. The
    // slash added to the root keeps "/Vx/a" from matching.
    static QString entryOf(const QString& path)
    {
        const QString root = classic_records::volumesRoot() + QLatin1Char('/');
        if (!path.startsWith(root)) {
            return {};
        }
        const qsizetype slash = path.indexOf(QLatin1Char('/'), root.size());
        return slash < 0 ? path : path.left(slash);
    }

    // Not owned, and may be null, in which case all paths take the ordinary lookup.
    GvfsVolumeMounter* m_gvfs;
    bool m_listed = false;
    std::optional<std::vector<system::GvfsMount>> m_mounts;
};

LocalVolumeService& LocalVolumeService::shared()
{
    static LocalVolumeService* const service = new LocalVolumeService(); // lives as long as the process
    return *service;
}

QString LocalVolumeService::volumesPath() const
{
    return classic_records::volumesRoot();
}

// No value means the folder is missing or unreadable; an empty list means it was read and holds
// nothing.
std::optional<QStringList> LocalVolumeService::entryNames() const
{
    const QDir root(volumesPath());
    if (!root.exists() || !root.isReadable()) {
        return std::nullopt;
    }
    // Hidden and System keep dot names and broken symbolic links in the list, which a plain
    // listing would leave out.
    return root.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
}

std::optional<QUrl> LocalVolumeService::remountURL(const QString& path) const
{
    return Mounts(m_gvfs).remountURL(path);
}

// Returns the entries whose remount address has the secure port, or no value if there are none, so
// a list that is returned has at least one path.
std::optional<QStringList> LocalVolumeService::connectedVolumePaths() const
{
    const std::optional<QStringList> names = entryNames();
    if (!names) {
        return std::nullopt;
    }
    TESSRA_LOG_DEBUG(logger(), "connectedVolumePaths",
        QStringLiteral("[LocalVolumeService][connectedVolumePaths] volumes: ") + names->join(QStringLiteral(", ")));
    if (!m_afpSettings) {
        return std::nullopt;
    }
    const qint64 securePort = m_afpSettings->securePort();
    QStringList paths;
    // Shared by the whole loop so that the gvfs listing is fetched once, not once per entry.
    Mounts mounts(m_gvfs);
    for (const QString& name : *names) {
        const QString path = volumesPath() + QLatin1Char('/') + name;
        const std::optional<QUrl> remount = mounts.remountURL(path);
        // An address without a scheme is let through to the port test; one with a scheme other
        // than afp is dropped here.
        if (!remount || (!remount->scheme().isEmpty() && remount->scheme() != QLatin1String("afp"))) {
            continue;
        }
        // Never the password: a remount address may carry one.
        TESSRA_LOG_DEBUG(logger(), "connectedVolumePaths",
            QStringLiteral("[LocalVolumeService][connectedVolumePaths] url: ")
                + remount->toDisplayString(QUrl::RemovePassword));
        TESSRA_LOG_INFO(logger(), "connectedVolumePaths",
            QStringLiteral("[LocalVolumeService][connectedVolumePaths] url.lastPathComponent: ")
                + remount->path().section(QLatin1Char('/'), -1, -1, QString::SectionSkipEmpty));
        // QUrl reports -1 for an address without a port. The first test stops such an address from
        // matching a negative setting.
        if (remount->port() >= 0 && remount->port() == securePort) {
            paths << path;
        }
    }
    if (paths.isEmpty()) {
        return std::nullopt;
    }
    return paths;
}

std::optional<QList<QUrl>> LocalVolumeService::connectedVolumeURLs() const
{
    const std::optional<QStringList> paths = connectedVolumePaths();
    if (!paths) {
        return std::nullopt;
    }
    QList<QUrl> urls;
    for (const QString& path : *paths) {
        urls << QUrl::fromLocalFile(path);
    }
    return urls;
}

// Answers from the first entry whose port matches, without building a list or looking up the
// remaining entries.
bool LocalVolumeService::hasConnectedVolume() const
{
    const std::optional<QStringList> names = entryNames();
    if (!names || !m_afpSettings) {
        return false;
    }
    const qint64 securePort = m_afpSettings->securePort();
    Mounts mounts(m_gvfs);
    for (const QString& name : *names) {
        const std::optional<QUrl> remount = mounts.remountURL(volumesPath() + QLatin1Char('/') + name);
        if (remount && remount->port() >= 0 && remount->port() == securePort) {
            return true;
        }
    }
    return false;
}

} // namespace tessra::classic_volumes
