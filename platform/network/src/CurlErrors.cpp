/*
 * Maps a curl result, together with the socket's errno, to one of the URL error codes. Several
 * curl codes share one answer, so the exact cause cannot be read back from it.
 */
#include "CurlErrors.h"

#include "tessra/network/URLError.h"

#include <cerrno>

namespace tessra::network {

qint64 urlErrorCodeFor(CURLcode code, long osError)
{
    // Tested before the curl code, because a missing network is the more useful answer:
    // CURLE_COULDNT_CONNECT with ENETUNREACH becomes "not connected" instead of "cannot connect to
    // host".
    if (osError == ENETUNREACH || osError == ENETDOWN) {
        return URLErrorNotConnectedToInternet;
    }
    switch (code) {
    // SessionCore also passes this code when it stops a transfer itself, for a cancel or for a
    // passed limit.
    case CURLE_ABORTED_BY_CALLBACK:
        return URLErrorCancelled;
    case CURLE_OPERATION_TIMEDOUT:
        return URLErrorTimedOut;
    case CURLE_URL_MALFORMAT:
        return URLErrorBadURL;
    case CURLE_UNSUPPORTED_PROTOCOL:
        return URLErrorUnsupportedURL;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return URLErrorCannotFindHost;
    case CURLE_COULDNT_CONNECT:
        return URLErrorCannotConnectToHost;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
        return URLErrorNetworkConnectionLost;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_TOO_MANY_REDIRECTS:
    case CURLE_RANGE_ERROR:
    case CURLE_HTTP_RETURNED_ERROR:
        return URLErrorBadServerResponse;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        return URLErrorServerCertificateUntrusted;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_USE_SSL_FAILED:
        return URLErrorSecureConnectionFailed;
    // CURLE_OK lands here too, so the function is meant for failed transfers only.
    default:
        return URLErrorUnknown;
    }
}

} // namespace tessra::network
