/*
 * Opens a volume item that may or may not be mounted on this machine. If the item's volume is
 * among the connected ones, its local path goes to the file opener. Otherwise the relay is
 * started, an address is built and the workspace is asked to open the volume, and the caller gets
 * an error telling it to retry once the mount is there. Success is therefore returned from the
 * connected branch alone.
 */
#include "tessra/classic_volumes/LocalItemOpener.h"

#include "VolumesLog.h"

#include <tessra/classic_texts/LocalizedStrings.h>
#include <tessra/classic_volumes/GvfsVolumeMounter.h>
#include <tessra/classic_volumes/LocalVolumeService.h>
#include <tessra/system/FileOpener.h>

namespace tessra::classic_volumes {
namespace {

namespace texts = classic_texts::LocalizedStrings;

const logging::Logger& logger()
{
    static const logging::Logger instance = volumesLogger(QStringLiteral("LocalItemOpener"));
    return instance;
}

void logCouldNotOpen(const QString& what)
{
    TESSRA_LOG_ERROR(logger(), "open()", QStringLiteral("[LocalItemOpener] Could not open file: ") + what);
}

} // namespace

// The payload depends on the kind: a volume name for needsToMountVolume, a name or a full path for
// couldNotOpen.
QString LocalItemOpenerError::errorDescription() const
{
    switch (kind) {
    case Kind::needsToMountVolume:
        return texts::localItemOpenerRetryAfterMounting(payload);
    case Kind::couldNotOpen:
        // Shows the last non-empty component, so "/a/b.txt" and "/a/b.txt/" both give "b.txt"; a
        // bare name without a slash passes through whole.
        return texts::localItemOpenerCouldNotOpen(payload.section(QLatin1Char('/'), -1, -1, QString::SectionSkipEmpty));
    }
    return {};
}

LocalItemOpener::LocalItemOpener(classic_records::QRVItem item, LocalItemOpenerServices services)
    : m_item(std::move(item))
    , m_services(services)
{
}

// Linux keeps a file name's Unicode form, so canonically equivalent forms
// are compared as equal rather than converted.
bool LocalItemOpener::isVolumeConnected() const
{
    const std::optional<QString> volumePath = m_item.localVolumePath(m_services.accounts);
    if (!volumePath) {
        return false;
    }
    // No list covers both "cannot tell" and "none connected"; either way open() takes the mounting
    // branch.
    const std::optional<QStringList> connected = m_services.volumes.connectedVolumePaths();
    if (!connected) {
        return false;
    }
    const QString wanted = volumePath->normalized(QString::NormalizationForm_C);
    for (const QString& path : *connected) {
        if (path.normalized(QString::NormalizationForm_C) == wanted) {
            return true;
        }
    }
    return false;
}

LocalItemOpenResult LocalItemOpener::open() const
{
    if (isVolumeConnected()) {
        const std::optional<QString> path = m_item.localFullPath(m_services.accounts);
        if (!path) {
            const QString name = m_item.displayName().value_or(QString());
            logCouldNotOpen(name);
            return LocalItemOpenerError { LocalItemOpenerError::Kind::couldNotOpen, name };
        }
        QString reason;
        if (!m_services.files.openFile(*path, &reason)) {
            logCouldNotOpen(*path);
            return LocalItemOpenerError { LocalItemOpenerError::Kind::couldNotOpen, *path };
        }
        return std::monostate {};
    }

    // Looked up before the relay starts but tested after it, so a launch failure is reported ahead
    // of a missing volume.
    const std::optional<classic_records::QRVVolume> volume = m_item.volumeForSearchResult(m_services.accounts);
    if (const std::optional<MountError> failed = m_services.mounter.launchStone()) {
        return *failed;
    }
    const auto settings = m_services.volumes.afpSettings();
    if (!volume || !settings) {
        // Neither can be missing once the relay runs; refuse rather than guess.
        return MountError::failedToPrepareAFPURL;
    }
    const AFPURLResult address = m_services.mounter.constructAFPURL(*volume, settings->securePort());
    if (const MountError* failed = std::get_if<MountError>(&address)) {
        return *failed;
    }
    // This requests the mount without opening the item itself, so the result below is an error
    // even though each step went through.
    m_services.workspace.openVolume(*volume, std::get<QUrl>(address));
    const QString name = volume->displayName().value_or(QString()); // "My Folder" for the personal folder
    return LocalItemOpenerError { LocalItemOpenerError::Kind::needsToMountVolume, name };
}

} // namespace tessra::classic_volumes
