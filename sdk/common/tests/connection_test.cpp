// The File Provider client's connection against the fake service.
#include "CommonFixture.h"

#include "tessra/common/ItemParameters.h"
#include "tessra/common/TessraError.h"

#include <tessra/zvwsdk/ZVWErrors.h>

namespace tessra::common::testing {
namespace {

// Two requests are compared: the token request names the client in its JSON body and bears no
// authorization header, while the later API call bears the access token, the client name and both
// device headers.
TEST_F(CommonFixture, SignsInWithItsOwnClientAndSendsItsHeaders)
{
    const auto credential = passwordGrant(s("alice"), s("alice-secret-pw"));
    ASSERT_TRUE(credential.ok()) << credential.error().description().toStdString();
    EXPECT_EQ(credential.value().login(), s("alice"));
    const auto token = service.requestLog().last("POST", s("/oauth/token"));
    ASSERT_TRUE(token);
    EXPECT_EQ(token->jsonBody().value(s("client_id")).toString(), service.fileProviderClientId());
    EXPECT_FALSE(token->header("authorization"));

    // The grant merely hands the credential back. Saving it and then reloading puts it in force,
    // and the connection made below depends on both steps.
    ASSERT_TRUE(keychainManager->save(credential.value(), host).ok());
    oauth->reloadCredential();
    WebConnection::setDeviceDigest(s("digest-1"));
    WebConnection::setDeviceUUID(s("SERIAL-9"));
    Answer<ZVWEnterprise> enterprise;
    connection().makeAPICall(
        WebService::CurrentEnterpriseParameter {}, std::nullopt, true, foundation::mainQueue(), enterprise.block());
    ASSERT_TRUE(enterprise.wait());
    ASSERT_TRUE(enterprise.ok()) << enterprise.result->error().description().toStdString();
    // wait ran the loop a little longer after the first answer, so a count of 1 also says that no
    // second one followed closely.
    EXPECT_EQ(enterprise.count, 1);
    EXPECT_TRUE(enterprise.onMainThread);
    EXPECT_EQ(enterprise.result->value().account, s("acme"));
    // SetUp gave this enterprise the storage type as text; the record reads it into the named
    // value.
    EXPECT_EQ(enterprise.result->value().storageType, ZVWEnterprise::objectStorage);
    const auto sent = service.requestLog().last("GET", s("/api/v1/enterprises/current"));
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->header("x-zvw-client"), QByteArray("fileprovider"));
    EXPECT_EQ(sent->header("authorization"), "Bearer " + credential.value().accessToken().toUtf8());
    EXPECT_EQ(sent->header("x-device-digest"), QByteArray("digest-1"));
    EXPECT_EQ(sent->header("x-device-uuid"), QByteArray("SERIAL-9"));
}

// Every named case from its service code, the rest as a backend error with
// status and body (23 for a 401 no case takes).
TEST_F(CommonFixture, ServiceCodesBecomeTheirCases)
{
    struct Row {
        int status;
        const char* code;
        TessraErrorCase kind;
        // Empty means that backendCode() must be empty too, not that the check is left out.
        std::optional<int> backendCode;
    };
    // The status counts as well as the code: require_hotp_onetime_token is onetimePasswordIssued
    // with 401 but a plain backendError with 400. Of the backendError rows, the two with status
    // 401 expect 23, and those with 400 and 500 expect no backend code.
    const Row rows[] = {
        { 401, "no_device_has_been_registered", TessraErrorCase::deviceRestrictionSet, {} },
        { 401, "this_device_does_not_be_permitted_by_admin", TessraErrorCase::deviceApprovalPending, {} },
        { 422, "same_uuid_exists_in_enterprise", TessraErrorCase::deviceRequestInvalidated, {} },
        { 401, "device_exists_but_digest_wrong", TessraErrorCase::staleDeviceRequest, {} },
        { 401, "request_header_has_no_digest", TessraErrorCase::deviceDigestMissing, {} },
        { 401, "request_header_has_no_uuid", TessraErrorCase::deviceUUIDMissing, {} },
        { 401, "device_exists_but_uuid_wrong", TessraErrorCase::deviceUUIDMismatch, {} },
        { 400, "not_set_device_restriction", TessraErrorCase::deviceRestrictionNotSet, {} },
        { 403, "require_set_onetime_password", TessraErrorCase::twoStepVerificationNotSet, {} },
        { 401, "require_totp_onetime_token", TessraErrorCase::twoFactorRequired, {} },
        { 401, "require_hotp_onetime_token", TessraErrorCase::onetimePasswordIssued, {} },
        { 400, "require_hotp_onetime_token", TessraErrorCase::backendError, {} },
        { 401, "invalid_onetime_token", TessraErrorCase::invalidOnetimeToken, {} },
        { 400, "cannot_login_with_overlapped_email", TessraErrorCase::teamAccountRequired, {} },
        { 400, "invalid_grant", TessraErrorCase::credentialsRejected, {} },
        { 401, "invalid_token", TessraErrorCase::backendError, 23 },
        { 401, "invalid_client", TessraErrorCase::backendError, 23 },
        { 500, "internal_error", TessraErrorCase::backendError, {} },
    };
    signIn(alice, s("alice"));
    for (const Row& row : rows) {
        // Names the row in a failure message. An ASSERT that fails inside the loop ends the whole
        // test, so later rows are then not tried.
        SCOPED_TRACE(row.code);
        // The last row's fault is on the same route, so it has to go before the next one is added.
        service.faults().clear();
        service.faults().add("GET", s("/api/v1/enterprises/current"),
            Fault::errorAnswer(row.status, s(row.code), s("refused"), { { s("reason"), s("unknown") } }));
        Answer<ZVWEnterprise> answer;
        connection().makeAPICall(
            WebService::CurrentEnterpriseParameter {}, std::nullopt, true, foundation::mainQueue(), answer.block());
        ASSERT_TRUE(answer.wait());
        ASSERT_FALSE(answer.ok());
        const auto error = TessraError::from(answer.result->error());
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind, row.kind);
        // Status and service code are kept beside the case, for the named cases as well as for
        // backendError.
        EXPECT_EQ(error->status, row.status);
        EXPECT_EQ(error->serviceCode, s(row.code));
        EXPECT_EQ(error->backendCode(), row.backendCode);
        // The text shown to a user is the message the service sent, not one made up from the case.
        EXPECT_EQ(answer.result->error().localizedDescription(), s("refused"));
        // This compares enumerator order: the device cases stand first and deviceRestrictionNotSet
        // is the last of them. twoFactorRequired, for one, comes later and must answer false. A
        // new case placed before that border would be expected to count as a device restriction.
        EXPECT_EQ(error->isDeviceRestricted(), row.kind <= TessraErrorCase::deviceRestrictionNotSet);
    }
}

