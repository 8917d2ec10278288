/*
 * A handle that runs its removal function at most once: on reset, on destruction or when another
 * handle is moved into it.
 */
#include "tessra/foundation/Observable.h"

namespace tessra::foundation {

ObservationToken::ObservationToken(std::function<void()> remove)
    : remove_(std::move(remove))
{
}

ObservationToken::~ObservationToken()
{
    reset();
}

ObservationToken::ObservationToken(ObservationToken&& other) noexcept
    : remove_(std::exchange(other.remove_, nullptr))
{
}

ObservationToken& ObservationToken::operator=(ObservationToken&& other) noexcept
{
    if (this != &other) {
        reset();
        remove_ = std::exchange(other.remove_, nullptr);
    }
    return *this;
}

void ObservationToken::reset()
{
    // Emptied before the call, so a reset from inside the function does nothing.
    if (auto remove = std::exchange(remove_, nullptr)) {
        remove();
    }
}

} // namespace tessra::foundation
