#pragma once


#include "tessra/classic_auth/BackendClient.h"

#include <tessra/foundation/Clock.h>
#include <tessra/foundation/DispatchTimer.h>
#include <tessra/foundation/TaskExecutor.h>
#include <tessra/suite/SuiteNotifications.h>

#include <QDateTime>

#include <chrono>
#include <functional>
#include <memory>

namespace tessra::classic_auth {

// While a user is signed in, checks the credential every 180 s and refreshes
// the access token once less than an hour of it is left; after each refresh
// the other programs are told through `postDidUpdateCredential`.
class CredentialTimer {
public:
    static constexpr std::chrono::seconds checkPeriod { 180 };
    static constexpr std::chrono::seconds safetyMargin { 3600 };
    static inline const QString& didUpdateCredentialNotification
        = suite::DistributedName::classicDidUpdateCredential;

    // The checks run on `queue` (the main queue in the programs). The client
    // and the queue must outlive the timer.
    CredentialTimer(BackendClient& client, foundation::TaskExecutor& queue,
        std::function<void()> postDidUpdateCredential, foundation::Clock& clock = foundation::defaultClock());

    // (Re)starts the schedule: the first check 180 s from now.
    void update();
    void cancel();
    bool isScheduled() const;

private:
    void check();

    BackendClient& client_;
    foundation::Clock& clock_;
    std::shared_ptr<const std::function<void()>> postDidUpdateCredential_;
    foundation::DispatchTimer timer_;
    bool scheduled_ = false;
    // The expiration last found far enough away: the poll says so once per credential.
    QDateTime ignoredExpiration_;
};

} // namespace tessra::classic_auth
