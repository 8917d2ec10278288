// The fake service driven over HTTP with QNetworkAccessManager, as the client
// libraries will drive it.
#include "FakeServiceClient.h"

#include "tessra/testing/DemoAccount.h"
#include "tessra/testing/FakeService.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace std::chrono_literals;
using tessra::testing::ClientReply;
using tessra::testing::FakeDevice;
using tessra::testing::FakeService;
using tessra::testing::FakeServiceClient;
using tessra::testing::FakeUser;
using tessra::testing::Fault;
using tessra::testing::TwoStepVerification;

// Decodes the literal as UTF-8, so a name such as Café comes out the same whatever narrow encoding
// the platform uses.
QString s(const char* text)
{
    return QString::fromUtf8(text);
}

// Gives each test its own running service with two enterprises and six users, and a client pointed
// at it. The users differ in the one property a sign-in test needs: role, shared address, second
// factor or deactivation. Tests change the directory directly and then look at the effect over
// HTTP.
class FakeServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here makes gtest skip the test body, so the tests can rely on a started
        // service and a client that is set.
        QString error;
        ASSERT_TRUE(service.start(FakeService::Options {}, &error)) << error.toStdString();
        auto& directory = service.directory();
        acme = directory.addEnterprise({ .account = s("acme"), .name = s("Acme"), .domain = s("acme.example") }).id;
        globex = directory.addEnterprise({ .account = s("globex"), .name = s("Globex") }).id;
        // The address is kept while more users are added below and later in tests, so this relies
        // on the directory not moving its users. Alice must also stay the first user and bob the
        // second: two tests pick bob by index 1.
        alice = &directory.addUser({ .enterpriseId = acme,
            .login = s("alice"),
            .email = s("Alice@Example.com"),
            .password = s("alice-pw"),
            .role = s("owner") });
        // Bob here and bob2 in the other enterprise share both address and password on purpose.
        // Only then is a sign-in with the address ambiguous even after the password has been
        // checked.
        directory.addUser({ .enterpriseId = acme,
            .login = s("bob"),
            .email = s("shared@example.com"),
            .password = s("same-pw"),
            .twoStep = TwoStepVerification::EmailCode });
        directory.addUser(
            { .enterpriseId = globex, .login = s("bob2"), .email = s("shared@example.com"), .password = s("same-pw") });
        // The authenticator code is a fixed value rather than one derived from the clock, so the
        // test can send it back as it stands.
        directory.addUser({ .enterpriseId = acme,
            .login = s("carol"),
            .password = s("carol-pw"),
            .twoStep = TwoStepVerification::AuthenticatorApp,
            .authenticatorCode = s("246810") });
        directory.addUser({ .enterpriseId = acme, .login = s("dave"), .password = s("dave-pw"), .active = false });
        directory.addUser({ .enterpriseId = acme,
            .login = s("erin"),
            .password = s("erin-pw"),
            .twoStep = TwoStepVerification::NotSetUp });
        // Needs the started service, since the base URL is read from it here.
        client = std::make_unique<FakeServiceClient>(service.webBase());
    }

    // Signs in with the service's own client id and secret, so that a refusal comes from the given
    // fields and not from the client check.
    ClientReply signIn(const QJsonObject& fields)
    {
        return client->signIn(fields, service.clientId(), service.clientSecret());
    }

    // Gives an empty string when the answer has no code or the code is not a string, which is why
    // successful answers can print it without a check.
    static QString code(const ClientReply& reply) { return reply.body.value(s("code")).toString(); }

    // Declared before the client so that it is destroyed after it: members go in reverse order,
    // and the client's network manager is gone before the service it talked to.
    FakeService service;
    std::unique_ptr<FakeServiceClient> client;
    qint64 acme = 0;
    qint64 globex = 0;
    FakeUser* alice = nullptr;
};

TEST_F(FakeServiceTest, PasswordGrantIssuesACredentialThatReadsTheCurrentUserAndEnterprise)
{
    // The e-mail address signs in too, without regard to case.
    const ClientReply token = signIn({ { s("username"), s("alice@example.com") }, { s("password"), s("alice-pw") } });
    // The checks below read the token out of the body, so a refused sign-in ends the test here and
    // prints the refusal code instead of a row of follow-on failures.
    ASSERT_EQ(token.status, 200) << code(token).toStdString();
    EXPECT_EQ(token.body.value(s("token_type")).toString(), s("Bearer"));
    EXPECT_EQ(token.body.value(s("login")).toString(), s("alice"));
    // The address comes back in the spelling the directory holds, not in the lower case used to
    // sign in.
    EXPECT_EQ(token.body.value(s("email")).toString(), s("Alice@Example.com"));
    EXPECT_EQ(token.body.value(s("expires_in")).toInteger(), 7200);
    EXPECT_FALSE(token.body.value(s("refresh_token")).toString().isEmpty());
    // Compares in seconds and allows a minute either way, so a slow run does not fail the test.
    EXPECT_NEAR(static_cast<double>(token.body.value(s("created_at")).toInteger()),
        static_cast<double>(QDateTime::currentSecsSinceEpoch()), 60.0);

    // From here on the requests carry this token. The sign-in itself went out without a bearer.
    client->setBearer(token.body.value(s("access_token")).toString());
    const ClientReply user = client->send("GET", s("/api/v1/users/me"));
    ASSERT_EQ(user.status, 200);
    EXPECT_EQ(user.body.value(s("id")).toInteger(), alice->id);
    EXPECT_EQ(user.body.value(s("account_id")).toInteger(), acme);
    EXPECT_EQ(user.body.value(s("role")).toString(), s("owner"));
    // The volumes are an object with an entries array inside, not a bare array.
    EXPECT_TRUE(user.body.value(s("volumes")).toObject().value(s("entries")).isArray());
    // A trailing slash is not significant.
    EXPECT_EQ(client->send("GET", s("/api/v1/users/me/")).body.value(s("id")).toInteger(), alice->id);

    const ClientReply enterprise = client->send("GET", s("/api/v1/enterprises/current"));
    ASSERT_EQ(enterprise.status, 200);
    EXPECT_EQ(enterprise.body.value(s("account")).toString(), s("acme"));
    EXPECT_EQ(enterprise.body.value(s("storage_type")).toString(), s("BLOCK STORAGE"));
    // Two nested values stand for the whole settings object. A missing object would give 0 for the
    // limit and false for the flag, so both checks fail if the nesting changes.
    const QJsonObject settings = enterprise.body.value(s("settings")).toObject();
    EXPECT_EQ(settings.value(s("item_mails")).toObject().value(s("default_limit")).toInt(), -1);
    EXPECT_TRUE(settings.value(s("share_link")).toObject().value(s("enabled")).toBool());
}

// Runs a table of refused sign-ins and then two calls that don't fit the table: one with a wrong
// client secret, and one that shows how a team settles the shared address.
TEST_F(FakeServiceTest, PasswordGrantRefusalsCarryTheirStatusAndCode)
{
    // One refused sign-in: the fields to send and the status and code expected back. The name only
    // labels a failure.
    struct Case {
        const char* name;
        QJsonObject fields;
        int status;
        const char* code;
    };
    // A wrong password and an unknown login share one answer. An absent field is 400, while a
    // field of the wrong type is 422. The shared address is reported as overlapping only when the
    // password fits; with a wrong one the answer is the plain invalid_grant. Dave and erin give
    // their right passwords, so their refusals come from the state of the account.
    const Case cases[] = {
        { "wrong password", { { s("username"), s("alice") }, { s("password"), s("nope") } }, 400, "invalid_grant" },
        { "unknown login", { { s("username"), s("zed") }, { s("password"), s("alice-pw") } }, 400, "invalid_grant" },
        { "missing password", { { s("username"), s("alice") } }, 400, "invalid_request" },
        { "password not a string", { { s("username"), s("alice") }, { s("password"), 42 } }, 422,
            "invalid_parameters" },
        { "grant type not a string", { { s("grant_type"), 1 } }, 422, "invalid_parameters" },
        { "wrong team", { { s("username"), s("alice") }, { s("password"), s("alice-pw") }, { s("team"), s("globex") } },
            400, "invalid_grant" },
        { "overlapped e-mail", { { s("username"), s("shared@example.com") }, { s("password"), s("same-pw") } }, 400,
            "cannot_login_with_overlapped_email" },
        { "overlapped e-mail, wrong password",
            { { s("username"), s("shared@example.com") }, { s("password"), s("x") } }, 400, "invalid_grant" },
        { "deactivated", { { s("username"), s("dave") }, { s("password"), s("dave-pw") } }, 400,
            "invalid_resource_owner" },
        { "two-step not set up", { { s("username"), s("erin") }, { s("password"), s("erin-pw") } }, 403,
            "require_set_onetime_password" },
        { "unknown grant", { { s("grant_type"), s("client_credentials") } }, 400, "unsupported_grant_type" },
    };
    // A refusal does not stop the loop, since the checks are non-fatal; the trace then says which
    // row failed. Each refusal must also carry a message string and an info object.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ClientReply reply = signIn(c.fields);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(code(reply), QString::fromLatin1(c.code));
        EXPECT_TRUE(reply.body.value(s("message")).isString());
        EXPECT_TRUE(reply.body.value(s("info")).isObject());
    }

    // Goes past the fixture's helper, which would fill in the right secret. The user's own fields
    // are correct, so the 401 can only be about the client.
    const ClientReply wrongClient = client->signIn(
        { { s("username"), s("alice") }, { s("password"), s("alice-pw") } }, service.clientId(), s("not-the-secret"));
    EXPECT_EQ(wrongClient.status, 401);
    EXPECT_EQ(code(wrongClient), s("invalid_client"));

    // With the team, the shared address names one account.
    const ClientReply withTeam = signIn(
        { { s("username"), s("shared@example.com") }, { s("password"), s("same-pw") }, { s("team"), s("globex") } });
    EXPECT_EQ(withTeam.status, 200);
    EXPECT_EQ(withTeam.body.value(s("login")).toString(), s("bob2"));
}

