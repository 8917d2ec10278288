/*
 * Translates the host's launch mode into the one the windows library uses; the switch has no
 * default, so compilers can warn about an unhandled new mode, and anything unmatched becomes
 * undefined.
 */
#include "tessra/sync_host/WindowsHost.h"

namespace tessra::sync_host {

sync_windows::LaunchMode WindowsHost::windowsLaunchMode(LaunchMode mode)
{
    switch (mode) {
    case LaunchMode::authenticator:
        return sync_windows::LaunchMode::authenticator;
    case LaunchMode::fromClassicTessra:
        return sync_windows::LaunchMode::fromClassicTessra;
    case LaunchMode::normal:
        return sync_windows::LaunchMode::normal;
    case LaunchMode::unarchiving:
        return sync_windows::LaunchMode::unarchiving;
    case LaunchMode::undefined:
        break;
    }
    return sync_windows::LaunchMode::undefined;
}

} // namespace tessra::sync_host
