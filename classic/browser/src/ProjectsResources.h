#pragma once

namespace tessra::classic_browser {

// Makes the projects window's images (":/images/…") reachable; a static
// library's resources are not registered on their own. Any number of calls.
void ensureProjectsResources();

} // namespace tessra::classic_browser
