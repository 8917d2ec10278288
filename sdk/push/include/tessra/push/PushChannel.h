#pragma once

#include <tessra/foundation/Value.h>

#include <QString>

#include <functional>
#include <map>
#include <optional>

namespace tessra::push {

class PushChannelAccess;

struct PushEvent {
    QString channelName;
    QString eventName;
    // The event's data parsed from JSON, or its raw text when it does not
    // parse; absent when the event carried none.
    std::optional<foundation::Value> data;
};

using EventHandler = std::function<void(const PushEvent&)>;
using BindingId = quint64;

// One channel of a client, handed out by PushClient::subscribe. Used on the
// main thread only, like the client.
class PushChannel {
public:
    explicit PushChannel(QString name);

    const QString& name() const { return m_name; }
    // Whether the channel needs an authorisation ("private-" names).
    bool isPrivate() const;
    // Whether the server has confirmed the subscription on the current
    // connection.
    bool isSubscribed() const { return m_subscribed; }

    // The handler is called for every event of that name on the channel.
    BindingId bind(const QString& eventName, EventHandler handler);
    void unbind(BindingId binding);
    void unbindAll();

private:
    friend class PushChannelAccess;
    struct Binding {
        QString eventName;
        EventHandler handler;
    };

    // Calls the handlers bound to the event's name, in binding order; a
    // handler may bind or unbind.
    void deliver(const PushEvent& event) const;

    QString m_name;
    bool m_subscribed = false;
    BindingId m_nextBinding = 1;
    std::map<BindingId, Binding> m_bindings;
};

} // namespace tessra::push
