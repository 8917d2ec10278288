#pragma once

#include <tessra/foundation/Clock.h>

#include <QUrl>

#include <functional>

namespace tessra::launcher {

// Started at login: starts the classic client through its URL scheme unless
// it already runs. No window, no log, no state.
class Launcher {
public:
    static inline const QUrl launchURL = QUrl(QStringLiteral("tessra://launched_by/launcher"));
    static constexpr std::chrono::seconds waitBeforeOpening { 3 };

    Launcher(std::function<bool()> isClientRunning, std::function<void(const QUrl&)> openURL,
        foundation::Clock& clock = foundation::defaultClock());

    // Blocks for the wait, as intended: nothing else happens meanwhile.
    void applicationDidFinishLaunching();

    // Opens through the desktop (gio open); whether it worked is not looked at.
    static void openWithDesktop(const QUrl& url);

private:
    std::function<bool()> isClientRunning_;
    std::function<void(const QUrl&)> openURL_;
    foundation::Clock& clock_;
};

} // namespace tessra::launcher
