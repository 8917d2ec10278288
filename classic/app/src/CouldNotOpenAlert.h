#pragma once

#include <QString>

namespace tessra::classic_app {

// What to say when the desktop had nothing to open a file, folder or page with.
struct CouldNotOpen {
    QString shown;       // named in the message, and what the button copies
    QString reason;      // the desktop's own words, if any
    QString advice;      // how to open it by hand
    QString copyButton;  // "Copy Path", "Copy Address"
};

// The warning alert for it; its first button puts `shown` on the clipboard.
// Main thread.
void tellCouldNotOpen(const CouldNotOpen& what);

} // namespace tessra::classic_app
