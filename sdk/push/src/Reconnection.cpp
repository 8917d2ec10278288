/*
 * Pure rules that turn the end of a connection into the next step and an attempt number into a
 * delay. They keep no state, so the caller counts the attempts.
 */
#include "Reconnection.h"

#include <algorithm>

namespace tessra::push {

namespace {

bool isServerCode(int code)
{
    return code >= 4000 && code <= 4299;
}

} // namespace

CloseAction actionForClose(int closeCode, std::optional<int> lastErrorCode)
{
    // The last error counts only when the close code lies outside 4000-4299: 1006 after 4001
    // stops, 4200 after 4001 reconnects at once.
    const int code
        = !isServerCode(closeCode) && lastErrorCode && isServerCode(*lastErrorCode) ? *lastErrorCode : closeCode;
    if (code >= 4000 && code <= 4099) {
        return CloseAction::Stop;
    }
    if (code >= 4200 && code <= 4299) {
        return CloseAction::ReconnectNow;
    }
    return CloseAction::ReconnectAfterBackoff;
}

foundation::Clock::Duration backoffDelay(int attempt)
{
    constexpr int kLongest = 30;
    int seconds = 1;
    // Leaves the loop at 32, so attempt 1000 takes five doublings and cannot overflow.
    for (int step = 1; step < attempt && seconds < kLongest; ++step) {
        seconds *= 2;
    }
    return std::chrono::seconds(std::min(seconds, kLongest));
}

} // namespace tessra::push
