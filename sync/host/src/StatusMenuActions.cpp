/*
 * Carries out the commands of the status menu and shows the dialogs they need. DialogHostPanels
 * wraps the dialogs, while StatusMenuActions decides what happens and works through the
 * dependencies it was given. Commands that wait for an answer capture self_ weakly and return to
 * the main queue before they touch this object or the delegate. Exporting a log is the longest
 * path: exportLog() asks for a place, exportTo() tries the extension's log, exportHostLog() is the
 * fallback, and finishExport() tells the user how it went.
 */
#include "tessra/sync_host/StatusMenuActions.h"

#include <tessra/foundation/BundleInfo.h>
#include <QVBoxLayout>
#include <tessra/appkit/Modal.h>
#include <tessra/appkit/LayoutRegistry.h>

#include "tessra/sync_host/AppDelegate.h"
#include "tessra/sync_host/HostTexts.h"
#include "tessra/sync_host/HostWindows.h"

#include <tessra/appkit/AlertPresenter.h>
#include <tessra/common/ExtensionService.h>
#include <tessra/common/ListingParameters.h>
#include <tessra/common/Log.h>
#include <tessra/common/TessraBackend.h>
#include <tessra/common/WebConnection.h>
#include <tessra/common/SharedContainer.h>
#include <tessra/foundation/AppGroup.h>
#include <tessra/foundation/DispatchQueue.h>
#include <tessra/logging/LogSystem.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QUrl>

#include <algorithm>

