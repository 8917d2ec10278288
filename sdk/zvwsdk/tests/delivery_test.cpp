// Every call ends in exactly one block, on the queue asked for, within its
// timeout; cancellation by method and path.
#include "ClientFixture.h"

#include <tessra/foundation/DispatchQueue.h>
#include <tessra/foundation/QueueLabel.h>
#include <tessra/logging/CaptureSink.h>
#include <tessra/logging/LogSystem.h>

#include <mutex>

namespace tessra::zvwsdk::testing {
namespace {

// Two calls to the same endpoint and one to another are all open when the cancels go out. The pair
// must fail and the third must succeed, which shows that a cancel takes in every match and nothing
// else.
TEST_F(ClientFixture, CancelByMethodAndPathEndsOnlyThoseCalls)
{
    signInAsAlice();
    service.faults().add("GET", s("/api/v1/users/me"), Fault::noAnswer());
    // The delay keeps this call open while the cancels below are issued, so a match that is too
    // wide would end it as a failure.
    service.faults().add("GET", s("/api/v1/enterprises/current"), Fault::delayedAnswer(200ms));
    Outcome<Dictionary> first;
    Outcome<Dictionary> second;
    Outcome<Dictionary> other;
    client->currentUserWithSuccess(first.success(), first.failure());
    client->currentUserWithSuccess(second.success(), second.failure());
    client->currentEnterpriseWithSuccess(other.success(), other.failure());
    // Whether the requests have reached the service or not yet.
    tessra::testing::processEventsUntil([&] { return service.requestLog().size() >= 2; }, 2s);
    // Paths are given without the "/api/v1" prefix that the faults use. The POST matches no open
    // call. The exact pair "GET" and "/users/me" is never sent, so the two calls end as cancelled
    // only if matching tolerates a trailing slash or a lower-case method.
    client->cancelTaskWithHTTPMethod(s("POST"), s("/users/me"));
    client->cancelTaskWithHTTPMethod(s("GET"), s("/users/me/"));
    client->cancelTaskWithHTTPMethod(s("get"), s("/users/me"));
    ASSERT_TRUE(first.wait());
    ASSERT_TRUE(second.wait());
    ASSERT_TRUE(other.wait());
    for (auto* outcome : { &first, &second }) {
        EXPECT_EQ(outcome->calls(), 1);
        // Stops the test here when there was no failure, because the next lines dereference error.
        // Domain and code are compared as literals, which pins the values a caller sees.
        ASSERT_EQ(outcome->failures, 1);
        EXPECT_EQ(outcome->error->domain(), s("NSURLErrorDomain"));
        EXPECT_EQ(outcome->error->code(), -999);
        EXPECT_TRUE(outcome->ranOnMainThread);
    }
    EXPECT_EQ(other.successes, 1);
}

TEST_F(ClientFixture, CancelBeforeTheRequestLeavesStillCallsBackOnce)
{
    signInAsAlice();
    Outcome<Dictionary> outcome;
    client->eventsWithSuccess(outcome.success(), outcome.failure());
    // No events are processed between the call and its cancel, so the request may still be waiting
    // to be sent.
    client->cancelTaskWithHTTPMethod(s("GET"), s("/events"));
    ASSERT_TRUE(outcome.wait());
    EXPECT_EQ(outcome.calls(), 1);
    // The request may have left before the cancel reached the network thread.
    if (outcome.failures == 1) {
        EXPECT_TRUE(isCancelledError(*outcome.error));
    }
}

TEST_F(ClientFixture, CancelAuthTasksEndsSignInsOnly)
{
    signInAsAlice();
    // Set after signInAsAlice(), so that this fault can only meet the sign-in started below.
    service.faults().add("POST", s("/oauth/token"), Fault::noAnswer());
    service.faults().add("GET", s("/api/v1/users/me"), Fault::delayedAnswer(200ms));
    Outcome<ZVWOAuthCredential> signIn;
    Outcome<Dictionary> user;
    client->authenticateWithParameter(
        ZVWAuthParameter(s("alice"), s("alice-secret-pw")), signIn.success(), signIn.failure());
    client->currentUserWithSuccess(user.success(), user.failure());
    // Both calls are open at this point: the sign-in never gets an answer and the user request is
    // held for 200 ms. Only the sign-in may end as cancelled.
    client->cancelAuthTasks();
    ASSERT_TRUE(signIn.wait());
    ASSERT_TRUE(user.wait());
    ASSERT_EQ(signIn.failures, 1);
    EXPECT_TRUE(isCancelledError(*signIn.error));
    EXPECT_EQ(user.successes, 1);
}

TEST_F(ClientFixture, UnansweredRequestTimesOut)
{
    signInAsAlice();
    // Shortened only after signing in, so the fixture's own sign-in does not run under the 300 ms
    // limit.
    client->setRequestTimeout(300ms);
    service.faults().add("GET", s("/api/v1/users/me/device_authentication_url"), Fault::noAnswer());
    Outcome<Dictionary> outcome;
    client->deviceAuthenticationURLWithSuccess(outcome.success(), outcome.failure());
    // The 5 s bound is far above the 300 ms timeout, so a slow machine does not fail the test.
    ASSERT_TRUE(outcome.wait(5s));
    // Runs before the count is checked, so that a second block arriving late would show as calls()
    // == 2.
    ASSERT_TRUE(tessra::testing::processRequestsOf(*client));
    EXPECT_EQ(outcome.calls(), 1);
    ASSERT_EQ(outcome.failures, 1);
    EXPECT_EQ(outcome.error->domain(), kURLErrorDomain);
    EXPECT_EQ(outcome.error->code(), URLErrorTimedOut);
}

TEST_F(ClientFixture, NamedQueueReceivesTheBlocks)
{
    signInAsAlice();
    foundation::DispatchQueue queue(s("com.example.callbacks"));
    // The blocks run on the named queue while the test thread waits, so labels needs a lock.
    std::mutex mutex;
    QStringList labels;
    std::atomic<int> calls { 0 };
    const auto note = [&] {
        std::lock_guard lock(mutex);
        labels << foundation::currentQueueLabel();
        // Counted after the label is stored, so a count of 2 means both labels are in the list.
        ++calls;
    };
    // Success and failure blocks both note the queue, so the test holds whichever way each call
    // ends.
    client->currentUserWithSuccess([&](const Dictionary&) { note(); }, [&](const Error&) { note(); }, &queue);
    client->fileIDForPath(
        s("/nothing"), [&](const QString&) { note(); }, [&](const Error&) { note(); }, &queue);
    ASSERT_TRUE(tessra::testing::processEventsUntil([&] { return calls.load() == 2; }));
    std::lock_guard lock(mutex);
    EXPECT_EQ(labels, (QStringList { s("com.example.callbacks"), s("com.example.callbacks") }));
}

// Many calls at once, with answers, errors, dropped connections, late answers
// and cancellations mixed: each hears back exactly once.
TEST_F(ClientFixture, EveryCallCallsBackExactlyOnce)
{
    signInAsAlice();
    client->setRequestTimeout(2s);
    // Each limited fault runs out before the six rounds do: 3 drops for 6 enterprise calls and 4
    // errors for 6 event calls, so failures mix with normal answers.
    service.faults().add("GET", s("/api/v1/enterprises/current"), Fault::dropConnection().times(3));
    service.faults().add("GET", s("/api/v1/events"), Fault::errorAnswer(503, s("service_unavailable")).times(4));
    service.faults().add("GET", s("/api/v1/users/me"), Fault::delayedAnswer(100ms));
    service.faults().add("GET", s("/api/v1/files/lookup"), Fault::noAnswer());
    constexpr int rounds = 6;
    // Held by pointer because emplace_back may move the vector's elements, while the blocks
    // already handed to the client need their outcome to stay at one address.
    std::vector<std::unique_ptr<Outcome<Dictionary>>> outcomes;
    std::vector<std::unique_ptr<Outcome<QString>>> lookups;
    for (int round = 0; round < rounds; ++round) {
        for (int kind = 0; kind < 3; ++kind) {
            auto& outcome = *outcomes.emplace_back(std::make_unique<Outcome<Dictionary>>());
            if (kind == 0) {
                client->currentEnterpriseWithSuccess(outcome.success(), outcome.failure());
            } else if (kind == 1) {
                client->eventsWithSuccess(outcome.success(), outcome.failure());
            } else {
                client->currentUserWithSuccess(outcome.success(), outcome.failure());
            }
        }
        auto& lookup = *lookups.emplace_back(std::make_unique<Outcome<QString>>());
        client->fileIDForPath(s("/x"), lookup.success(), lookup.failure());
    }
    // Names the endpoint, not the looked-up path "/x", so one cancel covers all six lookups. It is
    // sent at once, well before their 2 s timeout.
    client->cancelTaskWithHTTPMethod(s("GET"), s("/files/lookup"));
    // Waits for at least one block per call. An outcome called twice also counts as done and is
    // caught by the exact counts below.
    const auto allDone = [&] {
        for (const auto& outcome : outcomes) {
            if (outcome->calls() == 0) {
                return false;
            }
        }
        for (const auto& lookup : lookups) {
            if (lookup->calls() == 0) {
                return false;
            }
        }
        return true;
    };
    ASSERT_TRUE(tessra::testing::processEventsUntil(allDone, 10s));
    ASSERT_TRUE(tessra::testing::processRequestsOf(*client));
    // Only the count is checked, since which call meets which fault depends on the order of
    // arrival.
    for (const auto& outcome : outcomes) {
        EXPECT_EQ(outcome->calls(), 1);
    }
    for (const auto& lookup : lookups) {
        ASSERT_EQ(lookup->calls(), 1);
        // A lookup that ended by timeout would also have one call, so the error must be a
        // cancellation. Testing error first avoids dereferencing an empty one.
        EXPECT_TRUE(lookup->error && isCancelledError(*lookup->error));
    }
}

TEST_F(ClientFixture, DestroyingTheClientEndsOpenCallsAsCancelled)
{
    signInAsAlice();
    service.faults().add("GET", s("/api/v1/users/me"), Fault::noAnswer());
    Outcome<Dictionary> outcome;
    client->currentUserWithSuccess(outcome.success(), outcome.failure());
    tessra::testing::processEventsUntil([&] { return service.requestLog().size() == 1; }, 2s);
    // The outcome is declared in the test and outlives the client, so its block can still be
    // delivered during the wait that follows.
    client.reset();
    ASSERT_TRUE(outcome.wait());
    ASSERT_EQ(outcome.failures, 1);
    EXPECT_TRUE(isCancelledError(*outcome.error));
}

// No password, token, secret or digest reaches a log line or a description.
TEST_F(ClientFixture, SecretsStayOutOfLogsAndDescriptions)
{
    auto& logs = logging::LogSystem::shared();
    // The most detailed level, so that verbose lines are searched for secrets too.
    logs.setLevel(logging::Level::Verbose);
    auto sink = std::make_shared<logging::CaptureSink>();
    logs.addSink(sink);

    ZVWRestClientSettings settings = settingsFor(service);
    settings.setAllowInvalidCertificates(true);
    client->setSettings(settings);
    client->setDeviceSecretWithDigest(ritaDigest, s("SERIAL-0001"));
    client->setNeedsToPersistentCredential(true);
    const ZVWOAuthCredential credential = signIn(s("rita"), s("rita-secret-pw"));
    Outcome<ZVWOAuthCredential> refreshed;
    client->refreshAccessTokenWithSuccess(refreshed.success(), refreshed.failure());
    ASSERT_TRUE(refreshed.wait());
    ASSERT_EQ(refreshed.successes, 1);
    Outcome<Dictionary> url;
    client->deviceAuthenticationURLWithSuccess(url.success(), url.failure());
    ASSERT_TRUE(url.wait());
    ASSERT_EQ(url.successes, 1);
    Outcome<Dictionary> refused;
    // A wrong digest adds the log lines of a request made with a bad device secret. Only its
    // ending is awaited, not how it ends.
    client->setDeviceSecretWithDigest(s("wrong-digest-value"), s("SERIAL-0001"));
    client->currentUserWithSuccess(refused.success(), refused.failure());
    ASSERT_TRUE(refused.wait());
    ZVWAuthParameter parameter(s("rita"), s("rita-secret-pw"));
    parameter.setOnetimeToken(s("135791"));
    // Flushed before the sink is removed, so that lines still pending reach it.
    logs.flush();
    logs.removeSink(sink);

    // The values read here exist because the successes were asserted above. An empty entry would
    // fail the test, since QString::contains() is true for an empty string.
    const QStringList secrets { s("rita-secret-pw"), credential.accessToken(), credential.refreshToken(),
        refreshed.value->accessToken(), refreshed.value->refreshToken(), service.clientSecret(), ritaDigest,
        s("wrong-digest-value"), s("135791"), *url.value->find(s("url"))->asString() };
    QStringList texts { settings.description(), credential.description(), refreshed.value->description(),
        parameter.description() };
    for (const auto& message : sink->messages()) {
        texts << message.text;
    }
    // Guards against a search that passes only because hardly anything was logged.
    ASSERT_GT(sink->messages().size(), 3u);
    for (const QString& text : texts) {
        for (const QString& secret : secrets) {
            EXPECT_FALSE(text.contains(secret)) << text.toStdString();
        }
    }
    // Descriptions must still name the host and the login, so blanking them entirely would not
    // pass.
    EXPECT_TRUE(settings.description().contains(s("host=127.0.0.1")));
    EXPECT_TRUE(credential.description().contains(s("login=rita")));
}

} // namespace
} // namespace tessra::zvwsdk::testing
