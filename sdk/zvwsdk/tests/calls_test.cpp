// The calls of the sign-in and the device restriction against the fake
// service: what goes on the wire and what comes back.
#include "ClientFixture.h"

#include <tessra/zvwsdk/RestTransport.h>

#include <QJsonArray>
#include <QJsonObject>

#include <atomic>
#include <map>
#include <thread>

namespace tessra::zvwsdk::testing {
namespace {

// Yields null for a missing key. Tests dereference the result directly where the key must be
// there, and check the pointer first where its presence is itself in question, as with "digest" in
// the device record.
const foundation::Value* field(const Dictionary& dictionary, const char* key)
{
    return dictionary.find(s(key));
}

// Follows one credential through its life: password sign-in, a call that carries the new bearer,
// then logout and the same call without it. Each step reads the service's request log, so the wire
// is checked as well as the callback.
TEST_F(ClientFixture, SignInKeepsTheCredentialAndSendsItsBearerAfterwards)
{
    ZVWAuthParameter parameter(s("alice"), s("alice-secret-pw"));
    parameter.setTeam(s("acme"));
    Outcome<ZVWOAuthCredential> outcome;
    client->authenticateWithParameter(parameter, outcome.success(), outcome.failure());
    ASSERT_TRUE(outcome.wait());
    // The success count is asserted before the value is dereferenced: after a failure the value
    // may be empty, and the test has to stop here.
    ASSERT_EQ(outcome.successes, 1);
    EXPECT_TRUE(outcome.ranOnMainThread);
    const ZVWOAuthCredential& credential = *outcome.value;
    EXPECT_EQ(credential.login(), s("alice"));
    EXPECT_EQ(credential.email(), s("alice@example.com"));
    EXPECT_GT(credential.expiration(), QDateTime::currentDateTimeUtc().addSecs(3600));
    EXPECT_TRUE(client->isAuthenticated());

    const auto token = service.requestLog().last("POST", s("/oauth/token"));
    ASSERT_TRUE(token.has_value());
    const QJsonObject body = token->jsonBody();
    EXPECT_EQ(body.value(s("grant_type")).toString(), s("password"));
    EXPECT_EQ(body.value(s("team")).toString(), s("acme"));
    EXPECT_EQ(body.value(s("client_id")).toString(), service.clientId());
    EXPECT_FALSE(body.contains(s("onetime_token")));
    // The client holds no credential while it signs in, so the token request itself has no bearer
    // to send.
    EXPECT_FALSE(token->header("authorization").has_value());

    Outcome<Dictionary> user;
    client->currentUserWithSuccess(user.success(), user.failure());
    ASSERT_TRUE(user.wait());
    ASSERT_EQ(user.successes, 1);
    EXPECT_EQ(*field(*user.value, "login"), foundation::Value(s("alice")));
    EXPECT_EQ(service.requestLog().last()->header("authorization"), "Bearer " + credential.accessToken().toUtf8());
    EXPECT_EQ(service.requestLog().last()->header("x-zvw-client"), QByteArray("osx"));

    client->logout();
    EXPECT_FALSE(client->isAuthenticated());
    Outcome<Dictionary> afterLogout;
    // A call without a credential is still sent, just without the authorization header; the
    // refusal "invalid_token" comes from the service and not from a check in the client.
    client->currentUserWithSuccess(afterLogout.success(), afterLogout.failure());
    ASSERT_TRUE(afterLogout.wait());
    EXPECT_FALSE(service.requestLog().last()->header("authorization").has_value());
    EXPECT_EQ(tessraErrorCode(*afterLogout.error), s("invalid_token"));
}

TEST_F(ClientFixture, TwoStepSignInWithTheMailedToken)
{
    const qint64 otto = service.directory()
                            .addUser({ .enterpriseId = acme,
                                .login = s("otto"),
                                .password = s("otto-pw"),
                                .twoStep = tessra::testing::TwoStepVerification::EmailCode })
                            .id;
    Outcome<ZVWOAuthCredential> first;
    client->authenticateWithParameter(ZVWAuthParameter(s("otto"), s("otto-pw")), first.success(), first.failure());
    ASSERT_TRUE(first.wait());
    ASSERT_TRUE(first.error && isOnetimeTokenRequiredError(*first.error));
    const auto mailed = service.lastMailedOnetimeToken(otto);
    ASSERT_TRUE(mailed.has_value());

    // The second attempt repeats login and password: the one-time token goes beside them in the
    // same request and does not replace them.
    ZVWAuthParameter withToken(s("otto"), s("otto-pw"));
    withToken.setOnetimeToken(*mailed);
    Outcome<ZVWOAuthCredential> second;
    client->authenticateWithParameter(withToken, second.success(), second.failure());
    ASSERT_TRUE(second.wait());
    EXPECT_EQ(second.successes, 1);
    EXPECT_EQ(service.requestLog().last()->jsonBody().value(s("onetime_token")).toString(), *mailed);
}

TEST_F(ClientFixture, RefreshMakesTheNewTokenCurrentBeforeSuccessRuns)
{
    const ZVWOAuthCredential before = signIn(s("alice"), s("alice-secret-pw"));
    std::optional<QString> heldInSuccess;
    Outcome<ZVWOAuthCredential> outcome;
    // Taken out beforehand so that the lambda below can look at the client first and only then
    // pass the credential on to the outcome.
    auto record = outcome.success();
    client->refreshAccessTokenWithSuccess(
        [&](const ZVWOAuthCredential& renewed) {
            // Read inside the callback, since that is the point in question. Read after the wait,
            // the new token would be found even if the client stored it only after calling
            // success.
            heldInSuccess = client->credential()->accessToken();
            record(renewed);
        },
        outcome.failure());
    ASSERT_TRUE(outcome.wait());
    ASSERT_EQ(outcome.successes, 1);
    EXPECT_NE(outcome.value->accessToken(), before.accessToken());
    EXPECT_EQ(heldInSuccess, outcome.value->accessToken());
    EXPECT_EQ(outcome.value->login(), s("alice"));
    EXPECT_EQ(service.requestLog().last()->jsonBody().value(s("refresh_token")).toString(), before.refreshToken());

    // The used refresh token counts no more.
    client->setCredential(before);
    Outcome<ZVWOAuthCredential> reused;
    client->refreshAccessTokenWithSuccess(reused.success(), reused.failure());
    ASSERT_TRUE(reused.wait());
    EXPECT_EQ(tessraErrorCode(*reused.error), s("invalid_grant"));

    // After logout there is no refresh token to send, so the error has a code of the client and
    // not one of the service.
    client->logout();
    Outcome<ZVWOAuthCredential> none;
    client->refreshAccessTokenWithSuccess(none.success(), none.failure());
    ASSERT_TRUE(none.wait());
    EXPECT_EQ(none.error->code(), ClientErrorNotAuthenticated);
}

TEST_F(ClientFixture, LateSignInAnswerDoesNotOutliveAChangeOfHost)
{
    // The 300 ms keep the answer back while the host is changed below. The sign-in call does not
    // wait for it, so the new settings are in place before the answer comes in.
    service.faults().add("POST", s("/oauth/token"), Fault::delayedAnswer(300ms));
    Outcome<ZVWOAuthCredential> outcome;
    client->authenticateWithParameter(
        ZVWAuthParameter(s("alice"), s("alice-secret-pw")), outcome.success(), outcome.failure());
    client->setSettings(ZVWRestClientSettings(s("https"), s("other.example"), s("id"), s("secret")));
    ASSERT_TRUE(outcome.wait());
    // The call still ends, once and as a failure: changing the host cancels it, so a caller is not
    // left waiting, and the token of the old host is not stored.
    ASSERT_EQ(outcome.failures, 1);
    EXPECT_TRUE(isCancelledError(*outcome.error));
    EXPECT_FALSE(client->isAuthenticated());
}

TEST_F(ClientFixture, DeviceSecretGoesWithEveryLaterRequest)
{
    // The credential is issued directly, without a sign-in over the wire, so the request count at
    // the end comes out as 4: the refused call, the enterprise, the user and the sign-in.
    client->setCredential(issued(rita, s("rita")));
    Outcome<Dictionary> refused;
    client->currentEnterpriseWithSuccess(refused.success(), refused.failure());
    ASSERT_TRUE(refused.wait());
    ASSERT_EQ(refused.failures, 1);
    EXPECT_TRUE(isDeviceAuthorizationError(*refused.error));
    EXPECT_EQ(tessraErrorCode(*refused.error), s("request_header_has_no_digest"));
    // The body's parts also under its own names.
    const Dictionary& userInfo = refused.error->userInfo();
    EXPECT_EQ(userInfo.value(kServiceCodeKey), foundation::Value(s("request_header_has_no_digest")));
    EXPECT_EQ(userInfo.value(kServiceMessageKey), userInfo.value(kTessraErrorMessageKey));
    ASSERT_TRUE(userInfo.value(kServiceInfoKey).has_value());
    EXPECT_TRUE(userInfo.value(kServiceInfoKey)->isDictionary());

    client->setDeviceSecretWithDigest(ritaDigest, s("SERIAL-0001"));
    Outcome<Dictionary> enterprise;
    client->currentEnterpriseWithSuccess(enterprise.success(), enterprise.failure());
    ASSERT_TRUE(enterprise.wait());
    ASSERT_EQ(enterprise.successes, 1);
    EXPECT_EQ(*field(*enterprise.value, "account"), foundation::Value(s("locked")));
    Outcome<Dictionary> user;
    client->currentUserWithSuccess(user.success(), user.failure());
    ASSERT_TRUE(user.wait());
    Outcome<ZVWOAuthCredential> signIn;
    client->authenticateWithParameter(
        ZVWAuthParameter(s("rita"), s("rita-secret-pw")), signIn.success(), signIn.failure());
    ASSERT_TRUE(signIn.wait());
    // Leaves out the first request, which went out before the secret was set. The other three
    // include the token request, so the device headers go with a sign-in too.
    for (const auto& request : service.requestLog().all().mid(1)) {
        SCOPED_TRACE(request.path.toStdString());
        EXPECT_EQ(request.header("x-device-digest"), ritaDigest.toUtf8());
        EXPECT_EQ(request.header("x-device-uuid"), QByteArray("SERIAL-0001"));
    }
    EXPECT_EQ(service.requestLog().size(), 4);

    // Another host does not get them.
    client->setSettings(ZVWRestClientSettings(
        s("http"), s("localhost:%1").arg(service.port()), service.clientId(), service.clientSecret()));
    // The settings now name localhost, which leads to the same fake service, so its log can show
    // what another host receives. The change drops the credential as well as the device secret.
    Outcome<Dictionary> elsewhere;
    client->currentUserWithSuccess(elsewhere.success(), elsewhere.failure());
    ASSERT_TRUE(elsewhere.wait());
    EXPECT_FALSE(service.requestLog().last()->header("x-device-digest").has_value());
    EXPECT_FALSE(service.requestLog().last()->header("authorization").has_value());
}

TEST_F(ClientFixture, PostUserDeviceSendsTheDescriptionAndAnswersTheRecord)
{
    client->setCredential(issued(rita, s("rita")));
    const ZVWUserDeviceRequestParameter parameter { .detail = s("ThinkPad X1"),
        .uuid = s("SERIAL-0002"),
        .os = s("Linux"),
        .version = s("6.1.0"),
        .deviceDescription = s("host (Rita)") };
    Outcome<Dictionary> outcome;
    client->postUserDeviceWithParameter(parameter, outcome.success(), outcome.failure());
    ASSERT_TRUE(outcome.wait());
    // The streamed text is evaluated only when the assertion fails, so the error is not
    // dereferenced on success, when it would be empty.
    ASSERT_EQ(outcome.successes, 1) << outcome.error->description().toStdString();
    ASSERT_NE(field(*outcome.value, "digest"), nullptr);
    EXPECT_TRUE(field(*outcome.value, "digest")->isString());
    // The key is present with a null value: the device is recorded but carries no time of
    // permission yet.
    EXPECT_TRUE(field(*outcome.value, "permitted_at")->isNull());
    const QJsonObject body = service.requestLog().last()->jsonBody();
    EXPECT_EQ(body.value(s("uuid")).toString(), s("SERIAL-0002"));
    EXPECT_EQ(body.value(s("detail")).toString(), s("ThinkPad X1"));
    // The one field renamed on the way: deviceDescription goes out as "description", while the
    // other four keep their names.
    EXPECT_EQ(body.value(s("description")).toString(), s("host (Rita)"));
    EXPECT_EQ(body.value(s("os")).toString(), s("Linux"));
    EXPECT_EQ(body.value(s("version")).toString(), s("6.1.0"));
}

TEST_F(ClientFixture, DeviceAuthenticationURLAppInformationAndEvents)
{
    signInAsAlice();
    // The page serves only computers a device restriction admitted.
    Outcome<Dictionary> refused;
    client->deviceAuthenticationURLWithSuccess(refused.success(), refused.failure());
    ASSERT_TRUE(refused.wait());
    ASSERT_EQ(refused.failures, 1);
    EXPECT_EQ(tessraErrorCode(*refused.error), s("not_set_device_restriction"));
    EXPECT_TRUE(isDeviceAuthorizationError(*refused.error));

    client->setDeviceSecretWithDigest(ritaDigest, s("SERIAL-0001"));
    signIn(s("rita"), s("rita-secret-pw"));
    Outcome<Dictionary> url;
    client->deviceAuthenticationURLWithSuccess(url.success(), url.failure());
    ASSERT_TRUE(url.wait());
    ASSERT_EQ(url.successes, 1);
    EXPECT_TRUE(field(*url.value, "url")->asString()->contains(s("/device_authentications/")));
    signInAsAlice();

    const Dictionary report { { s("app"), Dictionary { { s("osx"), s("2.4.0") } } },
        { s("enterprise_name"), s("acme") } };
    Outcome<Dictionary> stored;
    client->updateAppInformationWithUserID(QString::number(alice), report, stored.success(), stored.failure());
    ASSERT_TRUE(stored.wait());
    ASSERT_EQ(stored.successes, 1);
    EXPECT_EQ(service.requestLog().last()->method, QByteArray("PUT"));
    EXPECT_EQ(service.requestLog().last()->path, s("/api/v1/users/%1/app_information").arg(alice));
    EXPECT_EQ(
        service.directory().appInformation(alice)->value(s("app")).toObject().value(s("osx")).toString(), s("2.4.0"));

    const qsizetype sent = service.requestLog().size();
    Outcome<Dictionary> badId;
    // Put into the path as it is, this id would give
    // /api/v1/users/1/../../enterprises/current/app_information, which resolves to
    // /api/v1/enterprises/current/app_information. The client refuses it before sending, so the
    // log does not grow.
    client->updateAppInformationWithUserID(s("1/../../enterprises/current"), report, badId.success(), badId.failure());
    ASSERT_TRUE(badId.wait());
    EXPECT_EQ(badId.error->code(), ClientErrorInvalidParameter);
    EXPECT_EQ(service.requestLog().size(), sent);

    const auto at = [](const char* text) { return QDateTime::fromString(s(text), Qt::ISODateWithMs); };
    for (const char* when : { "2024-05-01T09:00:00.000Z", "2024-05-02T09:00:00.000Z", "2024-05-03T09:00:00.000Z" }) {
        service.directory().addEvent(acme,
            QJsonObject { { s("action_id"), s(when) }, { s("action"), s("create") }, { s("performed_at"), s(when) } });
    }
    Outcome<Dictionary> all;
    client->eventsWithSuccess(all.success(), all.failure());
    ASSERT_TRUE(all.wait());
    ASSERT_EQ(all.successes, 1);
    EXPECT_EQ(field(*all.value, "entries")->asArray()->size(), 3);
    Outcome<Dictionary> page;
    client->eventsWithQuery(
        EventsQuery { .since = at("2024-05-01T09:00:00.000Z"), .limit = 1 }, page.success(), page.failure());
    ASSERT_TRUE(page.wait());
    ASSERT_EQ(page.successes, 1);
    // Of the three events, the one exactly at the "since" time is left out, so two match. The
    // total gives these 2 although the limit of 1 cuts the entries to one.
    EXPECT_EQ(*field(*page.value, "total_count"), foundation::Value::integer(2));
    EXPECT_EQ(field(*page.value, "entries")->asArray()->size(), 1);
}

// Three ways for an argument to be unfit as a path segment: a parent with "../", a key with
// slashes and dots inside, and an empty folder id.
TEST_F(ClientFixture, MultipartCallsRefuseUnsafePathSegments)
{
    signInAsAlice();
    const qint64 before = service.requestLog().receivedCount();
    Outcome<QString> created;
    client->createMultipartUploadWithParentID(s("../enterprises"), created.success(), created.failure());
    Outcome<QString> presigned;
    client->presignedURLWithParentID(s("0"), s("key/../x"), 1, presigned.success(), presigned.failure());
    Outcome<QString> folder;
    client->createFolderWithParentID(s(""), s("new"), folder.success(), folder.failure());
    for (auto* outcome : { &created, &presigned, &folder }) {
        ASSERT_TRUE(outcome->wait());
        ASSERT_EQ(outcome->failures, 1);
        EXPECT_EQ(outcome->error->code(), ClientErrorInvalidParameter);
    }
    EXPECT_EQ(service.requestLog().receivedCount(), before);
}

TEST_F(ClientFixture, AsynchronousLookUpsComposeAndEncodeThePath)
{
    signInAsAlice();
    // Stored composed; asked for in decomposed form, with characters that
    // mean something in a query.
    const QString stored = s("/Projects/a+b & c#1/\u30D1\u30F3");
    // The name holds "+", "&", "#" and spaces, and the file adds "%". Unescaped in a query, "&"
    // and "#" would cut the path short and "+" could be read as a space.
    const QString folderId = service.directory().addFolder(acme, stored);
    const QString fileId = service.directory().addFile(acme, stored + s("/report 100%.txt"));
    const QString asked = stored.normalized(QString::NormalizationForm_D);
    // U+30D1 decomposes into U+30CF and U+309A, so the two strings differ. Were they equal, the
    // look-ups below would prove nothing about composing.
    ASSERT_NE(asked, stored);

    Outcome<QString> folder;
    client->folderIDForPath(asked, folder.success(), folder.failure());
    ASSERT_TRUE(folder.wait());
    ASSERT_EQ(folder.successes, 1) << folder.error->description().toStdString();
    EXPECT_EQ(*folder.value, folderId);
    Outcome<QString> file;
    client->fileIDForPath(asked + s("/report 100%.txt"), file.success(), file.failure());
    ASSERT_TRUE(file.wait());
    ASSERT_EQ(file.successes, 1);
    EXPECT_EQ(*file.value, fileId);

    Outcome<QString> missing;
    // A folder's path asked for as a file: the look-up goes by kind as well as by path and answers
    // 404.
    client->fileIDForPath(stored, missing.success(), missing.failure());
    ASSERT_TRUE(missing.wait());
    EXPECT_EQ(missing.error->code(), 404);
    EXPECT_EQ(tessraErrorCode(*missing.error), s("not_found"));
}

TEST_F(ClientFixture, SynchronousLookUpRunsFromAWorkerAndIsRefusedOnTheMainThread)
{
    signInAsAlice();
    const QString folderId = service.directory().addFolder(acme, s("/Projects/Plans"));
    const qsizetype before = service.requestLog().size();
    // This call would block the thread until an answer came, while the fake service needs that
    // same thread's event loop to give one. It is refused before a request is sent.
    const auto refused = client->synchronousFolderIDForPath(s("/Projects/Plans"));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().domain(), kClientErrorDomain);
    EXPECT_EQ(refused.error().code(), ClientErrorCalledOnMainThread);
    EXPECT_EQ(service.requestLog().size(), before);