// No fault is set here. The fake itself refuses the password and the device, which checks that its
// own answers lead to the same cases as the table above.
TEST_F(CommonFixture, TheServiceRefusesAStaleDeviceAndAWrongPasswordByTheirCases)
{
    const auto wrong = passwordGrant(s("alice"), s("not-it"));
    ASSERT_FALSE(wrong.ok());
    EXPECT_EQ(TessraError::from(wrong.error())->kind, TessraErrorCase::credentialsRejected);

    signIn(rita, s("rita"));
    // The UUID is that of rita's approved device and the digest alone is wrong, so the refusal
    // must be about the digest. signIn issued the token directly, so no device check stood in the
    // way earlier.
    WebConnection::setDeviceDigest(s("not-the-digest"));
    WebConnection::setDeviceUUID(s("SERIAL-0001"));
    Answer<ZVWEnterprise> answer;
    connection().makeAPICall(
        WebService::CurrentEnterpriseParameter {}, std::nullopt, true, foundation::mainQueue(), answer.block());
    ASSERT_TRUE(answer.wait());
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(TessraError::from(answer.result->error())->kind, TessraErrorCase::staleDeviceRequest);
}

// The first GET is refused with 401, the connection gets a new token from the token endpoint and
// sends the GET again. The caller sees just the last outcome.
TEST_F(CommonFixture, AnExpiredAccessTokenIsRefreshedOnceAndTheCallRepeated)
{
    // A real password grant is needed, because signIn stores a made-up refresh token that the
    // token endpoint never issued.
    const auto credential = passwordGrant(s("alice"), s("alice-secret-pw"));
    ASSERT_TRUE(credential.ok());
    ASSERT_TRUE(keychainManager->save(credential.value(), host).ok());
    oauth->reloadCredential();
    // The tokens are ended at the service while the client's copy stays as it was, so it is the
    // refused call that brings the refresh about.
    service.expireAccessTokens();

    Answer<ZVWEnterprise> answer;
    connection().makeAPICall(
        WebService::CurrentEnterpriseParameter {}, std::nullopt, true, foundation::mainQueue(), answer.block());
    ASSERT_TRUE(answer.wait());
    ASSERT_TRUE(answer.ok()) << answer.result->error().description().toStdString();
    EXPECT_EQ(answer.count, 1);
    // One refused and one repeated. The log keeps what the whole test has sent, so the counts
    // below add up from its start.
    EXPECT_EQ(service.requestLog().matching("GET", s("/api/v1/enterprises/current")).size(), 2);
    EXPECT_EQ(service.requestLog().matching("POST", s("/oauth/token")).size(), 2); // the sign-in and one refresh
    const auto stored = keychainManager->credential(host);
    ASSERT_TRUE(stored.ok() && stored.value());
    EXPECT_NE(stored.value()->refreshToken(), credential.value().refreshToken());
    // The renewed credential must be the same in memory and in the keychain, or the next reload
    // would bring back a different one.
    EXPECT_EQ(oauth->credential(), stored.value());

    // Without shouldRetry the 401 comes back as it is.
    service.expireAccessTokens();
    Answer<ZVWEnterprise> plain;
    connection().makeAPICall(
        WebService::CurrentEnterpriseParameter {}, std::nullopt, false, foundation::mainQueue(), plain.block());
    ASSERT_TRUE(plain.wait());
    ASSERT_FALSE(plain.ok());
    EXPECT_EQ(TessraError::from(plain.result->error())->backendCode(), 23);
    // Still two, as before the plain call: no refresh was asked for on its behalf.
    EXPECT_EQ(service.requestLog().matching("POST", s("/oauth/token")).size(), 2);
}

