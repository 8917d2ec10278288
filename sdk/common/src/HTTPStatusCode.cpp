/*
 * Admits only listed status numbers to HTTPStatusCode and sorts a status into its class by its
 * hundreds.
 */
#include "tessra/common/HTTPStatusCode.h"

namespace tessra::common {

namespace {

bool isKnown(int code)
{
    // 419 and 420 lie between two ranges and are not listed below either, so they are unknown.
    if ((code >= 100 && code <= 102) || (code >= 200 && code <= 208) || code == 226 || (code >= 300 && code <= 308)
        || (code >= 400 && code <= 418) || (code >= 421 && code <= 424) || (code >= 500 && code <= 508)
        || (code >= 495 && code <= 497)) {
        return true;
    }
    switch (code) {
    case 426:
    case 428:
    case 429:
    case 431:
    case 444:
    case 451:
    case 499:
    case 510:
    case 511: return true;
    default: return false;
    }
}

} // namespace

std::optional<HTTPStatusCode> httpStatusCode(int code)
{
    if (!isKnown(code)) {
        return std::nullopt;
    }
    return static_cast<HTTPStatusCode>(code);
}

ResponseType responseType(HTTPStatusCode status)
{
    // The bounds rise, so each test relies on the ones before it: 499 fails the first three and is
    // a client error.
    const int code = statusNumber(status);
    if (code < 200) {
        return ResponseType::informational;
    }
    if (code < 300) {
        return ResponseType::success;
    }
    if (code < 400) {
        return ResponseType::redirection;
    }
    if (code < 500) {
        return ResponseType::clientError;
    }
    return ResponseType::serverError;
}

} // namespace tessra::common
