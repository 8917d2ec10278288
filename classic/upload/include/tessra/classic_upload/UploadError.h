#pragma once

#include <tessra/foundation/Error.h>

#include <QString>

#include <optional>
#include <variant>

namespace tessra::classic_upload {

// The failures the upload engine detects or classifies itself: exactly one
// case with its payload.
class UploadError {
public:
    // The domain of the foundation::Error a job hands on; its code is the case.
    static inline const QString domain = QStringLiteral("UploadError");

    enum class Case : qint64 {
        httpClientError = 1, // payload: the failed request's error
        httpServerError = 2, // payload: the failed request's error
        unexpected = 3, // payload: a message
        other = 4, // payload: the failed request's error
        cancelByUser = 5,
        cannotReadFile = 6,
        fileModified = 7,
        fileSizeExceeded = 8,
        partNumberExceeded = 9,
    };

    static UploadError httpClientError(foundation::Error error) { return UploadError(Case::httpClientError, std::move(error)); }
    static UploadError httpServerError(foundation::Error error) { return UploadError(Case::httpServerError, std::move(error)); }
    static UploadError other(foundation::Error error) { return UploadError(Case::other, std::move(error)); }
    static UploadError unexpected(QString message) { return UploadError(Case::unexpected, std::move(message)); }
    static UploadError cancelByUser() { return UploadError(Case::cancelByUser, std::monostate {}); }
    static UploadError cannotReadFile() { return UploadError(Case::cannotReadFile, std::monostate {}); }
    static UploadError fileModified() { return UploadError(Case::fileModified, std::monostate {}); }
    static UploadError fileSizeExceeded() { return UploadError(Case::fileSizeExceeded, std::monostate {}); }
    static UploadError partNumberExceeded() { return UploadError(Case::partNumberExceeded, std::monostate {}); }

    // A failed request by its code: 400-499 a client error, 500-599 a server
    // error, anything else other.
    static UploadError classify(const foundation::Error& error);

    Case kind() const { return case_; }
    // The request's error of the HTTP cases and of other.
    const foundation::Error* payloadError() const { return std::get_if<foundation::Error>(&payload_); }
    // The message of unexpected.
    const QString* message() const { return std::get_if<QString>(&payload_); }

    // Built again on every read; cancelByUser follows the user's language.
    QString errorDescription() const;

    // As a job hands it on: domain "UploadError", the case as code, the
    // description, the request's error as the underlying error.
    foundation::Error toError() const;
    // Whether `error` is the given case as toError() made it.
    static bool is(const foundation::Error& error, Case kind);

private:
    using Payload = std::variant<std::monostate, QString, foundation::Error>;
    UploadError(Case kind, Payload payload)
        : case_(kind)
        , payload_(std::move(payload))
    {
    }

    Case case_;
    Payload payload_;
};

// "<code>[ <user-info code>][ <user-info message>]": the entries only where
// they are strings.
QString detailLine(const foundation::Error& error);

} // namespace tessra::classic_upload
