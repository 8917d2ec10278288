/*
 * Sorts errors into upload cases, gives each case its text and carries it as a foundation error.
 * toError() writes the case into domain and code, and is() recognises it by the same pair.
 */
#include <tessra/classic_upload/UploadError.h>

#include <tessra/classic_texts/LocalizedStrings.h>

#include <QStringList>

namespace tessra::classic_upload {

using foundation::Error;

// Only the code decides, not the domain: 404 is a client error, 500 a server error, while 399 and
// 600 fall under other.
UploadError UploadError::classify(const Error& error)
{
    const qint64 code = error.code();
    if (code >= 400 && code <= 499) {
        return httpClientError(error);
    }
    if (code >= 500 && code <= 599) {
        return httpServerError(error);
    }
    return other(error);
}

// For code 403 with the entries "AccessDenied" and "Expired" the line reads "403 AccessDenied
// Expired"; an entry that is absent or not a string is skipped.
QString detailLine(const Error& error)
{
    QStringList parts { QString::number(error.code()) };
    for (const QString& key : { QStringLiteral("code"), QStringLiteral("message") }) {
        if (const foundation::Value* entry = error.userInfo().find(key); entry != nullptr && entry->isString()) {
            parts.append(*entry->asString());
        }
    }
    return parts.join(u' ');
}

QString UploadError::errorDescription() const
{
    switch (case_) {
    case Case::httpClientError:
    case Case::httpServerError:
        return detailLine(*payloadError()) + u' ' + payloadError()->localizedDescription();
    case Case::unexpected:
        return *message();
    case Case::other:
        return payloadError()->localizedDescription();
    case Case::cancelByUser:
        return classic_texts::LocalizedStrings::transferCancel();
    case Case::cannotReadFile:
        return QStringLiteral("cannot read file");
    case Case::fileModified:
        return QStringLiteral("file has been modified");
    case Case::fileSizeExceeded:
        return QStringLiteral("uploadable file size has been exceeded");
    case Case::partNumberExceeded:
        return QStringLiteral("number of parts exceeded");
    }
    return {};
}

Error UploadError::toError() const
{
    // The number of the case is the error's code, so renumbering the cases changes what is()
    // matches. The original error, where there is one, travels along as the underlying error.
    Error error = Error::withDescription(domain, static_cast<qint64>(case_), errorDescription());
    if (const Error* payload = payloadError()) {
        return error.withUnderlyingError(*payload);
    }
    return error;
}

bool UploadError::is(const Error& error, Case kind)
{
    return error.domain() == domain && error.code() == static_cast<qint64>(kind);
}

} // namespace tessra::classic_upload
