#include "tessra/classic_volumes/AFPMounter.h"

#include "VolumesLog.h"

#include <tessra/appkit/AlertPresenter.h>
#include <tessra/classic_auth/UserSecretInfo.h>
#include <tessra/classic_controls/AlertAdditions.h>
#include <tessra/classic_records/QRVUsersManager.h>
#include <tessra/classic_texts/LocalizedStrings.h>
#include <tessra/classic_util/StringOperations.h>
#include <tessra/classic_volumes/GvfsVolumeMounter.h>
#include <tessra/classic_volumes/LocalVolumeService.h>
#include <tessra/classic_volumes/QRVStoneExecutor.h>
#include <tessra/system/MountMonitor.h>

#include <QProcess>
#include <QThread>

#include <cerrno>
#include <iterator>
#include <cstring>

namespace tessra::classic_volumes {
namespace {

namespace texts = classic_texts::LocalizedStrings;

const logging::Logger& logger()
{
    static const logging::Logger instance = volumesLogger(QStringLiteral("Mounter"));
    return instance;
}

const char* const kConstruct = "constructAFPURL(with:securePort:)";

void logConstruct(logging::Level level, const QString& text)
{
    TESSRA_LOG(logger(), level, kConstruct, QStringLiteral("[Mounter] constructAFPURL(with:securePort:)") + text);
}

// A text with an unpaired surrogate has no UTF-8 form.
bool hasUtf8Form(const QString& text)
{
    // Steps over a high and low surrogate as one pair, so an emoji passes, while a low surrogate
    // alone, or a high one at the very end, fails.
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            ++i;
        } else if (c.isSurrogate()) {
            return false;
        }
    }
    return true;
}

// Punctuation that RFC 3986 allows unescaped in both the user part and the path; toPercentEncoding
// leaves these characters as they are.
const QByteArray subDelimiters = "!$&'()*+,;=";

std::optional<QString> encodedPathPart(const QString& text)
{
    // Names go out decomposed: "é" becomes "e" plus a combining accent and is encoded as
    // "e%CC%81". A "/" stays a separator and a "?" stays bare, which parseAFPAddress allows for by
    // joining the query back onto the path; "%" and "#" are escaped.
    const QString decomposed = classic_util::convertToNFD(text);
    if (!hasUtf8Form(decomposed)) {
        return std::nullopt;
    }
    return QString::fromLatin1(QUrl::toPercentEncoding(decomposed, subDelimiters + ":@/?"));
}

} // namespace

QString mountErrorName(MountError error)
{
    switch (error) {
    case MountError::failedToLaunchStone:
        return QStringLiteral("failedToLaunchStone");
    case MountError::failedToPrepareAFPURL:
        return QStringLiteral("failedToPrepareAFPURL");
    case MountError::invalidCloudHome:
        return QStringLiteral("invalidCloudHome");
    case MountError::notAuthorized:
        return QStringLiteral("notAuthorized");
    }
    return {};
}

AFPMounter::AFPMounter(const classic_auth::UserSecretStore& secrets, QRVStoneExecutor& executor,
    LocalVolumeService& volumes, QString fusermount)
    : m_secrets(secrets)
    , m_executor(executor)
    , m_volumes(volumes)
    , m_fusermount(std::move(fusermount))
{
}

// An empty result means success, and a stone that already runs counts as success without a second
// execute().
std::optional<MountError> AFPMounter::launchStone() const
{
    if (m_executor.isRunning()) {
        return std::nullopt;
    }
    TESSRA_LOG_INFO(logger(), "launchStone()", QStringLiteral("[Mounter] launchStone() | stone is not running"));
    if (!m_executor.execute()) {
        return MountError::failedToLaunchStone;
    }
    return std::nullopt;
}

