/*
 * Builds the preferences window with its General page and ties the page's controls to stored
 * settings, the login item and the updater. Values travel one way through the view model's streams
 * into the controls, and user changes travel back through action handlers that write the settings.
 * The page reloads the model whenever it is shown, so changes made elsewhere appear then. A
 * request to check for updates leaves the page as a notification, which the window controller
 * answers by closing the window and telling its delegate. The tab widget sizes the window to the
 * selected page.
 */
#include "tessra/classic_app/Preferences.h"

#include "ClassicLog.h"

#include <tessra/classic_app_shared/AppNotifications.h>
#include <tessra/classic_texts/LocalizedStrings.h>
#include <tessra/foundation/DispatchQueue.h>
#include <tessra/suite/SuiteNotifications.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QStyle>
#include <QStyleOptionTabWidgetFrame>
#include <QTabBar>
#include <QLocale>
#include <QPointer>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace tessra::classic_app {
namespace texts = classic_texts::LocalizedStrings;
namespace {

// These strings name values already stored in users' defaults, so changing one makes the saved
// setting read as unset.
const QString enableSyncKey = QStringLiteral("enablesync");
const QString logoutAtShutdownKey = QStringLiteral("QRVLogoutAtShutdownKey");
const QString syncAlertDisabledKey = QStringLiteral("IsSyncAlertDisabled");

void logWindow(const char* function, const QString& text)
{
    TESSRA_LOG_INFO(classicLogger(QStringLiteral("PreferencesWindowController")), function, text);
}

void logGeneral(const char* function, const QString& text)
{
    TESSRA_LOG_INFO(classicLogger(QStringLiteral("GeneralPreferencesViewController")), function, text);
}

// A failed write is only logged. Callers are not told, and the checkbox keeps the state the user
// gave it.
void synchronize(foundation::UserDefaults& defaults)
{
    if (const foundation::Result<void> written = defaults.synchronize(); !written) {
        TESSRA_LOG_ERROR(classicLogger(QStringLiteral("GeneralPreferencesViewController")), "synchronize",
            QStringLiteral("[GeneralPreferencesVC] defaults not written: ") + written.error().localizedDescription());
    }
}

} // namespace

// Loads at once, so the streams hold real values before a view subscribes. The services must
// therefore be fully built before this runs.
GeneralPreferencesViewModel::GeneralPreferencesViewModel(GeneralPreferencesServices& services)
    : services_(services)
{
    reload();
}

// Reads all four values again from their sources. It runs at construction and on each
// viewWillAppear(), and observers hear of the values through the relays.
void GeneralPreferencesViewModel::reload()
{
    enableSyncStream.accept(services_.defaults.boolValue(enableSyncKey));
    // The login item's state is asked of the system service, not kept in defaults, so there is no
    // second copy that could disagree.
    loginItemStream.accept(LoginItemProxy(services_.loginItem).isEnable());
    logoutAtShutdownStream.accept(services_.defaults.boolValue(logoutAtShutdownKey));
    lastUpdateCheckDateStream.accept(services_.updater.lastUpdateCheckDate());
}

// Called from the checkbox's toggled signal. The state accepted at the end returns to the box
// through bind(), whose blocked signals keep it from calling here again.
void GeneralPreferencesViewModel::setLoginItem(bool enabled)
{
    const LoginItemProxy proxy(services_.loginItem);
    if (enabled) {
        proxy.enable();
    } else {
        proxy.disable();
    }
    // The real state, also when the change failed.
    loginItemStream.accept(proxy.isEnable());
}

// Needs both parts, otherwise the text is empty. Short version "5.2" with version "5210" gives
// "5.2 (5210)". The two-argument arg() fills both places in one pass, so a percent sign inside the
// first value is not taken for a place marker.
QString GeneralPreferencesViewModel::versionText() const
{
    const std::optional<QString> shortVersion = services_.bundle.shortVersion();
    const std::optional<QString> version = services_.bundle.version();
    if (!shortVersion || !version) {
        return {};
    }
    return QStringLiteral("%1 (%2)").arg(*shortVersion, *version);
}

