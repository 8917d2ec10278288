#pragma once

#include <QString>

namespace tessra::push {

enum class ConnectionState { Disconnected, Connecting, Connected, Disconnecting, Reconnecting };

// "disconnected", "connecting", "connected", "disconnecting", "reconnecting".
QString connectionStateName(ConnectionState state);

} // namespace tessra::push