// Walks one mailed code through its life: the first sign-in is refused and causes the mail, a
// wrong code is refused, the right one is accepted, and the same one is refused afterwards. The
// order matters, because there is no code to read before the first attempt.
TEST_F(FakeServiceTest, MailedOnetimeTokenIsRequiredThenCountsOnce)
{
    const QJsonObject password { { s("username"), s("bob") }, { s("password"), s("same-pw") } };
    const ClientReply first = signIn(password);
    EXPECT_EQ(first.status, 401);
    EXPECT_EQ(code(first), s("require_hotp_onetime_token"));
    // Index 1 is bob, the second user SetUp adds to this enterprise.
    const qint64 bobId = service.directory().usersOf(acme).at(1)->id;
    const std::optional<QString> mailed = service.lastMailedOnetimeToken(bobId);
    ASSERT_TRUE(mailed.has_value());
    EXPECT_EQ(mailed->size(), 6);

    QJsonObject withToken = password;
    // Picks a code that is sure to differ from the mailed one: 000000, unless that is the mailed
    // code, in which case 111111.
    withToken.insert(s("onetime_token"), *mailed == s("000000") ? s("111111") : s("000000"));
    EXPECT_EQ(code(signIn(withToken)), s("invalid_onetime_token"));

    // The wrong attempt just before must not have used up the mailed code, or this sign-in would
    // fail.
    withToken.insert(s("onetime_token"), *mailed);
    const ClientReply accepted = signIn(withToken);
    EXPECT_EQ(accepted.status, 200);
    EXPECT_EQ(accepted.body.value(s("login")).toString(), s("bob"));
    // The same code a second time is refused.
    EXPECT_EQ(code(signIn(withToken)), s("invalid_onetime_token"));
}

// The password alone gets a 401 that names the authenticator kind of code, unlike the one for
// mailed codes. The accepted code is the one SetUp gave carol.
TEST_F(FakeServiceTest, AuthenticatorCodeIsRequired)
{
    const QJsonObject password { { s("username"), s("carol") }, { s("password"), s("carol-pw") } };
    const ClientReply first = signIn(password);
    EXPECT_EQ(first.status, 401);
    EXPECT_EQ(code(first), s("require_totp_onetime_token"));
    QJsonObject withToken = password;
    withToken.insert(s("onetime_token"), s("246810"));
    EXPECT_EQ(signIn(withToken).status, 200);
}

// Follows one pair of tokens: the access token expires, the refresh token still works and gives a
// new pair, and the old refresh token is then worthless.
TEST_F(FakeServiceTest, RefreshReplacesBothTokens)
{
    const ClientReply token = signIn({ { s("username"), s("alice") }, { s("password"), s("alice-pw") } });
    ASSERT_EQ(token.status, 200);
    const QString oldAccess = token.body.value(s("access_token")).toString();
    const QString oldRefresh = token.body.value(s("refresh_token")).toString();

    // Expires the access token at once instead of waiting out its lifetime. The refresh token is
    // left usable, as the exchange below needs it.
    service.expireAccessTokens();
    client->setBearer(oldAccess);
    const ClientReply expired = client->send("GET", s("/api/v1/users/me"));
    EXPECT_EQ(expired.status, 401);
    // The reason tells an expired token from an unknown or a missing one, although all three are
    // answered with 401.
    EXPECT_EQ(expired.body.value(s("info")).toObject().value(s("reason")).toString(), s("expired"));

    // The refresh goes through the same helper: it adds the client fields and keeps the grant type
    // given here, so no password grant is put in its place.
    const ClientReply refreshed
        = signIn({ { s("grant_type"), s("refresh_token") }, { s("refresh_token"), oldRefresh } });
    ASSERT_EQ(refreshed.status, 200);
    EXPECT_NE(refreshed.body.value(s("access_token")).toString(), oldAccess);
    EXPECT_NE(refreshed.body.value(s("refresh_token")).toString(), oldRefresh);
    EXPECT_EQ(refreshed.body.value(s("login")).toString(), s("alice"));

    // The new access token has to read, not merely look different from the old one.
    client->setBearer(refreshed.body.value(s("access_token")).toString());
    EXPECT_EQ(client->send("GET", s("/api/v1/users/me")).status, 200);
    // A refresh token counts once.
    const ClientReply reused = signIn({ { s("grant_type"), s("refresh_token") }, { s("refresh_token"), oldRefresh } });
    EXPECT_EQ(reused.status, 400);
    EXPECT_EQ(code(reused), s("invalid_grant"));
}

TEST_F(FakeServiceTest, RevokedTokensNeitherReadNorRefreshAndANewSignInWorks)
{
    const ClientReply token = signIn({ { s("username"), s("alice") }, { s("password"), s("alice-pw") } });
    ASSERT_EQ(token.status, 200);
    // Sent without a bearer. One sign-in counts as one revoked entry, although it handed out both
    // an access and a refresh token.
    const ClientReply revoked = client->send("POST", s("/_fake/revoke_tokens"));
    ASSERT_EQ(revoked.status, 200);
    EXPECT_EQ(revoked.body.value(s("revoked")).toInt(), 1);

    client->setBearer(token.body.value(s("access_token")).toString());
    const ClientReply read = client->send("GET", s("/api/v1/users/me"));
    EXPECT_EQ(read.status, 401);
    // After a revocation the reason is unknown, not expired, so the two cases can be told apart by
    // the client.
    EXPECT_EQ(read.body.value(s("info")).toObject().value(s("reason")).toString(), s("unknown"));
    const ClientReply refresh = signIn(
        { { s("grant_type"), s("refresh_token") }, { s("refresh_token"), token.body.value(s("refresh_token")).toString() } });
    EXPECT_EQ(refresh.status, 400);
    EXPECT_EQ(code(refresh), s("invalid_grant"));

    // Revoking ends the tokens, not the account: the same password gets a fresh pair that reads
    // again.
    const ClientReply again = signIn({ { s("username"), s("alice") }, { s("password"), s("alice-pw") } });
    ASSERT_EQ(again.status, 200);
    client->setBearer(again.body.value(s("access_token")).toString());
    EXPECT_EQ(client->send("GET", s("/api/v1/users/me")).status, 200);
}

TEST_F(FakeServiceTest, ApiWithoutBearerIsUnauthorizedWithAnErrorBody)
{
    // No bearer has been set yet, so the client leaves the Authorization header out altogether and
    // the reason is missing. A header with a made-up token gives unknown instead.
    const ClientReply missing = client->send("GET", s("/api/v1/enterprises/current"));
    EXPECT_EQ(missing.status, 401);
    EXPECT_EQ(code(missing), s("invalid_token"));
    EXPECT_EQ(missing.body.value(s("info")).toObject().value(s("reason")).toString(), s("missing"));
    EXPECT_FALSE(missing.body.value(s("message")).toString().isEmpty());

    client->setBearer(s("made-up"));
    const ClientReply unknown = client->send("GET", s("/api/v1/users/me"));
    EXPECT_EQ(unknown.status, 401);
    EXPECT_EQ(unknown.body.value(s("info")).toObject().value(s("reason")).toString(), s("unknown"));

    // The made-up bearer is still set here, yet the answers are about the path and the method.
    // Both are therefore judged before the token is.
    EXPECT_EQ(code(client->send("GET", s("/api/v1/nothing-here"))), s("not_found"));
    EXPECT_EQ(client->send("DELETE", s("/api/v1/users/me")).status, 405);
}

