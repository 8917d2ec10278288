#pragma once

#include <tessra/foundation/Clock.h>

#include <optional>

namespace tessra::push {

enum class CloseAction { Stop, ReconnectNow, ReconnectAfterBackoff };

// What a closed connection leads to, by the close code and, when the server
// said one before closing, the code of its last error message (servers that
// close without a code of their own still mean that one).
CloseAction actionForClose(int closeCode, std::optional<int> lastErrorCode);

// The delay before reconnection attempt `attempt` (1 for the first): 1 s,
// doubling, at most 30 s.
foundation::Clock::Duration backoffDelay(int attempt);

} // namespace tessra::push
