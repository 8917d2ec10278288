/*
 * Turns what the classic client reports into menus for the file manager, and a chosen menu entry
 * into a "selection" message back to the client. Incoming messages pass through the apply methods,
 * which keep the lists and settings under mutex_ and the launch flag in an atomic; menus and
 * checks work on copies of that state. Commands on service volumes are sent directly, while Upload
 * and Direct File Delivery first go to a worker that starts the client if needed and polls the
 * launch flag. Sending and clearing messages is posted to the main queue, since the callers may be
 * on any thread. The destructor stops the workers before it stops listening, because they use the
 * object's members.
 */
#include "tessra/finder_sync/FinderSync.h"

#include "FinderSyncLog.h"
#include "OwnedWork.h"

#include <tessra/appkit/AlertPresenter.h>
#include <tessra/classic_records/VolumesRoot.h>
#include <tessra/classic_volumes/SelectionPaths.h>
#include <tessra/classic_texts/LocalizedBundle.h>
#include <tessra/foundation/DispatchQueue.h>
#include <tessra/foundation/ElasticPool.h>
#include <tessra/foundation/KeyedArchive.h>
#include <tessra/foundation/Semaphore.h>
#include <tessra/foundation/UserDefaults.h>

#include <QDir>
#include <QScopeGuard>
#include <QPointer>
#include <QProcess>
#include <QStorageInfo>

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

namespace tessra::finder_sync {

using classic_volumes::QRVFinderSyncVolume;
using foundation::KeyedArchiver;
using foundation::KeyedUnarchiver;
using foundation::Value;

namespace {
const QString objectStorage = QStringLiteral("OBJECT STORAGE");
const QString blockStorage = QStringLiteral("BLOCK STORAGE");
constexpr auto launchWait = std::chrono::seconds(60);
// Sets how late a launch is noticed: about 200 ms at most, or some 300 checks within the 60 s of
// launchWait.
constexpr auto pollInterval = std::chrono::milliseconds(200);

// The static is built on the first call, not at program start, so logging can be set up before it.
// Its initialisation is also sound when workers call this at the same time.
logging::Logger logger()
{
    static const logging::Logger instance = finderSyncLogger(QStringLiteral("FinderSync"));
    return instance;
}

// Whole components: "/V/Proj2" is not under "/V/Proj".
bool isUnder(const QString& path, const QString& folder)
{
    // cleanPath drops a trailing slash and resolves ".." in the text alone, so "/V/Proj/" and
    // "/V/Proj" compare alike. Symbolic links are not followed.
    const QString base = QDir::cleanPath(folder);
    const QString cleaned = QDir::cleanPath(path);
    // The root needs its own case: base + "/" would be "//", and no cleaned path such as "/V/Proj"
    // starts with that.
    if (base == QLatin1String("/")) {
        return cleaned.startsWith(QLatin1Char('/'));
    }
    return cleaned == base || cleaned.startsWith(base + QLatin1Char('/'));
}

QStringList pathsOf(const Value* value)
{
    QStringList paths;
    const foundation::Array* list = value ? value->asArray() : nullptr;
    if (!list) {
        return paths;
    }
    for (const Value& element : *list) {
        const QString* text = element.asString();
        const QUrl url = text ? QUrl(*text) : QUrl();
        if (url.isLocalFile()) {
            paths.append(QDir::cleanPath(url.toLocalFile()));
        }
    }
    return paths;
}

// Asks the passwd entry first, so a changed HOME variable does not move the folder, and falls back
// to QDir::homePath(). `found` stays null when the user has no entry, even though the call returns
// 0. pw_dir points into `buffer`, so the text is copied before the return.
QString homeFromPasswd()
{
    std::vector<char> buffer(16384);
    passwd entry {};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir) {
        return QString::fromLocal8Bit(found->pw_dir);
    }
    return QDir::homePath();
}
} // namespace

