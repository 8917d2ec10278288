/*
 * Keeps one process-wide pointer to the active host delegate, which a scope object installs when
 * built and puts back when destroyed, and turns launch modes into fixed strings. The pointer is
 * not owned, so a delegate must outlive its scope.
 */
#include "tessra/sync_windows/HostDelegate.h"

namespace tessra::sync_windows {

namespace {
HostDelegate* current = nullptr;
}

QString rawValue(LaunchMode mode)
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

HostDelegate* hostDelegate()
{
    return current;
}

ScopedHostDelegate::ScopedHostDelegate(HostDelegate& delegate)
    : m_previous(current)
{
    current = &delegate;
}

ScopedHostDelegate::~ScopedHostDelegate()
{
    // Nested scopes must end in reverse order, or an outdated pointer comes back.
    current = m_previous;
}

} // namespace tessra::sync_windows