// Takes one computer through the device checks in the order the service applies them: nothing
// registered, no digest, no uuid, wrong uuid, wrong digest, not yet permitted, admitted. Each step
// mends just what the step before was refused for, so the order of the calls can't be changed
// freely.
TEST_F(FakeServiceTest, DeviceRestrictionNamesTheReasonAndTheHeadersAreLogged)
{
    // Set straight in the directory, so the restriction holds from the next request on. The token
    // is issued directly too, which leaves the sign-in out of this test.
    service.directory().enterprise(acme)->deviceRestriction = true;
    client->setBearer(service.issueAccessToken(alice->id));

    auto probe = [&] { return client->send("GET", s("/api/v1/enterprises/current")); };
    // Asks for the enterprise with the headers set at that moment and checks the refusal. The
    // device_authorization flag marks it as a refusal of the computer, which also comes with 401,
    // like one of the token.
    auto expectRefusal = [&](const char* expected) {
        const ClientReply reply = probe();
        EXPECT_EQ(reply.status, 401);
        EXPECT_EQ(code(reply), QString::fromLatin1(expected));
        EXPECT_TRUE(reply.body.value(s("info")).toObject().value(s("device_authorization")).toBool());
    };
    expectRefusal("no_device_has_been_registered");

    // Registration is open to an unregistered device.
    const ClientReply registered = client->send("POST", s("/api/v1/users/me/devices"),
        { { s("uuid"), s("SERIAL-1") }, { s("detail"), s("ThinkPad") }, { s("os"), s("macOS") },
            { s("version"), s("14.2.0") }, { s("description"), s("host, Alice") } });
    ASSERT_EQ(registered.status, 201) << code(registered).toStdString();
    // The service makes up the digest and hands it out in this answer. The client has to send it
    // back with the uuid in later requests.
    const QByteArray digest = registered.body.value(s("digest")).toString().toLatin1();
    EXPECT_FALSE(digest.isEmpty());
    EXPECT_EQ(registered.body.value(s("user_id")).toInteger(), alice->id);
    // A null permitted_at means the registration still waits for approval, which the last refusal
    // below confirms.
    EXPECT_TRUE(registered.body.value(s("permitted_at")).isNull());

    // The registration alone changes the reason: a device now exists, but the client does not send
    // its headers yet.
    expectRefusal("request_header_has_no_digest");
    // An empty uuid makes the client leave that header out, so this is a missing uuid and not an
    // empty one.
    client->setDevice(digest, QByteArray());
    expectRefusal("request_header_has_no_uuid");
    client->setDevice(digest, "SERIAL-2");
    expectRefusal("device_exists_but_uuid_wrong");
    client->setDevice("wrong-digest", "SERIAL-1");
    expectRefusal("device_exists_but_digest_wrong");
    // Both values are right now, so what remains is the approval.
    client->setDevice(digest, "SERIAL-1");
    expectRefusal("this_device_does_not_be_permitted_by_admin");

    const qint64 deviceId = registered.body.value(s("id")).toInteger();
    service.directory().approveDevice(deviceId);
    const ClientReply admitted = probe();
    EXPECT_EQ(admitted.status, 200);
    // Read before the next request is sent, because last() has to be the admitted one.
    const std::optional<tessra::testing::RecordedRequest> logged = service.requestLog().last();
    ASSERT_TRUE(logged.has_value());
    EXPECT_EQ(logged->method, QByteArray("GET"));
    EXPECT_EQ(logged->path, s("/api/v1/enterprises/current"));
    // The header names are spelled in other cases than the client sent them in, so the lookup must
    // ignore case. The values are compared exactly.
    EXPECT_EQ(logged->header("X-Device-Digest"), std::optional<QByteArray>(digest));
    EXPECT_EQ(logged->header("x-device-uuid"), std::optional<QByteArray>("SERIAL-1"));
    EXPECT_EQ(logged->header("x-zvw-client"), std::optional<QByteArray>("osx"));
    EXPECT_TRUE(logged->header("authorization").value_or(QByteArray()).startsWith("Bearer "));

    // A second registration of the same computer waits for the first to be declined.
    const ClientReply again = client->send("POST", s("/api/v1/users/me/devices"), { { s("uuid"), s("SERIAL-1") } });
    EXPECT_EQ(again.status, 422);
    EXPECT_EQ(code(again), s("same_uuid_exists_in_enterprise"));
    // Declining frees the uuid: the enterprise counts as having no registered device again, and
    // the same uuid can be registered with 201 where it was refused with 422 just before.
    service.directory().declineDevice(deviceId);
    expectRefusal("no_device_has_been_registered");
    EXPECT_EQ(client->send("POST", s("/api/v1/users/me/devices"), { { s("uuid"), s("SERIAL-1") } }).status, 201);
}

// The same registration that gives 201 under a restriction gives 400 here, because acme starts
// without one. It is still flagged as a device error, so a client can tell it from other 400
// answers.
TEST_F(FakeServiceTest, DeviceRegistrationWithoutRestrictionIsADeviceError)
{
    client->setBearer(service.issueAccessToken(alice->id));
    const ClientReply reply = client->send("POST", s("/api/v1/users/me/devices"), { { s("uuid"), s("SERIAL-1") } });
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(code(reply), s("not_set_device_restriction"));
    EXPECT_TRUE(reply.body.value(s("info")).toObject().value(s("device_authorization")).toBool());
    // Without a restriction the device headers do not matter.
    client->setDevice("anything", "anything");
    EXPECT_EQ(client->send("GET", s("/api/v1/enterprises/current")).status, 200);
}

// Asks for the address once without a restriction and is refused, then twice as an approved
// computer. Nothing changes between the last two calls, so any difference in the address comes
// from the service making a new one each time.
TEST_F(FakeServiceTest, DeviceAuthenticationUrlIsNewOnEveryCall)
{
    client->setBearer(service.issueAccessToken(alice->id));
    const ClientReply refused = client->send("GET", s("/api/v1/users/me/device_authentication_url"));
    EXPECT_EQ(refused.status, 400); // only for computers a restriction admitted
    EXPECT_EQ(code(refused), s("not_set_device_restriction"));
    EXPECT_TRUE(refused.body.value(s("info")).toObject().value(s("device_authorization")).toBool());
    service.directory().enterprise(acme)->deviceRestriction = true;
    // Puts the device in the directory directly, with a digest chosen here, so the headers below
    // can be written out as literals. It still has to be approved before it is admitted.
    const FakeDevice& device
        = service.directory().addDevice({ .userId = alice->id, .uuid = s("SERIAL-9"), .digest = s("alice-digest") });
    service.directory().approveDevice(device.id);
    client->setDevice("alice-digest", "SERIAL-9");
    const ClientReply first = client->send("GET", s("/api/v1/users/me/device_authentication_url"));
    const ClientReply second = client->send("GET", s("/api/v1/users/me/device_authentication_url"));
    ASSERT_EQ(first.status, 200);
    const QUrl url(first.body.value(s("url")).toString());
    EXPECT_EQ(url.host(), s("127.0.0.1"));
    EXPECT_TRUE(url.path().startsWith(s("/device_authentications/")));
    EXPECT_NE(first.body.value(s("url")), second.body.value(s("url")));
    // Parsing with milliseconds checks the form of the date; fromString gives an invalid value for
    // other text.
    EXPECT_TRUE(QDateTime::fromString(first.body.value(s("expires_at")).toString(), Qt::ISODateWithMs).isValid());
}

TEST_F(FakeServiceTest, AppInformationIsStoredForTheSignedInUserOnly)
{
    client->setBearer(service.issueAccessToken(alice->id));
    // The path carries the user's own id. The refusal further down uses id 1 and relies on alice
    // having another id.
    const QString own = s("/api/v1/users/%1/app_information").arg(alice->id);
    const QJsonObject report { { s("app"), QJsonObject { { s("osx"), s("2.4.0") } } },
        { s("enterprise_name"), s("acme") } };
    const ClientReply stored = client->send("PUT", own, report);
    ASSERT_EQ(stored.status, 200);
    // Compares the whole object, so the report must be stored unchanged, with the keys the answer
    // does not need included.
    EXPECT_EQ(service.directory().appInformation(alice->id), std::optional<QJsonObject>(report));

    EXPECT_EQ(code(client->send("PUT", s("/api/v1/users/1/app_information"), report)), s("forbidden"));
    // The wrong type sits one level down, in osx, but the field named in the answer is the
    // top-level key app.
    const ClientReply wrongType = client->send("PUT", own, { { s("app"), QJsonObject { { s("osx"), 24 } } } });
    EXPECT_EQ(wrongType.status, 422);
    EXPECT_EQ(wrongType.body.value(s("info")).toObject().value(s("fields")).toArray(), QJsonArray { s("app") });
}

