/*
 * Checks how backend failures are turned into the errors the authenticator's screens act on, and
 * what its calls report. The error tables build service errors, let the fake client read their
 * traits, and compare the mapped result. The Authenticator test starts several calls first and
 * then answers them through the fake's queue, oldest first, so the results line up with the calls.
 * The last test covers device authorization errors and the decoding of the one-time URL.
 */
#include "FakeBackendClient.h"
#include <tessra/testing/LogCapture.h>

#include <tessra/authenticator/Authenticator.h>
#include <tessra/authenticator/DeviceAuthenticationURL.h>

#include <gtest/gtest.h>

namespace tessra::authenticator {
namespace {

using classic_auth::DeviceAuthorizationError;
using classic_auth::testing::FakeBackendClient;
using classic_auth::testing::fakeOnetimeKey;
using classic_auth::testing::fakeOverlappedKey;
using classic_auth::testing::serviceError;
using Kind = AuthError::Kind;

// The order of the checks shows where an error fits two kinds: the row with both invalid_grant and
// the overlapped mark must give overlappedEmail, not the wrong-password text.
TEST(AuthErrorTest, BackendErrorsMapInTheFixedOrder)
{
    // Used only to read the traits of an error; no request is sent through it.
    const FakeBackendClient client;
    // The mark matters as much as the code: require_totp_onetime_token with the one-time key asks
    // for a token, while require_hotp_onetime_token without it counts as two-step verification
    // still to be set up. When no better text exists, the message falls back to the code itself,
    // as for mystery_code.
    const struct {
        const char* name;
        foundation::Error error;
        Kind kind;
        QString message;
    } cases[] = {
        { "foreign error", foundation::Error::withDescription("NSURLErrorDomain", -1004, "Could not connect."),
            Kind::unkwown, "Could not connect." },
        { "overlapped before the code", serviceError("invalid_grant", "d", { fakeOverlappedKey }), Kind::overlappedEmail,
            "The mail address you entered is used by some accounts. Please enter a team account." },
        { "no service code", serviceError(std::nullopt, "Bad gateway"), Kind::unkwown, "Bad gateway" },
        { "token required", serviceError("require_totp_onetime_token", "d", { fakeOnetimeKey }),
            Kind::onetimeTokenRequired, "onetimeTokenRequired" },
        { "deactivated", serviceError("invalid_resource_owner"), Kind::invalidResourceOwner,
            "You've inputted invalid information." },
        { "two-step not set up", serviceError("require_set_onetime_password", "d", {}, QString("Set it up.")),
            Kind::setupTwoStepVerification, "Set it up." },
        { "two-step not set up, no message", serviceError("require_set_onetime_password"),
            Kind::setupTwoStepVerification, "require_set_onetime_password" },
        { "e-mailed token without the required mark", serviceError("require_hotp_onetime_token"),
            Kind::setupTwoStepVerification, "TESSRA sent a 2-Step Verification code. Please check your email." },
        { "wrong password: the table's text", serviceError("invalid_grant"), Kind::unkwown,
            "The account or the password is wrong." },
        { "wrong token: the table's text", serviceError("invalid_onetime_token"), Kind::unkwown,
            "The 2-Step Verification code is invalid." },
        { "code without text", serviceError("mystery_code"), Kind::unkwown, "mystery_code" },
    };
    for (const auto& c : cases) {
        const AuthError mapped = AuthError::fromBackendError(c.error, client.traits(c.error));
        EXPECT_EQ(mapped.kind, c.kind) << c.name;
        EXPECT_EQ(mapped.message(), c.message) << c.name;
    }
    // The sign-in asks for the token of the type the service named.
    const foundation::Error required = serviceError("require_totp_onetime_token", "d", { fakeOnetimeKey });
    // The payload carries the service's code, not a text for the user; message() gives the name of
    // the kind instead.
    EXPECT_EQ(AuthError::fromBackendError(required, client.traits(required)).payload, "require_totp_onetime_token");
    EXPECT_EQ((AuthError { Kind::cancel, {} }.message()), "Canceled");
}

TEST(AuthenticatorTest, CancelledCallsAndPublishingOutcomes)
{
    tessra::testing::LogCapture log;
    FakeBackendClient client;
    Authenticator authenticator(client);
    std::vector<Result<classic_auth::OAuthCredential, AuthError>> signIns;
    // Generic, so one callback serves both calls; the vector keeps the results in the order they
    // arrive.
    const auto collect = [&signIns](const auto& result) { signIns.push_back(result); };
    authenticator.authenticate({ "u", "p", {}, {} }, collect);
    authenticator.authenticate({ "u", "p", {}, {} }, collect);
    // take() hands out the oldest pending request, so this answers the first call and the failure
    // after it answers the second.
    FakeBackendClient::take(client.authentications)
        .credentialSuccess({ "taro", std::nullopt, QDateTime::currentDateTimeUtc() });
    FakeBackendClient::take(client.authentications)
        .failure(foundation::Error::withDescription("NSURLErrorDomain", -999, "cancelled"));
    ASSERT_EQ(signIns.size(), 2u);
    EXPECT_EQ(std::get<classic_auth::OAuthCredential>(signIns[0]).login, "taro");
    // Code -999 in NSURLErrorDomain is a cancelled request. It must map to cancel and not to the
    // unknown kind that other errors of this domain get, such as -1004 in the test above.
    EXPECT_EQ(std::get<AuthError>(signIns[1]).kind, Kind::cancel);
    EXPECT_EQ(log.count(logging::Level::Info, "[Authenticator] authenticate successfully."), 1);
    EXPECT_EQ(log.count(logging::Level::Error, "[Authenticator] failure: cancelled domain: NSURLErrorDomain"), 1);

    std::vector<Result<std::monostate, PublishOnetimeTokenError>> published;
    // Four calls wait at once and are answered below in the same order: signed in, token required,
    // wrong password, cancelled. The index into published is therefore the number of the call.
    for (int i = 0; i < 4; ++i) {
        authenticator.publishOnetimeToken({ "u", "p", {}, {} }, [&](const auto& result) { published.push_back(result); });
    }
    FakeBackendClient::take(client.authentications)
        .credentialSuccess({ "taro", std::nullopt, QDateTime::currentDateTimeUtc() });
    FakeBackendClient::take(client.authentications)
        .failure(serviceError("require_hotp_onetime_token", "d", { fakeOnetimeKey }));
    FakeBackendClient::take(client.authentications).failure(serviceError("invalid_grant", "Wrong password."));
    FakeBackendClient::take(client.authentications)
        .failure(foundation::Error::withDescription("NSURLErrorDomain", -999, "cancelled"));
    ASSERT_EQ(published.size(), 4u);
    const auto* signedIn = std::get_if<PublishOnetimeTokenError>(&published[0]);
    ASSERT_TRUE(signedIn);
    // A sign-in that succeeds outright is not a success here, since the service asked for no
    // token. It is reported as an alert with an empty text.
    EXPECT_EQ(signedIn->kind, PublishOnetimeTokenError::Kind::alert);
    EXPECT_EQ(signedIn->message, "");
    // The service's demand for the token is the good outcome of this call: the failure callback
    // leads to a success result.
    EXPECT_TRUE(std::holds_alternative<std::monostate>(published[1]));
    EXPECT_EQ(std::get<PublishOnetimeTokenError>(published[2]).message, "Wrong password.");
    EXPECT_EQ(std::get<PublishOnetimeTokenError>(published[3]).kind, PublishOnetimeTokenError::Kind::cancel);
}

// Gives a service error a chosen HTTP status as its code. The domain and user info are kept, so
// the client still finds the service's code in it, and a row can vary the status alone.
foundation::Error statusError(qint64 status, const QString& code)
{
    foundation::Error error = serviceError(code);
    return foundation::Error(error.domain(), status, error.userInfo());
}

TEST(DeviceAuthenticationURLTest, OnlyServiceErrorsOf400Or401WithADeviceCodeAreDeviceErrors)
{
    const FakeBackendClient client;
    // Three conditions must hold together. The 403 row has a device code but the wrong status,
    // invalid_token has the right status but no device code, and the last row has status 401 in a
    // foreign domain; all three give nothing.
    const struct {
        foundation::Error error;
        std::optional<DeviceAuthorizationError> expected;
    } cases[] = {
        { statusError(401, "not_set_device_restriction"), DeviceAuthorizationError::notSetDeviceRestriction },
        { statusError(400, "not_set_device_restriction"), DeviceAuthorizationError::notSetDeviceRestriction },
        { statusError(401, "no_device_has_been_registered"), DeviceAuthorizationError::noDeviceHasBeenRegistered },
        { statusError(403, "this_device_does_not_be_permitted_by_admin"), std::nullopt },
        { statusError(401, "invalid_token"), std::nullopt },
        { foundation::Error::withDescription("NSURLErrorDomain", 401, "x"), std::nullopt },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(deviceAuthorizationErrorOf(c.error, client.traits(c.error)), c.expected)
            << c.error.code() << " " << client.traits(c.error).tessraErrorCode.value_or("-").toStdString();
    }
    // An empty url still decodes. Only a missing key or a value of another type, as in the two
    // lines below, makes decoding fail.
    EXPECT_EQ(ZVWDeviceAuthenticationURL::decode({ { "url", QString() } })->url, "");
    EXPECT_FALSE(ZVWDeviceAuthenticationURL::decode({ { "expires_at", QString("x") } }));
    EXPECT_FALSE(ZVWDeviceAuthenticationURL::decode({ { "url", foundation::Value::boolean(true) } }));
}

} // namespace
} // namespace tessra::authenticator
