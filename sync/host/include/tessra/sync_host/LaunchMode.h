#pragma once

#include <QString>

namespace tessra::sync_host {

// How this run of the program was started.
enum class LaunchMode {
    authenticator, // a sign-out was asked for by URL; the ordinary launch steps are skipped
    fromClassicTessra, // the classic client started us and hands its account over
    normal, // stand-alone
    unarchiving, // opened to extract an archive; the ordinary launch steps are skipped
    undefined, // nothing has decided yet
};

inline QString rawValue(LaunchMode mode)
{
    switch (mode) {
    case LaunchMode::authenticator:
        return QStringLiteral("authenticator");
    case LaunchMode::fromClassicTessra:
        return QStringLiteral("fromClassicTessra");
    case LaunchMode::normal:
        return QStringLiteral("normal");
    case LaunchMode::unarchiving:
        return QStringLiteral("unarchiving");
    case LaunchMode::undefined:
        break;
    }
    return QStringLiteral("undefined");
}

} // namespace tessra::sync_host
