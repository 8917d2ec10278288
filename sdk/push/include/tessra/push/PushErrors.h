#pragma once

#include <QString>

namespace tessra::push {

// Domain of the errors that failed subscriptions report.
inline const QString kPushErrorDomain = QStringLiteral("TessraPushErrorDomain");

enum PushErrorCode {
    // A private channel without an authoriser or a sender.
    PushErrorNoAuthorizer = 1,
    // The authorisation request got no answer or a status other than 2xx.
    PushErrorAuthorizationFailed = 2,
    // The authorisation answer was not {"auth": "<text>"}.
    PushErrorAuthorizationMalformed = 3,
    // The server refused the subscription.
    PushErrorSubscriptionRefused = 4,
};

} // namespace tessra::push
