/*
 * Checks the session a caller receives for sending forms: its headers hold a freshly renewed
 * access token, and it is tied to one API base. Requests for a session made together share a
 * single token refresh. A form addressed outside that base ends in a client error through the
 * normal completion handler.
 */
#include "ClientFixture.h"

#include <tessra/foundation/DispatchQueue.h>

#include <QTemporaryDir>

namespace tessra::zvwsdk::testing {
namespace {

TEST_F(ClientFixture, ConcurrentSessionRequestsShareOneRefresh)
{
    signIn(s("alice"), s("alice-secret-pw"));
    const QString before = client->credential()->accessToken();
    const qint64 tokenCalls = service.requestLog().matching("POST", s("/oauth/token")).size();
    Outcome<ZVWSessionManager> first;
    Outcome<ZVWSessionManager> second;
    // Both requests are made before the event loop runs, so the second arrives while the first
    // refresh is still open and has to join it.
    client->httpSessionManagerWithSuccess(first.success(), first.failure());
    client->httpSessionManagerWithSuccess(second.success(), second.failure());
    ASSERT_TRUE(first.wait());
    ASSERT_TRUE(second.wait());
    ASSERT_EQ(first.successes, 1) << (first.error ? first.error->description().toStdString() : "");
    ASSERT_EQ(second.successes, 1) << "a spent refresh token would fail the second";
    // Only the growth since the earlier count matters, because the sign-in may have used the token
    // endpoint already.
    EXPECT_EQ(service.requestLog().matching("POST", s("/oauth/token")).size() - tokenCalls, 1);
    const QByteArray authorization = network::headerValue(first.value->headers, "Authorization").value_or(QByteArray());
    EXPECT_EQ(authorization, "Bearer " + client->credential()->accessToken().toUtf8());
    // The header must differ from the token held before, so handing out the old one without a
    // refresh would fail.
    EXPECT_NE(authorization, "Bearer " + before.toUtf8());
    EXPECT_EQ(first.value->apiBaseURL, service.apiBase());
}

TEST_F(ClientFixture, AFormGoesOnlyUnderTheApiBase)
{
    signIn(s("alice"), s("alice-secret-pw"));
    Outcome<ZVWSessionManager> session;
    client->httpSessionManagerWithSuccess(session.success(), session.failure());
    ASSERT_TRUE(session.wait());
    ASSERT_TRUE(session.value.has_value());
    foundation::DispatchQueue queue(s("form.test"));
    // The first address has the service's host but another port, and the second another host, so
    // comparing host names or paths alone would let one through.
    for (const char* outside : { "http://127.0.0.1:1/api/v1/item_mails/direct", "http://example.com/api/v1/x" }) {
        std::optional<network::TransferResult> result;
        std::mutex mutex;
        network::TransferHandlers handlers;
        handlers.queue = &queue;
        // The completion runs on the form queue while the test thread polls, so both sides take
        // the mutex to touch the result.
        handlers.completion = [&](network::TransferResult done) {
            std::lock_guard lock(mutex);
            result = std::move(done);
        };
        network::MultipartForm form;
        form.addField(s("a"), "b");
        client->postMultipartForm(*session.value, QUrl(s(outside)), std::move(form), {}, {}, std::move(handlers));
        ASSERT_TRUE(tessra::testing::processEventsUntil([&] {
            std::lock_guard lock(mutex);
            return result.has_value();
        }));
        std::lock_guard lock(mutex);
        ASSERT_TRUE(result->error.has_value()) << outside;
        // The client's own error domain shows that the address was refused by the client; an
        // attempt to connect would have given a URL error.
        EXPECT_EQ(result->error->domain(), kClientErrorDomain);
    }
    EXPECT_FALSE(service.requestLog().last("POST", s("/api/v1/x")).has_value());
}

} // namespace
} // namespace tessra::zvwsdk::testing