AFPURLResult AFPMounter::constructAFPURL(const classic_records::QRVVolume& volume, qint64 securePort) const
{
    const std::optional<classic_auth::UserSecretInfo> stored = m_secrets.get();
    const classic_records::QRVUsersManager::UserPointer me = classic_records::QRVUsersManager::sharedManager().me();
    // Both are needed: the password comes from the secret store, the login and cloud home from the
    // current user.
    if (!stored || !me) {
        logConstruct(logging::Level::Error, QStringLiteral(" | not authorized."));
        return MountError::notAuthorized;
    }
    QStringList parts;
    if (volume.isOwnVolumeWithUserID(me->identifier)) {
        if (!me->cloudHome) {
            logConstruct(logging::Level::Error, QStringLiteral(" | invalid user.cloudHome."));
            return MountError::invalidCloudHome;
        }
        const QString withoutPrefix = volume.nameWithoutPrefix.value_or(QString());
        logConstruct(logging::Level::Debug, QStringLiteral(" | own volume path: %1/%2").arg(*me->cloudHome, withoutPrefix));
        parts << *me->cloudHome << withoutPrefix;
    } else {
        parts << volume.name.value_or(QString());
    }
    QStringList encoded;
    for (const QString& part : parts) {
        const std::optional<QString> text = encodedPathPart(part);
        if (!text) {
            logConstruct(logging::Level::Error, QStringLiteral(" | could not construct volume path."));
            return MountError::failedToPrepareAFPURL;
        }
        encoded << *text;
    }
    // Tested before encoding, because the conversion to UTF-8 would replace a broken character
    // without an error and yield a different password.
    if (!hasUtf8Form(stored->password)) {
        logConstruct(logging::Level::Error, QStringLiteral(" | could not percent encode password."));
        return MountError::failedToPrepareAFPURL;
    }
    // The login is encoded too: an "@" or ":" in it would move the host.
    const QString login = QString::fromLatin1(QUrl::toPercentEncoding(me->login.value_or(QString()), subDelimiters));
    const QString password = QString::fromLatin1(QUrl::toPercentEncoding(stored->password, subDelimiters));
    // Kept apart from the password so that the log line below can show the address without it. The
    // path is filled in by the last arg() call: an escape in it such as "%20" would look like a
    // place marker to a later one.
    const QString rest = QStringLiteral("@localhost:%1/%2").arg(securePort).arg(encoded.join(QLatin1Char('/')));
    logConstruct(logging::Level::Debug, QStringLiteral(" | AFP URL: afp://") + login + rest);
    // Strict mode makes a malformed address invalid, where the tolerant default would try to
    // repair it.
    const QUrl url(QStringLiteral("afp://") + login + QLatin1Char(':') + password + rest, QUrl::StrictMode);
    if (!url.isValid()) {
        logConstruct(logging::Level::Error, QStringLiteral(" | could not instantiate URL with urlString."));
        return MountError::failedToPrepareAFPURL;
    }
    return url;
}

int AFPMounter::unmount(const QString& path) const
{
    system::MountMonitor::announceUnmount(path);
    if (GvfsVolumeMounter* gvfs = m_volumes.gvfsMounter()) {
        if (const std::optional<int> code = gvfs->unmount(path)) {
            return *code;
        }
    }
    // A file closed just before is released by the kernel after close()
    // returns: busy is asked again a few times, for under a second, before
    // the user is told to close it.
    constexpr int waitsForARelease[] = { 50, 100, 200, 400 };
    for (int attempt = 0;; ++attempt) {
        QProcess process;
        process.start(m_fusermount, { QStringLiteral("-u"), path });
        if (!process.waitForStarted() || !process.waitForFinished(30'000)) {
            process.kill();
            process.waitForFinished();
            return -1;
        }
        if (process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0) {
            return 0;
        }
        const QString message = QString::fromLocal8Bit(process.readAllStandardError()).trimmed();
        const bool busy = message.contains(QString::fromLocal8Bit(std::strerror(EBUSY)));
        if (busy && attempt < int(std::size(waitsForARelease))) {
            QThread::msleep(waitsForARelease[attempt]);
            continue;
        }
        TESSRA_LOG_ERROR(logger(), "unmount", QStringLiteral("[Mounter] unmount failed: ") + message);
        return busy ? fileBusyCode : -1;
    }
}

// Goes through the volumes in order and stops at the first failure: earlier ones stay unmounted,
// later ones are not tried. No list, or an empty one, counts as success.
bool AFPMounter::unmountVolumes() const
{
    TESSRA_LOG_INFO(logger(), "unmountVolumes()", QStringLiteral("[Mounter] unmountVolumes()"));
    const std::optional<QStringList> paths = m_volumes.connectedVolumePaths();
    if (!paths) {
        return true;
    }
    TESSRA_LOG_DEBUG(logger(), "unmountVolumes()",
        QStringLiteral("[Mounter] unmountVolumes() | volumePaths: ") + paths->join(QStringLiteral(", ")));
    TESSRA_LOG_INFO(logger(), "unmountVolumes()",
        QStringLiteral("[Mounter] unmountVolumes() | volumePaths count: %1").arg(paths->size()));
    for (const QString& path : *paths) {
        const int code = unmount(path);
        if (code == 0) {
            continue;
        }
        const UnmountError error = code == fileBusyCode ? UnmountError::fileIsBusy : UnmountError::unknown;
        appkit::Alert alert = classic_controls::standardAlertMessage(error == UnmountError::fileIsBusy
                ? texts::finderAlertUnmountFailureBusyMessage()
                : texts::finderAlertUnmountFailureMessage(),
            appkit::AlertStyle::Warning);
        alert.informativeText = error == UnmountError::fileIsBusy ? texts::finderAlertUnmountFailureBusyInformative()
                                                                  : texts::finderAlertUnmountFailureInformative();
        appkit::alertPresenter().runModal(alert);
        return false;
    }
    return true;
}

} // namespace tessra::classic_volumes
