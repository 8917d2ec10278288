#pragma once

#include <tessra/classic_records/QRVEnterprise.h>
#include <tessra/classic_records/QRVUser.h>

#include <QSet>
#include <QString>
#include <QStringList>

namespace tessra::classic_app {

struct EnterpriseFeaturePolicy {
    bool shouldSuggestUpgradePlan = false;
    bool isSyncAllowed = false;
};

// Which features an enterprise's plan includes: Sync (the File Provider
// client beside this one) and the upgrade proposal. Reads the records
// afresh at each call; a refusal of Sync writes one line naming its reason.
class EnterpriseFeaturePolicyUseCase {
public:
    // The plan codes that may use Sync, in the service's order.
    static const QStringList& defaultSyncAllowedPlans();

    explicit EnterpriseFeaturePolicyUseCase(const QStringList& syncAllowedPlans = defaultSyncAllowedPlans());

    // No enterprise: both false, nothing logged.
    EnterpriseFeaturePolicy evaluate(
        const classic_records::QRVEnterprise* enterprise, const classic_records::QRVUser* user) const;
    // No user counts as a visitor.
    bool isSyncAllowed(const classic_records::QRVEnterprise& enterprise, const classic_records::QRVUser* user) const;

    static void logSyncDisabled(
        const QString& plan, const QString& storageType, bool isTessraDirect, bool isVisitor, const QString& reason);

private:
    QSet<QString> syncAllowedPlans_;
};

} // namespace tessra::classic_app
