#pragma once

#include <tessra/foundation/Error.h>
#include <tessra/foundation/Value.h>

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

namespace tessra::push {

// One message of the protocol: {"event": ..., "channel": ..., "data": ...}.
struct Frame {
    QString event;
    QString channel; // empty when the frame names none
    std::optional<foundation::Value> data;
};

// Errors for anything but a JSON object with a text "event" (and, when
// present, a text "channel").
foundation::Result<Frame> decodeFrame(const QByteArray& text);

// The data as handlers get it: a text that parses as JSON becomes the parsed
// value, any other text stays as it is; data that already is JSON is kept.
std::optional<foundation::Value> eventData(const std::optional<foundation::Value>& data);

struct ConnectionEstablished {
    QString socketId;
    std::optional<std::chrono::seconds> activityTimeout;
};
foundation::Result<ConnectionEstablished> readConnectionEstablished(const Frame& frame);

// "pusher:error" and "pusher:subscription_error" details, as far as given.
struct ErrorDetails {
    std::optional<int> code;
    QString message;
};
ErrorDetails readErrorDetails(const Frame& frame);

QByteArray subscribeFrame(const QString& channel, const QString& authorization = {});
QByteArray unsubscribeFrame(const QString& channel);
QByteArray pingFrame();
QByteArray pongFrame();

} // namespace tessra::push
