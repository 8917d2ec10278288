// The protocol's messages, the reading of authorisation answers and the
// reconnection rules, without a server.
#include "Frames.h"
#include "Reconnection.h"
#include "tessra/push/Authorization.h"
#include "tessra/push/PushErrors.h"

#include <gtest/gtest.h>

namespace tessra::push {
namespace {

using foundation::Value;
using std::chrono::seconds;

QByteArray b(const char* text)
{
    return QByteArray(text);
}

TEST(PushFrames, MalformedMessagesAreErrors)
{
    // The texts break the rules one by one: nothing at all, no JSON, JSON that is not an object,
    // an object without a non-empty textual event, a channel that is not text, and an object cut
    // off before its closing brace.
    for (const char* text : { "", "not json", "[1,2]", "\"text\"", "{}", "{\"event\":1}", "{\"event\":\"\"}",
             "{\"event\":\"x\",\"channel\":5}", "{\"event\":\"x\"" }) {
        EXPECT_FALSE(decodeFrame(b(text)).ok()) << text;
    }
}

TEST(PushFrames, EventDataIsParsedWhenItIsJsonAndRawOtherwise)
{
    // The data is JSON text inside a JSON message, so its quotes are escaped once more.
    // eventData() has to give the dictionary within, with the id as an integer and not as text.
    const auto decoded = decodeFrame(b(R"({"event":"item_mail","channel":"c","data":"{\"id\":7}"})"));
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(decoded->event, QStringLiteral("item_mail"));
    EXPECT_EQ(decoded->channel, QStringLiteral("c"));
    const std::optional<Value> parsed = eventData(decoded->data);
    ASSERT_TRUE(parsed && parsed->asDictionary());
    EXPECT_EQ(parsed->asDictionary()->value(QStringLiteral("id")), Value::integer(7));

    struct Case {
        const char* frame;
        std::optional<Value> expected;
    };
    // Text that does not parse comes back as it is, while 42 and "quoted" show that single values
    // count as JSON too. Data that is already an array passes unchanged. An explicit null is a
    // value, but a missing data field gives nullopt, and the two must stay apart.
    const Case cases[] = {
        { R"({"event":"e","data":"not json {"})", Value("not json {") },
        { R"({"event":"e","data":"42"})", Value::integer(42) },
        { R"({"event":"e","data":"\"quoted\""})", Value("quoted") },
        { R"({"event":"e","data":[1]})", Value(foundation::Array { Value::integer(1) }) },
        { R"({"event":"e","data":null})", Value::null() },
        { R"({"event":"e"})", std::nullopt },
    };
    for (const Case& c : cases) {
        const auto frame = decodeFrame(b(c.frame));
        ASSERT_TRUE(frame.ok()) << c.frame;
        EXPECT_EQ(eventData(frame->data), c.expected) << c.frame;
    }
}

TEST(PushFrames, ConnectionMessageGivesSocketAndTimeoutInEitherEncoding)
{
    // The same two fields, once as JSON text in a string and once as a plain object; both have to
    // read to the same result.
    for (const char* text :
        { R"({"event":"pusher:connection_established","data":"{\"socket_id\":\"1.2\",\"activity_timeout\":30}"})",
            R"({"event":"pusher:connection_established","data":{"socket_id":"1.2","activity_timeout":30}})" }) {
        const auto read = readConnectionEstablished(decodeFrame(b(text)).value());
        ASSERT_TRUE(read.ok()) << text;
        EXPECT_EQ(read->socketId, QStringLiteral("1.2"));
        EXPECT_EQ(read->activityTimeout, seconds(30));
    }
    // These decode as frames, so the refusal has to come from readConnectionEstablished(): no
    // data, no socket_id, a socket_id that is a number, and text that is not JSON.
    for (const char* text : { R"({"event":"pusher:connection_established"})",
             R"({"event":"pusher:connection_established","data":"{\"activity_timeout\":30}"})",
             R"({"event":"pusher:connection_established","data":{"socket_id":5}})",
             R"({"event":"pusher:connection_established","data":"garbage"})" }) {
        EXPECT_FALSE(readConnectionEstablished(decodeFrame(b(text)).value()).ok()) << text;
    }
    // An activity timeout of -1 is dropped, not refused: the socket id is enough for a valid
    // message, and the reader sees that no timeout was given.
    const auto noTimeout = readConnectionEstablished(
        decodeFrame(b(R"({"event":"pusher:connection_established","data":{"socket_id":"9","activity_timeout":-1}})"))
            .value());
    ASSERT_TRUE(noTimeout.ok());
    EXPECT_FALSE(noTimeout->activityTimeout.has_value());
}

TEST(PushFrames, ErrorDetailsTakeCodeOrStatusAndTheTexts)
{
    const ErrorDetails error = readErrorDetails(
        decodeFrame(b(R"({"event":"pusher:error","data":{"code":4001,"message":"App key x does not exist."}})"))
            .value());
    EXPECT_EQ(error.code, 4001);
    EXPECT_EQ(error.message, QStringLiteral("App key x does not exist."));
    // There is no code here, so the status 401 takes its place, and type and error are joined to
    // "AuthError: bad". The data is encoded as text this time, unlike in the message above.
    const ErrorDetails refusal = readErrorDetails(decodeFrame(
        b(R"({"event":"pusher:subscription_error","channel":"c","data":"{\"type\":\"AuthError\",\"error\":\"bad\",\"status\":401}"})"))
                                                      .value());
    EXPECT_EQ(refusal.code, 401);
    EXPECT_EQ(refusal.message, QStringLiteral("AuthError: bad"));
    // Reading details has no failure result: text that is not an object becomes the message, and
    // the code stays empty instead of turning into 0.
    const ErrorDetails bare = readErrorDetails(decodeFrame(b(R"({"event":"pusher:error","data":"plain"})")).value());
    EXPECT_FALSE(bare.code.has_value());
    EXPECT_EQ(bare.message, QStringLiteral("plain"));
}

TEST(PushFrames, OutgoingMessagesReadBack)
{
    // Outgoing messages are checked by decoding them again, so the order of keys and the escaping
    // do not matter. The "&" shows that a channel name comes through unchanged.
    const auto subscribe = decodeFrame(subscribeFrame(QStringLiteral("private-a&b"), QStringLiteral("k:sig")));
    ASSERT_TRUE(subscribe.ok());
    EXPECT_EQ(subscribe->event, QStringLiteral("pusher:subscribe"));
    const foundation::Dictionary& data = *subscribe->data->asDictionary();
    EXPECT_EQ(data.value(QStringLiteral("channel")), Value("private-a&b"));
    EXPECT_EQ(data.value(QStringLiteral("auth")), Value("k:sig"));
    // Without an authorisation the key has to be absent, not present with an empty text.
    EXPECT_FALSE(
        decodeFrame(subscribeFrame(QStringLiteral("public")))->data->asDictionary()->contains(QStringLiteral("auth")));
    EXPECT_EQ(decodeFrame(unsubscribeFrame(QStringLiteral("c")))->event, QStringLiteral("pusher:unsubscribe"));
    EXPECT_EQ(decodeFrame(pingFrame())->event, QStringLiteral("pusher:ping"));
    EXPECT_EQ(decodeFrame(pongFrame())->event, QStringLiteral("pusher:pong"));
}

TEST(PushReconnection, CloseCodesDecideWhetherAndWhenToReconnect)
{
    struct Case {
        int closeCode;
        std::optional<int> lastError;
        CloseAction expected;
    };
    // Both ends of the ranges are listed, so that a comparison off by one shows: 4099 stops and
    // 4100 backs off, 4199 backs off and 4200 reconnects at once, 4299 still does and 4300 backs
    // off again. In the last case 4301 is outside the server's ranges, so it does not replace the
    // 1006, and the plain close backs off.
    const Case cases[] = {
        { 4000, std::nullopt, CloseAction::Stop },
        { 4001, std::nullopt, CloseAction::Stop },
        { 4099, std::nullopt, CloseAction::Stop },
        { 4100, std::nullopt, CloseAction::ReconnectAfterBackoff },
        { 4199, std::nullopt, CloseAction::ReconnectAfterBackoff },
        { 4200, std::nullopt, CloseAction::ReconnectNow },
        { 4299, std::nullopt, CloseAction::ReconnectNow },
        { 4300, std::nullopt, CloseAction::ReconnectAfterBackoff },
        { 1000, std::nullopt, CloseAction::ReconnectAfterBackoff },
        { 1006, std::nullopt, CloseAction::ReconnectAfterBackoff },
        // A server that said 4001 and then only dropped the connection.
        { 1006, 4001, CloseAction::Stop },
        { 1000, 4201, CloseAction::ReconnectNow },
        // The close code wins over an earlier error.
        { 4200, 4001, CloseAction::ReconnectNow },
        { 1006, 4301, CloseAction::ReconnectAfterBackoff },
    };
    for (const Case& c : cases) {
        // The 0 appears only in the failure text and stands for "no earlier error".
        EXPECT_EQ(actionForClose(c.closeCode, c.lastError), c.expected)
            << c.closeCode << " after " << c.lastError.value_or(0);
    }
}

TEST(PushReconnection, BackoffDoublesFromOneSecondToThirty)
{
    // Attempt 5 waits 16 s and attempt 6 would wait 32, so the limit of 30 shows there first.
    // Attempt 1000 checks that a long outage neither overflows the doubling nor lifts the limit.
    const std::pair<int, int> expected[]
        = { { 1, 1 }, { 2, 2 }, { 3, 4 }, { 4, 8 }, { 5, 16 }, { 6, 30 }, { 7, 30 }, { 1000, 30 } };
    for (const auto& [attempt, delay] : expected) {
        EXPECT_EQ(backoffDelay(attempt), seconds(delay)) << attempt;
    }
}

TEST(PushAuthorization, OnlyATwoHundredWithATextualAuthIsAccepted)
{
    // Further fields do not spoil an answer; the text of auth alone is returned.
    const auto accepted = readAuthorization({ 200, b(R"({"auth":"app-key:abc","channel_data":null})"), {} });
    ASSERT_TRUE(accepted.ok());
    EXPECT_EQ(accepted.value(), QStringLiteral("app-key:abc"));

    struct Case {
        AuthorizationAnswer answer;
        int code;
    };
    // The status comes before the body: a 403 fails as refused although its body would do. A
    // status of 0 means no answer came, with the reason in the third field. A 204 passes the
    // status check but has no body to read, so it is malformed, as are a bare text, an array, and
    // an auth that is a number or empty.
    const Case cases[] = {
        { { 403, b(R"({"auth":"app-key:abc"})"), {} }, PushErrorAuthorizationFailed },
        { { 500, {}, {} }, PushErrorAuthorizationFailed },
        { { 0, {}, QStringLiteral("timed out") }, PushErrorAuthorizationFailed },
        { { 302, {}, {} }, PushErrorAuthorizationFailed },
        { { 200, b("app-key:abc"), {} }, PushErrorAuthorizationMalformed },
        { { 200, b(R"(["app-key:abc"])"), {} }, PushErrorAuthorizationMalformed },
        { { 200, b(R"({"auth":5})"), {} }, PushErrorAuthorizationMalformed },
        { { 200, b(R"({"auth":""})"), {} }, PushErrorAuthorizationMalformed },
        { { 204, {}, {} }, PushErrorAuthorizationMalformed },
    };
    for (const Case& c : cases) {
        const auto read = readAuthorization(c.answer);
        ASSERT_FALSE(read.ok()) << c.answer.statusCode << " " << c.answer.body.constData();
        EXPECT_EQ(read.error().domain(), kPushErrorDomain);
        EXPECT_EQ(read.error().code(), c.code) << c.answer.statusCode << " " << c.answer.body.constData();
        // A body can hold a usable signature, so the error text must not quote it; "abc" is the
        // signature in the bodies above.
        EXPECT_FALSE(read.error().localizedDescription().contains(QStringLiteral("abc")));
    }
}

TEST(PushAuthorization, DescriptionNeverShowsTheBody)
{
    // The answer carries a signature, and its description must give the status alone, so that
    // printing it does not give the signature away.
    const AuthorizationAnswer answer { 200, b(R"({"auth":"app-key:secret-signature"})"), {} };
    EXPECT_EQ(answer.description(), QStringLiteral("status 200"));
    // With status 0 there is no status to report, so the error text explains the missing answer.
    EXPECT_EQ((AuthorizationAnswer { 0, {}, QStringLiteral("refused") }).description(),
        QStringLiteral("no answer (refused)"));
}

} // namespace
} // namespace tessra::push
