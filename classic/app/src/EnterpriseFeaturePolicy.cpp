/*
 * Decides from the enterprise and user records whether sync is allowed and whether an upgrade
 * should be suggested. The two answers are independent of each other. Sync passes through a chain
 * of refusals in which the first match supplies the logged reason, and only a plan on the allowed
 * list gets through.
 */
#include "tessra/classic_app/EnterpriseFeaturePolicy.h"

#include "ClassicLog.h"

namespace tessra::classic_app {
namespace {

bool isDirect(const classic_records::QRVEnterprise& enterprise)
{
    // A missing type counts as not direct.
    return enterprise.tessraType && enterprise.tessraType->toInt64() == 1;
}

} // namespace

const QStringList& EnterpriseFeaturePolicyUseCase::defaultSyncAllowedPlans()
{
    static const QStringList plans { QStringLiteral("trial"), QStringLiteral("custom"), QStringLiteral("2017"),
        QStringLiteral("mb"), QStringLiteral("2021"), QStringLiteral("u2025_3"), QStringLiteral("u2025_4"),
        QStringLiteral("u2025_5"), QStringLiteral("trial_u2025_3"), QStringLiteral("trial_u2025_4") };
    return plans;
}

EnterpriseFeaturePolicyUseCase::EnterpriseFeaturePolicyUseCase(const QStringList& syncAllowedPlans)
    : syncAllowedPlans_(syncAllowedPlans.begin(), syncAllowedPlans.end())
{
}

EnterpriseFeaturePolicy EnterpriseFeaturePolicyUseCase::evaluate(
    const classic_records::QRVEnterprise* enterprise, const classic_records::QRVUser* user) const
{
    // Without an enterprise the default policy is returned and no reason is logged.
    if (!enterprise) {
        return {};
    }
    const QString plan = enterprise->plan.value_or(QString());
    EnterpriseFeaturePolicy policy;
    policy.isSyncAllowed = isSyncAllowed(*enterprise, user);
    // Plan "2024" is suggested an upgrade even when not direct; it isn't on the default sync list
    // either.
    policy.shouldSuggestUpgradePlan = isDirect(*enterprise) || plan == QStringLiteral("2024");
    return policy;
}

bool EnterpriseFeaturePolicyUseCase::isSyncAllowed(
    const classic_records::QRVEnterprise& enterprise, const classic_records::QRVUser* user) const
{
    const QString plan = enterprise.plan.value_or(QString());
    const QString storageType = enterprise.storageType.value_or(classic_records::blockStorageType);
    const bool direct = isDirect(enterprise);
    // No user record is treated like a visitor, so sync stays off until the user is known.
    const bool visitor = !user || user->isVisitor();
    QString reason;
    // The order settles only which reason is logged, as each refusal returns false. A visitor in a
    // direct enterprise with object storage is logged with the direct reason, though the line
    // carries both flags.
    if (plan.isEmpty()) {
        reason = QString::fromUtf8("プラン未設定のため Sync 無効");
    } else if (storageType != classic_records::objectStorageType) {
        reason = QString::fromUtf8("ブロックストレージのため Sync 無効");
    } else if (direct) {
        reason = QString::fromUtf8("Direct プランのため Sync 無効");
    } else if (visitor) {
        reason = QString::fromUtf8("Visitor のため Sync 無効");
    } else if (syncAllowedPlans_.contains(plan)) {
        // The one way out that writes no log line.
        return true;
    } else {
        reason = QString::fromUtf8("ホワイトリスト対象外プランのため Sync 無効");
    }
    logSyncDisabled(plan, storageType, direct, visitor, reason);
    return false;
}

void EnterpriseFeaturePolicyUseCase::logSyncDisabled(
    const QString& plan, const QString& storageType, bool isTessraDirect, bool isVisitor, const QString& reason)
{
    // The five-argument arg() fills all places in one pass, so a "%2" inside a plan name would not
    // be replaced again.
    TESSRA_LOG_INFO(classicLogger(QStringLiteral("EnterpriseFeaturePolicy")), "logSyncDisabled",
        QStringLiteral("[EnterpriseFeaturePolicy] %1 plan: %2, storageType: %3, isTessraDirect: %4, userIsVisitor: %5")
            .arg(reason, plan.isEmpty() ? QStringLiteral("unknown") : plan, storageType,
                QString::number(isTessraDirect ? 1 : 0), QString::number(isVisitor ? 1 : 0)));
}

} // namespace tessra::classic_app