QString GeneralPreferencesViewModel::formatLastUpdateCheckDate(const std::optional<QDateTime>& date)
{
    // No check yet, or an unusable date, gives an empty string, which blanks the label.
    if (!date || !date->isValid()) {
        return {};
    }
    const QLocale locale;
    return locale.toString(date->toLocalTime().date(), QLocale::LongFormat) + QLatin1Char(' ')
        + locale.toString(date->toLocalTime().time(), QLocale::ShortFormat);
}

// The view model works on this object's own services_, not on the moved-from parameter, and reads
// them in its constructor. The member services_ must stay declared before viewModel_, because
// members are built in order of declaration.
GeneralPreferencesViewController::GeneralPreferencesViewController(GeneralPreferencesServices services, QWidget* parent)
    : QWidget(parent)
    , services_(std::move(services))
    , viewModel_(services_)
{
    setObjectName(QStringLiteral("GeneralPreferencesViewController"));
    auto* layout = new QGridLayout(this);
    applicationLabel_ = new QLabel(this);
    versionLabel_ = new QLabel(this);
    checkForUpdatesButton_ = new QPushButton(this);
    lastUpdateCheckDateLabel_ = new QLabel(this);
    lanchAtLoginCheckbox_ = new QCheckBox(this);
    logoutAtShutdownCheckbox_ = new QCheckBox(this);
    logoutDescriptionLabel_ = new QLabel(this);
    enableSyncCheckbox_ = new QCheckBox(QStringLiteral("Sync"), this);
    layout->addWidget(applicationLabel_, 0, 0);
    layout->addWidget(versionLabel_, 0, 1);
    layout->addWidget(checkForUpdatesButton_, 1, 1);
    layout->addWidget(lastUpdateCheckDateLabel_, 2, 1);
    layout->addWidget(lanchAtLoginCheckbox_, 3, 1);
    layout->addWidget(logoutAtShutdownCheckbox_, 4, 1);
    layout->addWidget(logoutDescriptionLabel_, 5, 1);
    layout->addWidget(enableSyncCheckbox_, 6, 1);
    setUpTexts();

    // The controls follow the model; a click changes only its own control,
    // the actions write the settings.
    versionLabel_->setText(viewModel_.versionText());
    bind(viewModel_.logoutAtShutdownStream, logoutAtShutdownCheckbox_);
    bind(viewModel_.loginItemStream, lanchAtLoginCheckbox_);
    // The subscription holds a guarded pointer, so a value that arrives after the label is gone is
    // dropped.
    disposeBag_.insert(viewModel_.lastUpdateCheckDateStream.subscribe(
        [label = QPointer<QLabel>(lastUpdateCheckDateLabel_)](const std::optional<QDateTime>& date) {
            if (label) {
                label->setText(GeneralPreferencesViewModel::formatLastUpdateCheckDate(date));
            }
        }));
    bind(viewModel_.enableSyncStream, enableSyncCheckbox_);
    // Hidden until viewWillAppear() has checked whether the account's plan allows sync.
    enableSyncCheckbox_->setVisible(false);

    connect(checkForUpdatesButton_, &QPushButton::clicked, this, [this] { checkForUpdatesAction(); });
    // Any change of a box acts, a click's or an assistive tool's toggle; the
    // model's own updates come in with the box's signals blocked.
    connect(logoutAtShutdownCheckbox_, &QCheckBox::toggled, this, [this](bool on) { logoutAtShutdownAction(on); });
    connect(lanchAtLoginCheckbox_, &QCheckBox::toggled, this, [this](bool on) { loginItemAction(on); });
    connect(enableSyncCheckbox_, &QCheckBox::toggled, this, [this](bool on) { enableSyncAction(on); });
}

