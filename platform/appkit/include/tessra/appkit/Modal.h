#pragma once

#include "tessra/appkit/ModalResponse.h"

#include <QWidget>

namespace tessra::appkit {

// Shows `window` application-modal and runs a nested event loop until
// stopModal, or until the window is hidden or destroyed (answering Abort, so
// that a closed window never leaves the program stuck in its loop). Returns
// the response. Sessions nest; stopModal ends the innermost.
int runModal(QWidget& window);

// Ends the innermost modal session with `response` once the current event has
// been handled; does nothing when no session runs.
void stopModal(int response = ModalResponse::Stop);

bool isModalSessionRunning();

} // namespace tessra::appkit
