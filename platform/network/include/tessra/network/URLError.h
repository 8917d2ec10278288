#pragma once

#include <tessra/foundation/Error.h>

#include <QString>

namespace tessra::network {

// Failures of the transport, in the platform's URL error domain and codes.
// The REST client and the transfer layer report the same codes.
inline const QString kURLErrorDomain = QStringLiteral("NSURLErrorDomain");
enum URLErrorCode : qint64 {
    URLErrorUnknown = -1,
    URLErrorCancelled = -999,
    URLErrorBadURL = -1000,
    URLErrorTimedOut = -1001,
    URLErrorUnsupportedURL = -1002,
    URLErrorCannotFindHost = -1003,
    URLErrorCannotConnectToHost = -1004,
    URLErrorNetworkConnectionLost = -1005,
    URLErrorNotConnectedToInternet = -1009,
    URLErrorBadServerResponse = -1011,
    URLErrorDataLengthExceedsMaximum = -1103,
    URLErrorSecureConnectionFailed = -1200,
    URLErrorServerCertificateUntrusted = -1202,
};

// An error of the URL domain with its fixed text; never an address.
foundation::Error makeURLError(qint64 code);

// Failures of the local side of a transfer: the file to send or the file that
// receives. The underlying error is the system's (domain "NSPOSIXErrorDomain",
// code errno) where there is one.
inline const QString kTransferErrorDomain = QStringLiteral("TessraTransferErrorDomain");
inline const QString kPOSIXErrorDomain = QStringLiteral("NSPOSIXErrorDomain");
enum TransferErrorCode : qint64 {
    TransferErrorSourceUnreadable = 1, // the body's file cannot be opened or read
    TransferErrorSourceChanged = 2, // the body's file is shorter than what was announced
    TransferErrorDestinationUnwritable = 3, // the download's file or folder cannot be made or written
};
foundation::Error makeTransferError(qint64 code, int posixError = 0);

} // namespace tessra::network
