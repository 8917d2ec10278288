#pragma once

namespace tessra::sync_windows {

inline constexpr const char* mainLayoutName = "Main";

// Puts the search and unarchive windows into the layout "Main" of
// appkit::LayoutRegistry::shared(), once. Main thread only.
void registerMainLayout();

} // namespace tessra::sync_windows