FinderSyncDesktop FinderSyncDesktop::system()
{
    FinderSyncDesktop desktop;
    desktop.isClassicClientRunning = [] { return ::QRVIsTessraAppRunning(); };
    desktop.homeFolder = [] { return homeFromPasswd(); };
    desktop.visibleVolumes = [] {
        QStringList volumes;
        for (const QStorageInfo& volume : QStorageInfo::mountedVolumes()) {
            // Hidden is judged by the last component of the mount point alone: "/mnt/.cache" is
            // left out, "/mnt/.cache/data" is not.
            if (volume.isValid() && volume.isReady() && !QFileInfo(volume.rootPath()).isHidden()) {
                volumes.append(volume.rootPath());
            }
        }
        return volumes;
    };
    desktop.openURL = [](const QUrl& url) {
        // Tells only whether gio could be started, not whether the client opened. That is learned
        // from the "appLaunched" message.
        if (!QProcess::startDetached(QStringLiteral("gio"), { QStringLiteral("open"), url.toString() })) {
            TESSRA_LOG_INFO(logger(), "launchAndWaitContainingApp", QStringLiteral("cannot run gio open"));
        }
    };
    desktop.showAlert = [](const QString& message, const QString& informative) {
        appkit::Alert alert;
        alert.messageText = message;
        alert.informativeText = informative;
        alert.style = appkit::AlertStyle::Informational;
        alert.buttonTitles = { QStringLiteral("OK") };
        appkit::alertPresenter().runModal(alert);
    };
    return desktop;
}

// wormhole_ is built from the member groupIdentifier_, not from the parameter, which has been
// moved from by then. This relies on groupIdentifier_ being declared before wormhole_.
FinderSync::FinderSync(QString groupIdentifier, QStringList senderNames, FinderSyncDesktop desktop,
    foundation::Clock& clock, QObject* parent)
    : QObject(parent)
    , groupIdentifier_(std::move(groupIdentifier))
    , desktop_(std::move(desktop))
    , clock_(clock)
    , wormhole_(groupIdentifier_, QStringLiteral("wormhole"), std::move(senderNames))
    , work_(std::make_shared<OwnedWork>())
{
    // The file manager starts us on demand, often long after the client sent
    // its last messages: what it stored still counts.
    applyTarget(wormhole_.messageWithIdentifier(QStringLiteral("target")));
    // A stored "appLaunched" is not read here, unlike the other two messages: the launch flag
    // starts as false.
    applySettings(wormhole_.messageWithIdentifier(QStringLiteral("settings")));
    connect(&wormhole_, &ipc::Wormhole::refused, this, [this](const QString& identifier, const QString& reason) {
        TESSRA_LOG_INFO(logger(), "init", QStringLiteral("Ignored the message \"%1\": %2").arg(identifier, reason));
        if (messageRefused_) {
            messageRefused_(identifier);
        }
    });
    // The callbacks hold a QPointer, which turns null when the object is destroyed, so a message
    // delivered late does nothing.
    QPointer<FinderSync> self(this);
    wormhole_.listenForMessage(QStringLiteral("target"), [self](const std::optional<QByteArray>& archive) {
        if (self) {
            self->applyTarget(archive);
        }
    });
    wormhole_.listenForMessage(QStringLiteral("settings"), [self](const std::optional<QByteArray>& archive) {
        if (self) {
            self->applySettings(archive);
        }
    });
    wormhole_.listenForMessage(QStringLiteral("appLaunched"), [self](const std::optional<QByteArray>& archive) {
        if (self) {
            self->applyAppLaunched(archive);
        }
    });
}

FinderSync::~FinderSync()
{
    // Comes first: the workers reach desktop_, clock_ and appLaunched_ through `this`, so their
    // waits must end before the members go.
    work_->stop();
    for (const char* identifier : { "target", "settings", "appLaunched" }) {
        wormhole_.stopListening(QString::fromLatin1(identifier));
    }
}

// Returns a copy made under the lock, as do the two getters below, so callers can walk the list
// while a new message replaces it.
QStringList FinderSync::targetPaths() const
{
    const std::scoped_lock lock(mutex_);
    return targetPaths_;
}

