/*
 * Carries out the shell's requests by passing them to the volume, relay, Finder, browser and event
 * services, converting types where the two sides differ. The constructor builds the helpers from
 * one bundle of services and registers two pointers into this object, which the destructor
 * withdraws. Finder commands travel the other way, through the delegate call into m_commands. The
 * mounter, the browser and the direct volume queries are all given the same volumes service.
 */
#include "tessra/classic_app/ClassicShellPorts.h"

#include "ClassicLog.h"

#include <tessra/classic_app/SendAppInfoService.h>
#include <tessra/classic_events/PusherClient.h>
#include <tessra/classic_events/PusherService.h>
#include <tessra/classic_records/QRVEnterprise.h>
#include <tessra/classic_records/QRVUser.h>
#include <tessra/classic_volumes/FinderPreferences.h>
#include <tessra/classic_volumes/FinderSyncPluginController.h>

#include "CouldNotOpenAlert.h"

#include <tessra/classic_texts/LocalizedStrings.h>

#include <QCoreApplication>
#include <QFileInfo>

namespace tessra::classic_app {
namespace {

namespace texts = classic_texts::LocalizedStrings;

const logging::Logger& logger()
{
    static const logging::Logger instance = classicLogger(QStringLiteral("ShellPorts"));
    return instance;
}

// Installed beside the program; a build or a test may put it elsewhere.
QString pluginkitBesideProgram()
{
    const QString beside = QCoreApplication::applicationDirPath() + QStringLiteral("/")
        + classic_volumes::FinderSyncPluginController::defaultToolPath;
    // The copy beside the program wins only if it exists and is executable; otherwise the default
    // path is returned unchecked.
    return QFileInfo(beside).isExecutable() ? beside : classic_volumes::FinderSyncPluginController::defaultToolPath;
}

} // namespace

// The parameter is moved from at once, so later initialisers read m_services. Members are built in
// declaration order: m_services must come first, and m_tracker, m_gvfs, m_volumeOpener and
// m_browser must keep that order because each is handed to a later one. A non-empty pluginkitTool
// skips the lookup beside the program, and a null folders or files falls back to the built-in
// helper.
ClassicShellPorts::ClassicShellPorts(ClassicShellServices services)
    : m_services(std::move(services))
    , m_pluginkitTool(m_services.pluginkitTool.isEmpty() ? pluginkitBesideProgram() : m_services.pluginkitTool)
    , m_secrets(m_services.defaults, m_services.keychain, m_services.cipher)
    , m_fileManager(m_services.bus)
    , m_tracker(m_services.bus)
    , m_gvfs(m_tracker, m_services.folders ? *m_services.folders : m_fileManager)
    , m_volumeOpener(m_gvfs)
    , m_mounter(m_secrets, m_services.relay, m_services.volumes)
    , m_history(std::make_unique<classic_volumes::UserDefaultsBackend>(m_services.defaults))
    , m_finderSync(m_services.oldAppGroupIdentifier, m_services.finderSyncSenders, m_services.clock, nullptr,
          m_services.finderSyncPrograms)
    , m_browser({ .mounter = m_mounter,
          .volumes = m_services.volumes,
          .workspace = m_volumeOpener,
          .files = m_services.files ? *m_services.files : m_gioFiles,
          .fetchProjects = m_services.fetchProjects })
{
    // The volumes service lives outside this object and now holds a pointer to one of its members,
    // so the destructor has to take it back.
    m_services.volumes.setGvfsMounter(&m_gvfs);
    m_finderSync.setDelegate(this);
}

ClassicShellPorts::~ClassicShellPorts()
{
    // The members are still alive while this body runs, so the delegate is cleared before
    // m_commands or anything else is destroyed.
    m_finderSync.setDelegate(nullptr);
    // Clears the slot only if it still points to this object's mounter; one registered later by
    // someone else stays in place.
    if (m_services.volumes.gvfsMounter() == &m_gvfs) {
        m_services.volumes.setGvfsMounter(nullptr);
    }
}

void ClassicShellPorts::finderSyncService(
    classic_volumes::FinderSyncService&, classic_volumes::QRVFinderExtensionCommand command, const QStringList& paths)
{
    // With no handler set, the command is dropped silently.
    if (m_commands) {
        m_commands(command, paths);
    }
}

void ClassicShellPorts::showChooseItemWindow(TransferBehavior behavior, const QStringList& uploadPaths)
{
    // Anything other than upload is shown as a download.
    m_browser.showChooseItemWindow(behavior == TransferBehavior::upload ? classic_browser::TransferBehavior::upload
                                                                        : classic_browser::TransferBehavior::download,
        uploadPaths);
}

void ClassicShellPorts::startAppInfoReport()
{
    SendAppInfoService::shared().start();
}

void ClassicShellPorts::stopAppInfoReport()
{
    SendAppInfoService::shared().stop();
}

void ClassicShellPorts::checkShowMountedServersOnDesktop()
{
    classic_volumes::FinderPreferences(m_services.defaults).checkShowMountedServersOnDesktop();
}

void ClassicShellPorts::runFinderSyncPluginkitCommand(const QString& command)
{
    // Only text that maps to a known election reaches the tool; anything else is logged and
    // nothing runs.
    const auto election = classic_volumes::FinderSyncPluginController::electionFromRawValue(command);
    if (!election) {
        TESSRA_LOG_ERROR(logger(), "runFinderSyncPluginkitCommand",
            QStringLiteral("[ShellPorts] no such election: ") + command);
        return;
    }
    classic_volumes::FinderSyncPluginController(m_pluginkitTool).runPluginkitCommand(*election);
}

void ClassicShellPorts::setupFinderSyncWormhole()
{
    m_finderSync.setupWormhole();
}

void ClassicShellPorts::scheduleFinderSyncAppLaunched()
{
    m_finderSync.scheduleUpdateAppState();
}

void ClassicShellPorts::updateFinderSyncSettings(
    const classic_records::QRVEnterpriseSettings& settings, const classic_records::QRVUser& user)
{
    // Both pointers come from references, so they are never null here; clearing the settings goes
    // through resetFinderSyncSettings instead.
    m_finderSync.updateSettings(&settings, &user);
}

void ClassicShellPorts::resetFinderSyncSettings()
{
    m_finderSync.resetSettings();
}

void ClassicShellPorts::setUpPusher(
    const classic_records::QRVUser& user, const classic_auth::PushServerSettings& server, AppStore& store)
{
    // For the library client the set-up configures next.
    classic_events::PusherEndpoint endpoint;
    endpoint.host = server.host;
    endpoint.port = server.port;
    endpoint.encrypted = server.encrypted;
    // The client is a shared instance, so this endpoint applies to everything in the process that
    // uses it.
    classic_events::PusherClient::shared().setEndpoint(std::move(endpoint));
    classic_events::PusherService::shared().setUp(user, &store);
}

void ClassicShellPorts::unsubscribePusher()
{
    classic_events::PusherClient::shared().unsubscribe();
}

void ClassicShellPorts::sendTarget(const QStringList& urls)
{
    // Order and count are kept: an empty string becomes an empty QUrl and is still sent.
    QList<QUrl> targets;
    for (const QString& url : urls) {
        targets << QUrl(url);
    }
    m_finderSync.sendTarget(targets);
}

void ClassicShellPorts::setLocalVolumeAFPSettings(const classic_auth::AFPClientSettings& settings)
{
    // Stores a read-only copy, so later changes to the caller's settings have no effect until this
    // is called again.
    m_services.volumes.setAfpSettings(std::make_shared<const classic_auth::AFPClientSettings>(settings));
}

void ClassicShellPorts::restartRelay(const classic_auth::AFPClientSettings& settings)
{
    // Host and port are set before execute so that the relay starts with the new values.
    m_services.relay.setHost(settings.stoneHostPort());
    m_services.relay.setSport(settings.stoneSPort());
    m_services.relay.execute();
}

void ClassicShellPorts::terminateRelay()
{
    m_services.relay.terminate();
}

bool ClassicShellPorts::isRelayRunning()
{
    return m_services.relay.isRunning();
}

bool ClassicShellPorts::launchStone()
{
    // The mounter returns an optional that holds a value on failure, hence the negation: empty
    // gives true. The failure's details are not passed on.
    return !m_mounter.launchStone().has_value();
}

std::optional<QUrl> ClassicShellPorts::constructAFPURL(const classic_records::QRVVolume& volume, qint64 securePort)
{
    const classic_volumes::AFPURLResult address = m_mounter.constructAFPURL(volume, securePort);
    // The result holds either a QUrl or some other outcome; every other outcome becomes nullopt,
    // so the caller learns only that there is no address.
    if (const QUrl* url = std::get_if<QUrl>(&address)) {
        return *url;
    }
    return std::nullopt;
}

void ClassicShellPorts::openVolumeURL(const classic_records::QRVVolume& volume, const QUrl& url)
{
    m_volumeOpener.openVolume(volume, url);
}

bool ClassicShellPorts::unmountVolumes()
{
    return m_mounter.unmountVolumes();
}

bool ClassicShellPorts::hasConnectedVolume()
{
    return m_services.volumes.hasConnectedVolume();
}

std::optional<QStringList> ClassicShellPorts::connectedVolumeURLs()
{
    const std::optional<QList<QUrl>> urls = m_services.volumes.connectedVolumeURLs();
    // No list and an empty list stay distinct: nullopt is passed on as nullopt, while zero
    // connected volumes give an empty QStringList.
    if (!urls) {
        return std::nullopt;
    }
    QStringList texts;
    for (const QUrl& url : *urls) {
        // Full encoding keeps the text usable as a URL: a volume named "My Disk" stays "My%20Disk"
        // instead of gaining a bare space.
        texts << url.toString(QUrl::FullyEncoded);
    }
    return texts;
}

void ClassicShellPorts::openFile(const QString& path)
{
    QString reason;
    // Makes the same choice as the constructor does for the browser, so both open files through
    // the same opener.
    system::FileOpener& files = m_services.files ? *m_services.files : m_gioFiles;
    if (!files.openFile(path, &reason)) {
        TESSRA_LOG_ERROR(logger(), "openFile", QStringLiteral("[ShellPorts] cannot open ") + path + QStringLiteral(": ") + reason);
        // A desktop without a handler would otherwise show nothing at all.
        tellCouldNotOpen({ path, reason, texts::openFileAlertFailedAdvice(), texts::openFileAlertButtonCopyPath() });
    }
}

void ClassicShellPorts::appendToVolumeHistory(const classic_records::QRVVolume& volume)
{
    // The history sits on a backend over m_services.defaults, and clearing and reading go through
    // this same object.
    m_history.append(volume);
}

void ClassicShellPorts::clearVolumeHistory()
{
    m_history.clear();
}

std::vector<classic_records::QRVVolume> ClassicShellPorts::recentVolumes()
{
    return m_history.volumes();
}

} // namespace tessra::classic_app
