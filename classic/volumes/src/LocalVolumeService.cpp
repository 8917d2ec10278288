#include "tessra/classic_volumes/LocalVolumeService.h"

#include "VolumesLog.h"

#include <tessra/classic_records/VolumesRoot.h>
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

LocalVolumeService& LocalVolumeService::shared()
{
    static LocalVolumeService* const service = new LocalVolumeService(); // lives as long as the process
    return *service;
}

QString LocalVolumeService::volumesPath() const
{
    return classic_records::volumesRoot();
}

std::optional<QStringList> LocalVolumeService::entryNames() const
{
    const QDir root(volumesPath());
    if (!root.exists() || !root.isReadable()) {
        return std::nullopt;
    }
    return root.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
}

std::optional<QUrl> LocalVolumeService::remountURL(const QString& path)
{
    return classic_util::resourceVolumeURLForRemounting(QUrl::fromLocalFile(path));
}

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
    for (const QString& name : *names) {
        const QString path = volumesPath() + QLatin1Char('/') + name;
        const std::optional<QUrl> remount = remountURL(path);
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

bool LocalVolumeService::hasConnectedVolume() const
{
    const std::optional<QStringList> names = entryNames();
    if (!names || !m_afpSettings) {
        return false;
    }
    const qint64 securePort = m_afpSettings->securePort();
    for (const QString& name : *names) {
        const std::optional<QUrl> remount = remountURL(volumesPath() + QLatin1Char('/') + name);
        if (remount && remount->port() >= 0 && remount->port() == securePort) {
            return true;
        }
    }
    return false;
}

} // namespace tessra::classic_volumes
