#include <tessra/classic_download/DownloadError.h>

#include <tessra/classic_texts/LocalizedStrings.h>

namespace tessra::classic_download {

QString DownloadError::errorDescription() const
{
    switch (m_case) {
    case Case::attemptedMaximumRetries:
        return QStringLiteral("attempted maximum retries");
    case Case::mismatchHash:
        return classic_texts::LocalizedStrings::downloadErrorMismatchHash();
    case Case::timedOut:
        return classic_texts::LocalizedStrings::downloadErrorTimedOut();
    case Case::unknown:
        return classic_texts::LocalizedStrings::downloadErrorUnknown();
    }
    return {};
}

foundation::Error DownloadError::toError() const
{
    return foundation::Error::withDescription(domain, static_cast<qint64>(m_case), errorDescription());
}

bool DownloadError::is(const foundation::Error& error, Case kind)
{
    return error.domain() == domain && error.code() == static_cast<qint64>(kind);
}

} // namespace tessra::classic_download
