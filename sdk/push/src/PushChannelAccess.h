#pragma once

#include "tessra/push/PushChannel.h"

namespace tessra::push {

// The client's side of a channel: its subscription flag and event delivery.
class PushChannelAccess {
public:
    static void setSubscribed(PushChannel& channel, bool subscribed) { channel.m_subscribed = subscribed; }
    static void deliver(const PushChannel& channel, const PushEvent& event) { channel.deliver(event); }
};

} // namespace tessra::push