    // Written by the worker and read here only after the join, so these two need no lock.
    std::optional<foundation::Result<QString>> found;
    std::optional<foundation::Result<QString>> absent;
    std::atomic<bool> done { false };
    std::thread worker([&] {
        found = client->synchronousFolderIDForPath(s("/Projects/Plans"));
        absent = client->synchronousFileIDForPath(s("/Projects/Plans"));
        done = true;
    });
    // The fake answers on this thread's event loop.
    const bool finished = tessra::testing::processEventsUntil([&] { return done.load(); });
    // Joined before the assertion: an ASSERT that returns from the test while the thread is
    // joinable would end the program through std::terminate.
    worker.join();
    ASSERT_TRUE(finished);
    ASSERT_TRUE(found->ok()) << found->error().description().toStdString();
    EXPECT_EQ(found->value(), folderId);
    ASSERT_FALSE(absent->ok());
    EXPECT_EQ(absent->error().code(), 404);
}

TEST_F(ClientFixture, SynchronousLookUpIsBoundedByTheTimeout)
{
    signInAsAlice();
    // With no answer ever coming, this limit is what ends the look-up; the result is then the
    // time-out error of the URL domain, not a client one.
    client->setRequestTimeout(300ms);
    service.faults().add("GET", s("/api/v1/folders/lookup"), Fault::noAnswer());
    std::optional<foundation::Result<QString>> result;
    std::atomic<bool> done { false };
    std::thread worker([&] {
        result = client->synchronousFolderIDForPath(s("/Projects"));
        done = true;
    });
    const bool finished = tessra::testing::processEventsUntil([&] { return done.load(); });
    worker.join();
    ASSERT_TRUE(finished);
    ASSERT_FALSE(result->ok());
    EXPECT_EQ(result->error().domain(), kURLErrorDomain);
    EXPECT_EQ(result->error().code(), URLErrorTimedOut);
}

// A program that ends stops its transport: the call the service leaves
// unanswered ends as cancelled at once, and so does every later one.
TEST_F(ClientFixture, AStoppedTransportEndsEveryCallAsCancelled)
{
    service.faults().add("GET", s("/api/v1/folders/lookup"), Fault::noAnswer());
    RestTransport transport(logging::Logger(s("ZVWSDK"), s("test")));
    // Guards the results, which the completion appends on whichever thread the transport runs it
    // while the test polls their count.
    std::mutex mutex;
    std::vector<foundation::Result<foundation::Dictionary>> results;
    const auto send = [&] {
        RestRequest request;
        request.method = "GET";
        request.url = service.webBase().resolved(QUrl(s("/api/v1/folders/lookup")));
        // Far longer than the 10 s the test waits, so an end by time-out cannot be taken for an
        // end by stop().
        request.timeout = 60s;
        transport.send(std::move(request), [&](foundation::Result<foundation::Dictionary> result) {
            std::lock_guard lock(mutex);
            results.push_back(std::move(result));
        });
    };
    const auto count = [&] {
        std::lock_guard lock(mutex);
        return results.size();
    };
    send();
    // Waits until the service has the request, so that stop() meets a call in flight and not one
    // still to be sent.
    ASSERT_TRUE(tessra::testing::processEventsUntil(
        [&] { return !service.requestLog().matching("GET", s("/api/v1/folders/lookup")).isEmpty(); }, 10s));
    transport.stop();
    ASSERT_TRUE(tessra::testing::processEventsUntil([&] { return count() == 1; }, 10s)) << "long before the time-out";
    // The second call goes in after the stop. Its completion still runs, with the same cancelled
    // error, and the log stays at one request.
    send();
    ASSERT_TRUE(tessra::testing::processEventsUntil([&] { return count() == 2; }, 10s));
    EXPECT_EQ(service.requestLog().matching("GET", s("/api/v1/folders/lookup")).size(), 1) << "nothing sent once stopped";
    for (const auto& result : results) {
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().domain(), kURLErrorDomain);
        EXPECT_EQ(result.error().code(), URLErrorCancelled);
    }
}

