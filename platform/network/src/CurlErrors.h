#pragma once

#include <curl/curl.h>

#include <QtGlobal>

namespace tessra::network {

// The URL error code for a failed curl transfer; `osError` is the socket's errno.
qint64 urlErrorCodeFor(CURLcode code, long osError);

} // namespace tessra::network