TEST_F(FakeServiceTest, EventsComeNewestFirstAfterTheGivenTime)
{
    // Added out of order, 10, 12, 11 o'clock, so that the answer can only be right if it is sorted
    // by time.
    for (const char* time : { "2024-05-01T10:00:00.000Z", "2024-05-01T12:00:00.000Z", "2024-05-01T11:00:00.000Z" }) {
        service.directory().addEvent(
            acme, { { s("action"), s("create") }, { s("performed_at"), QString::fromLatin1(time) } });
    }
    // The latest event of all belongs to the other enterprise. It must be missing from alice's
    // list, or the total would be 4 and this one would come first.
    service.directory().addEvent(
        globex, { { s("action"), s("trash") }, { s("performed_at"), s("2024-05-02T00:00:00.000Z") } });
    client->setBearer(service.issueAccessToken(alice->id));

    const ClientReply all = client->send("GET", s("/api/v1/events"));
    ASSERT_EQ(all.status, 200);
    EXPECT_EQ(all.body.value(s("total_count")).toInt(), 3);
    const QJsonArray entries = all.body.value(s("entries")).toArray();
    ASSERT_EQ(entries.size(), 3);
    EXPECT_EQ(entries.at(0).toObject().value(s("performed_at")).toString(), s("2024-05-01T12:00:00.000Z"));
    EXPECT_EQ(entries.at(2).toObject().value(s("performed_at")).toString(), s("2024-05-01T10:00:00.000Z"));

    // The bound lies a millisecond after the earliest event, so two remain. The total counts both,
    // although the limit cuts the page down to one entry.
    const ClientReply since = client->send("GET", s("/api/v1/events?since=2024-05-01T10:00:00.001Z&limit=1"));
    EXPECT_EQ(since.body.value(s("total_count")).toInt(), 2);
    EXPECT_EQ(since.body.value(s("entries")).toArray().size(), 1);
    // A time that can't be read and a limit of zero are refused with 422 and not replaced by a
    // default.
    EXPECT_EQ(client->send("GET", s("/api/v1/events?since=yesterday")).status, 422);
    EXPECT_EQ(client->send("GET", s("/api/v1/events?limit=0")).status, 422);
}

// The File Provider client's form: an inclusive bound, oldest first, paged.
TEST_F(FakeServiceTest, EventsFromABoundPageOldestFirst)
{
    // Neighbouring events are one millisecond apart, so a bound rounded to seconds would be
    // noticed. The earliest is added last, so the order of adding does not give the right answer
    // by chance.
    for (const char* time : { "2024-05-01T10:00:00.000Z", "2024-05-01T10:00:00.001Z", "2024-05-01T10:00:00.002Z",
             "2024-05-01T09:59:59.999Z" }) {
        service.directory().addEvent(
            acme, { { s("action"), s("restore") }, { s("performed_at"), QString::fromLatin1(time) } });
    }
    client->setBearer(service.issueAccessToken(alice->id));
    // Of the four events, .001 and .002 are at or after the bound, which makes the total 2. The
    // first page holds the event exactly on the bound, so the bound is inclusive.
    const ClientReply first
        = client->send("GET", s("/api/v1/events?from=2024-05-01T10:00:00.001Z&order=oldest&limit=1&offset=0"));
    ASSERT_EQ(first.status, 200);
    EXPECT_EQ(first.body.value(s("total_count")).toInt(), 2);
    ASSERT_EQ(first.body.value(s("entries")).toArray().size(), 1);
    EXPECT_EQ(first.body.value(s("entries")).toArray().at(0).toObject().value(s("performed_at")).toString(),
        s("2024-05-01T10:00:00.001Z"));
    // Only the offset changes between the two pages; bound, order and limit must stay the same for
    // the pages to fit together.
    const ClientReply second
        = client->send("GET", s("/api/v1/events?from=2024-05-01T10:00:00.001Z&order=oldest&limit=1&offset=1"));
    EXPECT_EQ(second.body.value(s("entries")).toArray().at(0).toObject().value(s("performed_at")).toString(),
        s("2024-05-01T10:00:00.002Z"));
    // An unknown order and a negative offset are refused like the bad values of the other
    // parameters.
    EXPECT_EQ(client->send("GET", s("/api/v1/events?order=sideways")).status, 422);
    EXPECT_EQ(client->send("GET", s("/api/v1/events?offset=-1")).status, 422);
}

TEST_F(FakeServiceTest, VolumesListingsAndTheFileProvidersOwnEvents)
{
    auto& directory = service.directory();
    tessra::testing::FakeVolume plans;
    plans.name = s("Plans");
    const tessra::testing::FakeVolume project = directory.addProject(alice->id, plans);
    // Added as b, a, c and listed by name as a, b, c. The page at offset 1 is therefore b; in the
    // order of adding it would be a.
    for (const char* name : { "b", "a", "c" }) {
        directory.addChild(project.itemId, s(name), false, "x");
    }
    const tessra::testing::FakeVolume mine = directory.myFolder(alice->id);
    directory.addChild(mine.itemId, s("mine"), false, "m");
    client->setBearer(service.issueAccessToken(alice->id));

    const ClientReply volumes = client->send("GET", s("/api/v1/users/me/volumes"));
    ASSERT_EQ(volumes.status, 200);
    // The project and alice's personal folder make two volumes.
    EXPECT_EQ(volumes.body.value(s("total_count")).toInt(), 2);

    const ClientReply page = client->send("GET", s("/api/v1/folders/") + project.itemId + s("/ls?offset=1&limit=1"));
    ASSERT_EQ(page.status, 200);
    EXPECT_EQ(page.body.value(s("total_count")).toInt(), 3);
    EXPECT_EQ(page.body.value(s("entries")).toArray().at(0).toObject().value(s("name")).toString(), s("b"));
    // The id 01 stands for the personal folder of whoever asks, so the client needs no lookup to
    // list it.
    const ClientReply myFolder = client->send("GET", s("/api/v1/folders/01/ls"));
    EXPECT_EQ(myFolder.body.value(s("entries")).toArray().at(0).toObject().value(s("name")).toString(), s("mine"));
    EXPECT_EQ(client->send("GET", s("/api/v1/folders/nothing/ls")).status, 404);
    EXPECT_EQ(client->send("GET", s("/api/v1/folders/01/ls?limit=0")).status, 422);

    // The pointer is checked before the next line uses it, since the path might not be found.
    const tessra::testing::FakeItem* file = directory.item(acme, s("/Plans/a"), false);
    ASSERT_TRUE(file);
    // Builds the event from the user and the item, so the checks below cover the path, project
    // name and access fields that the directory fills in itself.
    directory.addItemEvent(s("create"), *alice, *file, s("app"));
    const QJsonObject event = client->send("GET", s("/api/v1/events")).body.value(s("entries")).toArray().at(0).toObject();
    EXPECT_EQ(event.value(s("access")).toObject().value(s("app")).toString(), s("app"));
    EXPECT_EQ(event.value(s("target")).toObject().value(s("item")).toObject().value(s("path")).toString(), s("/Plans/a"));
    EXPECT_EQ(event.value(s("target")).toObject().value(s("item")).toObject().value(s("project_name")).toString(), s("Plans"));
}