TEST_F(CommonFixture, OnlyRepeatableMethodsAreSentAgainAfterALostConnection)
{
    signIn(alice, s("alice"));
    // Drops the first two attempts and lets the third through.
    service.faults().add("GET", s("/api/v1/enterprises/current"), Fault::dropConnection().times(2));
    Answer<ZVWEnterprise> get;
    connection().makeAPICall(
        WebService::CurrentEnterpriseParameter {}, std::nullopt, true, foundation::mainQueue(), get.block());
    ASSERT_TRUE(get.wait());
    EXPECT_TRUE(get.ok()) << get.result->error().description().toStdString();
    // At least three: the two dropped and the one answered.
    EXPECT_GE(service.requestLog().matching("GET", s("/api/v1/enterprises/current")).size(), 3);

    service.faults().clear();
    // Without a limit by times, the fault meets every attempt, so the retries run out and the last
    // network error reaches the caller.
    service.faults().add("GET", s("/api/v1/enterprises/current"), Fault::dropConnection());
    Answer<ZVWEnterprise> exhausted;
    connection().makeAPICall(
        WebService::CurrentEnterpriseParameter {}, std::nullopt, true, foundation::mainQueue(), exhausted.block());
    ASSERT_TRUE(exhausted.wait());
    ASSERT_FALSE(exhausted.ok());
    EXPECT_EQ(exhausted.result->error().domain(), zvwsdk::kURLErrorDomain);

    // One drop is enough: had the POST been sent again, the second attempt would have got past the
    // fault and been logged. A lost connection does not tell whether the service had already
    // acted, so repeating a POST could create the device twice.
    service.faults().add("POST", s("/api/v1/users/me/devices"), Fault::dropConnection().times(1));
    Answer<ZVWUserDevice> post;
    connection().makeAPICall(WebService::CreateDeviceParameter {},
        WebService::CreateDeviceParameter::bodyData(s("h, u"), s("m"), s("macOS"), s("1.0.0"), s("S")).value(), true,
        foundation::mainQueue(), post.block());
    ASSERT_TRUE(post.wait());
    ASSERT_FALSE(post.ok());
    EXPECT_EQ(post.result->error().code(), zvwsdk::URLErrorNetworkConnectionLost);
    // One logged request, although the call allowed retries.
    EXPECT_EQ(service.requestLog().matching("POST", s("/api/v1/users/me/devices")).size(), 1);
}

