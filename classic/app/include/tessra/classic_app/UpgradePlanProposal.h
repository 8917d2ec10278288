#pragma once

#include "tessra/classic_app/EnterpriseFeaturePolicy.h"

#include <tessra/appkit/WindowController.h>
#include <tessra/classic_auth/ClientSettings.h>
#include <tessra/classic_records/QRVUsersManager.h>
#include <tessra/foundation/UserDefaults.h>

#include <QCheckBox>
#include <QPointer>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace tessra::classic_app {

struct UpgradePlanPages {
    foundation::UserDefaults& defaults;
    // The help centre's page about payments (a build setting).
    QString paymentPageAddress;
    std::function<const std::optional<classic_auth::AppEnvironment>&()> appEnvironment;
    std::function<void(const QUrl&)> openURL;
};

// The window that suggests a plan with Sync: the payment and contract pages,
// a close button and a box that turns the proposal off for good.
class SuggestingUpgradePlanWindowController final : public appkit::WindowController {
    Q_OBJECT
public:
    static inline const QString disabledKey = QStringLiteral("IsSuggestingUpgradePlanWindowDisabled");

    explicit SuggestingUpgradePlanWindowController(UpgradePlanPages pages, QObject* parent = nullptr);

    // Shows the window at the normal level, the box off, without activating the program.
    void present();

    void openPaymentPageAction();
    void openContractPage();
    void closeWindow();
    void disableWindowAction(bool checked);

    QCheckBox* disableWindowCheckbox() const { return checkbox_; }

protected:
    std::unique_ptr<QWidget> loadWindow() override;

private:
    UpgradePlanPages pages_;
    QPointer<QCheckBox> checkbox_;
};

// After an interactive sign-in: the proposal when the policy suggests an
// upgrade and the user has not turned it off. Main thread.
class UpgradePlanProposal {
public:
    UpgradePlanProposal(const classic_records::QRVUsersManager& accountCache,
        const EnterpriseFeaturePolicyUseCase& policy, UpgradePlanPages pages);

    // Shows the window on a later turn of the main queue when due.
    void checkEnterprisePlanAndShowProposalWindow();
    void showSuggestingUpgradePlanWindow();
    SuggestingUpgradePlanWindowController* windowController() const { return controller_.get(); }

private:
    const classic_records::QRVUsersManager& accountCache_;
    const EnterpriseFeaturePolicyUseCase& policy_;
    UpgradePlanPages pages_;
    std::unique_ptr<SuggestingUpgradePlanWindowController> controller_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace tessra::classic_app