// Lists a folder again after each of several changes and expects the names and the total to
// follow. A listing kept from an earlier request would show up as an old name or an old count.
TEST_F(FakeServiceTest, ListingPagesFollowEveryChangeMadeBetweenThem)
{
    auto& directory = service.directory();
    tessra::testing::FakeVolume plans;
    plans.name = s("Plans");
    // The creating, renaming, moving and trashing below go over the API as alice, so the project
    // is given permissions to cover them.
    plans.permissions = QJsonObject { { s("can_upload"), true }, { s("can_rename"), true }, { s("can_move"), true },
        { s("can_delete"), true } };
    const tessra::testing::FakeVolume project = directory.addProject(alice->id, plans);
    const QString box = directory.addChild(project.itemId, s("Box"), true);
    const QString other = directory.addChild(project.itemId, s("Other"), true);
    // Maps the first name of each file to its id. The keys stay as they are after a rename, so d
    // still finds the file that is later called g.
    QHash<QString, QString> ids;
    for (const char* name : { "b", "d", "f" }) {
        ids.insert(s(name), directory.addChild(box, s(name), false, "x"));
    }
    client->setBearer(service.issueAccessToken(alice->id));

    // Both listing routes, each read as two pages: the names, then the total.
    const auto listed = [&](const QString& folder) {
        QStringList seen;
        qint64 totals[2] = {};
        for (int route = 0; route < 2; ++route) {
            QStringList names;
            for (const char* page : { "offset=0&limit=2", "offset=2&limit=2" }) {
                const QString path = route == 0 ? s("/api/v1/folders/") + folder + s("/ls?") + s(page)
                                                : s("/api/v1/folders/") + folder + s("?") + s(page);
                const ClientReply reply = client->send("GET", path);
                EXPECT_EQ(reply.status, 200) << path.toStdString();
                // The /ls route answers with the listing itself, while the folder route wraps it
                // in item_collection.
                const QJsonObject listing
                    = route == 0 ? reply.body : reply.body.value(s("item_collection")).toObject();
                totals[route] = listing.value(s("total_count")).toInteger();
                for (const QJsonValue& entry : listing.value(s("entries")).toArray()) {
                    names.append(entry.toObject().value(s("name")).toString());
                }
            }
            // The total from the second page must match the names gathered from both. For b, d, f
            // that is two names, then one, against a total of 3.
            EXPECT_EQ(totals[route], names.size());
            // On the second route, seen still holds the names from the first, so the two routes
            // are compared name by name and in order.
            if (route == 1) {
                EXPECT_EQ(names, seen);
            }
            seen = names;
        }
        return seen;
    };
    EXPECT_EQ(listed(box), (QStringList { s("b"), s("d"), s("f") }));

    // One change to make and the names expected in the folder afterwards. make returns the HTTP
    // status, or 200 when it changes the directory without a request.
    struct Change {
        const char* what;
        std::function<int()> make;
        QStringList box;
    };
    // The rows build on each other, so they can't be reordered. From b, d, f: creating gives a, b,
    // d, f; renaming d to g gives a, b, f, g; trashing b gives a, f, g; moving f out gives a, g;
    // trashing the file once called d leaves a.
    const std::vector<Change> changes {
        { "created", [&] { return client->send("POST", s("/api/v1/folders/") + box + s("/folders"), { { s("name"), s("a") } }).status; },
            { s("a"), s("b"), s("d"), s("f") } },
        { "renamed", [&] { return client->send("PUT", s("/api/v1/files/") + ids.value(s("d")), { { s("name"), s("g") } }).status; },
            { s("a"), s("b"), s("f"), s("g") } },
        { "trashed", [&] { return client->send("POST", s("/api/v1/files/") + ids.value(s("b")) + s("/trash")).status; },
            { s("a"), s("f"), s("g") } },
        { "moved out",
            [&] { return client->send("POST", s("/api/v1/items/") + ids.value(s("f")) + s("/move"), { { s("parent_id"), other } }).status; },
            { s("a"), s("g") } },
        { "trashed by hand",
            [&] {
                // Sets the flag on the item itself, with no request involved, so the listing has
                // to look at the item's present state and can't depend on a route having announced
                // the change.
                directory.itemById(ids.value(s("d")))->trashed = true;
                return 200;
            },
            { s("a") } },
    };
    for (const Change& change : changes) {
        const int status = change.make();
        // Creating answers with 201 and the other changes with 200, so both count as success.
        EXPECT_TRUE(status == 200 || status == 201) << change.what << ": " << status;
        EXPECT_EQ(listed(box), change.box) << change.what;
    }
    // The file moved out has to arrive in the other folder, not just vanish from the first.
    EXPECT_EQ(listed(other), (QStringList { s("f") }));
}

TEST_F(FakeServiceTest, VolumesCarryTheirMembersWithEachMembersRole)
{
    auto& directory = service.directory();
    tessra::testing::FakeVolume plans;
    plans.name = s("Plans");
    const tessra::testing::FakeVolume project = directory.addProject(alice->id, plans);
    const qint64 myFolder = directory.myFolder(alice->id).id;
    directory.addChild(project.itemId, s("plan.txt"), false, "x");
    // Index 1 is the second user added in SetUp, bob of the same enterprise.
    FakeUser* bob = directory.users().at(1);
    // Bob joins by getting a copy of the volume with the same id and his own role. The service has
    // to gather the members of a volume from the users that hold that id.
    tessra::testing::FakeVolume shared = project;
    shared.myRole = 2;
    bob->volumes.append(shared);
    bob->name = s("Bob Brown");

    // Keys the member objects by user id. A QMap keeps its keys sorted, so the key lists below
    // compare without regard to the order in the answer, as long as alice's id is lower than
    // bob's.
    const auto members = [](const QJsonObject& volume) {
        QMap<qint64, QJsonObject> byUser;
        for (const QJsonValue member : volume.value(s("volume_users")).toArray()) {
            byUser.insert(member.toObject().value(s("user_id")).toInteger(), member.toObject());
        }
        return byUser;
    };
    // Gives an empty object when the id is not found. It has no members, so the comparisons that
    // follow fail instead of reading something wrong.
    const auto volumeWithId = [](const QJsonArray& volumes, qint64 id) {
        for (const QJsonValue volume : volumes) {
            if (volume.toObject().value(s("id")).toInteger() == id) {
                return volume.toObject();
            }
        }
        return QJsonObject();
    };

    client->setBearer(service.issueAccessToken(alice->id));
    const QJsonArray mine = client->send("GET", s("/api/v1/users/me")).body.value(s("volumes")).toObject().value(s("entries")).toArray();
    const auto planMembers = members(volumeWithId(mine, project.id));
    ASSERT_EQ(planMembers.keys(), (QList<qint64> { alice->id, bob->id }));
    // Alice has role 0 as the owner and bob role 2 from his copy. Alice was added without a name,
    // so her login is shown; bob shows the name set above.
    const QJsonObject owner = planMembers.value(alice->id);
    EXPECT_EQ(owner.value(s("volume_id")).toInteger(), project.id);
    EXPECT_EQ(owner.value(s("role")).toInteger(), 0);
    EXPECT_EQ(owner.value(s("user")).toObject().value(s("name")).toString(), s("alice"));
    EXPECT_TRUE(owner.value(s("user")).toObject().contains(s("avatar_url")));
    EXPECT_EQ(planMembers.value(bob->id).value(s("role")).toInteger(), 2);
    EXPECT_EQ(planMembers.value(bob->id).value(s("user")).toObject().value(s("name")).toString(), s("Bob Brown"));
    // The id of a membership belongs to the pair of user and volume, so two members of one volume
    // must have different ones.
    const qint64 ownerMembership = owner.value(s("id")).toInteger();
    EXPECT_NE(ownerMembership, planMembers.value(bob->id).value(s("id")).toInteger());
    EXPECT_EQ(members(volumeWithId(mine, myFolder)).keys(), QList<qint64> { alice->id });

    // The same members, under the same identifiers, wherever a volume object is answered.
    const QJsonArray listed = client->send("GET", s("/api/v1/users/me/volumes")).body.value(s("entries")).toArray();
    // Compares whole member objects, their ids included, so an id made up anew for each answer
    // would fail here.
    EXPECT_EQ(members(volumeWithId(listed, project.id)), planMembers);
    const QJsonArray users = client->send("GET", s("/api/v1/users")).body.value(s("entries")).toArray();
    for (const QJsonValue user : users) {
        if (user.toObject().value(s("id")).toInteger() == bob->id) {
            EXPECT_EQ(members(volumeWithId(user.toObject().value(s("volumes")).toObject().value(s("entries")).toArray(),
                          project.id)),
                planMembers);
        }
    }
    // The member count, not the members, in the volumes listing.
    const QJsonObject counted = volumeWithId(
        client->send("GET", s("/api/v1/volumes")).body.value(s("entries")).toArray(), project.id);
    EXPECT_EQ(counted.value(s("volume_users")).toObject().value(s("total_count")).toInteger(), 2);

    // The search names the owners of the caller's own projects only.
    const auto searchedMembers = [&](const QString& token) {
        client->setBearer(token);
        const QJsonObject hit
            = client->send("GET", s("/api/v1/folders/0/search?term=plan.txt")).body.value(s("entries")).toArray().at(0).toObject();
        return members(hit.value(s("volumes")).toArray().at(0).toObject());
    };
    // Alice's hit names only her, although bob is a member as well, and it must be the same object
    // as in the volumes. With role 2 bob does not own the project and gets no names.
    const auto owners = searchedMembers(service.issueAccessToken(alice->id));
    ASSERT_EQ(owners.keys(), QList<qint64> { alice->id });
    EXPECT_EQ(owners.value(alice->id), owner);
    EXPECT_TRUE(searchedMembers(service.issueAccessToken(bob->id)).isEmpty());
}

