#pragma once

#include <tessra/common/SharedLinkParameters.h>
#include <tessra/fileprovider/Extension.h>

#include <QUrlQuery>

#include <cstdint>

namespace tessra::file_provider {

// The sides the service takes.
inline constexpr std::int64_t minimumThumbnailSide = 1;
inline constexpr std::int64_t maximumThumbnailSide = 4096;

// A requested side as the service takes it: the fraction dropped, and a
// value that is not finite or out of 1…4096 clamped into that range (not
// finite: the smallest).
std::int64_t thumbnailSide(double side);

// "max_width", "max_height" and "pixel_ratio" 2, in this order.
QUrlQuery thumbnailQuery(fileprovider::ThumbnailSize size);

} // namespace tessra::file_provider