// Writes arrive as sent, whatever carries them: a JSON body with its type,
// a POST without a body with no type at all (none named a form).
TEST_F(CommonFixture, WritesArriveWithTheirBodyAndNoTypeTheyWereNotGiven)
{
    signIn(alice, s("alice"));
    Answer<ZVWItem> renamed;
    connection().makeAPICall(WebService::RenameParameter { s("4242"), s("public.item"), {} },
        WebService::RenameParameter::bodyData(s("new name.txt")).value(), true, foundation::mainQueue(),
        renamed.block());
    ASSERT_TRUE(renamed.wait());
    const auto put = service.requestLog().last("PUT", s("/api/v1/files/4242"));
    ASSERT_TRUE(put);
    EXPECT_EQ(put->header("content-type"), QByteArray("application/json"));
    EXPECT_EQ(put->jsonBody().value(s("name")).toString(), s("new name.txt"));

    Answer<foundation::Dictionary> trashed;
    connection().makeAPICall(WebService::TrashParameter { s("4242"), s("public.item"), {} }, std::nullopt, true,
        foundation::mainQueue(), trashed.block());
    ASSERT_TRUE(trashed.wait());
    const auto post = service.requestLog().last("POST", s("/api/v1/files/4242/trash"));
    ASSERT_TRUE(post);
    EXPECT_FALSE(post->header("content-type"));
    EXPECT_EQ(post->bodySize, 0);
}

TEST_F(CommonFixture, ACallWithoutAnswerEndsOnceAtItsTimeout)
{
    signIn(alice, s("alice"));
    WebConnection::setRequestTimeout(300ms);
    service.faults().add("GET", s("/api/v1/users/me/device_authentication_url"), Fault::noAnswer());
    Answer<QString> answer;
    connection().makeAPICall(
        WebService::DeviceAuthenticationParameter {}, std::nullopt, true, foundation::mainQueue(), answer.block());
    ASSERT_TRUE(answer.wait(5s));
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.result->error().code(), zvwsdk::URLErrorTimedOut);
    ASSERT_TRUE(tessra::testing::processQueuedCalls());
    EXPECT_EQ(answer.count, 1);
    EXPECT_TRUE(answer.onMainThread);
}

TEST_F(CommonFixture, ACancelledCallEndsOnceAsCancelledAndAnEndedOneStaysAnswered)
{
    signIn(alice, s("alice"));
    WebConnection::setRequestTimeout(60s);
    service.faults().add("GET", s("/api/v1/users/me/device_authentication_url"), Fault::noAnswer());
    Answer<QString> answer;
    const WebCall call = connection().makeAPICall(
        WebService::DeviceAuthenticationParameter {}, std::nullopt, true, foundation::mainQueue(), answer.block());
    ASSERT_TRUE(tessra::testing::processEventsUntil(
        [&] { return !service.requestLog().matching("GET", s("/api/v1/users/me/device_authentication_url")).isEmpty(); },
        10s));
    call.cancel();
    ASSERT_TRUE(answer.wait(10s)) << "long before the time-out";
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.result->error().domain(), zvwsdk::kURLErrorDomain);
    EXPECT_EQ(answer.result->error().code(), zvwsdk::URLErrorCancelled);
    call.cancel();
    ASSERT_TRUE(tessra::testing::processQueuedCalls());
    EXPECT_EQ(answer.count, 1);

    service.faults().clear();
    Answer<ZVWEnterprise> done;
    const WebCall ended = connection().makeAPICall(
        WebService::CurrentEnterpriseParameter {}, std::nullopt, true, foundation::mainQueue(), done.block());
    ASSERT_TRUE(done.wait());
    ended.cancel();
    ASSERT_TRUE(tessra::testing::processQueuedCalls());
    EXPECT_TRUE(done.ok());
    EXPECT_EQ(done.count, 1);
}