// Requests in flight share one timer: a short time-out sent after a long one
// still ends on time, and the long one is not ended with it.
TEST_F(ClientFixture, EachRequestInFlightKeepsItsOwnTimeout)
{
    service.faults().add("GET", s("/api/v1/folders/lookup"), Fault::noAnswer());
    RestTransport transport(logging::Logger(s("ZVWSDK"), s("test")));
    std::mutex mutex;
    std::map<QString, foundation::Result<foundation::Dictionary>> results;
    const auto send = [&](const QString& label, std::chrono::milliseconds timeout) {
        RestRequest request;
        request.method = "GET";
        request.url = service.webBase().resolved(QUrl(s("/api/v1/folders/lookup")));
        request.timeout = timeout;
        // The label is copied because the completion can run after send() has returned and its
        // parameter is gone; the rest is captured by reference and outlives the call.
        transport.send(std::move(request), [&, label](foundation::Result<foundation::Dictionary> result) {
            std::lock_guard lock(mutex);
            results.emplace(label, std::move(result));
        });
    };
    const auto ended = [&](const QString& label) {
        std::lock_guard lock(mutex);
        return results.count(label) == 1;
    };
    // The long one goes first, so a timer armed for 60 s has to be brought forward for the 300 ms
    // request, and then be set again for the one of 900 ms.
    send(s("long"), 60s);
    send(s("short"), 300ms);
    send(s("middle"), 900ms);
    // By the time 900 ms are up, the 300 ms request must have ended too. The 30 s allowed here
    // stay below the 60 s of the long one.
    ASSERT_TRUE(tessra::testing::processEventsUntil([&] { return ended(s("middle")); }, 30s));
    ASSERT_TRUE(ended(s("short")));
    EXPECT_FALSE(ended(s("long"))) << "ended long before its time-out";
    transport.stop();
    // Waiting for the last completion matters beyond the check: the results and the mutex are
    // declared after the transport and so destroyed before it, and a completion running later
    // would write to dead objects.
    ASSERT_TRUE(tessra::testing::processEventsUntil([&] { return ended(s("long")); }, 10s));
    std::lock_guard lock(mutex);
    for (const auto& [label, expected] : { std::pair { s("short"), URLErrorTimedOut },
             std::pair { s("middle"), URLErrorTimedOut }, std::pair { s("long"), URLErrorCancelled } }) {
        SCOPED_TRACE(label.toStdString());
        const auto& result = results.at(label);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().domain(), kURLErrorDomain);
        EXPECT_EQ(result.error().code(), expected);
    }
}

} // namespace
} // namespace tessra::zvwsdk::testing

