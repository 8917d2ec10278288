#pragma once

// The extension tests' capture, under this library's test namespace.
#include "../../tests/LogCapture.h"

namespace tessra::file_provider::uploading {
using file_provider::testing::LogCapture;
} // namespace tessra::file_provider::uploading