// Subscribing sets the box to the current value straight away, before the constructor connects the
// toggled handlers.
void GeneralPreferencesViewController::bind(foundation::StateRelay<bool>& stream, QCheckBox* box)
{
    // Relays tell their observers on the main thread, the current value first.
    disposeBag_.insert(stream.subscribe([box = QPointer<QCheckBox>(box)](bool on) {
        if (box) {
            // Without the blocker a reload would look like a click. If the stored sync setting had
            // become false, for example, setChecked(false) would run enableSyncAction(false) and
            // announce a logout.
            const QSignalBlocker quiet(box.data());
            box->setChecked(on);
        }
    }));
}

void GeneralPreferencesViewController::setUpTexts()
{
    setWindowTitle(texts::preferencesGeneralTitle());
    applicationLabel_->setText(texts::preferencesGeneralLabelApplication());
    checkForUpdatesButton_->setText(texts::preferencesGeneralButtonCheckForUpdatesTitle());
    lanchAtLoginCheckbox_->setText(texts::preferencesGeneralCheckBoxLaunchAtLoginTitle());
    logoutAtShutdownCheckbox_->setText(texts::preferencesGeneralCheckBoxLogoutAtShutdownTitle());
    logoutDescriptionLabel_->setText(texts::preferencesGeneralLabelLogoutAtShutdown());
}

// Visibility and values are updated before the base class handles the event. Qt also sends this
// event when a minimized window is restored, so the work must bear repeating.
void GeneralPreferencesViewController::showEvent(QShowEvent* event)
{
    viewWillAppear();
    QWidget::showEvent(event);
}

void GeneralPreferencesViewController::viewWillAppear()
{
    TESSRA_LOG_DEBUG(classicLogger(QStringLiteral("GeneralPreferencesViewController")), "viewWillAppear()",
        QStringLiteral("[GeneralPreferencesVC] viewWillAppear()"));
    // Stays false unless both the enterprise and the user are known, so the sync box is hidden
    // while either record is absent.
    bool allowed = false;
    const classic_records::QRVUsersManager::EnterprisePointer enterprise = services_.accountCache.currentEnterprise();
    const classic_records::QRVUsersManager::UserPointer user = services_.accountCache.me();
    if (enterprise && user) {
        allowed = EnterpriseFeaturePolicyUseCase(EnterpriseFeaturePolicyUseCase::defaultSyncAllowedPlans())
                      .evaluate(enterprise.get(), user.get())
                      .isSyncAllowed;
    }
    // Only the control is hidden or shown; the stored sync setting is left as it is.
    enableSyncCheckbox_->setVisible(allowed);
    viewModel_.reload();
}

// The page does not know its window. The observer set in
// PreferencesWindowController::registerNotification() picks this up.
void GeneralPreferencesViewController::checkForUpdatesAction()
{
    foundation::NotificationCenter::defaultCenter().post(NotificationName::checkForUpdate);
}

// Written through to storage at once instead of waiting for a later save.
void GeneralPreferencesViewController::logoutAtShutdownAction(bool on)
{
    services_.defaults.setBool(logoutAtShutdownKey, on);
    synchronize(services_.defaults);
}

void GeneralPreferencesViewController::loginItemAction(bool on)
{
    viewModel_.setLoginItem(on);
}

// Switching off posts the logout message to other processes before storing the setting, and a
// failed post is logged without stopping the store. Switching on stores the setting first and then
// launches the sync app.
void GeneralPreferencesViewController::enableSyncAction(bool on)
{
    if (!on) {
        logGeneral("enableSyncAction(sender:)", QStringLiteral("Disable sync feature"));
        // Turning sync off also clears the flag that had disabled the sync alert.
        services_.defaults.setBool(syncAlertDisabledKey, false);
        if (const ipc::IpcStatus posted = services_.distributedCenter.post(suite::DistributedName::classicDidLogout); !posted) {
            TESSRA_LOG_ERROR(classicLogger(QStringLiteral("GeneralPreferencesViewController")),
                "enableSyncAction(sender:)", QStringLiteral("Could not post did.logout: ") + posted.error().description());
        }
        services_.defaults.setBool(enableSyncKey, false);
        synchronize(services_.defaults);
        return;
    }
    services_.defaults.setBool(enableSyncKey, true);
    synchronize(services_.defaults);
    logGeneral("enableSyncAction(sender:)", QStringLiteral("Enable sync feature"));
    // The launcher is optional, and calling an empty std::function would throw.
    if (services_.launchSyncApp) {
        services_.launchSyncApp();
    }
}

