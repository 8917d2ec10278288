/*
 * Exchanges messages with the Finder extension over a wormhole named after the shared group.
 * Outgoing messages carry the volume addresses, the account settings and a launch notice; incoming
 * "selection" messages are checked and handed to the delegate on the main queue. updateSettings
 * and resetSettings share lastSettings_, the last archive that was passed on, and send nothing
 * when the new archive equals it. They also keep an upload flag in the group's defaults.
 * setupWormhole has to be called before selections can arrive.
 */
#include "tessra/classic_volumes/FinderSyncService.h"

#include "VolumesLog.h"
#include "tessra/classic_volumes/LocalVolumeService.h"
#include "tessra/classic_volumes/QRVFinderSyncVolume.h"
#include "tessra/classic_volumes/SelectionPaths.h"

#include <tessra/classic_records/QRVEnterprise.h>
#include <tessra/classic_records/QRVUser.h>
#include <tessra/classic_records/QRVUsersManager.h>
#include <tessra/classic_records/VolumesRoot.h>
#include <tessra/foundation/DispatchQueue.h>
#include <tessra/foundation/ElasticPool.h>
#include <tessra/foundation/KeyedArchive.h>
#include <tessra/foundation/UserDefaults.h>

#include <array>
#include <memory>

namespace tessra::classic_volumes {

using foundation::Dictionary;
using foundation::KeyedArchiver;
using foundation::KeyedDictionaryEncoder;
using foundation::Number;
using foundation::Value;

namespace {
const QString uploadEnabledKey = QStringLiteral("IsUploadEnabled");
const QString objectStorage = QStringLiteral("OBJECT STORAGE");
const QString blockStorage = QStringLiteral("BLOCK STORAGE");
// The commands on local files rather than on the service's items.
constexpr QRVFinderExtensionCommand kDirectItemMailCommand = 7;
constexpr QRVFinderExtensionCommand kUploadCommand = 10;

logging::Logger logger()
{
    static const logging::Logger instance = volumesLogger(QStringLiteral("FinderSyncService"));
    return instance;
}

QString describe(const Value& value)
{
    return value.description();
}
} // namespace

std::optional<QString> QRVFinderExtensionCommandName(QRVFinderExtensionCommand command)
{
    static const std::array<const char*, 10> names { "QuerySettings", "ItemMail", "ShareLink", "CopyToCloud",
        "ViewOnWeb", "Comment", "DirectItemMail", "Metadata", "Download", "Upload" };
    // Commands count from 1 and the array from 0: 1 gives "QuerySettings", 7 "DirectItemMail" and
    // 10 "Upload", while 0 and 11 have no name.
    if (command < 1 || command > names.size()) {
        return std::nullopt;
    }
    return QString::fromLatin1(names.at(command - 1));
}

// wormhole_ is built from the member groupIdentifier_, not the parameter, which has been moved
// from by then; the member must therefore stay declared before wormhole_.
FinderSyncService::FinderSyncService(QString groupIdentifier, QStringList senderNames, foundation::Clock& clock,
    QObject* parent, std::optional<ipc::TrustedPrograms> senderPrograms)
    : QObject(parent)
    , groupIdentifier_(std::move(groupIdentifier))
    , clock_(clock)
    , wormhole_(groupIdentifier_, QStringLiteral("wormhole"), std::move(senderNames))
{
    // Set here so that the restriction is in place before setupWormhole registers its listener.
    if (senderPrograms) {
        wormhole_.trustOnlyPrograms(std::move(*senderPrograms));
    }
    connect(&wormhole_, &ipc::Wormhole::refused, this, [](const QString& identifier, const QString& reason) {
        TESSRA_LOG_WARNING(logger(), "setupWormhole", QStringLiteral("Ignored the message \"%1\": %2").arg(identifier, reason));
    });
}

FinderSyncService::~FinderSyncService() = default;

// Failures are logged here, so callers need the result only when they must know whether the
// message went out, as passSettings does.
bool FinderSyncService::pass(const QString& identifier, const QByteArray& archive)
{
    if (const foundation::Result<void> passed = wormhole_.passMessage(identifier, archive); !passed) {
        TESSRA_LOG_ERROR(logger(), "pass", passed.error().localizedDescription());
        return false;
    }
    return true;
}

void FinderSyncService::setupWormhole()
{
    // The extension gets the present volumes first, before this side starts to listen for
    // selections.
    sendTarget(LocalVolumeService::shared().connectedVolumeURLs());
    // The listener may be called after the service is gone; the QPointer turns null then and the
    // message is dropped.
    QPointer<FinderSyncService> self(this);
    wormhole_.listenForMessage(QStringLiteral("selection"), [self](const std::optional<QByteArray>& archive) {
        if (!self) {
            return;
        }
        TESSRA_LOG_INFO(logger(), "setupWormhole", QStringLiteral("🔵 Received event from FinderSync"));
        if (!archive) {
            return;
        }
        const foundation::KeyedUnarchiver unarchiver(
            *archive, { QStringLiteral("NSURL"), QRVFinderSyncVolume::archiveClassName() });
        const foundation::Result<Value> message = unarchiver.decodeRootValue();
        if (!message) {
            TESSRA_LOG_INFO(logger(), "setupWormhole", message.error().localizedDescription());
            return;
        }
        // A message whose root is not a dictionary is ignored without a log entry.
        if (const Dictionary* event = message.value().asDictionary()) {
            self->receivedFinderEvent(*event);
        }
    });
}

// An unknown list is sent as an empty one, so the "urls" key is present in either case.
void FinderSyncService::sendTarget(const std::optional<QList<QUrl>>& urls)
{
    pass(QStringLiteral("target"), KeyedArchiver::archiveDictionary([&](KeyedDictionaryEncoder& root) {
        root.setURLs(QStringLiteral("urls"), urls.value_or(QList<QUrl>()));
    }));
}

// Takes an event only as a whole: a bad command number, an empty path list, one element that is
// not a string or one unfit path drops all of it.
void FinderSyncService::receivedFinderEvent(const Dictionary& event)
{
    TESSRA_LOG_INFO(logger(), "receivedFinderEvent", QStringLiteral("[FinderSyncService] receivedFinderEvent"));
    TESSRA_LOG_INFO(
        logger(), "receivedFinderEvent", QStringLiteral("[FinderSyncService] event: ") + describe(Value(event)));
    const Value* command = event.find(QStringLiteral("command"));
    const Number* number = command ? command->asNumber() : nullptr;
    // Booleans are refused explicitly, since a true could otherwise pass for command 1. Negative
    // numbers go before the cast below.
    if (!number || number->isBoolean() || !number->isInteger() || number->toInt64() < 0) {
        return;
    }
    const Value* pathsValue = event.find(QStringLiteral("paths"));
    const foundation::Array* list = pathsValue ? pathsValue->asArray() : nullptr;
    if (!list || list->isEmpty()) {
        return;
    }
    QStringList paths;
    for (const Value& element : *list) {
        if (!element.asString()) {
            return;
        }
        paths.append(*element.asString());
    }
    const auto value = static_cast<QRVFinderExtensionCommand>(number->toInt64());
    // The file may have been written by any process of the user: the client
    // checks the paths itself rather than trusting the extension's checks.
    const bool onLocalFiles = value == kDirectItemMailCommand || value == kUploadCommand;
    // Mail and upload of local files need paths the user can read; the other commands need paths
    // on a connected volume. If the list of volumes is not available, the volumes root stands in
    // for it.
    const bool fitting = onLocalFiles
        ? areReadableLocalItems(paths)
        : areOnVolumes(paths,
              LocalVolumeService::shared().connectedVolumePaths().value_or(QStringList { classic_records::volumesRoot() }));
    if (!fitting) {
        TESSRA_LOG_WARNING(logger(), "receivedFinderEvent",
            QStringLiteral("[FinderSyncService] ignored command %1: a path is %2")
                .arg(QString::number(value),
                    onLocalFiles ? QStringLiteral("not a file or folder the user can read")
                                 : QStringLiteral("not on a connected volume")));
        return;
    }
    // A number without a name, such as 12, is logged with an empty one but is still handed on, so
    // the delegate has to cope with it.
    TESSRA_LOG_INFO(logger(), "receivedFinderEvent",
        QStringLiteral("[FinderSyncService] command ") + QRVFinderExtensionCommandName(value).value_or(QString()));
    TESSRA_LOG_INFO(logger(), "receivedFinderEvent", QStringLiteral("[FinderSyncService] path: ") + paths.first());
    QPointer<FinderSyncService> self(this);
    // The delegate is called later, not within this call, so the paths are copied and both the
    // service and its delegate are looked at again when the block runs.
    foundation::mainQueue().async([self, value, paths] {
        if (self && self->delegate_) {
            self->delegate_->finderSyncService(*self, value, paths);
        }
    });
}

// Stores the flag in the group's shared defaults and synchronizes at once. A failure is logged and
// not reported to the caller.
void FinderSyncService::writeUploadEnabled(bool enabled)
{
    foundation::Result<std::unique_ptr<foundation::UserDefaults>> suite
        = foundation::UserDefaults::forSuite(groupIdentifier_);
    if (!suite) {
        TESSRA_LOG_WARNING(logger(), "writeUploadEnabled", suite.error().localizedDescription());
        return;
    }
    suite.value()->setBool(uploadEnabledKey, enabled);
    if (const foundation::Result<void> written = suite.value()->synchronize(); !written) {
        TESSRA_LOG_WARNING(logger(), "writeUploadEnabled", written.error().localizedDescription());
    }
}

// Both pointers may be null. Without a user the role is "unknown" and there are no volumes; a user
// without a role gives an empty role instead.
void FinderSyncService::updateSettings(
    const classic_records::QRVEnterpriseSettings* teamSettings, const classic_records::QRVUser* user)
{
    std::vector<QRVFinderSyncVolume> volumes;
    QString role = QStringLiteral("unknown");
    if (user) {
        role = user->role.value_or(QString());
        // The cloud home comes first in the list and is built from the user and team settings; the
        // user's other volumes follow in their own order.
        if (user->cloudHome) {
            volumes.emplace_back(*user, teamSettings);
        }
        for (const classic_records::QRVVolume& volume : user->volumes.value_or(std::vector<classic_records::QRVVolume>())) {
            volumes.emplace_back(volume);
        }
    }
    const bool enableShareLink = teamSettings && teamSettings->shareLink && teamSettings->shareLink->createShareLink;
    const classic_records::QRVUsersManager::EnterprisePointer enterprise
        = classic_records::QRVUsersManager::sharedManager().currentEnterprise();
    // This default holds only while there is no current enterprise. An enterprise without a
    // storage type clears it, and the key is then left out of the archive.
    std::optional<QString> storageType = blockStorage;
    std::optional<Number> tessraType;
    std::optional<QString> plan;
    if (enterprise) {
        storageType = enterprise->storageType;
        tessraType = enterprise->tessraType;
        plan = enterprise->plan;
        if (plan) {
            TESSRA_LOG_INFO(logger(), "updateSettings", QStringLiteral("plan: ") + *plan);
        }
        if (tessraType) {
            TESSRA_LOG_INFO(logger(), "updateSettings", QStringLiteral("tessraType: ") + tessraType->description());
        }
    }
    // Values that are not set are omitted rather than written as empty, so the reader must expect
    // "storageType", "plan" and "tessraType" to be missing.
    const QByteArray settings = KeyedArchiver::archiveDictionary([&](KeyedDictionaryEncoder& root) {
        root.setValue(QStringLiteral("loginUserRole"), Value(role));
        root.setRecords(QStringLiteral("loginUserVolumes"), volumes);
        root.setValue(QStringLiteral("enableShareLink"), Value::boolean(enableShareLink));
        if (storageType) {
            root.setValue(QStringLiteral("storageType"), Value(*storageType));
        }
        if (plan) {
            root.setValue(QStringLiteral("plan"), Value(*plan));
        }
        if (tessraType) {
            root.setValue(QStringLiteral("tessraType"), Value(*tessraType));
        }
    });
    const bool productTypeOne = tessraType && tessraType->toInt64() == 1;
    // Object storage with type 1 gives false; object storage with another type, or with none,
    // gives true. Block storage or an unset storage type gives false.
    const bool uploadEnabled = storageType == objectStorage && !productTypeOne;
    // Compares the archived bytes. The upload flag follows from values inside the archive, so
    // equal archives also mean an equal flag, and both writes can be skipped.
    if (settings != lastSettings_) {
        writeUploadEnabled(uploadEnabled);
        passSettings(settings);
    }
}

void FinderSyncService::passSettings(const QByteArray& settings)
{
    // The archive is remembered only once it has been passed on. After a failure it still differs
    // from lastSettings_, so the next update with the same settings tries again.
    if (pass(QStringLiteral("settings"), settings)) {
        lastSettings_ = settings;
    }
}

// Sends the state of nobody being logged in. Type and plan are written as 0 and "unknown" here,
// whereas updateSettings without an enterprise leaves them out, so the two archives differ.
void FinderSyncService::resetSettings()
{
    const QByteArray settings = KeyedArchiver::archiveDictionary([](KeyedDictionaryEncoder& root) {
        root.setValue(QStringLiteral("loginUserRole"), Value(QStringLiteral("unknown")));
        root.setRecords(QStringLiteral("loginUserVolumes"), std::vector<QRVFinderSyncVolume>());
        root.setValue(QStringLiteral("enableShareLink"), Value::boolean(false));
        root.setValue(QStringLiteral("storageType"), Value(blockStorage));
        root.setValue(QStringLiteral("tessraType"), Value::integer(0));
        root.setValue(QStringLiteral("plan"), Value(QStringLiteral("unknown")));
    });
    if (settings != lastSettings_) {
        passSettings(settings);
        writeUploadEnabled(false);
    }
}

// Sends the launch notice after two seconds. The delay runs on the global queue, and the service
// pointer is not examined until the block has moved to the main queue, so the check and the
// service's destruction cannot overlap.
void FinderSyncService::scheduleUpdateAppState()
{
    QPointer<FinderSyncService> self(this);
    foundation::after(std::chrono::seconds(2), foundation::globalQueue(), [self] {
        // The service lives on the main thread; pass from there.
        foundation::mainQueue().async([self] {
            if (self) {
                self->updateAppState();
            }
        });
    }, clock_);
}

void FinderSyncService::updateAppState()
{
    TESSRA_LOG_INFO(logger(), "updateAppState", QStringLiteral("🟢 Notify that app launched"));
    // The content is just an archived true; the arrival of the message is the signal. A failed
    // pass is logged and not repeated.
    pass(QStringLiteral("appLaunched"), KeyedArchiver::archiveValue(Value::boolean(true)));
}

} // namespace tessra::classic_volumes
