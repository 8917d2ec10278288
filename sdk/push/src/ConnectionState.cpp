/*
 * Gives each connection state a fixed lower-case name.
 */
#include "tessra/push/ConnectionState.h"

namespace tessra::push {

QString connectionStateName(ConnectionState state)
{
    switch (state) {
    case ConnectionState::Disconnected:
        return QStringLiteral("disconnected");
    case ConnectionState::Connecting:
        return QStringLiteral("connecting");
    case ConnectionState::Connected:
        return QStringLiteral("connected");
    case ConnectionState::Disconnecting:
        return QStringLiteral("disconnecting");
    case ConnectionState::Reconnecting:
        return QStringLiteral("reconnecting");
    }
    // Reached only by a value outside the enumeration; without a default case, compilers can warn
    // about an enumerator the switch lacks.
    return QStringLiteral("unknown");
}

} // namespace tessra::push
