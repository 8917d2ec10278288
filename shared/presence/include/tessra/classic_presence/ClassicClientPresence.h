#pragma once

// True when the classic client runs: its single-instance bus name
// "com.harrowfield.TessraOSX" has an owner on the session bus (bus names are
// case-sensitive, so another spelling does not count).
extern "C" bool QRVIsTessraAppRunning();