TEST_F(FakeServiceTest, PathLookupsFindFoldersAndFiles)
{
    const QString folder = service.directory().addFolder(acme, s("/Projects/Café"));
    const QString file = service.directory().addFile(acme, s("/Projects/Café/plan 1+1.txt"));
    service.directory().addFolder(globex, s("/Secret"));
    // Reads the path of alice's personal folder from the directory, so the test does not have to
    // know how that folder is laid out in the enterprise.
    const QString home = service.directory().itemById(acme, service.directory().myFolder(alice->id).itemId)->path;
    const QString notes = service.directory().addFile(acme, home + s("/notes.txt"));
    client->setBearer(service.issueAccessToken(alice->id));

    // The id is empty for refused lookups. A body without an id also reads as an empty string, so
    // one comparison serves both outcomes.
    struct Case {
        const char* query;
        int status;
        QString id;
    };
    // In the queries %2F is a slash, %C3%A9 is é as one character and e%CC%81 is e with a
    // combining accent; both spellings must find the same folder. The plus sign in the file name
    // is sent as %2B and the space as %20, so that neither can be mistaken for the other.
    const Case cases[] = {
        { "/api/v1/folders/lookup?path=%2FProjects%2FCaf%C3%A9", 200, folder },
        { "/api/v1/folders/lookup?path=%2FProjects%2FCaf%C3%A9%2F", 200, folder }, // trailing slash
        { "/api/v1/folders/lookup?path=%2FProjects%2FCafe%CC%81", 200, folder }, // decomposed é
        { "/api/v1/files/lookup?path=%2FProjects%2FCaf%C3%A9%2F%2Fplan%201%2B1.txt", 200, file }, // empty segment
        { "/api/v1/files/lookup?path=%2FProjects%2FCaf%C3%A9%2Fplan%201%2B1.txt", 200, file },
        { "/api/v1/files/lookup?path=%2FProjects%2FCaf%C3%A9", 404, {} }, // a folder, not a file
        { "/api/v1/folders/lookup?path=%2FSecret", 404, {} }, // another enterprise's
        // The user's name space: another owner's project, the personal folder.
        { "/api/v1/files/lookup?path=%2F.Projects%2FCaf%C3%A9%2F%2Fplan%201%2B1.txt", 200, file },
        { "/api/v1/files/lookup?path=%2Fnotes.txt", 200, notes },
        { "/api/v1/folders/lookup?path=%2F.Secret", 404, {} },
        { "/api/v1/folders/lookup", 400, {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        const ClientReply reply = client->send("GET", QString::fromLatin1(c.query));
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.body.value(s("id")).toString(), c.id);
    }
}

TEST_F(FakeServiceTest, RequestFaultsNameEveryWrongKey)
{
    // The expected fields are compared in order with the array in the answer. An empty list also
    // fits an answer without that array, as with the 400 and 401 rows.
    struct Case {
        const char* name;
        QJsonObject body;
        int status;
        const char* code;
        QStringList fields;
    };
    // A full set that would sign in, so each row is wrong only in the keys it changes.
    const QJsonObject credentials { { s("grant_type"), s("password") }, { s("client_id"), service.clientId() },
        { s("client_secret"), service.clientSecret() }, { s("username"), s("alice") },
        { s("password"), s("alice-pw") } };
    // Returns a changed copy and leaves the full set alone. An undefined value removes the key,
    // which is how a missing field is told from one of the wrong type.
    auto with = [&](const QString& key, const QJsonValue& value) {
        QJsonObject body = credentials;
        if (value.isUndefined()) {
            body.remove(key);
        } else {
            body.insert(key, value);
        }
        return body;
    };
    // Two wrong types in one request must be reported together, password before team, and not one
    // per attempt.
    QJsonObject twoWrong = with(s("password"), 1);
    twoWrong.insert(s("team"), 2);
    const Case cases[] = {
        { "no client id", with(s("client_id"), QJsonValue::Undefined), 400, "invalid_request", {} },
        { "client id not a string", with(s("client_id"), 7), 422, "invalid_parameters", { s("client_id") } },
        { "unknown client id", with(s("client_id"), s("someone-else")), 401, "invalid_client", {} },
        { "team not a string", with(s("team"), 3), 422, "invalid_parameters", { s("team") } },
        { "two keys wrong", twoWrong, 422, "invalid_parameters", { s("password"), s("team") } },
        { "refresh token not a string",
            QJsonObject { { s("grant_type"), s("refresh_token") }, { s("client_id"), 1 }, { s("client_secret"), s("x") },
                { s("refresh_token"), 2 } },
            422, "invalid_parameters", { s("client_id"), s("refresh_token") } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Sent directly and not through signIn, which would overwrite the client id and secret
        // that some rows get wrong on purpose.
        const ClientReply reply = client->send("POST", s("/oauth/token"), c.body);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(code(reply), QString::fromLatin1(c.code));
        EXPECT_EQ(reply.body.value(s("info")).toObject().value(s("fields")).toArray(),
            QJsonArray::fromStringList(c.fields));
    }

    client->setBearer(service.issueAccessToken(alice->id));
    const ClientReply events = client->send("GET", s("/api/v1/events?since=yesterday&limit=0"));
    EXPECT_EQ(events.status, 422);
    EXPECT_EQ(events.body.value(s("info")).toObject().value(s("fields")).toArray(),
        (QJsonArray { s("since"), s("limit") }));
    // The enterprise has no device restriction here, which by itself would give 400. The 422 shows
    // that the types are checked first.
    const ClientReply device
        = client->send("POST", s("/api/v1/users/me/devices"), { { s("uuid"), 5 }, { s("os"), 6 } });
    EXPECT_EQ(device.status, 422);
    EXPECT_EQ(device.body.value(s("info")).toObject().value(s("fields")).toArray(), (QJsonArray { s("uuid"), s("os") }));
}

// Speaks HTTP over a bare socket, because the point is which bytes follow the headers, and
// QNetworkAccessManager would hide that.
TEST_F(FakeServiceTest, HeadAnswersLikeGetWithoutTheBody)
{
    const QByteArray token = service.issueAccessToken(alice->id).toLatin1();
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, service.port());
    ASSERT_TRUE(socket.waitForConnected(5000));
    // Both on one connection: a body after the HEAD answer would be read as the next answer.
    socket.write("HEAD /api/v1/users/me HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + token
        + "\r\n\r\nHEAD /api/v1/nothing-here HTTP/1.1\r\nHost: x\r\n\r\nGET /api/v1/users/me HTTP/1.1\r\nHost: "
          "x\r\nAuthorization: Bearer "
        + token + "\r\n\r\n");
    QByteArray received;
    // Waits for three status lines and a closing brace. Only the last answer should have a body,
    // so the brace stands for the end of its JSON. After five seconds the test goes on with what
    // has arrived, and the count below reports it.
    tessra::testing::processEventsUntil(
        [&] {
            received += socket.readAll();
            return received.count("HTTP/1.1 ") >= 3 && received.endsWith("}");
        },
        5s);
    ASSERT_EQ(received.count("HTTP/1.1 "), 3) << received.toStdString();
    const qsizetype first = received.indexOf("HTTP/1.1 200");
    const qsizetype second = received.indexOf("HTTP/1.1 404");
    // The search starts one character after the first match, or it would find the first answer
    // again.
    const qsizetype third = received.indexOf("HTTP/1.1 200", first + 1);
    ASSERT_EQ(first, 0) << received.toStdString();
    ASSERT_GT(second, first);
    ASSERT_GT(third, second);
    // Each HEAD answer ends with its headers: the next answer follows at once.
    EXPECT_TRUE(received.mid(0, second).endsWith("\r\n\r\n")) << received.toStdString();
    EXPECT_TRUE(received.mid(second, third - second).endsWith("\r\n\r\n")) << received.toStdString();
    EXPECT_TRUE(received.mid(third).contains("\"login\":\"alice\""));
    // The log keeps HEAD as the method, even though the request is answered like a GET.
    EXPECT_EQ(service.requestLog().all().first().method, QByteArray("HEAD"));
}

TEST_F(FakeServiceTest, EchoedLinesShowThePathAsReceived)
{
    // Qt takes the handler as a plain function pointer, so the lambda can't capture, and the list
    // has to be static. It is cleared first because it would outlive a repeated run of the test.
    static QStringList lines;
    lines.clear();
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& message) { lines.append(message); });
    service.setEchoRequests(true);
    // The path holds an encoded line break followed by text that looks like a log line. If the
    // echo decoded it, one request would print as two lines.
    client->send("GET", s("/api/v1/x%0Afake-service:%20GET%20/forged%20-%3E%20200"));
    // Both are put back before the first assertion, so a failing one can't leave the handler in
    // place for the tests that follow.
    service.setEchoRequests(false);
    qInstallMessageHandler(previous);

    ASSERT_EQ(lines.size(), 1);
    EXPECT_FALSE(lines.first().contains(QLatin1Char('\n'))) << lines.first().toStdString();
    EXPECT_TRUE(lines.first().contains(s("/api/v1/x%0Afake-service:%20GET"))) << lines.first().toStdString();
    // The request log differs from the echo: it holds the decoded path, with a real line break in
    // it.
    EXPECT_EQ(service.requestLog().last()->path, s("/api/v1/x\nfake-service: GET /forged -> 200"));
}

