#pragma once

#include "tessra/classic_app/EnterpriseFeaturePolicy.h"
#include "tessra/classic_app/LoginItem.h"

#include <tessra/appkit/WindowController.h>
#include <tessra/classic_records/QRVUsersManager.h>
#include <tessra/foundation/BundleInfo.h>
#include <tessra/foundation/NotificationCenter.h>
#include <tessra/foundation/Relay.h>
#include <tessra/foundation/UserDefaults.h>
#include <tessra/ipc/DistributedNotificationCenter.h>
#include <tessra/system/SoftwareUpdater.h>

#include <QCheckBox>
#include <QDateTime>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tessra::classic_app {

// What the General tab reads and switches. The references must outlive it.
struct GeneralPreferencesServices {
    foundation::UserDefaults& defaults;
    system::SoftwareUpdater& updater;
    const LoginItem& loginItem;
    const classic_records::QRVUsersManager& accountCache;
    // The classic client's own connection (its name owns did.logout).
    ipc::DistributedNotificationCenter& distributedCenter;
    foundation::BundleInfo bundle;
    std::function<void()> launchSyncApp;
};

// The General tab's current values; the controls follow them.
class GeneralPreferencesViewModel {
public:
    explicit GeneralPreferencesViewModel(GeneralPreferencesServices& services);

    foundation::StateRelay<bool> enableSyncStream { false };
    foundation::StateRelay<bool> logoutAtShutdownStream { false };
    foundation::StateRelay<bool> loginItemStream { false };
    foundation::StateRelay<std::optional<QDateTime>> lastUpdateCheckDateStream { std::nullopt };

    void reload();
    void setLoginItem(bool enabled);
    // "3.4.0 (512)"; empty when either version is missing.
    QString versionText() const;
    static QString formatLastUpdateCheckDate(const std::optional<QDateTime>& date);

private:
    GeneralPreferencesServices& services_;
};

// The General tab: version, last check, update check, launch at login,
// automatic log-out and Sync.
class GeneralPreferencesViewController final : public QWidget {
    Q_OBJECT
public:
    explicit GeneralPreferencesViewController(GeneralPreferencesServices services, QWidget* parent = nullptr);

    GeneralPreferencesViewModel& viewModel() { return viewModel_; }
    QLabel* versionLabel() const { return versionLabel_; }
    QLabel* lastUpdateCheckDateLabel() const { return lastUpdateCheckDateLabel_; }
    QPushButton* checkForUpdatesButton() const { return checkForUpdatesButton_; }
    QCheckBox* lanchAtLoginCheckbox() const { return lanchAtLoginCheckbox_; }
    QCheckBox* logoutAtShutdownCheckbox() const { return logoutAtShutdownCheckbox_; }
    QCheckBox* enableSyncCheckbox() const { return enableSyncCheckbox_; }

    // Each time the tab is shown.
    void viewWillAppear();

    void checkForUpdatesAction();
    void logoutAtShutdownAction(bool on);
    void loginItemAction(bool on);
    void enableSyncAction(bool on);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void setUpTexts();
    void bind(foundation::StateRelay<bool>& stream, QCheckBox* box);

    GeneralPreferencesServices services_;
    GeneralPreferencesViewModel viewModel_;
    QPointer<QLabel> applicationLabel_;
    QPointer<QLabel> versionLabel_;
    QPointer<QPushButton> checkForUpdatesButton_;
    QPointer<QLabel> lastUpdateCheckDateLabel_;
    QPointer<QCheckBox> lanchAtLoginCheckbox_;
    QPointer<QCheckBox> logoutAtShutdownCheckbox_;
    QPointer<QLabel> logoutDescriptionLabel_;
    QPointer<QCheckBox> enableSyncCheckbox_;
    foundation::DisposeBag disposeBag_;
};

// The tabs; each switch fits the window to the new tab with its top-left
// corner kept and names the window after the tab.
class PreferencesTabViewController final : public QTabWidget {
    Q_OBJECT
public:
    static inline const QString generalIdentifier = QStringLiteral("general");

    explicit PreferencesTabViewController(QWidget* parent = nullptr);
    ~PreferencesTabViewController() override;

    // `identifier` is kept on the page as its "identifier" property.
    int addTabItem(QWidget* page, const QString& identifier, const QString& label);
    void localizeTabLabels();
    void resizeWindow(int index);

    // The selected tab's size only, so that the window can fit each tab.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

private:
    QSize sizeAround(const QSize& page, const QSize& tabBar) const;
    void tabDidSelect(int index);
};

class PreferencesWindowController;

class PreferencesWindowControllerDelegate {
public:
    virtual ~PreferencesWindowControllerDelegate() = default;
    virtual void preferencesWindowControllerDidRequestUpdateCheck(PreferencesWindowController& controller) = 0;
};

// The preferences window. Kept for the program's life once made, so that an
// update request also reaches it while its window is closed.
class PreferencesWindowController final : public appkit::WindowController, public appkit::Dismissible {
    Q_OBJECT
public:
    explicit PreferencesWindowController(GeneralPreferencesServices services, QObject* parent = nullptr);
    ~PreferencesWindowController() override;

    // Held weakly; none: update requests are only logged.
    void setDelegate(PreferencesWindowControllerDelegate* delegate) { delegate_ = delegate; }
    PreferencesWindowControllerDelegate* delegate() const { return delegate_; }

    PreferencesTabViewController* tabViewController() const { return tabs_; }
    GeneralPreferencesViewController* generalViewController() const { return general_; }

    void dismiss() override;
    void closeWindowAction();

protected:
    std::unique_ptr<QWidget> loadWindow() override;
    void windowDidLoad() override;
    bool windowShouldClose() override;
    void windowWillClose() override;

private:
    void registerNotification();

    GeneralPreferencesServices services_;
    PreferencesWindowControllerDelegate* delegate_ = nullptr;
    QPointer<PreferencesTabViewController> tabs_;
    QPointer<GeneralPreferencesViewController> general_;
    foundation::ObserverToken checkForUpdateObserver_;
    bool closingByAction_ = false;
};

} // namespace tessra::classic_app
