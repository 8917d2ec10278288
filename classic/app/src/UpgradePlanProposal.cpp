/*
 * Suggests an upgraded plan in a small window with buttons for the payment and contract pages.
 * UpgradePlanProposal decides from the cached enterprise, the stored opt-out and the policy, then
 * has the window shown on the main queue. The window controller builds the widgets, opens the
 * pages through the functions in UpgradePlanPages and stores the opt-out that the next check
 * reads.
 */
#include "tessra/classic_app/UpgradePlanProposal.h"

#include "ClassicLog.h"

#include <tessra/foundation/DispatchQueue.h>

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tessra::classic_app {
namespace {

logging::Logger proposalLogger(const QString& category)
{
    return classicLogger(category);
}

} // namespace

SuggestingUpgradePlanWindowController::SuggestingUpgradePlanWindowController(UpgradePlanPages pages, QObject* parent)
    : appkit::WindowController(parent)
    , pages_(std::move(pages))
{
}

// Builds the widgets with the window as parent, so they are deleted with it. checkbox_ is only a
// view of one of them and gets its value here.
std::unique_ptr<QWidget> SuggestingUpgradePlanWindowController::loadWindow()
{
    auto window = std::make_unique<QWidget>();
    window->setObjectName(QStringLiteral("SuggestingUpgradePlanWindowController"));
    window->setWindowTitle(QStringLiteral("TESSRA"));
    auto* layout = new QVBoxLayout(window.get());
    layout->addWidget(new QLabel(QStringLiteral("Sync is available with an upgraded plan."), window.get()));
    auto* buttons = new QHBoxLayout;
    auto* payment = new QPushButton(QStringLiteral("Payment"), window.get());
    payment->setObjectName(QStringLiteral("paymentButton"));
    auto* contract = new QPushButton(QStringLiteral("Contract"), window.get());
    contract->setObjectName(QStringLiteral("contractButton"));
    auto* close = new QPushButton(QStringLiteral("Close"), window.get());
    close->setObjectName(QStringLiteral("closeButton"));
    buttons->addWidget(payment);
    buttons->addWidget(contract);
    buttons->addWidget(close);
    layout->addLayout(buttons);
    checkbox_ = new QCheckBox(QStringLiteral("Do not show this again"), window.get());
    checkbox_->setObjectName(QStringLiteral("disableWindowCheckbox"));
    layout->addWidget(checkbox_);
    // The connections have this controller as context, so they end with it even if the window
    // lives longer.
    connect(payment, &QPushButton::clicked, this, [this] { openPaymentPageAction(); });
    connect(contract, &QPushButton::clicked, this, [this] { openContractPage(); });
    connect(close, &QPushButton::clicked, this, [this] { closeWindow(); });
    // Only a click writes the key, not the reset at each showing.
    connect(checkbox_, &QCheckBox::clicked, this, [this](bool checked) { disableWindowAction(checked); });
    return window;
}

void SuggestingUpgradePlanWindowController::present()
{
    // checkbox_ points to nothing until loadWindow has run, so the window is asked for before the
    // box is touched.
    QWidget* shown = window();
    // Each showing starts with the box off, whatever is stored.
    checkbox_->setChecked(false);
    // Changing a window flag can hide a widget in Qt, so show() comes afterwards. The attribute
    // lets the window appear without taking the keyboard focus from what the user is doing.
    shown->setWindowFlag(Qt::WindowStaysOnTopHint, false);
    shown->setAttribute(Qt::WA_ShowWithoutActivating, true);
    shown->show();
    shown->raise();
}

void SuggestingUpgradePlanWindowController::openPaymentPageAction()
{
    const QUrl url(pages_.paymentPageAddress, QUrl::StrictMode);
    // The scheme is tested separately because a relative text such as "payments" is a valid QUrl,
    // yet names no page that could be opened.
    if (pages_.paymentPageAddress.isEmpty() || !url.isValid() || url.scheme().isEmpty()) {
        TESSRA_LOG_ERROR(proposalLogger(QStringLiteral("SuggestingUpgradePlanViewController")),
            "openPaymentPageAction(_:)", QStringLiteral("Could not create Payment page url."));
        return;
    }
    pages_.openURL(url);
}

void SuggestingUpgradePlanWindowController::openContractPage()
{
    const logging::Logger logger = proposalLogger(QStringLiteral("SuggestingUpgradePlanViewController"));
    // Read at each click rather than kept, so the page follows the environment in force at that
    // moment.
    const std::optional<classic_auth::AppEnvironment>& environment = pages_.appEnvironment();
    if (!environment || !environment->apiSettings) {
        TESSRA_LOG_ERROR(logger, "openContractPage(_:)", QStringLiteral("Could not get application environment"));
        return;
    }
    const QUrl base(environment->apiSettings->scheme() + QStringLiteral("://app.") + environment->apiSettings->host(),
        QUrl::StrictMode);
    if (!base.isValid() || base.host().isEmpty()) {
        TESSRA_LOG_ERROR(logger, "openContractPage(_:)", QStringLiteral("Invalid base URL"));
        return;
    }
    QUrl page = base;
    // The path is empty when the host setting has none, and then becomes "/contract". A path
    // "/web" becomes "/web/contract".
    QString path = base.path();
    if (!path.endsWith(QLatin1Char('/'))) {
        path += QLatin1Char('/');
    }
    page.setPath(path + QStringLiteral("contract"));
    pages_.openURL(page);
}

void SuggestingUpgradePlanWindowController::closeWindow()
{
    close();
}

void SuggestingUpgradePlanWindowController::disableWindowAction(bool checked)
{
    // Writes the same key that checkEnterprisePlanAndShowProposalWindow reads. Clearing the box
    // stores false and so allows the proposal again.
    pages_.defaults.setBool(disabledKey, checked);
}

UpgradePlanProposal::UpgradePlanProposal(const classic_records::QRVUsersManager& accountCache,
    const EnterpriseFeaturePolicyUseCase& policy, UpgradePlanPages pages)
    : accountCache_(accountCache)
    , policy_(policy)
    , pages_(std::move(pages))
{
}

// Shows nothing without a current enterprise or after the user opted out; the policy is asked only
// when both checks pass.
void UpgradePlanProposal::checkEnterprisePlanAndShowProposalWindow()
{
    const classic_records::QRVUsersManager::EnterprisePointer enterprise = accountCache_.currentEnterprise();
    if (!enterprise) {
        TESSRA_LOG_WARNING(proposalLogger(QStringLiteral("AppDelegate")), "checkEnterprisePlanAndShowProposalWindow()",
            QStringLiteral("Could not retrieve current enterprise."));
        return;
    }
    if (pages_.defaults.boolValue(SuggestingUpgradePlanWindowController::disabledKey)) {
        return;
    }
    const classic_records::QRVUsersManager::UserPointer user = accountCache_.me();
    if (policy_.evaluate(enterprise.get(), user.get()).shouldSuggestUpgradePlan) {
        // The block may run after this object is gone. The weak pointer fails to lock then, and
        // the captured this is not touched. The lock is not held during the call, so the proposal
        // must be destroyed on the main thread.
        foundation::mainQueue().async([this, alive = std::weak_ptr<bool>(alive_)] {
            if (alive.lock()) {
                showSuggestingUpgradePlanWindow();
            }
        });
    }
}

void UpgradePlanProposal::showSuggestingUpgradePlanWindow()
{
    // Made at the first showing and kept, so later proposals present the same controller instead
    // of opening a second window.
    if (!controller_) {
        controller_ = std::make_unique<SuggestingUpgradePlanWindowController>(pages_);
    }
    controller_->present();
}

} // namespace tessra::classic_app