// None means no "target" message has been taken in; an empty list means the client named no
// volumes. areOnServiceVolumes treats the two differently.
std::optional<QStringList> FinderSync::mountedVolumePaths() const
{
    const std::scoped_lock lock(mutex_);
    return mountedVolumePaths_;
}

std::optional<FinderSyncSettings> FinderSync::settings() const
{
    const std::scoped_lock lock(mutex_);
    return settings_;
}

// Rebuilds both path lists together. Without an archive the home folder and visible volumes are
// still listed; an archive that cannot be decoded leaves the previous lists in place.
void FinderSync::applyTarget(const std::optional<QByteArray>& archive)
{
    std::optional<QStringList> mounted;
    if (archive) {
        const KeyedUnarchiver reader(*archive, { QStringLiteral("NSURL") });
        const foundation::Result<std::optional<Value>> urls = reader.decodeRootDictionaryValue(QStringLiteral("urls"));
        if (!urls) {
            TESSRA_LOG_INFO(logger(), "init", urls.error().localizedDescription());
            return;
        }
        // An archive without "urls" gives an empty list, not none: the client has spoken, but
        // named no volume.
        mounted = pathsOf(urls.value() ? &*urls.value() : nullptr);
    }
    // Each entry is cleaned because menuForSelection compares cleaned paths for equality. The
    // visible volumes are asked for only here, so one mounted later joins the list with the next
    // "target" message.
    QStringList targets = desktop_.homeFolder ? QStringList { QDir::cleanPath(desktop_.homeFolder()) } : QStringList();
    if (desktop_.visibleVolumes) {
        for (const QString& volume : desktop_.visibleVolumes()) {
            targets.append(QDir::cleanPath(volume));
        }
    }
    targets.append(mounted.value_or(QStringList()));
    {
        const std::scoped_lock lock(mutex_);
        mountedVolumePaths_ = mounted;
        targetPaths_ = targets;
    }
    TESSRA_LOG_INFO(logger(), "init", QStringLiteral("target urls count: %1").arg(targets.size()));
    // Called after the lock is released: the callback may call targetPaths(), which takes the same
    // non-recursive mutex_. The constructor's own call comes before a callback can be set, so the
    // first list has to be fetched through targetPaths().
    if (targetsChanged_) {
        targetsChanged_();
    }
}

// Replaces the settings as a whole: a key missing from the new message becomes none and does not
// keep its earlier value. A missing archive changes nothing.
void FinderSync::applySettings(const std::optional<QByteArray>& archive)
{
    if (!archive) {
        return;
    }
    const KeyedUnarchiver reader(*archive, { QStringLiteral("NSURL"), QRVFinderSyncVolume::archiveClassName() });
    FinderSyncSettings settings;
    // A mistyped entry reads as absent; the others still count.
    const auto text = [&reader](const char* key) -> std::optional<QString> {
        const foundation::Result<std::optional<Value>> value = reader.decodeRootDictionaryValue(QString::fromLatin1(key));
        if (value && value.value() && value.value()->asString()) {
            return *value.value()->asString();
        }
        return std::nullopt;
    };
    settings.storageType = text("storageType");
    settings.plan = text("plan");
    if (const auto type = reader.decodeRootDictionaryValue(QStringLiteral("tessraType"));
        type && type.value() && type.value()->asNumber()) {
        settings.tessraType = static_cast<qint32>(type.value()->asNumber()->toInt64());
    }
    // The volumes are decoded as one list. If that fails, the other settings are still stored, and
    // volumeOf finds no volume until a later message brings them.
    const auto volumes = reader.decodeRootDictionaryRecords<QRVFinderSyncVolume>(QStringLiteral("loginUserVolumes"));
    if (volumes) {
        settings.loginUserVolumes = volumes.value();
    } else {
        TESSRA_LOG_INFO(logger(), "init", volumes.error().localizedDescription());
    }
    {
        const std::scoped_lock lock(mutex_);
        settings_ = std::move(settings);
    }
    TESSRA_LOG_INFO(logger(), "init", QStringLiteral("Receive new settings"));
}

