// How answers of the service and failures of the transport become errors, and
// what the predicates say of them.
#include "ClientFixture.h"

#include <tessra/foundation/NotificationCenter.h>

#include <QJsonObject>
#include <QTcpServer>

namespace tessra::zvwsdk::testing {
namespace {

// One row of the table: the first fields are sent as the service's answer, and the rest say what
// the client must make of it, in its predicates, its alert text and the notification it posts.
struct ServiceAnswerCase {
    const char* name;
    int status;
    const char* code;
    const char* message;
    QJsonObject info;
    bool onetimeTokenRequired;
    bool overlappedEmail;
    bool deviceAuthorization;
    bool accountForbidden;
    const char* alertMessage; // with the default "DEFAULT"
    const char* notification; // posted name, or ""
};

// Defined ahead of the table because the table copies it, and objects in one source file are
// initialised in the order they are defined.
const QJsonObject deviceMark { { QStringLiteral("device_authorization"), true } };

// Rows come in near pairs that differ in one condition. A one-time token code counts under 401 but
// not under 400, while the overlapped email code counts under both. The device mark must be the
// boolean true; false or the string "true" does not count. Each 401 posts the unauthorized
// notification, whatever its code. A 403 posts the forbidden one unless its code is plain
// "forbidden".
const ServiceAnswerCase serviceAnswers[] = {
    { "hotp", 401, "require_hotp_onetime_token", "Check your mail.", {}, true, false, false, false, "Check your mail.",
        "ZVWSDKReceivedUnauthorizedErrorNotification" },
    { "totp", 401, "require_totp_onetime_token", "", {}, true, false, false, false, "DEFAULT",
        "ZVWSDKReceivedUnauthorizedErrorNotification" },
    { "hotp not under 401", 400, "require_hotp_onetime_token", "", {}, false, false, false, false, "DEFAULT", "" },
    { "overlapped", 400, "cannot_login_with_overlapped_email", "Give a team.", {}, false, true, false, false, "Give a team.",
        "" },
    { "overlapped under 401", 401, "cannot_login_with_overlapped_email", "", {}, false, true, false, false, "DEFAULT",
        "ZVWSDKReceivedUnauthorizedErrorNotification" },
    { "device", 401, "no_device_has_been_registered", "Authorize it.", deviceMark, false, false, true, false, "Authorize it.",
        "ZVWSDKReceivedUnauthorizedErrorNotification" },
    { "device mark false", 401, "invalid_token", "", { { QStringLiteral("device_authorization"), false } }, false,
        false, false, false, "DEFAULT", "ZVWSDKReceivedUnauthorizedErrorNotification" },
    { "device mark a string", 400, "not_set_device_restriction", "",
        { { QStringLiteral("device_authorization"), QStringLiteral("true") } }, false, false, false, false, "DEFAULT", "" },
    // The refusal of one request is told by whoever asked; a refusal of the account by the application.
    { "forbidden", 403, "forbidden", "Not yours.", {}, false, false, false, false, "Not yours.", "" },
    { "account forbidden", 403, "ip_address_restricted", "Not from here.", {}, false, false, false, true,
        "Not from here.", "ZVWSDKReceivedForbiddenErrorNotification" },
    { "403 without a code", 403, "", "", {}, false, false, false, true, "DEFAULT",
        "ZVWSDKReceivedForbiddenErrorNotification" },
    { "internal", 500, "internal_error", "It broke.", {}, false, false, false, false, "It broke.", "" },
};

// Joins the client fixture with the table, so each row runs against its own freshly set-up client
// and service.
class ServiceAnswerTest : public ClientFixture, public ::testing::WithParamInterface<ServiceAnswerCase> { };

TEST_P(ServiceAnswerTest, BecomesAServiceErrorWithItsPredicates)
{
    const ServiceAnswerCase& row = GetParam();
    signInAsAlice();
    service.faults().add(
        "GET", s("/api/v1/users/me"), Fault::errorAnswer(row.status, s(row.code), s(row.message), row.info));
    QStringList posted;
    std::optional<Dictionary> unauthorizedInfo;
    // Only names with the ZVWSDK prefix are collected, so notifications from other parts of the
    // process cannot disturb the exact comparison below. The observer is added before the call, or
    // a posting could be missed.
    auto observer = foundation::NotificationCenter::defaultCenter().addObserver({}, [&](const auto& notification) {
        if (notification.name.startsWith(QStringLiteral("ZVWSDK"))) {
            posted << notification.name;
            unauthorizedInfo = notification.userInfo;
        }
    });

    Outcome<Dictionary> outcome;
    client->currentUserWithSuccess(outcome.success(), outcome.failure());
    // The notification list is read right after this wait, so the client has to post no later than
    // it delivers the failure.
    ASSERT_TRUE(outcome.wait());
    ASSERT_EQ(outcome.failures, 1);
    EXPECT_EQ(outcome.successes, 0);
    const Error& error = *outcome.error;
    EXPECT_TRUE(isTessraErrorDomain(error));
    EXPECT_EQ(error.code(), row.status);
    EXPECT_EQ(tessraErrorCode(error), s(row.code));
    // All four predicates are checked for every row, so one that answers true too readily fails on
    // the rows meant for another.
    EXPECT_EQ(isOnetimeTokenRequiredError(error), row.onetimeTokenRequired);
    EXPECT_EQ(isCannotLoginWithOverlappedEmailError(error), row.overlappedEmail);
    EXPECT_EQ(isDeviceAuthorizationError(error), row.deviceAuthorization);
    EXPECT_EQ(isAccountForbiddenError(error), row.accountForbidden);
    EXPECT_EQ(tessra_localizedDescription(error), s(row.message));
    // An empty message from the service must give way to the default, as in the totp row, where
    // DEFAULT is expected.
    EXPECT_EQ(tessra_alertMessageWithDefaultMessage(error, s("DEFAULT")), s(row.alertMessage));

    if (*row.notification == '\0') {
        EXPECT_TRUE(posted.isEmpty()) << posted.join(QLatin1Char(',')).toStdString();
    } else {
        // The whole list is compared, so posting the right notification twice fails just as
        // posting the wrong one does.
        ASSERT_EQ(posted, QStringList { s(row.notification) });
        // For a 401 the notification also carries the service's code, which lets an observer tell
        // a missing one-time token from an expired session.
        if (row.status == 401) {
            ASSERT_TRUE(unauthorizedInfo.has_value());
            EXPECT_EQ(unauthorizedInfo->value(s("error_code")), foundation::Value(s(row.code)));
        }
    }
}

// Test names may hold only letters, digits and underscores, so the blanks are replaced: "device
// mark false" becomes device_mark_false. The names must also stay unique within the table.
INSTANTIATE_TEST_SUITE_P(Table, ServiceAnswerTest, ::testing::ValuesIn(serviceAnswers), [](const auto& info) {
    QString name = QString::fromUtf8(info.param.name);
    name.replace(QLatin1Char(' '), QLatin1Char('_'));
    return name.toStdString();
});

TEST(ErrorPredicates, NeedTheServiceDomain)
{
    // Status, code and device mark are those that would satisfy the predicates; only the domain is
    // foreign. The domain therefore has to be checked before anything in the user info is
    // believed.
    const Error foreign(s("OtherDomain"), 401,
        Dictionary { { kTessraErrorCodeKey, s("require_hotp_onetime_token") },
            { kTessraErrorInfoKey, Dictionary { { s("device_authorization"), foundation::Value::boolean(true) } } } });
    EXPECT_FALSE(isTessraErrorDomain(foreign));
    EXPECT_FALSE(tessraErrorCode(foreign).has_value());
    EXPECT_FALSE(isOnetimeTokenRequiredError(foreign));
    EXPECT_FALSE(isDeviceAuthorizationError(foreign));

    // An error with the right domain but no user info must give no code and no description, and
    // the alert text then falls back to the default.
    const Error bare(kTessraErrorDomain, 502);
    EXPECT_TRUE(isTessraErrorDomain(bare));
    EXPECT_FALSE(tessraErrorCode(bare).has_value());
    EXPECT_FALSE(tessra_localizedDescription(bare).has_value());
    EXPECT_EQ(tessra_alertMessageWithDefaultMessage(bare, s("fallback")), s("fallback"));
}

// The alert text depends on the kind of transport error: a timeout has a message of its own, while
// a cancellation yields whatever default the caller passes in.
TEST(ErrorPredicates, URLErrorsShowTheirTextButACancellationDoesNot)
{
    const Error timedOut = makeURLError(URLErrorTimedOut);
    EXPECT_EQ(timedOut.domain(), s("NSURLErrorDomain"));
    EXPECT_EQ(timedOut.code(), -1001);
    EXPECT_FALSE(isTessraErrorDomain(timedOut));
    EXPECT_EQ(tessra_alertMessageWithDefaultMessage(timedOut, s("x")), s("The request timed out."));
    const Error cancelled = makeURLError(URLErrorCancelled);
    EXPECT_TRUE(isCancelledError(cancelled));
    EXPECT_EQ(tessra_alertMessageWithDefaultMessage(cancelled, s("x")), s("x"));
}

// Refusals of the sign-in are the sign-in's failure; they end no session, so
// they post nothing.
TEST_F(ClientFixture, SignInRefusalsCarryTheServiceCodeAndPostNothing)
{
    int posted = 0;
    // Counts every notification with the SDK's prefix across both rows, so the zero checked at the
    // end covers them together.
    auto observer = foundation::NotificationCenter::defaultCenter().addObserver({},
        [&](const auto& notification) { posted += notification.name.startsWith(QStringLiteral("ZVWSDK")) ? 1 : 0; });
    // This user has the right password but needs a mailed code, so the sign-in stops at the second
    // step. The service then answers with the same code that posts a notification when an ordinary
    // call receives it.
    service.directory().addUser({ .enterpriseId = acme,
        .login = s("otto"),
        .password = s("otto-pw"),
        .twoStep = tessra::testing::TwoStepVerification::EmailCode });
    struct Row {
        const char* login;
        const char* password;
        const char* code;
        bool onetime;
    } rows[] = {
        { "alice", "wrong", "invalid_grant", false },
        { "otto", "otto-pw", "require_hotp_onetime_token", true },
    };
    // Alice fails on the password and otto on the missing code, and only the second may count as
    // needing a one-time token.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.code);
        Outcome<ZVWOAuthCredential> outcome;
        client->authenticateWithParameter(
            ZVWAuthParameter(s(row.login), s(row.password)), outcome.success(), outcome.failure());
        ASSERT_TRUE(outcome.wait());
        ASSERT_EQ(outcome.failures, 1);
        EXPECT_EQ(tessraErrorCode(*outcome.error), s(row.code));
        EXPECT_EQ(isOnetimeTokenRequiredError(*outcome.error), row.onetime);
    }
    EXPECT_EQ(posted, 0);
    EXPECT_FALSE(client->isAuthenticated());
}

// Two failures below HTTP are told apart: a connection that never came about and one that was lost
// after the request had been sent.
TEST_F(ClientFixture, TransportFailuresAreURLErrors)
{
    // Listening briefly lets the system choose a free port. Once the server is closed nothing
    // accepts connections there, so the next call is refused at once instead of waiting for a
    // timeout.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const quint16 unusedPort = closed.serverPort();
    closed.close();
    client->setSettings(ZVWRestClientSettings(s("http"), s("127.0.0.1:%1").arg(unusedPort), s("id"), s("secret")));
    Outcome<Dictionary> refused;
    client->currentUserWithSuccess(refused.success(), refused.failure());
    ASSERT_TRUE(refused.wait());
    ASSERT_EQ(refused.failures, 1);
    EXPECT_EQ(refused.error->domain(), kURLErrorDomain);
    EXPECT_EQ(refused.error->code(), URLErrorCannotConnectToHost);

    // The settings must point at the running service again, or the drop fault would never be
    // reached and the call would be refused like the first.
    client->setSettings(settingsFor(service));
    service.faults().add("GET", s("/api/v1/users/me"), Fault::dropConnection());
    Outcome<Dictionary> dropped;
    client->currentUserWithSuccess(dropped.success(), dropped.failure());
    ASSERT_TRUE(dropped.wait());
    ASSERT_EQ(dropped.calls(), 1);
    ASSERT_EQ(dropped.failures, 1);
    EXPECT_EQ(dropped.error->domain(), kURLErrorDomain);
    EXPECT_EQ(dropped.error->code(), URLErrorNetworkConnectionLost);
}

// The unusable settings are none at all, a host that brings a path and a query with it, and a
// scheme other than http or https. All three end in the same client error, not in a URL error.
TEST_F(ClientFixture, CallsWithoutUsableSettingsFailWithoutSending)
{
    for (const auto& settings : { std::optional<ZVWRestClientSettings>(),
             std::optional(ZVWRestClientSettings(s("https"), s("evil.example/path?x"), s("id"), s("secret"))),
             std::optional(ZVWRestClientSettings(s("ftp"), s("files.example"), s("id"), s("secret"))) }) {
        client->setSettings(settings);
        Outcome<Dictionary> outcome;
        client->currentEnterpriseWithSuccess(outcome.success(), outcome.failure());
        // This is checked before the event loop runs again. Even a failure known at once has to be
        // delivered later, so a caller can finish its own set-up before a block runs.
        EXPECT_EQ(outcome.calls(), 0) << "blocks never run inside the call";
        ASSERT_TRUE(outcome.wait());
        ASSERT_EQ(outcome.failures, 1);
        EXPECT_EQ(outcome.error->domain(), kClientErrorDomain);
        EXPECT_EQ(outcome.error->code(), ClientErrorNotConfigured);
    }
    EXPECT_EQ(service.requestLog().size(), 0);
}

} // namespace
} // namespace tessra::zvwsdk::testing
