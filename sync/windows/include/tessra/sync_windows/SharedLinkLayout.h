#pragma once

namespace tessra::sync_windows {

inline constexpr const char* sharedLinkLayoutName = "SharedLink";
// The create-shared-link window's identifier, by which the host knows its closing.
inline constexpr const char* createSharedLinkWindowIdentifier = "CreateSharedLinkWindow";

// Puts "CreateSharedLinkWindowController", "PasswordPopoverViewController"
// and "SharedLinkResultWindowController" into the layout "SharedLink" of appkit::LayoutRegistry::shared(), once.
// The program calls it for its create-shared-link window; the window calls it
// itself for its popover and result sheet. Main thread only.
void registerSharedLinkLayout();

} // namespace tessra::sync_windows
