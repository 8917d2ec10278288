#pragma once

namespace tessra::classic_controls {

// Registers the controls' layouts with the shared layout registry; only the
// first call does anything.
void registerControlsLayouts();

} // namespace tessra::classic_controls
