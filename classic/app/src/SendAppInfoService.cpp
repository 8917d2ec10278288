/*
 * Reports the app's version to the server once per version, driven by a repeating timer on the
 * main queue. Each tick goes as far as the cached account data allows: a missing user or
 * enterprise is fetched into the cache, and a later tick carries on from there. A successful
 * report stores the version and stops the timer, as does finding that version already stored.
 */
#include "tessra/classic_app/SendAppInfoService.h"

#include "ClassicLog.h"

#include <tessra/foundation/DispatchQueue.h>
#include <tessra/zvwsdk/ZVWErrors.h>

namespace tessra::classic_app {
namespace {

logging::Logger reportLogger()
{
    return classicLogger(QStringLiteral("SendAppInfoService"));
}

// A whole number is printed as it is, and a floating-point one without decimals or exponent, so
// 12345678.0 gives "12345678". A user without an identifier gives an empty string.
QString userIdentifier(const classic_records::QRVUser& user)
{
    if (!user.identifier) {
        return QString();
    }
    return user.identifier->isInteger() ? QString::number(user.identifier->toInt64())
                                        : QString::number(user.identifier->toDouble(), 'f', 0);
}

} // namespace

// self_ lets network callbacks notice that the service is gone. They hold weak pointers to it,
// which expire when the service is destroyed.
SendAppInfoService::SendAppInfoService(Sources sources)
    : sources_(std::move(sources))
    , self_(std::make_shared<SendAppInfoService*>(this))
{
}

SendAppInfoService::~SendAppInfoService()
{
    stop();
}

SendAppInfoService& SendAppInfoService::shared()
{
    static SendAppInfoService service({ zvwsdk::ZVWRestClient::sharedClient(), foundation::UserDefaults::standard(),
        classic_records::QRVUsersManager::sharedManager(), foundation::BundleInfo::main(),
        foundation::defaultClock() });
    return service;
}

// Stopping first means a second call replaces the timer instead of adding another.
void SendAppInfoService::start()
{
    stop();
    timer_ = std::make_unique<foundation::DispatchTimer>(foundation::mainQueue(), [this] { sendAppInfo(); },
        sources_.clock);
    timer_->schedule(interval, interval);
}

// Does nothing when no timer exists. It is also reached from the timer's own handler, when
// sendAppInfo() finds the version already sent.
void SendAppInfoService::stop()
{
    if (timer_) {
        timer_->cancel();
        timer_.reset();
    }
}

// Returning early for a missing login, version, user or enterprise leaves the timer running, so
// the next tick tries again. For an owner with an empty cache the user is fetched first, then the
// enterprise, and only then is the report sent.
void SendAppInfoService::sendAppInfo()
{
    if (!sources_.client.isAuthenticated()) {
        return;
    }
    const std::optional<QString> version = sources_.bundle.shortVersion();
    if (!version) {
        return;
    }
    // With nothing stored the optional is empty and differs from the version, so a first run goes
    // on to send.
    if (sources_.defaults.string(sentVersionKey) == version) {
        stop();
        return;
    }
    const auto me = sources_.accountCache.me();
    if (!me) {
        fetchCurrentUser();
        return;
    }
    foundation::Dictionary body { { QStringLiteral("app"),
        foundation::Value(foundation::Dictionary { { QStringLiteral("osx"), foundation::Value(*version) } }) } };
    // Only an owner's report carries the enterprise name. A missing role counts as not being
    // owner.
    if (me->role.value_or(QString()) == QLatin1String("owner")) {
        const auto enterprise = sources_.accountCache.currentEnterprise();
        if (!enterprise) {
            fetchCurrentEnterprise();
            return;
        }
        // inserting() hands back the extended dictionary, so the result has to be assigned.
        body = body.inserting(QStringLiteral("enterprise_name"), foundation::Value(enterprise->account.value_or(QString())));
    }
    const std::weak_ptr<SendAppInfoService*> weak = self_;
    const QString sentVersion = *version;
    sources_.client.updateAppInformationWithUserID(
        userIdentifier(*me), body,
        [weak, sentVersion, body](const foundation::Dictionary&) {
            const auto self = weak.lock();
            if (!self) {
                return;
            }
            SendAppInfoService& service = **self;
            service.stop();
            // Stored only on success, so a failed report is tried again. The captured version is
            // the one that was sent.
            service.sources_.defaults.setString(sentVersionKey, sentVersion);
            TESSRA_LOG_INFO(reportLogger(), "sendAppInfo()",
                QStringLiteral("[SendAppInfoService] Send app info successfully. ")
                    + QString::fromUtf8(foundation::toJson(foundation::Value(body))));
        },
        [weak](const foundation::Error& error) {
            if (const auto self = weak.lock()) {
                (*self)->handleAPIError(error);
            }
        });
}

// Fills the account cache for a later tick and does not send the report itself. A failure is
// logged, and the next tick that still finds no user asks again.
void SendAppInfoService::fetchCurrentUser()
{
    const std::weak_ptr<SendAppInfoService*> weak = self_;
    sources_.client.currentUserWithSuccess(
        [weak](const foundation::Dictionary& user) {
            if (const auto self = weak.lock()) {
                (*self)->sources_.accountCache.setMe(classic_records::QRVUser::fromDictionary(user));
            }
        },
        [](const foundation::Error& error) {
            TESSRA_LOG_WARNING(reportLogger(), "fetchCurrentUser()",
                QStringLiteral("[SendAppInfoService][fetchCurrentUser] ") + error.localizedDescription()
                    + QLatin1Char(')'));
        });
}

// Works like fetchCurrentUser(), but is needed only for owners.
void SendAppInfoService::fetchCurrentEnterprise()
{
    const std::weak_ptr<SendAppInfoService*> weak = self_;
    sources_.client.currentEnterpriseWithSuccess(
        [weak](const foundation::Dictionary& enterprise) {
            if (const auto self = weak.lock()) {
                (*self)->sources_.accountCache.setCurrentEnterprise(
                    classic_records::QRVEnterprise::fromDictionary(enterprise));
            }
        },
        [](const foundation::Error& error) {
            TESSRA_LOG_WARNING(reportLogger(), "fetchCurrentEnterprise()",
                QStringLiteral("[SendAppInfoService][fetchCurrentEnterprise] ") + error.localizedDescription()
                    + QLatin1Char(')'));
        });
}

void SendAppInfoService::handleAPIError(const foundation::Error& error)
{
    // A device authorization error ends the reports until start() is called again. Other errors
    // leave the timer running for another try.
    if (zvwsdk::isDeviceAuthorizationError(error)) {
        stop();
    }
    TESSRA_LOG_WARNING(reportLogger(), "handleAPIError(_:)",
        QStringLiteral("[SendAppInfoService][putAppInformation] ") + error.localizedDescription()
            + QStringLiteral(" | code: ") + QString::number(error.code()));
}

} // namespace tessra::classic_app
