#pragma once

#include <tessra/ipc/TrustedPrograms.h>

// True when the classic client runs: its single-instance bus name
// "com.harrowfield.TessraOSX" has an owner on the session bus (bus names are
// case-sensitive, so another spelling does not count) and that owner runs the
// client's executable ("TessraOSX" beside this program, or the one
// TESSRA_CLASSIC_CLIENT names): while the client is not running any process
// of the user may take its name, and must not keep the client from starting.
extern "C" bool QRVIsTessraAppRunning();

namespace tessra::classic_presence {

// The executables that count as the classic client: "TessraOSX" beside this
// program, and the one TESSRA_CLASSIC_CLIENT names (a test's stand-in; it
// trusts no more than whoever sets this program's environment already has).
ipc::TrustedPrograms classicClientPrograms();

} // namespace tessra::classic_presence