namespace tessra::sync_host {
namespace {

const QString writeErrorDomain = QStringLiteral("NSCocoaErrorDomain");
constexpr qint64 writeErrorCode = 512; // a file could not be written
constexpr qint64 readErrorCode = 256; // a file could not be read
// Mode 0600: exported logs can be read and written by their owner alone.
constexpr QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

foundation::Error fileError(qint64 code, const QString& text)
{
    return foundation::Error::withDescription(writeErrorDomain, code, text);
}

// Appends `path` to `output`; false when it could not be read or written.
bool append(QSaveFile& output, const QString& path, QString& failure)
{
    // On failure part of the input may already be in `output`, so the caller has to cancel the
    // save file instead of committing it. `failure` is set just when false is returned.
    QFile input(path);
    if (!input.open(QIODevice::ReadOnly)) {
        failure = QStringLiteral("%1 cannot be read: %2").arg(path, input.errorString());
        return false;
    }
    while (!input.atEnd()) {
        // Reading in pieces of 1 MiB keeps memory use flat for large logs: a file of 2.5 MiB takes
        // reads of 1, 1 and 0.5 MiB.
        const QByteArray chunk = input.read(1024 * 1024);
        // An empty chunk alone does not prove a failure, so the error state is asked as well.
        if (chunk.isEmpty() && input.error() != QFileDevice::NoError) {
            failure = QStringLiteral("%1 cannot be read: %2").arg(path, input.errorString());
            return false;
        }
        // A short write counts as a failure, or the copy would lack bytes without notice.
        if (output.write(chunk) != chunk.size()) {
            failure = output.errorString();
            return false;
        }
    }
    return true;
}

} // namespace

void DialogHostPanels::showAbout(const QString& credits, const QString& rightsNotice)
{
    // The program's name and version first, as an about window shows them.
    const foundation::BundleInfo bundle = foundation::BundleInfo::main();
    const QString name = bundle.name().value_or(QCoreApplication::applicationName());
    const QString version = hostText(QStringLiteral("Version %1 (%2)"))
                                .arg(bundle.shortVersion().value_or(QStringLiteral("?")), bundle.version().value_or(QStringLiteral("?")));
    // The box is on the heap because show() returns at once and the box outlives this call. The
    // texts are escaped before they enter the markup, and line breaks become <br> after the
    // escaping, which would otherwise turn the tag into visible text. The four values go into one
    // arg() call, so a "%1" inside the credits is not expanded again.
    auto* box = new QMessageBox(QMessageBox::NoIcon, QCoreApplication::applicationName(),
        QStringLiteral("<h3>%1</h3><p>%2</p><p><small><b>%3</b></small></p><p>%4</p>")
            .arg(name.toHtmlEscaped(), version.toHtmlEscaped(), credits.toHtmlEscaped(),
                rightsNotice.toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>"))),
        QMessageBox::Ok);
    box->setTextFormat(Qt::RichText);
    // Nothing keeps a pointer to the box, so closing it has to delete it.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->show();
}

// Blocks until the window is closed. When the layout cannot be instantiated it returns without
// showing anything, and the caller carries on.
void DialogHostPanels::explainFileManagerSharing()
{
    std::unique_ptr<appkit::ViewController> content = appkit::LayoutRegistry::shared().instantiateViewController(
        layouts::sharedLink, layouts::servicesDescriptionViewController);
    if (!content) {
        return;
    }
    QWidget window;
    window.setWindowTitle(hostText(QStringLiteral("Sharing from the file manager")));
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(content->view());
    appkit::runModal(window);
    // The view is the controller's: it leaves the window before the window goes.
    layout->removeWidget(content->view());
    // Taking a widget out of a layout does not change its parent. Without this step the window's
    // destructor would delete the view as its child while the controller still owns it.
    content->view()->setParent(nullptr);
}

// Returns nothing when the user cancels or no file is selected, and the first selected path
// otherwise.
std::optional<QString> DialogHostPanels::chooseFile(const QString& folder)
{
    QFileDialog dialog(nullptr, QString(), folder);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    return dialog.selectedFiles().constFirst();
}

// Keeps two outcomes apart for exportLog(): no value means the user cancelled, while an empty
// string means the dialog was accepted but gave no file.
std::optional<QString> DialogHostPanels::chooseSaveLocation(const QString& proposedName)
{
    QFileDialog dialog(nullptr, hostText(QStringLiteral("Export Log")), QDir::homePath());
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setLabelText(QFileDialog::FileName, QStringLiteral("Log Name:"));
    dialog.setLabelText(QFileDialog::Accept, hostText(QStringLiteral("Save")));
    dialog.selectFile(proposedName);
    if (dialog.exec() != QDialog::Accepted) {
        return std::nullopt;
    }
    // value(0) yields an empty string for an empty list, where constFirst() would need at least
    // one entry.
    return dialog.selectedFiles().value(0);
}

StatusMenuActions::StatusMenuActions(StatusMenuActionsDependencies dependencies)
    : deps_(std::move(dependencies))
    , logger_(common::commonLogger(QStringLiteral("AppDelegate")))
{
}

// Pending callbacks hold the cell behind self_ weakly, but one that has just locked it can keep it
// alive beyond this object. They therefore test the pointer inside as well, and clearing it here
// makes them do nothing.
StatusMenuActions::~StatusMenuActions()
{
    *self_ = nullptr;
}

void StatusMenuActions::debug(const char* operation, const QString& text) const
{
    TESSRA_LOG_DEBUG(logger_, operation, QStringLiteral("👺 %1 %2").arg(QLatin1String(operation), text));
}

void StatusMenuActions::info(const char* operation, const QString& text) const
{
    TESSRA_LOG_INFO(logger_, operation, QStringLiteral("AppDelegate.%1 %2").arg(QLatin1String(operation), text));
}

void StatusMenuActions::error(const char* operation, const QString& text) const
{
    TESSRA_LOG_ERROR(logger_, operation, QStringLiteral("AppDelegate.%1 %2").arg(QLatin1String(operation), text));
}

// Uses local time, with hyphens instead of colons in the time of day. For version 412 at
// 09:05:03.007 the name ends in "_09-05-03.007_412.log"; an empty version leaves "_.log" at the
// end.
QString StatusMenuActions::proposedLogName(const QDateTime& now, const QString& version)
{
    return now.toLocalTime().toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss.zzz")) + QLatin1Char('_') + version
        + QStringLiteral(".log");
}

// "None" stands for a missing entry; a stored empty string is returned as it is.
QString StatusMenuActions::aboutCredits(const foundation::UserDefaults& defaults)
{
    const std::optional<QString> domain = defaults.string(common::defaultsInitialDomainKey);
    return domain ? *domain : QStringLiteral("None");
}

QString StatusMenuActions::rightsNotice(int year)
{
    return QStringLiteral("Copyright © 2018–%1 Harrowfield Inc.\nAll rights reserved.").arg(year);
}

void StatusMenuActions::showAboutPanel()
{
    // The time comes from the injected clock, so the year in the notice follows that clock, read
    // in local time.
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(
        std::chrono::duration_cast<std::chrono::milliseconds>(deps_.clock.now().time_since_epoch()).count());
    deps_.panels.showAbout(aboutCredits(deps_.defaults), rightsNotice(now.toLocalTime().date().year()));
}

// Switches in both directions: a connected domain is disconnected, a disconnected one reconnected.
// Success runs through `refresh`, which lists the domains again, hands the fresh one to the
// delegate and tells the user its state. An error at either stage goes to `failed`. Without a
// domain or a manager the command does nothing.
void StatusMenuActions::disconnect()
{
    const std::optional<fileprovider::Domain> domain = deps_.delegate.domain();
    const std::shared_ptr<fileprovider::Manager> manager = deps_.delegate.manager();
    if (!domain || !manager) {
        return;
    }
    const std::weak_ptr<StatusMenuActions*> weak = self_;
    // The identifier is copied out so that the callbacks can find the same domain in the new list
    // after this call has returned.
    const QString identifier = domain->identifier();
    // Every answer is taken on the main queue; a failure leaves the domain as it was.
    const bool disconnecting = !domain->isDisconnected();
    // Posts to the main queue by itself, so both stages can call it directly from their answers.
    // The direction is captured as it was at the click, to choose between the two messages.
    const auto failed = [weak, disconnecting](const foundation::Error& failure) {
        foundation::mainQueue().post([weak, failure, disconnecting] {
            if (auto self = weak.lock(); self && *self) {
                (*self)->error("disconnect(_:)", failure.localizedDescription());
                (*self)->deps_.delegate.tellUser(disconnecting ? hostText(QStringLiteral("Tessra could not disconnect"))
                                                               : hostText(QStringLiteral("Tessra could not reconnect")),
                    failure.localizedDescription());
            }
        });
    };
    const auto refresh = [weak, identifier, failed](foundation::Result<void> changed) {
        if (!changed) {
            failed(changed.error());
            return;
        }
        // The change reports no new state, so the domain is looked up again instead of assuming
        // that the request had the wanted effect.
        fileprovider::Manager::allDomains([weak, identifier, failed](foundation::Result<std::vector<fileprovider::Domain>> domains) {
            if (!domains) {
                failed(domains.error());
                return;
            }
            // Stays empty when the domain is no longer listed. The delegate then loses its domain,
            // and neither message is shown.
            std::optional<fileprovider::Domain> fresh;
            for (const fileprovider::Domain& listed : domains.value()) {
                if (listed.identifier() == identifier) {
                    fresh = listed;
                    break;
                }
            }
            foundation::mainQueue().post([weak, fresh] {
                if (auto self = weak.lock(); self && *self) {
                    AppDelegate& delegate = (*self)->deps_.delegate;
                    // The manager is read from the delegate at this moment, so one that was
                    // replaced while the answer was under way is not overwritten with an old one.
                    delegate.setDomain(fresh, delegate.manager());
                    // The message follows the state found in the list, not the direction that was
                    // asked for.
                    if (fresh && fresh->isDisconnected()) {
                        delegate.tellUser(hostText(QStringLiteral("Tessra is disconnected")),
                            hostText(QStringLiteral("The files in ~/Tessra can be read but not changed until you reconnect.")));
                    } else if (fresh) {
                        delegate.tellUser(hostText(QStringLiteral("Tessra is connected again")),
                            hostText(QStringLiteral("The files in ~/Tessra can be changed again.")));
                    }
                }
            });
        });
    };
    if (disconnecting) {
        debug("disconnect(_:)", QStringLiteral("Currently connected to domain %1").arg(identifier));
        manager->disconnect(QStringLiteral("Disconnected"), fileprovider::DisconnectOption::Temporary, refresh);
    } else {
        debug("disconnect(_:)", QStringLiteral("Currently disconnected from domain %1").arg(identifier));
        manager->reconnect(refresh);
    }
}

void StatusMenuActions::reimport()
{
    const std::optional<fileprovider::Domain> domain = deps_.delegate.domain();
    if (!domain) {
        return;
    }
    // A manager asked anew for the domain, not the delegate's.
    const std::shared_ptr<fileprovider::Manager> manager = fileprovider::Manager::forDomain(*domain);
    if (!manager) {
        return;
    }
    const std::weak_ptr<StatusMenuActions*> weak = self_;
    // The callback holds the manager so that it lives until the answer comes. Success is silent,
    // and a failure is logged without an alert.
    manager->reimportItemsBelow(fileprovider::ItemIdentifier::rootContainer(), [weak, manager](foundation::Result<void> done) {
        if (done) {
            return;
        }
        foundation::mainQueue().post([weak, failure = done.error()] {
            if (auto self = weak.lock(); self && *self) {
                (*self)->error("reimport(_:)", failure.localizedDescription());
            }
        });
    });
}

// Lets the user pick one local file and opens the link window for it. Being signed in is checked
// first, so that nobody has to choose a file in vain.
void StatusMenuActions::createDirectSharedLink()
{
    if (!deps_.delegate.requireSignedIn("createDirectSharedLink(_:)")) {
        return;
    }
    // Where a local file is shared by hand, the file manager's own entry for
    // it is told once, until the user asks not to see it again.
    if (!explainedSharing_ && !deps_.defaults.boolValue(common::defaultsShouldNotShowAgainServicesDescrption)) {
        // Set before the panel opens, because the panel runs a modal loop: a second call that
        // arrives meanwhile skips the explanation. The flag lasts as long as this object, while
        // the user default is what turns the explanation off beyond that.
        explainedSharing_ = true;
        deps_.panels.explainFileManagerSharing();
    }
    const std::optional<QString> file = deps_.panels.chooseFile(QDir::homePath());
    // Cancelling and an empty path both end the command quietly.
    if (!file || file->isEmpty()) {
        return;
    }
    deps_.delegate.showCreateSharedLinkWindow(std::vector<QUrl> { QUrl::fromLocalFile(*file) });
}

// Opens the link window with up to two randomly chosen files from folder "01". The backend comes
// from the shared defaults and the listing from the web service; folders in the listing are left
// out. A failed listing ends the command without a message.
void StatusMenuActions::createSharedLink()
{
    if (!deps_.delegate.requireSignedIn("createSharedLink(_:)")) {
        return;
    }
    if (!deps_.sharedDefaults) {
        return;
    }
    // The stored value may match no known backend, and without one there is no base URL to connect
    // to.
    const std::optional<common::TessraBackend> backend = common::backendForRawValue(deps_.sharedDefaults->domain());
    if (!backend) {
        error("createSharedLink(_:)", QStringLiteral("Unknown backend"));
        return;
    }
    const auto connection = std::make_shared<common::WebConnection>(common::baseURL(*backend), deps_.oauth);
    const std::weak_ptr<StatusMenuActions*> weak = self_;
    // The answer is delivered on the main queue, so the callback can use the delegate directly. It
    // also holds the connection, which otherwise would have no owner once this method returns.
    connection->makeAPICall(common::WebService::LSParameter { QStringLiteral("01"), 0, 20 }, std::nullopt, true,
        foundation::mainQueue(), [weak, connection](foundation::Result<common::WebService::LSPage> page) {
            auto self = weak.lock();
            if (!self || !*self || !page) {
                return;
            }
            std::vector<fileprovider::ItemIdentifier> files;
            for (const common::LSItem& item : page.value().items) {
                if (!item.isFolder) {
                    files.emplace_back(item.id);
                }
            }
            if (files.size() >= 2) {
                std::shuffle(files.begin(), files.end(), *QRandomGenerator::system());
            }
            // After the shuffle the first two entries are a random pair. Five files shrink to two,
            // one file stays alone, and an empty list is passed on empty.
            files.resize(std::min<std::size_t>(files.size(), 2));
            (*self)->deps_.delegate.showCreateSharedLinkWindow(files);
        });
}

// The check mark is both the state that is read and the state that is shown. It changes after the
// autostart entry was really written or removed, so a failure leaves it as it was and is logged.
void StatusMenuActions::toggleLaunchAtLogin()
{
    appkit::MenuItem& item = deps_.delegate.statusMenu().launchAtLoginMenuItem();
    if (!item.checked) {
        if (deps_.autostart.install({ AppDelegate::autostartDesktopId, QStringLiteral("Tessra"), deps_.program })) {
            item.checked = true;
        } else {
            error("toggleLaunchAtLogin(_:)",
                QStringLiteral("The login item could not be written to %1.")
                    .arg(deps_.autostart.filePath(AppDelegate::autostartDesktopId)));
        }
        return;
    }
    if (deps_.autostart.remove(AppDelegate::autostartDesktopId)) {
        item.checked = false;
    } else {
        error("toggleLaunchAtLogin(_:)",
            QStringLiteral("The login item %1 could not be removed.")
                .arg(deps_.autostart.filePath(AppDelegate::autostartDesktopId)));
    }
}

// Joins the daily log files of `baseName` into `target`, oldest first. QSaveFile collects the data
// in a temporary file and replaces the target at commit(), so an export that fails halfway leaves
// an earlier target untouched.
foundation::Result<void> StatusMenuActions::exportOSLog(
    const QString& logDirectory, const QString& baseName, const QString& target)
{
    // Lines still on their way to the files first.
    logging::LogSystem::shared().flush();
    QSaveFile output(target);
    // The permissions are narrowed before the first log line is written, so the content is at no
    // time in a file with wider ones.
    if (!output.open(QIODevice::WriteOnly) || !output.setPermissions(ownerOnly)) {
        return fileError(writeErrorCode, QStringLiteral("The log could not be written: ") + output.errorString());
    }
    // "<base>-yyyy-MM-dd.log": the names sort as the days do.
    const QStringList days = QDir(logDirectory)
                                 .entryList({ baseName + QStringLiteral("-[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9].log") }, QDir::Files, QDir::Name);
    QString failure;
    // Files whose names lack the date part, such as "<base>-old.log", are not in the list. With no
    // matching file the loop does not run and an empty target is committed, which counts as
    // success.
    for (const QString& day : days) {
        if (!append(output, QDir(logDirectory).filePath(day), failure)) {
            // Discards what was gathered so far; the target keeps its former content.
            output.cancelWriting();
            return fileError(writeErrorCode, QStringLiteral("The log could not be written: ") + failure);
        }
    }
    if (!output.commit()) {
        return fileError(writeErrorCode, QStringLiteral("The log could not be written: ") + output.errorString());
    }
    return {};
}

// Copies through a save file, so the destination holds either its old content or the complete
// copy. Both exportTo() and exportHostLog() use it for the last step to the place the user chose.
foundation::Result<void> StatusMenuActions::replaceWithCopy(const QString& source, const QString& destination)
{
    // Checked before the destination is opened, so a missing source or a folder is reported as a
    // read error.
    if (!QFileInfo(source).isFile()) {
        return fileError(readErrorCode, QStringLiteral("%1 is not a file.").arg(source));
    }
    QSaveFile output(destination);
    if (!output.open(QIODevice::WriteOnly) || !output.setPermissions(ownerOnly)) {
        return fileError(writeErrorCode, QStringLiteral("%1 cannot be written: %2").arg(destination, output.errorString()));
    }
    QString failure;
    if (!append(output, source, failure)) {
        output.cancelWriting();
        return fileError(writeErrorCode, failure);
    }
    if (!output.commit()) {
        return fileError(writeErrorCode, QStringLiteral("%1 cannot be written: %2").arg(destination, output.errorString()));
    }
    return {};
}

// Asks where to save the log and starts the export. Cancelling is silent, whereas an accepted
// dialog without a path is logged and answered with an alert.
void StatusMenuActions::exportLog()
{
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(
        std::chrono::duration_cast<std::chrono::milliseconds>(deps_.clock.now().time_since_epoch()).count());
    const std::optional<QString> destination
        = deps_.panels.chooseSaveLocation(proposedLogName(now, deps_.bundle.version().value_or(QString())));
    if (!destination) {
        return;
    }
    if (destination->isEmpty()) {
        error("exportLog(_:)", QStringLiteral("Failed to get output url for log"));
        const std::weak_ptr<StatusMenuActions*> weak = self_;
        // Posted, so that this method returns before the modal alert starts to block.
        foundation::mainQueue().post([weak] {
            if (auto self = weak.lock(); self && *self) {
                appkit::Alert alert;
                alert.messageText = hostText(QStringLiteral("An unexpected error has occurred"));
                alert.informativeText = hostText(QStringLiteral("Please wait a few minutes and try again."));
                alert.style = appkit::AlertStyle::Critical;
                appkit::alertPresenter().runModal(alert);
            }
        });
        return;
    }
    exportTo(*destination);
}

// Asks the extension's service to write its log and copies the file it names to the destination.
// The steps are finding the service, exporting, and copying on the main queue; a failure in any of
// them leads to exportHostLog().
void StatusMenuActions::exportTo(const QString& destination)
{
    const std::weak_ptr<StatusMenuActions*> weak = self_;
    // Whatever goes wrong with the extension's log, the host's own is saved instead.
    const auto fallBack = [weak, destination] {
        // The fallback may be started from a service answer, so it moves to the main queue before
        // it touches this object.
        foundation::mainQueue().post([weak, destination] {
            if (auto self = weak.lock(); self && *self) {
                (*self)->exportHostLog(destination);
            }
        });
    };
    deps_.delegate.withExtensionService(
        [weak, destination, fallBack](foundation::Result<std::shared_ptr<common::ExtensionService>> service) {
            if (!service) {
                fallBack();
                return;
            }
            const std::shared_ptr<common::ExtensionService> proxy = service.value();
            // The callback holds the proxy, which keeps it alive until the reply. A reply with an
            // empty path is treated like an error.
            proxy->exportLog([weak, destination, fallBack, proxy](foundation::Result<QString> exported) {
                if (!exported || exported.value().isEmpty()) {
                    fallBack();
                    return;
                }
                foundation::mainQueue().post([weak, destination, fallBack, path = exported.value()] {
                    auto self = weak.lock();
                    if (!self || !*self) {
                        return;
                    }
                    if (replaceWithCopy(path, destination)) {
                        (*self)->finishExport(destination, {});
                    } else {
                        fallBack();
                    }
                });
            });
        });
}

// Writes the host's log in two stages: first joined into a file in the app group container, then
// copied to the destination. Without the container there is no place for the first stage, and the
// export ends with an error.
void StatusMenuActions::exportHostLog(const QString& destination)
{
    const foundation::Result<QString> container = foundation::AppGroupContainer::path(common::appGroupIdentifier());
    if (!container) {
        error("exportLog(_:)", QStringLiteral("Could not get container url"));
        finishExport(destination,
            common::commonError(common::CommonErrorCode::extensionServiceUnreachable,
                QStringLiteral("The File Provider extension's service cannot be reached.")));
        return;
    }
    const QString intermediate = QDir(container.value()).filePath(common::exportLogFilename);
    const foundation::Result<void> written = exportOSLog(deps_.logDirectory, deps_.logBaseName, intermediate);
    // The copy runs just when the first stage succeeded; otherwise the error of that stage is
    // passed on.
    finishExport(destination, written ? replaceWithCopy(intermediate, destination) : written);
}

// Both export paths end here, with a modal alert for success or failure. The exact error goes to
// the log, while the user sees a general text. Runs on the main queue, since its callers are
// posted there.
void StatusMenuActions::finishExport(const QString&, const foundation::Result<void>& outcome)
{
    appkit::Alert alert;
    if (outcome) {
        info("exportLog(_:)", QStringLiteral("Completed"));
        alert.messageText = hostText(QStringLiteral("Export completed."));
        alert.style = appkit::AlertStyle::Informational;
    } else {
        error("exportLog(_:)", outcome.error().localizedDescription());
        alert.messageText = hostText(QStringLiteral("An unexpected error has occurred"));
        alert.informativeText = hostText(QStringLiteral("Please wait a few minutes and try again."));
        alert.style = appkit::AlertStyle::Critical;
    }
    appkit::alertPresenter().runModal(alert);
}

} // namespace tessra::sync_host
