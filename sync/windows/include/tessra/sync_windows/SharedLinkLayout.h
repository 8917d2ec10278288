#pragma once

namespace tessra::sync_windows {

inline constexpr const char* sharedLinkLayoutName = "SharedLink";
// The create-shared-link window's identifier, by which the host knows its closing.
inline constexpr const char* createSharedLinkWindowIdentifier = "CreateSharedLinkWindow";

// Puts "CreateSharedLinkWindowController", "PasswordPopoverViewController"
// and "SharedLinkResultWindowController" into the layout "SharedLink" of appkit::LayoutRegistry::shared(), once.
// Main thread only.
void registerSharedLinkLayout();

} // namespace tessra::sync_windows
