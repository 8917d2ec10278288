/*
 * Translates between the JSON text of protocol messages and the structs the client works with.
 * Incoming text is decoded into a Frame first, and the readers then interpret that frame's data,
 * which may be an object or a text holding one. Outgoing messages share one builder, so each has
 * an event and a data object. No state is kept between calls.
 */
#include "Frames.h"

#include "tessra/push/PushErrors.h"

namespace tessra::push {

using foundation::Dictionary;
using foundation::Error;
using foundation::Result;
using foundation::Value;

namespace {

// Code 0 is none of the PushErrorCode values: these errors describe an unreadable message, not a
// failed subscription.
Error malformed(const QString& why)
{
    return Error::withDescription(kPushErrorDomain, 0, why);
}

// Protocol data comes either as an object or as a text holding one.
std::optional<Dictionary> protocolData(const Frame& frame)
{
    if (!frame.data) {
        return std::nullopt;
    }
    if (const Dictionary* dictionary = frame.data->asDictionary()) {
        return *dictionary;
    }
    // The text "{\"code\":1}" gives the same dictionary as the object {"code":1}; a text that
    // holds anything but an object counts as no data.
    if (const QString* text = frame.data->asString()) {
        const Result<Value> parsed = foundation::parseJson(text->toUtf8());
        if (parsed.ok() && parsed->asDictionary()) {
            return *parsed->asDictionary();
        }
    }
    return std::nullopt;
}

QByteArray frameText(const QString& event, const Dictionary& data)
{
    return foundation::toJson(
        Value(Dictionary { { QStringLiteral("event"), Value(event) }, { QStringLiteral("data"), Value(data) } }));
}

std::optional<qint64> integerOf(const Dictionary& dictionary, const QString& key)
{
    const Value* value = dictionary.find(key);
    // A missing key, a value that is not a number and a number that is not an integer all read as
    // absent, so callers need only one check.
    if (value == nullptr || value->asNumber() == nullptr || !value->asNumber()->isInteger()) {
        return std::nullopt;
    }
    return value->asNumber()->toInt64();
}

} // namespace

Result<Frame> decodeFrame(const QByteArray& text)
{
    const Result<Value> parsed = foundation::parseJson(text);
    if (!parsed.ok()) {
        return malformed(QStringLiteral("not JSON"));
    }
    const Dictionary* object = parsed->asDictionary();
    if (object == nullptr) {
        return malformed(QStringLiteral("not a JSON object"));
    }
    Frame frame;
    const Value* event = object->find(QStringLiteral("event"));
    if (event == nullptr || event->asString() == nullptr || event->asString()->isEmpty()) {
        return malformed(QStringLiteral("no event name"));
    }
    frame.event = *event->asString();
    if (const Value* channel = object->find(QStringLiteral("channel"))) {
        if (channel->asString() == nullptr) {
            return malformed(QStringLiteral("a channel name that is not a text"));
        }
        frame.channel = *channel->asString();
    }
    // Kept as it came: eventData() unpacks it for handlers, protocolData() for the protocol's own
    // messages.
    frame.data = object->value(QStringLiteral("data"));
    return frame;
}

std::optional<Value> eventData(const std::optional<Value>& data)
{
    if (!data || !data->isString()) {
        return data;
    }
    Result<Value> parsed = foundation::parseJson(data->asString()->toUtf8());
    if (parsed.ok()) {
        // The text "{\"a\":1}" reaches handlers as a dictionary, while the text hello does not
        // parse and falls through to the return below.
        return std::move(parsed).value();
    }
    return data;
}

Result<ConnectionEstablished> readConnectionEstablished(const Frame& frame)
{
    const std::optional<Dictionary> data = protocolData(frame);
    if (!data) {
        return malformed(QStringLiteral("connection data is not an object"));
    }
    const Value* socketId = data->find(QStringLiteral("socket_id"));
    if (socketId == nullptr || socketId->asString() == nullptr || socketId->asString()->isEmpty()) {
        return malformed(QStringLiteral("no socket id"));
    }
    ConnectionEstablished established { *socketId->asString(), std::nullopt };
    // A time-out of 0 or less is treated as not given, so the client's own setting applies; 30
    // becomes 30 s.
    if (const std::optional<qint64> timeout = integerOf(*data, QStringLiteral("activity_timeout"));
        timeout && *timeout > 0) {
        established.activityTimeout = std::chrono::seconds(*timeout);
    }
    return established;
}

ErrorDetails readErrorDetails(const Frame& frame)
{
    ErrorDetails details;
    const std::optional<Dictionary> data = protocolData(frame);
    if (!data) {
        // Data that is a text but holds no object still serves as the message, with the code left
        // absent.
        if (frame.data && frame.data->isString()) {
            details.message = *frame.data->asString();
        }
        return details;
    }
    if (std::optional<qint64> code = integerOf(*data, QStringLiteral("code"))) {
        // "code" wins over "status", which is looked at only when "code" is missing or not an
        // integer: {"status":403} gives 403.
        details.code = static_cast<int>(*code);
    } else if ((code = integerOf(*data, QStringLiteral("status")))) {
        details.code = static_cast<int>(*code);
    }
    QStringList parts;
    // The order of the keys is the order in the message: type "A" with error "B" gives "A: B", and
    // missing or empty parts leave no stray separator.
    for (const QString& key : { QStringLiteral("type"), QStringLiteral("message"), QStringLiteral("error") }) {
        const Value* value = data->find(key);
        if (value != nullptr && value->asString() != nullptr && !value->asString()->isEmpty()) {
            parts << *value->asString();
        }
    }
    details.message = parts.join(QStringLiteral(": "));
    return details;
}

QByteArray subscribeFrame(const QString& channel, const QString& authorization)
{
    Dictionary data { { QStringLiteral("channel"), Value(channel) } };
    // Without an authorisation, as for public channels, the "auth" key is left out rather than
    // sent empty.
    if (!authorization.isEmpty()) {
        data = data.inserting(QStringLiteral("auth"), Value(authorization));
    }
    return frameText(QStringLiteral("pusher:subscribe"), data);
}

QByteArray unsubscribeFrame(const QString& channel)
{
    return frameText(
        QStringLiteral("pusher:unsubscribe"), Dictionary { { QStringLiteral("channel"), Value(channel) } });
}

QByteArray pingFrame()
{
    return frameText(QStringLiteral("pusher:ping"), Dictionary {});
}

QByteArray pongFrame()
{
    return frameText(QStringLiteral("pusher:pong"), Dictionary {});
}

} // namespace tessra::push