// Stores the client's word for the poll in launchAndWaitContainingApp. The value has to be a
// number, read as a boolean; anything else leaves the flag as it was.
void FinderSync::applyAppLaunched(const std::optional<QByteArray>& archive)
{
    if (!archive) {
        return;
    }
    const foundation::Result<Value> value = KeyedUnarchiver(*archive, {}).decodeRootValue();
    if (!value || !value.value().asNumber()) {
        TESSRA_LOG_INFO(logger(), "init", QStringLiteral("appLaunched is not a boolean"));
        return;
    }
    const bool launched = value.value().asNumber()->toBool();
    appLaunched_.store(launched);
    TESSRA_LOG_INFO(logger(), "init",
        QStringLiteral("Containing app is launched: %1").arg(launched ? QStringLiteral("YES") : QStringLiteral("NO")));
}

// A suite that cannot be opened counts as not enabled, which makes the fallback in
// menuForSelection "BLOCK STORAGE".
bool FinderSync::isUploadEnabled() const
{
    const foundation::Result<std::unique_ptr<foundation::UserDefaults>> suite
        = foundation::UserDefaults::forSuite(groupIdentifier_);
    return suite && suite.value()->boolValue(QStringLiteral("IsUploadEnabled"));
}

// Returns a copy of the volume for the first path that matches one; later paths are not looked at.
// With the root "/V", the path "/V/Proj/a.txt" gives the name "Proj", which may equal a volume's
// full name or its name without prefix.
std::optional<QRVFinderSyncVolume> FinderSync::volumeOf(
    const QStringList& paths, const FinderSyncSettings* settings) const
{
    const QString root = QDir::cleanPath(classic_records::volumesRoot());
    for (const QString& path : paths) {
        const QString cleaned = QDir::cleanPath(path);
        // isUnder also accepts the root itself, but the root has no component below it to name a
        // volume.
        if (!isUnder(cleaned, root) || cleaned == root) {
            continue;
        }
        // The component right below the volumes root names the volume.
        const QString name = cleaned.mid(root == QLatin1String("/") ? 1 : root.size() + 1).section(QLatin1Char('/'), 0, 0);
        if (!settings || !settings->loginUserVolumes) {
            continue;
        }
        for (const QRVFinderSyncVolume& volume : *settings->loginUserVolumes) {
            if (volume.nameByNFD == name || volume.nameWithoutPrefixByNFD == name) {
                return volume;
            }
        }
    }
    TESSRA_LOG_INFO(logger(), "menuForMenuKind", QStringLiteral("Volume not found"));
    return std::nullopt;
}

FinderSyncMenuItem FinderSync::item(const QString& titleKey, const QString& toolTipKey, const QString& action) const
{
    const classic_texts::LocalizedTable* table = classic_texts::LocalizedBundle::table();
    return FinderSyncMenuItem { action, classic_texts::localizedString(table, titleKey, QString()),
        classic_texts::localizedString(table, toolTipKey, QString()), QStringLiteral("tessra-icon") };
}