namespace tessra::zvwsdk::testing {
namespace {

TEST_F(ClientFixture, ClassOperationsUseTheSharedClient)
{
    // The shared client outlives the test, hence settings and credential are set here by hand and
    // cleared again at the end.
    ZVWRestClient& shared = ZVWRestClient::sharedClient();
    EXPECT_EQ(&shared, &TessraRestClient::shared());
    shared.setSettings(settingsFor(service));
    shared.setCredential(issued(alice, s("alice")));
    EXPECT_EQ(ZVWRestClient::currentCredential()->login(), s("alice"));
    EXPECT_EQ(ZVWRestClient::currentAccessToken(), shared.credential()->accessToken());
    const QString fileId = service.directory().addFile(acme, s("/Projects/notes.txt"));
    std::optional<foundation::Result<QString>> found;
    std::atomic<bool> done { false };
    std::thread worker([&] {
        found = ZVWRestClient::fileIDForPath(s("/Projects/notes.txt"));
        done = true;
    });
    const bool finished = tessra::testing::processEventsUntil([&] { return done.load(); });
    worker.join();
    ASSERT_TRUE(finished);
    ASSERT_TRUE(found->ok());
    EXPECT_EQ(found->value(), fileId);
    EXPECT_FALSE(ZVWRestClient::folderIDForPath(s("/Projects")).ok()) << "refused on the main thread";
    // Leaves the process-wide client without credential and settings, so that a test running later
    // in the same process does not inherit this service.
    shared.logout();
    shared.setSettings(std::nullopt);
    EXPECT_FALSE(ZVWRestClient::currentCredential().has_value());
}

} // namespace
} // namespace tessra::zvwsdk::testing
