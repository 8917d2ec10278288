#pragma once

#include <QFont>

#include <optional>

namespace tessra::appkit {

// The same font at the same point size with digits of equal width, or nothing
// when the font cannot give them (callers then keep their font).
std::optional<QFont> monospacedDigitFont(const QFont& font);

} // namespace tessra::appkit