PreferencesTabViewController::PreferencesTabViewController(QWidget* parent)
    : QTabWidget(parent)
{
    setObjectName(QStringLiteral("PreferencesTabViewController"));
    connect(this, &QTabWidget::currentChanged, this, [this](int index) { tabDidSelect(index); });
}

PreferencesTabViewController::~PreferencesTabViewController()
{
    TESSRA_LOG_INFO(classicLogger(QStringLiteral("PreferencesTabViewController")), "deinit",
        QStringLiteral("[PreferencesTabVC] deinit"));
}

// Returns the new tab's index. The tab widget becomes the page's parent, and the identifier stored
// on the page is what localizeTabLabels() looks for later.
int PreferencesTabViewController::addTabItem(QWidget* page, const QString& identifier, const QString& label)
{
    page->setProperty("identifier", identifier);
    const QSignalBlocker quiet(this); // the first tab selects itself; the window is fitted when shown
    return addTab(page, label);
}

// Tabs are matched by identifier, so this works whatever label they carry now. Tabs with another
// identifier keep the label given to addTabItem().
void PreferencesTabViewController::localizeTabLabels()
{
    for (int index = 0; index < count(); ++index) {
        if (widget(index)->property("identifier").toString() == generalIdentifier) {
            setTabText(index, texts::preferencesGeneralTitle());
        }
    }
}

void PreferencesTabViewController::tabDidSelect(int index)
{
    // Qt reports index -1 when no tab is left, and then there is no page to fit.
    if (index >= 0) {
        resizeWindow(index);
    }
}

// Fits the top-level window to the page at this index and gives the window that tab's label as
// title. The size comes from sizeHint(), which measures the current page, so the page must already
// be selected.
void PreferencesTabViewController::resizeWindow(int index)
{
    QWidget* page = widget(index);
    if (!page) {
        return;
    }
    // The window keeps its top-left corner.
    QWidget* top = window();
    const QPoint topLeft = top->pos();
    // Layouts cache size hints. Without invalidating and activating the window's layout first,
    // adjustSize() could still use the size of the page shown before.
    updateGeometry();
    if (QLayout* layout = top->layout()) {
        layout->invalidate();
        layout->activate();
    }
    top->adjustSize();
    top->move(topLeft);
    top->setWindowTitle(tabText(index));
}

PreferencesWindowController::PreferencesWindowController(GeneralPreferencesServices services, QObject* parent)
    : appkit::WindowController(parent)
    , services_(std::move(services))
{
    logWindow("awakeFromNib()", QStringLiteral("[PreferencesWindowController] awakeFromNib()"));
}

PreferencesWindowController::~PreferencesWindowController()
{
    logWindow("deinit", QStringLiteral("[PreferencesWindowController] deinit"));
}

// The returned window owns the tabs and the page through Qt's parent links, so tabs_ and general_
// must not be deleted separately. The page gets its own copy of the services.
std::unique_ptr<QWidget> PreferencesWindowController::loadWindow()
{
    auto window = std::make_unique<QWidget>();
    window->setObjectName(QStringLiteral("PreferencesWindow"));
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    tabs_ = new PreferencesTabViewController(window.get());
    // Created without a parent; addTabItem() gives it one on the next line.
    general_ = new GeneralPreferencesViewController(services_);
    // The label here is a placeholder that localizeTabLabels() replaces before the window is
    // returned.
    tabs_->addTabItem(general_, PreferencesTabViewController::generalIdentifier, QStringLiteral("general"));
    tabs_->localizeTabLabels();
    layout->addWidget(tabs_);
    return window;
}