TEST(RequestLog, KeepsTheLatestRequestsAndTheStartOfEachBody)
{
    // Room for three requests while five are added, numbered 0 to 4, so the log must drop 0 and 1
    // and start at 2.
    tessra::testing::RequestLog log(3);
    for (int i = 0; i < 5; ++i) {
        tessra::testing::RecordedRequest request;
        request.method = "POST";
        request.path = QStringLiteral("/upload/%1").arg(i);
        // Each body is one byte longer than the one before, from 10000 to 10004, so the sizes tell
        // the requests apart.
        request.body = QByteArray(10000 + i, 'a');
        request.bodySize = request.body.size();
        log.append(std::move(request));
    }
    ASSERT_EQ(log.size(), 3);
    EXPECT_EQ(log.all().first().path, s("/upload/2"));
    EXPECT_EQ(log.last()->path, s("/upload/4"));
    // The stored body is cut to the kept length, while bodySize still gives the 10004 bytes that
    // came in. bodyCut has to notice the difference.
    EXPECT_EQ(log.last()->body.size(), tessra::testing::RequestLog::keptBodyBytes);
    EXPECT_EQ(log.last()->bodySize, 10004);
    EXPECT_TRUE(log.last()->bodyCut());
    // The counters cover the dropped requests too: five in all, with 5 times 10000 bytes plus 0 +
    // 1 + 2 + 3 + 4 = 10.
    EXPECT_EQ(log.receivedCount(), 5);
    EXPECT_EQ(log.receivedBodyBytes(), 5 * 10000 + 10);

    log.clear();
    EXPECT_EQ(log.size(), 0);
    EXPECT_EQ(log.receivedCount(), 0);
}

// Adds the demo account twice to one service, first as it comes and then with a device
// restriction. The second one is used over HTTP, to show that the option has its effect on
// requests.
TEST(DemoAccount, EventIsTheDemoUsersAndDeviceRestrictionIsAnOption)
{
    FakeService service;
    ASSERT_TRUE(service.start());
    tessra::testing::DemoAccount demo;
    const auto plain = demo.addTo(service.directory());
    const QList<QJsonObject> events = service.directory().events(plain.enterpriseId, {});
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events.first().value(s("account")).toObject().value(s("user")).toObject().value(s("id")).toInteger(),
        plain.userId);
    EXPECT_FALSE(service.directory().enterprise(plain.enterpriseId)->deviceRestriction);

    // Another team and login keep the second account apart from the first in the same directory.
    // The password stays the default and is read back from the demo object for the sign-in.
    demo.team = s("restricted");
    demo.login = s("restricted-user");
    demo.deviceRestriction = true;
    const auto restricted = demo.addTo(service.directory());
    FakeServiceClient client(service.webBase());
    const ClientReply token = client.signIn({ { s("username"), s("restricted-user") }, { s("password"), demo.password } },
        service.clientId(), service.clientSecret());
    // The restriction does not stop the sign-in. It takes effect on the API requests made with the
    // token.
    ASSERT_EQ(token.status, 200);
    client.setBearer(token.body.value(s("access_token")).toString());
    EXPECT_EQ(client.send("GET", s("/api/v1/enterprises/current")).body.value(s("code")).toString(),
        s("no_device_has_been_registered"));
    const ClientReply registered = client.send("POST", s("/api/v1/users/me/devices"), { { s("uuid"), s("S-1") } });
    ASSERT_EQ(registered.status, 201);
    EXPECT_EQ(registered.body.value(s("user_id")).toInteger(), restricted.userId);
    // With the digest and uuid sent, the reason moves on from no device to one that waits for
    // approval, as the demo does not approve it.
    client.setDevice(registered.body.value(s("digest")).toString().toLatin1(), "S-1");
    EXPECT_EQ(client.send("GET", s("/api/v1/enterprises/current")).body.value(s("code")).toString(),
        s("this_device_does_not_be_permitted_by_admin"));
}

// Adds a bearer for alice to the usual fixture, so that a request without a fault would succeed
// and a failure can be put down to the fault.
class FaultInjectionTest : public FakeServiceTest {
protected:
    void SetUp() override
    {
        // Has to run first: it creates the client and sets alice, and the next line uses both.
        FakeServiceTest::SetUp();
        client->setBearer(service.issueAccessToken(alice->id));
    }
};

TEST_F(FaultInjectionTest, ErrorAnswerReplacesTheRouteForTheGivenNumberOfRequests)
{
    // The route is given as a pattern with {id}, while the requests use a real id. The fault is
    // limited to two requests, so the third must reach the route.
    service.faults().add("PUT", s("/api/v1/users/{id}/app_information"),
        Fault::errorAnswer(503, s("service_unavailable"), s("Down for maintenance."), { { s("retry_after"), 30 } })
            .times(2));
    const QString path = s("/api/v1/users/%1/app_information").arg(alice->id);
    const QJsonObject report { { s("app"), QJsonObject { { s("osx"), s("1.0") } } } };
    for (int i = 0; i < 2; ++i) {
        const ClientReply reply = client->send("PUT", path, report);
        EXPECT_EQ(reply.status, 503);
        EXPECT_EQ(code(reply), s("service_unavailable"));
        EXPECT_EQ(reply.body.value(s("message")).toString(), s("Down for maintenance."));
        EXPECT_EQ(reply.body.value(s("info")).toObject().value(s("retry_after")).toInt(), 30);
    }
    // Nothing was stored by the first two requests, so the fault answered in place of the route
    // and not after it.
    EXPECT_FALSE(service.directory().appInformation(alice->id).has_value());
    EXPECT_EQ(client->send("PUT", path, report).status, 200);
    // Faulted or not, every request was logged.
    EXPECT_EQ(service.requestLog().matching("PUT", path).size(), 3);
}

// Measures two ways of being late: the route's own answer held back, and an error answer held
// back.
TEST_F(FaultInjectionTest, DelayedAnswerArrivesLate)
{
    service.faults().add("GET", s("/api/v1/users/me"), Fault::delayedAnswer(400ms));
    QElapsedTimer clock;
    clock.start();
    const ClientReply reply = client->send("GET", s("/api/v1/users/me"));
    EXPECT_EQ(reply.status, 200);
    // The bound is 50 ms below the delay, here and in the second half, so a timer that fires a
    // little early does not fail the test.
    EXPECT_GE(clock.elapsed(), 350);

    // Takes the first fault away before the second is added on the same route, so that the time
    // measured belongs to the error answer alone.
    service.faults().clear();
    service.faults().add("GET", s("/api/v1/users/me"), Fault::errorAnswer(500, s("internal_error")).after(300ms));
    clock.restart();
    EXPECT_EQ(client->send("GET", s("/api/v1/users/me")).status, 500);
    EXPECT_GE(clock.elapsed(), 250);
}

TEST_F(FaultInjectionTest, NoAnswerLeavesTheClientToItsTimeout)
{
    service.faults().add("GET", s("/api/v1/enterprises/current"), Fault::noAnswer().times(1));
    // Much shorter than the ten seconds the client waits, so Qt ends the request by itself and
    // finished is true. Were the client's wait to run out first, finished would be false and the
    // error would stay unset.
    client->setTransferTimeout(300ms);
    const ClientReply reply = client->send("GET", s("/api/v1/enterprises/current"));
    ASSERT_TRUE(reply.finished);
    EXPECT_EQ(reply.status, 0);
    // Either error is accepted as the sign of a timeout.
    EXPECT_TRUE(reply.error == QNetworkReply::OperationCanceledError || reply.error == QNetworkReply::TimeoutError)
        << reply.error;
    EXPECT_EQ(service.requestLog().matching("GET", s("/api/v1/enterprises/current")).size(), 1);
    // The fault was used up: the next request is answered.
    EXPECT_EQ(client->send("GET", s("/api/v1/enterprises/current")).status, 200);
}