// Decides in this order: a selected target folder gives an empty menu, a selection under a mounted
// volume gives the service commands, and the rest gives the commands for local files. The last two
// are never mixed in one menu.
std::vector<FinderSyncMenuItem> FinderSync::menuForSelection(const QStringList& selectedPaths)
{
    if (!desktop_.isClassicClientRunning || !desktop_.isClassicClientRunning()) {
        TESSRA_LOG_INFO(logger(), "menuForMenuKind", QStringLiteral("Containing app is not running"));
        FinderSyncSettings fallback;
        // The fallback takes the place of the stored settings until the next "settings" message.
        // It holds no volumes, so a single path under a mount gets only View on Web and Metadata.
        fallback.storageType = isUploadEnabled() ? objectStorage : blockStorage;
        // The lock ends with this block, as it must: targetPaths() below takes the same mutex
        // again.
        const std::scoped_lock lock(mutex_);
        settings_ = fallback;
    } else {
        TESSRA_LOG_INFO(logger(), "menuForMenuKind", QStringLiteral("Containing app is running"));
    }
    const QStringList targets = targetPaths();
    const QStringList mounted = mountedVolumePaths().value_or(QStringList());
    const std::optional<FinderSyncSettings> current = settings();

    std::vector<FinderSyncMenuItem> menu;
    // One match is enough: selecting "/home/u" together with "/home/u/a" gives no menu when
    // "/home/u" is the home folder.
    for (const QString& path : selectedPaths) {
        if (targets.contains(QDir::cleanPath(path))) {
            TESSRA_LOG_INFO(logger(), "menuForMenuKind", QStringLiteral("URL is home folder or mount root"));
            return menu;
        }
    }
    // The first path alone decides for the whole selection. An empty selection counts as not under
    // a mount and gets just Direct File Delivery.
    const bool underMount = !selectedPaths.isEmpty()
        && std::any_of(mounted.begin(), mounted.end(),
            [&](const QString& volume) { return isUnder(selectedPaths.first(), volume); });
    const auto present = [](const char* name) {
        TESSRA_LOG_INFO(logger(), "menuForMenuKind", QStringLiteral("Present \"%1\"").arg(QLatin1String(name)));
    };
    if (underMount) {
        TESSRA_LOG_INFO(logger(), "menuForMenuKind", QStringLiteral("URL is under mount root"));
        const std::optional<QRVFinderSyncVolume> volume = volumeOf(selectedPaths, current ? &*current : nullptr);
        // A volume that was not found withholds the entries tied to a permission. View on Web and
        // Metadata do not depend on it.
        if (volume && volume->canSendItemMail) {
            present("File Delivery");
            menu.push_back(item(QStringLiteral("File Delivery…"), QStringLiteral("File Delivery ToolTip"), itemMailAction));
        }
        if (volume && volume->canCreateSharableLink) {
            present("Sharable Link");
            menu.push_back(
                item(QStringLiteral("Sharable Link…"), QStringLiteral("Sharable Link ToolTip"), shareLinkAction));
        }
        // These commands take a single item: with two paths selected, only File Delivery and
        // Sharable Link can appear.
        if (selectedPaths.size() <= 1) {
            menu.push_back(item(QStringLiteral("View on Web…"), QStringLiteral("View on Web ToolTip"), viewOnWebAction));
            if (volume && volume->canComment) {
                present("Comment");
                menu.push_back(item(QStringLiteral("Comment…"), QStringLiteral("Comment ToolTip"), commentAction));
            }
            menu.push_back(item(QStringLiteral("Metadata…"), QStringLiteral("Metadata ToolTip"), metaDataAction));
        }
        return menu;
    }
    TESSRA_LOG_INFO(logger(), "menuForMenuKind", QStringLiteral("URL is not under mount root"));
    menu.push_back(item(QStringLiteral("Direct File Delivery…"), QStringLiteral("Direct File Delivery ToolTip"),
        directItemMailAlertAction));
    // Absent values count differently here. Without a storageType the comparison is false and
    // Upload is not offered, while a missing tessraType reads as 0 and a missing plan as another
    // plan, and neither of those prevents Upload.
    const bool objectStore = current && current->storageType == objectStorage;
    const bool typeOne = current && current->tessraType.value_or(0) == 1;
    const bool plan2023 = current && current->plan == QStringLiteral("d2023");
    if (objectStore && selectedPaths.size() == 1 && !typeOne && !plan2023) {
        present("Upload");
        menu.push_back(item(QStringLiteral("Upload"), QStringLiteral("Upload"), uploadAction));
    }
    return menu;
}

// The numbers are what the client receives as "command", so they must stay in step with it. The
// colon belongs to the name: "uploadAction:" gives 10, "uploadAction" gives none.
std::optional<quint64> FinderSync::commandOfAction(const QString& action)
{
    if (action == itemMailAction) {
        return 2;
    }
    if (action == shareLinkAction) {
        return 3;
    }
    if (action == viewOnWebAction) {
        return 5;
    }
    if (action == commentAction) {
        return 6;
    }
    if (action == metaDataAction) {
        return 8;
    }
    if (action == uploadAction) {
        return 10;
    }
    return std::nullopt;
}