// Decoding works on values alone, so these checks need neither the fixture nor a service.
TEST(Records, MalformedAnswersAreErrors)
{
    using foundation::Dictionary;
    using foundation::Value;
    const Dictionary good { { s("id"), Value::integer(3) }, { s("account"), Value(s("a")) },
        { s("name"), Value(s("A")) }, { s("storage_type"), Value(s("OBJECT STORAGE")) } };
    EXPECT_TRUE(ZVWEnterprise::decode(good).ok());
    // Each round starts from a fresh copy of the good record and spoils one key, first by removing
    // it, then by making it a boolean, which fits neither the integer id nor the text fields. A
    // failure thus points at one key.
    for (const char* key : { "id", "account", "name", "storage_type" }) {
        Dictionary::Storage missing(good.begin(), good.end());
        missing.erase(s(key));
        EXPECT_FALSE(ZVWEnterprise::decode(Dictionary(missing)).ok()) << key;
        Dictionary::Storage mistyped(good.begin(), good.end());
        mistyped[s(key)] = Value::boolean(true);
        EXPECT_FALSE(ZVWEnterprise::decode(Dictionary(mistyped)).ok()) << key;
    }
    // The shared-link validity: optional, an integer when there.
    const auto withDays = [&good](Value days) {
        // Puts the value at settings, share_link, expiration_days in a new dictionary; good itself
        // stays without settings for the check below.
        return good.inserting(s("settings"),
            Value(Dictionary { { s("share_link"), Value(Dictionary { { s("expiration_days"), std::move(days) } }) } }));
    };
    EXPECT_EQ(ZVWEnterprise::decode(good).value().shareLinkExpirationDays, std::nullopt);
    EXPECT_EQ(ZVWEnterprise::decode(withDays(Value::integer(30))).value().shareLinkExpirationDays, 30);
    // An explicit null reads like a missing value and is no error.
    EXPECT_EQ(ZVWEnterprise::decode(withDays(Value::null())).value().shareLinkExpirationDays, std::nullopt);
    // Text is not converted: "30" makes the whole record fail instead of giving 30 days.
    EXPECT_FALSE(ZVWEnterprise::decode(withDays(Value(s("30")))).ok());
    EXPECT_FALSE(WebService::GetDefaultPasswordOfSharedLinkParameter::decode(Dictionary {}).ok());
    EXPECT_EQ(WebService::GetDefaultPasswordOfSharedLinkParameter::decode(Dictionary { { s("password"), Value(s("")) } })
                  .value(),
        QString());
    EXPECT_FALSE(WebService::DeviceAuthenticationParameter::decode(Dictionary { { s("url"), Value::integer(1) } }).ok());
    // An access token alone does not make a credential.
    EXPECT_FALSE(WebService::CredentialParameter::decode(Dictionary { { s("access_token"), Value(s("x")) } }).ok());
}

// The host with its port serves as the backend's raw value, so changing the endpoint changes the
// lookup in both directions.
TEST(Backends, RawValuesAreTheHostNamesAndOverridesEndWithTheirScope)
{
    // Read before the override exists, to have something to compare with after the scope.
    const QString before = rawValue(TessraBackend::staging);
    {
        // In force until the closing brace. The base URL is the scheme and host put together, here
        // https and example.test:9443, and page paths are appended to that.
        ScopedBackendOverride scoped(TessraBackend::staging, { s("example.test:9443"), s("https"), s("id"), s("sec") });
        EXPECT_EQ(backendForRawValue(s("example.test:9443")), TessraBackend::staging);
        EXPECT_EQ(baseURL(TessraBackend::staging), QUrl(s("https://example.test:9443")));
        EXPECT_EQ(pageURL(TessraBackend::staging, s("/users/sign_up")), QUrl(s("https://example.test:9443/users/sign_up")));
        EXPECT_FALSE(backendForRawValue(s("EXAMPLE.test:9443"))) << "exact comparison";
    }
    // The override's destructor has put the earlier endpoint back.
    EXPECT_EQ(rawValue(TessraBackend::staging), before);
    EXPECT_FALSE(backendForRawValue(s("")));
}

} // namespace
} // namespace tessra::common::testing
