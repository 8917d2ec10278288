/*
 * Checks how sign-in talks to the backend and what it makes of the answers. The first tests take
 * the error mappings alone: a backend error is reduced to traits by the client, and the traits
 * decide which AuthError or DeviceAuthorizationError results. The fixture's tests then drive an
 * Authenticator against a fake client that holds each request until the test takes it out and
 * answers it by hand. That makes the order visible in which callbacks run, the credential timer
 * starts and secrets are handed over.
 */
#include "FakeBackendClient.h"
#include <tessra/testing/LogCapture.h>
#include "tessra/classic_auth/Authenticator.h"
#include "tessra/classic_auth/ClassicKeychain.h"
#include "tessra/classic_auth/DeviceAuthorizationError.h"

#include <tessra/foundation/Clock.h>
#include <tessra/security/MemoryKeychain.h>

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tessra::classic_auth {
namespace {

using logging::Level;
using testing::CollectingExecutor;
using testing::FakeBackendClient;
using testing::fakeDeviceKey;
using testing::fakeOnetimeKey;
using testing::fakeOverlappedKey;
using tessra::testing::LogCapture;
using testing::serviceError;
using Kind = AuthError::Kind;

TEST(AuthErrorMapping, FirstApplicableTestDecides)
{
    struct Case {
        const char* name;
        foundation::Error error;
        AuthError expected;
    };
    const foundation::Error network = foundation::Error::withDescription("NSURLErrorDomain", -1009, "offline");
    // The order of the tests is what these rows pin down. The overlapped mark wins even over
    // invalid_grant with a one-time mark, and works without a code. The one-time mark matters only
    // when there is a code, and it decides how require_hotp_onetime_token is read: marked, a token
    // is required; unmarked, a code has been sent by e-mail.
    const std::vector<Case> cases {
        { "outside the service's domain", network, AuthError::unkwown("offline") },
        { "overlapped e-mail before every code",
            serviceError(QStringLiteral("invalid_grant"), "d", { fakeOverlappedKey, fakeOnetimeKey }),
            AuthError::of(Kind::overlappedEmail) },
        { "overlapped without a code", serviceError(std::nullopt, "d", { fakeOverlappedKey }),
            AuthError::of(Kind::overlappedEmail) },
        { "no service code", serviceError(std::nullopt, "no code", { fakeOnetimeKey }), AuthError::unkwown("no code") },
        { "one-time token required",
            serviceError(QStringLiteral("require_totp_onetime_token"), "d", { fakeOnetimeKey }),
            AuthError::onetimeTokenRequired("require_totp_onetime_token") },
        { "hotp marked as token required",
            serviceError(QStringLiteral("require_hotp_onetime_token"), "d", { fakeOnetimeKey }),
            AuthError::onetimeTokenRequired("require_hotp_onetime_token") },
        { "invalid_grant", serviceError(QStringLiteral("invalid_grant")),
            AuthError::of(Kind::invalidAccountOrPassword) },
        { "invalid_resource_owner", serviceError(QStringLiteral("invalid_resource_owner")),
            AuthError::of(Kind::invalidResourceOwner) },
        { "set up two-step with the library's text",
            serviceError(QStringLiteral("require_set_onetime_password"), "d", {}, QStringLiteral("Set it up")),
            AuthError::setupTwoStepVerification("Set it up") },
        { "set up two-step without a text", serviceError(QStringLiteral("require_set_onetime_password")),
            AuthError::setupTwoStepVerification("require_set_onetime_password") },
        { "hotp not marked", serviceError(QStringLiteral("require_hotp_onetime_token")),
            AuthError::setupTwoStepVerification("TESSRA send 2-Step Verification code. Please confirm email.") },
        { "codes are case-sensitive", serviceError(QStringLiteral("Invalid_Grant"), "upper"),
            AuthError::unkwown("upper") },
        { "any other code", serviceError(QStringLiteral("server_error"), "boom"), AuthError::unkwown("boom") },
    };
    FakeBackendClient client;
    for (const Case& c : cases) {
        // The mapping needs both arguments: the traits carry the code and the marks, while the
        // error supplies the text for the unkwown kind.
        EXPECT_EQ(AuthError::fromBackendError(c.error, client.traits(c.error)), c.expected) << c.name;
    }
}

TEST(AuthErrorMapping, Descriptions)
{
    // The code passed in does not show in the description. For the next two kinds the description
    // is the message itself.
    EXPECT_EQ(AuthError::onetimeTokenRequired("require_hotp_onetime_token").description(), "onetimeTokenRequired");
    EXPECT_EQ(AuthError::setupTwoStepVerification("m").description(), "m");
    EXPECT_EQ(AuthError::unkwown("u").description(), "u");
    EXPECT_EQ(AuthError::of(Kind::cancel).description(), "Canceled");
    // A wrong password and an invalid resource owner read the same to the user, although they stay
    // separate kinds in the code.
    EXPECT_EQ(AuthError::of(Kind::invalidAccountOrPassword).description(), "The login or password is wrong.");
    EXPECT_EQ(AuthError::of(Kind::invalidResourceOwner).description(), "The login or password is wrong.");
    EXPECT_EQ(AuthError::of(Kind::invalidOnetimeToken).description(), "An invalid 2-Step Verification code");
    EXPECT_EQ(AuthError::of(Kind::overlappedEmail).description(),
        "The mail address you entered is used by some accounts. Please enter a team account.");
}

TEST(DeviceAuthorizationErrorTest, CodesAreExact)
{
    using E = DeviceAuthorizationError;
    // Codes are compared exactly, including case and spaces. The accepted spelling is
    // "does_not_be_permitted"; the tidier "does_not_permitted", which resembles the enumerator, is
    // unknown. Correcting the odd spelling would break the match.
    const std::vector<std::pair<QString, E>> cases {
        { "device_exists_but_digest_wrong", E::deviceExistsButDigestWrong },
        { "no_device_has_been_registered", E::noDeviceHasBeenRegistered },
        { "request_header_has_no_digest", E::requestHeaderHasNoDigest },
        { "this_device_does_not_be_permitted_by_admin", E::thisDeviceDoesNotPermittedByAdmin },
        { "request_header_has_no_uuid", E::requestHeaderHasNoUuid },
        { "device_exists_but_uuid_wrong", E::deviceExistsButUuidWrong },
        { "not_set_device_restriction", E::notSetDeviceRestriction },
        { "this_device_does_not_permitted_by_admin", E::unknown },
        { "NO_DEVICE_HAS_BEEN_REGISTERED", E::unknown },
        { " no_device_has_been_registered", E::unknown },
        { "", E::unknown },
    };
    for (const auto& [code, expected] : cases) {
        EXPECT_EQ(deviceAuthorizationErrorFromCode(code), expected) << code.toStdString();
        // Many texts map to unknown, so it has no single code to go back to. The known ones must
        // survive the round trip.
        if (expected != E::unknown) {
            EXPECT_EQ(errorCode(expected), code);
        }
    }
}

TEST(DeviceAuthorizationErrorTest, DescriptionsAndRecognition)
{
    using E = DeviceAuthorizationError;
    const QString registerText
        = "Your device needs to be authorized by your team administrator before it can access to TESSRA.";
    EXPECT_EQ(description(E::unknown), "unknown");
    // This value has a code of its own but no text of its own, so it reads like unknown.
    EXPECT_EQ(description(E::notSetDeviceRestriction), "unknown");
    // The trailing space belongs to the text, and the comparison is exact.
    EXPECT_EQ(description(E::thisDeviceDoesNotPermittedByAdmin),
        "Your team administrator does not approve your authorization request for this device to access TESSRA. ");
    // Five different causes share one text, so a caller that has to tell them apart needs the
    // value, not the description.
    for (const E error : { E::deviceExistsButDigestWrong, E::noDeviceHasBeenRegistered, E::requestHeaderHasNoDigest,
             E::requestHeaderHasNoUuid, E::deviceExistsButUuidWrong }) {
        EXPECT_EQ(description(error), registerText);
    }

    FakeBackendClient client;
    // Goes through the client's traits, as the mapping above does, because the device mark is not
    // part of the code itself.
    const auto recognised
        = [&client](const foundation::Error& error) { return deviceAuthorizationError(client.traits(error)); };
    EXPECT_EQ(
        recognised(serviceError(QStringLiteral("this_device_does_not_be_permitted_by_admin"), "d", { fakeDeviceKey })),
        E::thisDeviceDoesNotPermittedByAdmin);
    // Marked as a device error with a code nobody knows gives unknown, which differs from no
    // value. Without the mark, or without a code, the error is not a device error at all and the
    // result is empty.
    EXPECT_EQ(recognised(serviceError(QStringLiteral("whatever"), "d", { fakeDeviceKey })), E::unknown);
    EXPECT_EQ(recognised(serviceError(QStringLiteral("no_device_has_been_registered"))), std::nullopt);
    EXPECT_EQ(recognised(serviceError(std::nullopt, "d", { fakeDeviceKey })), std::nullopt);
}

// Builds an Authenticator with real stores on temporary data and a fake client. Members are
// initialised in the order of declaration and several take references to earlier ones, so moving
// one above what it uses would hand out an object not yet built.
class AuthenticatorTest : public ::testing::Test {
protected:
    device::SystemInfoSources makeSources()
    {
        // The file is closed when this local goes out of scope at the return, so the serial is on
        // disk before the system info can read it.
        QFile serial(dir.filePath("serial"));
        EXPECT_TRUE(serial.open(QIODevice::WriteOnly));
        serial.write("SER1AL\n");
        device::SystemInfoSources result;
        result.productSerialPath = dir.filePath("serial");
        // Points to a file that does not exist, so the result does not depend on the machine that
        // runs the tests.
        result.machineIdPath = dir.filePath("absent");
        return result;
    }

    QTemporaryDir dir;
    // Calls a member function during initialisation, which works only because dir, the one member
    // it uses, is declared before it.
    device::SystemInfoSources sources = makeSources();
    device::SystemInfo systemInfo { sources };
    foundation::ManualClock clock;
    CollectingExecutor queue;
    FakeBackendClient client;
    CredentialTimer timer { client, queue, [] {}, clock };
    foundation::UserDefaults defaults { dir.filePath("defaults.ini") };
    security::MemoryKeychain keychain { classicAccessGroup };
    LocalStringCipher cipher;
    UserSecretStore userSecrets { defaults, keychain, cipher };
    device::DeviceSecretRepogitory deviceSecrets { keychain };
    Authenticator authenticator { client, timer, userSecrets, deviceSecrets, systemInfo };
    LogCapture log;
    const AuthParameter parameter { "alice", "pw", std::nullopt, std::nullopt };
};

TEST_F(AuthenticatorTest, SuccessHandsOverTheCredentialThenStartsTheTimer)
{
    std::vector<AuthResult> results;
    // Starts as true so that the check for false below can pass only if the callback ran and saw
    // the timer stopped.
    bool timerRunningInCompletion = true;
    authenticator.authenticate(parameter, [&](const AuthResult& result) {
        results.push_back(result);
        timerRunningInCompletion = timer.isScheduled();
    });
    ASSERT_EQ(client.authentications.size(), 1u);
    EXPECT_EQ(client.parameters.front().username, "alice");
    // Authentication stays pending until here. Answering it runs the completion inside this call,
    // so the results can be checked on the next line.
    FakeBackendClient::take(client.authentications).credentialSuccess(OAuthCredential { "Alice", "a@x", {} });
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(std::get<OAuthCredential>(results.front()).login, "Alice");
    // The completion comes first and the timer after it: during the callback isScheduled() is
    // still false. A callback must not count on a running timer.
    EXPECT_FALSE(timerRunningInCompletion);
    EXPECT_TRUE(timer.isScheduled());
}

TEST_F(AuthenticatorTest, FailuresAreLoggedAndMappedAndLeaveTheTimerAlone)
{
    std::vector<AuthResult> results;
    const auto collect = [&results](const AuthResult& result) { results.push_back(result); };
    authenticator.authenticate(parameter, collect);
    // Code -999 in this domain means the request was cancelled and becomes its own kind, whereas
    // -1009 from the same domain is mapped to unkwown in the table above.
    FakeBackendClient::take(client.authentications)
        .failure(foundation::Error::withDescription("NSURLErrorDomain", -999, "cancelled"));
    authenticator.authenticate(parameter, collect);
    FakeBackendClient::take(client.authentications).failure(serviceError(QStringLiteral("invalid_grant"), "bad"));

    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(std::get<AuthError>(results[0]), AuthError::of(Kind::cancel));
    EXPECT_EQ(std::get<AuthError>(results[1]), AuthError::of(Kind::invalidAccountOrPassword));
    // The log shows the raw description and domain, which the mapped error no longer carries.
    EXPECT_EQ(log.count(Level::Error, "[Authenticator] failure: cancelled domain: NSURLErrorDomain"), 1);
    EXPECT_EQ(log.count(Level::Error, "[Authenticator] failure: bad domain: tessra.fake-service"), 1);
    EXPECT_FALSE(timer.isScheduled());
    // The password went into both requests and must not turn up in any message.
    EXPECT_FALSE(log.anyContains("pw"));
}

TEST_F(AuthenticatorTest, PublishOnetimeToken)
{
    std::vector<std::optional<PublishOnetimeTokenError>> results;
    const auto collect
        = [&results](const std::optional<PublishOnetimeTokenError>& result) { results.push_back(result); };
    using P = PublishOnetimeTokenError;

    // Asking for a one-time token is done by an ordinary authentication that is expected to fail.
    // The unmarked hotp code is the good outcome, reported as no error.
    authenticator.publishOnetimeToken(parameter, collect);
    FakeBackendClient::take(client.authentications).failure(serviceError(QStringLiteral("require_hotp_onetime_token")));
    authenticator.publishOnetimeToken(parameter, collect);
    // With the mark, or with no code at all, the request counts as failed and the error's own text
    // is shown as an alert.
    FakeBackendClient::take(client.authentications)
        .failure(serviceError(QStringLiteral("require_totp_onetime_token"), "totp text", { fakeOnetimeKey }));
    authenticator.publishOnetimeToken(parameter, collect);
    FakeBackendClient::take(client.authentications).failure(serviceError(std::nullopt, "no code"));
    authenticator.publishOnetimeToken(parameter, collect);
    FakeBackendClient::take(client.authentications)
        .failure(foundation::Error::withDescription("NSURLErrorDomain", -999, "cancelled"));
    // Checked before the last request, because the four failures must leave the timer alone while
    // the success that follows starts it.
    EXPECT_FALSE(timer.isScheduled());
    authenticator.publishOnetimeToken(parameter, collect);
    // Signing in without being asked for a token means that none was published, so the caller gets
    // an alert with empty text. The credential is valid all the same, and the timer runs.
    FakeBackendClient::take(client.authentications).credentialSuccess(OAuthCredential {});

    ASSERT_EQ(results.size(), 5u);
    EXPECT_EQ(results[0], std::nullopt);
    EXPECT_EQ(results[1], (P { P::Kind::alert, "totp text" }));
    EXPECT_EQ(results[2], (P { P::Kind::alert, "no code" }));
    EXPECT_EQ(results[3], (P { P::Kind::cancel, {} }));
    EXPECT_EQ(results[4], (P { P::Kind::alert, "" }));
    EXPECT_TRUE(timer.isScheduled());
}

TEST_F(AuthenticatorTest, SignedInNeedsAStoredLoginAndAnAuthenticatedClient)
{
    // The three steps cover a client without a stored login, both together, and a stored login
    // without an authenticated client. Only both together count as signed in.
    client.authenticated = true;
    EXPECT_FALSE(authenticator.isAuthenticated());
    userSecrets.save("alice", "pw");
    EXPECT_TRUE(authenticator.isAuthenticated());
    client.authenticated = false;
    EXPECT_FALSE(authenticator.isAuthenticated());
}

TEST_F(AuthenticatorTest, RestoreDeviceSecretFindsByLoginOrEmail)
{
    // With no secret stored the call does nothing: it neither fails nor reaches the client.
    authenticator.restoreDeviceSecret("alice", "h");
    EXPECT_TRUE(client.calls.empty());

    deviceSecrets.add(std::make_shared<const device::DeviceSecret>("dg", "h", "alice", QStringLiteral("alice@x")));
    // The secret is stored under "alice" and found here by its e-mail address. It is sent along
    // with the serial, whose line break has been removed.
    authenticator.restoreDeviceSecret("alice@x", "h");
    EXPECT_EQ(client.calls, (std::vector<QString> { "setDeviceSecret:dg:SER1AL" }));

    // Without a serial number nothing is handed over.
    device::SystemInfoSources none = sources;
    none.productSerialPath = dir.filePath("absent");
    const device::SystemInfo noSerial(none);
    Authenticator withoutSerial(client, timer, userSecrets, deviceSecrets, noSerial);
    withoutSerial.restoreDeviceSecret("alice", "h");
    // Still the one call from before: a matching secret exists, but it is not handed over without
    // a serial.
    EXPECT_EQ(client.calls.size(), 1u);
}

TEST_F(AuthenticatorTest, DeviceProbePassesTheErrorUnchanged)
{
    std::vector<foundation::Result<void>> results;
    // Both probes are pending at once. Results are collected in the order in which the test
    // answers them, success first.
    authenticator.checkDeviceAuthState(
        [&results](const foundation::Result<void>& result) { results.push_back(result); });
    authenticator.checkDeviceAuthState(
        [&results](const foundation::Result<void>& result) { results.push_back(result); });
    FakeBackendClient::take(client.enterprises).success(foundation::Value(foundation::Dictionary {}));
    const foundation::Error refused
        = serviceError(QStringLiteral("no_device_has_been_registered"), "d", { fakeDeviceKey });
    FakeBackendClient::take(client.enterprises).failure(refused);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_TRUE(results[0].ok());
    ASSERT_FALSE(results[1].ok());
    // Domain, code and marks must arrive intact, since a caller needs them to recognise a device
    // error from the traits.
    EXPECT_EQ(results[1].error(), refused);
}

} // namespace
} // namespace tessra::classic_auth