namespace {

// A widget with no layout reports an invalid hint, which counts as zero here. The explicit minimum
// then wins in each direction: a hint of 300x200 with a minimum of 400x100 gives 400x200.
QSize pageSize(const QWidget* page, bool minimum)
{
    QSize hint = minimum ? page->minimumSizeHint() : page->sizeHint();
    if (!hint.isValid()) {
        hint = QSize(0, 0);
    }
    return hint.expandedTo(page->minimumSize());
}

} // namespace

// Adds the tab bar's height to the page and takes the wider of the two, then lets the style add
// its frame. A 400x200 page with a 120x30 bar gives 400x230 before the frame. The sum holds for a
// bar above or below the page, not beside it.
QSize PreferencesTabViewController::sizeAround(const QSize& page, const QSize& tabBar) const
{
    QStyleOptionTabWidgetFrame option;
    initStyleOption(&option);
    const QSize content(qMax(page.width(), tabBar.width()), page.height() + tabBar.height());
    return style()->sizeFromContents(QStyle::CT_TabWidget, &option, content, this);
}

// QTabWidget's own hint covers the largest of its pages. Measuring only the current page is what
// lets the window shrink when a smaller tab is selected.
QSize PreferencesTabViewController::sizeHint() const
{
    const QWidget* page = currentWidget();
    return page ? sizeAround(pageSize(page, false), tabBar()->sizeHint()) : QTabWidget::sizeHint();
}

QSize PreferencesTabViewController::minimumSizeHint() const
{
    const QWidget* page = currentWidget();
    return page ? sizeAround(pageSize(page, true), tabBar()->minimumSizeHint()) : QTabWidget::minimumSizeHint();
}

// The title is set here because addTabItem() blocks the signal that would have set it through
// resizeWindow().
void PreferencesWindowController::windowDidLoad()
{
    registerNotification();
    window()->setWindowTitle(texts::preferencesGeneralTitle());
}

void PreferencesWindowController::registerNotification()
{
    // The observer holds a guarded pointer, so a notification that comes after the controller is
    // gone is logged and then ignored.
    checkForUpdateObserver_ = foundation::NotificationCenter::defaultCenter().addObserver(NotificationName::checkForUpdate,
        [self = QPointer<PreferencesWindowController>(this)](const foundation::Notification&) {
            logWindow("registerNotification()",
                QStringLiteral("[PreferencesWindowController] notification: ") + NotificationName::checkForUpdate);
            // With no delegate nobody could carry out the check, so the window stays open.
            if (!self || !self->delegate_) {
                return;
            }
            self->dismiss();
            self->delegate_->preferencesWindowControllerDidRequestUpdateCheck(*self);
        });
}

// Logs the same two lines as closeWindowAction() but does not call dismiss(), since a close is
// already under way and returning true lets it go on.
bool PreferencesWindowController::windowShouldClose()
{
    // The title bar's button goes through the close action.
    logWindow("closeWindowAction(_:)", QStringLiteral("[PreferencesWindowController] closeWindowAction()"));
    logWindow("dismiss()", QStringLiteral("[PreferencesWindowController] dismiss()"));
    return true;
}

void PreferencesWindowController::windowWillClose()
{
    logWindow("registerNotification()", QStringLiteral("[PreferencesWindowController] notification: willClose"));
}

void PreferencesWindowController::dismiss()
{
    logWindow("dismiss()", QStringLiteral("[PreferencesWindowController] dismiss()"));
    close();
}

void PreferencesWindowController::closeWindowAction()
{
    logWindow("closeWindowAction(_:)", QStringLiteral("[PreferencesWindowController] closeWindowAction()"));
    dismiss();
}

} // namespace tessra::classic_app