// May be called from any thread: the command and paths are copied into the task, and the archive
// is built and sent on the main queue. If the object is gone by then, nothing is sent; a failure
// to send is only logged.
void FinderSync::passSelection(quint64 command, const QStringList& paths)
{
    QPointer<FinderSync> self(this);
    foundation::mainQueue().async([self, command, paths] {
        if (!self) {
            return;
        }
        const QByteArray archive = KeyedArchiver::archiveDictionary([&](foundation::KeyedDictionaryEncoder& root) {
            root.setValue(QStringLiteral("command"), Value(foundation::Number::integer(static_cast<qint64>(command))));
            std::vector<Value> list;
            for (const QString& path : paths) {
                list.emplace_back(path);
            }
            root.setValue(QStringLiteral("paths"), Value(foundation::Array(std::move(list))));
        });
        if (const foundation::Result<void> passed = self->wormhole_.passMessage(QStringLiteral("selection"), archive);
            !passed) {
            TESSRA_LOG_INFO(logger(), "_passMessageWithCommand", passed.error().localizedDescription());
        }
    });
}

// The fallback applies only while no list has been received. A received empty list is passed on as
// it is and does not open up the whole volumes root.
bool FinderSync::areOnServiceVolumes(const QStringList& paths) const
{
    // Before the client has said what it mounted, anything below the volumes root.
    return classic_volumes::areOnVolumes(
        paths, mountedVolumePaths().value_or(QStringList { classic_records::volumesRoot() }));
}

// Checks run before any work starts: first the action, then the volumes, then readability for
// Upload. Since sending happens later, `performed` means the command was accepted, not that the
// client has it.
FinderSync::PerformOutcome FinderSync::perform(const QString& action, const QStringList& selectedPaths)
{
    const std::optional<quint64> command = commandOfAction(action);
    if (!command && action != directItemMailAlertAction) {
        return PerformOutcome::unknownAction;
    }
    // Direct File Delivery skips both path checks because its paths are never sent: it ends in an
    // alert.
    const bool onLocalFiles = action == uploadAction || action == directItemMailAlertAction;
    if (!onLocalFiles && !areOnServiceVolumes(selectedPaths)) {
        TESSRA_LOG_INFO(logger(), "_passMessageWithCommand",
            QStringLiteral("A selected path is not on a mounted volume; nothing sent"));
        return PerformOutcome::outsideVolumes;
    }
    if (action == uploadAction && !classic_volumes::areReadableLocalItems(selectedPaths)) {
        TESSRA_LOG_INFO(logger(), "_passMessageWithCommand",
            QStringLiteral("A selected path is not a file or folder the user can read; nothing sent"));
        return PerformOutcome::unreadableFiles;
    }
    if (action == uploadAction || action == directItemMailAlertAction) {
        // The wait may last a minute; the caller (the file manager) is answered
        // now. The object may go meanwhile (the program ends): it stops the wait.
        foundation::globalQueue().post([action, command, selectedPaths, this, work = work_] {
            // The task owns a share of `work`, so this call is valid even when the FinderSync is
            // gone. `this` must not be touched before enter() has succeeded.
            if (!work->enter()) {
                return;
            }
            const auto left = qScopeGuard([&work] { work->leave(); });
            // A client that is already running is not waited for, so the command follows at once.
            if (!desktop_.isClassicClientRunning || !desktop_.isClassicClientRunning()) {
                launchAndWaitContainingApp();
            }
            // Catches a wait cut short by the destructor. A wait that ran out of time is not told
            // apart from a launch, and the command still follows.
            if (work->stopping()) {
                return;
            }
            if (command) {
                passSelection(*command, selectedPaths);
                return;
            }
            // The alert has to run on the main thread, and the object may go before the queue
            // reaches the task, hence the second check through a QPointer.
            QPointer<FinderSync> self(this);
            foundation::mainQueue().async([self] {
                if (self && self->desktop_.showAlert) {
                    const classic_texts::LocalizedTable* table = classic_texts::LocalizedBundle::table();
                    self->desktop_.showAlert(
                        classic_texts::localizedString(table, QStringLiteral("Direct File Delivery MessageText"), {}),
                        classic_texts::localizedString(
                            table, QStringLiteral("Direct File Delivery InformativeText"), {}));
                }
            });
        });
        return PerformOutcome::performed;
    }
    // `command` holds a value here: the alert action is the only accepted one without a number,
    // and it has returned above.
    passSelection(*command, selectedPaths);
    return PerformOutcome::performed;
}

