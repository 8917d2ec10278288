/*
 * Builds the error values of the network code from a numeric code, pairing it with a fixed English
 * text in one of two domains. A transfer error can also carry the system error that caused it.
 */
#include "tessra/network/URLError.h"

#include <cstring>

namespace tessra::network {

using foundation::Error;

namespace {

QString urlErrorText(qint64 code)
{
    switch (code) {
    case URLErrorCancelled:
        return QStringLiteral("cancelled");
    case URLErrorBadURL:
        return QStringLiteral("bad URL");
    case URLErrorTimedOut:
        return QStringLiteral("The request timed out.");
    case URLErrorUnsupportedURL:
        return QStringLiteral("unsupported URL");
    case URLErrorCannotFindHost:
        return QStringLiteral("A server with the specified hostname could not be found.");
    case URLErrorCannotConnectToHost:
        return QStringLiteral("Could not connect to the server.");
    case URLErrorNetworkConnectionLost:
        return QStringLiteral("The network connection was lost.");
    case URLErrorNotConnectedToInternet:
        return QStringLiteral("The Internet connection appears to be offline.");
    case URLErrorBadServerResponse:
        return QStringLiteral("The server returned an answer that could not be read.");
    case URLErrorSecureConnectionFailed:
        return QStringLiteral("A secure connection to the server could not be made.");
    case URLErrorServerCertificateUntrusted:
        return QStringLiteral("The certificate for this server is invalid.");
    // A code without a text of its own still reaches the caller unchanged; just the description is
    // general.
    default:
        return QStringLiteral("An unknown error occurred.");
    }
}

QString transferErrorText(qint64 code)
{
    switch (code) {
    case TransferErrorSourceUnreadable:
        return QStringLiteral("The file to send could not be read.");
    case TransferErrorSourceChanged:
        return QStringLiteral("The file to send is shorter than announced.");
    case TransferErrorDestinationUnwritable:
        return QStringLiteral("The downloaded file could not be written.");
    default:
        return QStringLiteral("The transfer failed.");
    }
}

} // namespace

Error makeURLError(qint64 code)
{
    return Error::withDescription(kURLErrorDomain, code, urlErrorText(code));
}

// Pass `errno` as `posixError`, or 0 when no system call failed. A form whose file is missing
// gives "The file to send could not be read." with ENOENT as the underlying error.
Error makeTransferError(qint64 code, int posixError)
{
    const Error error = Error::withDescription(kTransferErrorDomain, code, transferErrorText(code));
    if (posixError == 0) {
        return error;
    }
    char buffer[256] = {};
    // This form of `strerror_r` returns the text, which may be a constant string elsewhere while
    // `buffer` stays empty, so the returned pointer is the one to read.
    const char* text = strerror_r(posixError, buffer, sizeof buffer);
    // The system's text comes in the encoding of the locale, hence the conversion from local
    // 8-bit.
    return error.withUnderlyingError(Error::withDescription(kPOSIXErrorDomain, posixError, QString::fromLocal8Bit(text)));
}

} // namespace tessra::network
