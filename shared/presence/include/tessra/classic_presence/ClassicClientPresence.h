#pragma once

// True when the classic client runs: its single-instance bus name
// "com.harrowfield.TessraOSX" has an owner on the session bus (bus names are
// case-sensitive, so another spelling does not count) and that owner runs the
// client's executable ("TessraOSX" beside this program, or the one
// TESSRA_CLASSIC_CLIENT names): while the client is not running any process
// of the user may take its name, and must not keep the client from starting.
extern "C" bool QRVIsTessraAppRunning();