// Opens the launch URL, then blocks on a semaphore that a polling worker signals once the
// "appLaunched" flag is set. Nothing tells the caller whether the client launched or the time ran
// out.
void FinderSync::launchAndWaitContainingApp()
{
    if (!work_->enter()) {
        return;
    }
    const auto left = qScopeGuard([this] { work_->leave(); });
    TESSRA_LOG_INFO(logger(), "launchAndWaitContainingApp", QStringLiteral("🏃 Launching app"));
    if (desktop_.openURL) {
        desktop_.openURL(launchURL);
    }
    // Shared by the caller and the polling worker, which can outlast the caller's wait. timedOut
    // is written by one and read by the other, so it is atomic; seenRunning is used by the worker
    // alone.
    struct Poll {
        std::atomic<bool> timedOut { false };
        bool seenRunning = false;
    };
    auto poll = std::make_shared<Poll>();
    auto semaphore = std::make_shared<foundation::Semaphore>(0, clock_);
    foundation::globalQueue().post([poll, semaphore, this, work = work_] {
        if (!work->enter()) {
            return;
        }
        const auto left = qScopeGuard([&work] { work->leave(); });
        const auto pause = std::make_shared<foundation::Semaphore>(0, clock_);
        for (;;) {
            // Never signalled but by stop(): a plain pause of the poll.
            if (work->waitFor(pause, pollInterval) || work->stopping()) {
                return;
            }
            // Logged once and otherwise without effect: a running client does not end the wait,
            // its own "appLaunched" message does.
            if (!poll->seenRunning && desktop_.isClassicClientRunning && desktop_.isClassicClientRunning()) {
                TESSRA_LOG_INFO(
                    logger(), "launchAndWaitContainingApp", QStringLiteral("🟢 [DETECTED] Containing app is running"));
                poll->seenRunning = true;
            }
            // Tested before the timeout, so a launch seen in the last round still counts. The flag
            // is reset before the signal, so when the caller wakes up the flag does not stand for
            // the next launch.
            if (isAppLaunched()) {
                TESSRA_LOG_INFO(
                    logger(), "launchAndWaitContainingApp", QStringLiteral("🟢 [DETECTED] Containing app launched"));
                resetAppLaunched();
                semaphore->signal();
                return;
            }
            if (poll->timedOut.load()) {
                resetAppLaunched();
                return;
            }
        }
    });
    // After the time runs out the worker is not waited for: it sees timedOut at its next round,
    // about 200 ms later at most, clears the flag and ends.
    if (!work_->waitFor(semaphore, launchWait)) {
        poll->timedOut.store(true);
    }
}

// The flag changes at once on the calling thread, while the message in the channel is cleared
// later on the main queue.
void FinderSync::resetAppLaunched()
{
    appLaunched_.store(false);
    QPointer<FinderSync> self(this);
    foundation::mainQueue().async([self] {
        if (self) {
            self->wormhole_.clearMessage(QStringLiteral("appLaunched"));
        }
    });
}

// Only logged, like the end of observing below: the path is not used, and menus do not depend on
// which folder is shown.
void FinderSync::beginObservingDirectory(const QString&)
{
    TESSRA_LOG_INFO(logger(), "beginObservingDirectoryAtURL", QString());
}

void FinderSync::endObservingDirectory(const QString&)
{
    TESSRA_LOG_INFO(logger(), "endObservingDirectoryAtURL", QString());
}

} // namespace tessra::finder_sync