// Unlike the silent case, no timeout is needed: the closed connection ends the request itself,
// with status 0 because no HTTP answer came, and an error that names the remote side.
TEST_F(FaultInjectionTest, DroppedConnectionEndsTheRequestWithoutAnswer)
{
    service.faults().add("GET", s("/api/v1/events"), Fault::dropConnection());
    const ClientReply reply = client->send("GET", s("/api/v1/events"));
    ASSERT_TRUE(reply.finished);
    EXPECT_EQ(reply.status, 0);
    EXPECT_EQ(reply.error, QNetworkReply::RemoteHostClosedError);
    // Other routes answer normally.
    EXPECT_EQ(client->send("GET", s("/api/v1/users/me")).status, 200);
}

TEST_F(FaultInjectionTest, HostileListingsAddToTheRoutesPageAndHugeBodiesStream)
{
    auto& directory = service.directory();
    const tessra::testing::FakeVolume mine = directory.myFolder(alice->id);
    directory.addChild(mine.itemId, s("real"), false, "r");
    const QString listing = s("/api/v1/folders/{id}/ls");
    // Two faults on one route add up. The first gives three made-up entries and a false total; the
    // second gives no made-up entries and no total, so 100000 stands, and adds one raw entry. That
    // entry has the id of the folder being listed, so the folder seems to contain itself.
    service.faults().add("GET", listing, Fault::hostileListing(3, 100000));
    service.faults().add("GET", listing,
        Fault::hostileListing(0, std::nullopt, { "{\"id\":\"" + mine.itemId.toUtf8() + "\",\"name\":\"again\",\"type\":\"folder\"}" }));
    const ClientReply page = client->send("GET", s("/api/v1/folders/01/ls?limit=1"));
    ASSERT_EQ(page.status, 200);
    EXPECT_EQ(page.body.value(s("total_count")).toInteger(), 100000);
    const QJsonArray entries = page.body.value(s("entries")).toArray();
    // The limit of 1 holds for the route's own entries only; the added ones come on top of it.
    ASSERT_EQ(entries.size(), 5); // three made up, the raw one, then the page's own
    EXPECT_EQ(entries.at(0).toObject().value(s("id")).toString(), s("hostile-0"));
    EXPECT_EQ(entries.at(3).toObject().value(s("id")).toString(), mine.itemId);
    EXPECT_EQ(entries.at(4).toObject().value(s("name")).toString(), s("real"));

    // A folder with its children carries them in its item collection.
    service.faults().clear();
    // Without a total in the fault the true one stays: two made-up entries and the real one make
    // three, while the total still says 1.
    service.faults().add("GET", s("/api/v1/folders/{id}"), Fault::hostileListing(2));
    const QJsonObject collection = client->send("GET", s("/api/v1/folders/") + mine.itemId + s("?limit=1"))
                                       .body.value(s("item_collection"))
                                       .toObject();
    EXPECT_EQ(collection.value(s("entries")).toArray().size(), 3);
    EXPECT_EQ(collection.value(s("total_count")).toInteger(), 1);

    service.faults().clear();
    // Eight times 1024 times 1024 bytes, used for one request. The body must still parse as a
    // listing, as the total below is read from it.
    service.faults().add("GET", listing, Fault::hugeBody(8 * 1024 * 1024).times(1));
    const ClientReply huge = client->send("GET", s("/api/v1/folders/01/ls"));
    ASSERT_EQ(huge.status, 200);
    EXPECT_EQ(huge.body.value(s("total_count")).toInteger(), 0);
    // Counts this request and the one with ?limit=1 further up, so the logged path leaves the
    // query out.
    EXPECT_EQ(service.requestLog().matching("GET", s("/api/v1/folders/01/ls")).size(), 2);
}

} // namespace

namespace {

// Tries a draft's final request with a table of bodies, then finishes it with a full one and
// compares the answer with what the service has stored. At the end another user asks for the same
// link.
TEST_F(FakeServiceTest, FinishingADraftChecksTheBodyAndPublishesTheLink)
{
    client->setBearer(service.issueAccessToken(alice->id));
    const ClientReply draft = client->send("POST", s("/api/v1/shared_links/drafts"), QJsonObject {});
    ASSERT_EQ(draft.status, 201);
    const QString path = s("/api/v1/shared_links/") + QString::number(draft.body.value(s("id")).toInteger());
    const QString fileId = service.directory().addFile(acme, s("/Docs/a.txt"));
    // Accepted as it stands. Each row lays its changes over a copy of it, so a refusal is due to
    // the changed keys alone.
    const QJsonObject base { { s("authentication_method"), s("none") }, { s("title"), s("T") },
        { s("download_limit"), 0 }, { s("enable_notification"), false } };
    struct Case {
        const char* name;
        QJsonObject changes;
        int status;
        QStringList fields;
    };
    // The first row succeeds, and later rows still send to the same link, so finishing it once
    // does not close it to further requests. Dates need seconds and an offset written with a
    // colon, or a Z; +0900 and a time without seconds are refused.
    const Case cases[] = {
        { "a date in UTC with milliseconds", { { s("started_at"), s("2024-05-01T00:30:00.000Z") } }, 200, {} },
        { "a date with a colon-less offset", { { s("expired_at"), s("2024-05-01T09:30:00+0900") } }, 422,
            { s("expired_at") } },
        { "a date without seconds", { { s("expired_at"), s("2024-05-01T09:30+09:00") } }, 422, { s("expired_at") } },
        { "wrong types are named together", { { s("title"), 5 }, { s("item_ids"), s("x") } }, 422,
            { s("item_ids"), s("title") } },
        { "e-mail without recipients", { { s("authentication_method"), s("email") } }, 422,
            { s("authorized_recipients_attributes") } },
        { "password without one", { { s("authentication_method"), s("password") }, { s("password"), s("") } }, 422,
            { s("password") } },
        { "an unknown method", { { s("authentication_method"), s("pin") } }, 422, { s("authentication_method") } },
        { "an empty title", { { s("title"), s("") } }, 422, { s("title") } },
        { "an unknown item", { { s("item_ids"), QJsonArray { s("no-such") } } }, 422, { s("item_ids") } },
    };
    for (const Case& c : cases) {
        QJsonObject body = base;
        for (auto it = c.changes.begin(); it != c.changes.end(); ++it) {
            body.insert(it.key(), it.value());
        }
        const ClientReply reply = client->send("PUT", path, body);
        EXPECT_EQ(reply.status, c.status) << c.name;
        // Only the 422 answers name fields. They are sorted before the comparison, so the lists in
        // the table must be in alphabetical order, item_ids before title.
        if (c.status == 422) {
            QStringList named;
            for (const QJsonValue& field : reply.body.value(s("info")).toObject().value(s("fields")).toArray()) {
                named.append(field.toString());
            }
            named.sort();
            EXPECT_EQ(named, c.fields) << c.name;
        }
    }

    // The Tokyo form: stored as the instant it names, answered in UTC.
    const ClientReply finished = client->send("PUT", path,
        QJsonObject { { s("authentication_method"), s("email") }, { s("title"), s("Report") },
            { s("item_ids"), QJsonArray { fileId } }, { s("expired_at"), s("2024-05-01T09:30:00+09:00") },
            { s("authorized_recipients_attributes"),
                QJsonArray { QJsonObject { { s("email"), s("b@example.com") } } } },
            { s("password"), s("dropped") }, { s("enable_notification"), true } });
    ASSERT_EQ(finished.status, 200);
    EXPECT_EQ(finished.body.value(s("status")).toString(), s("published"));
    EXPECT_EQ(finished.body.value(s("expired_at")).toString(), s("2024-05-01T00:30:00.000Z"));
    EXPECT_FALSE(finished.body.contains(s("password")));
    const QJsonArray recipients = finished.body.value(s("authorized_recipients")).toArray();
    ASSERT_EQ(recipients.size(), 1);
    // The request gave only an address, so the id of the recipient comes from the service.
    EXPECT_GT(recipients[0].toObject().value(s("id")).toInteger(), 0);
    const std::optional<tessra::testing::FakeSharedLink> link = service.sharedLink(draft.body.value(s("id")).toInteger());
    ASSERT_TRUE(link);
    EXPECT_FALSE(link->password) << "the e-mail method keeps no password";
    EXPECT_EQ(link->itemIds, QStringList { fileId });
    // The key in the answer must be the one stored with the link, not one made for the answer.
    EXPECT_EQ(finished.body.value(s("download_access_key")).toString(), link->accessKey);

    // Another user's link is not there for them.
    const qint64 bob = service.directory().addUser({ .enterpriseId = acme, .login = s("bob9"), .password = s("x") }).id;
    client->setBearer(service.issueAccessToken(bob));
    EXPECT_EQ(client->send("PUT", path, base).status, 404);
}

} // namespace
