/*
 * Gives download failures their user-visible text and carries them as foundation::Error values,
 * where toError() stores a case as domain plus numeric code and failureAdvice() finds it again
 * through is().
 */
#include <tessra/classic_download/DownloadError.h>

#include <tessra/classic_texts/LocalizedStrings.h>
#include <tessra/network/URLError.h>
#include <tessra/zvwsdk/ZVWErrors.h>

#include <cerrno>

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

// The code is compared only together with the domain, since another domain may use the same number
// for something else.
bool DownloadError::is(const foundation::Error& error, Case kind)
{
    return error.domain() == domain && error.code() == static_cast<qint64>(kind);
}

QString failureAdvice(const foundation::Error& error)
{
    namespace LocalizedStrings = classic_texts::LocalizedStrings;
    if (DownloadError::is(error, DownloadError::Case::mismatchHash)) {
        return LocalizedStrings::downloadErrorMismatchHashInformative();
    }
    // A retry would meet the same link, overlong name or invalid argument again; other POSIX
    // codes, such as EEXIST, fall through to the retry advice at the end.
    const bool refusedLocally = error.domain() == network::kPOSIXErrorDomain
        && (error.code() == EINVAL || error.code() == ELOOP || error.code() == ENAMETOOLONG);
    const bool refusedListing
        = error.domain() == zvwsdk::kClientErrorDomain && error.code() == zvwsdk::ClientErrorOversizedListing;
    if (refusedLocally || refusedListing) {
        return LocalizedStrings::downloadErrorNotRetried();
    }
    return LocalizedStrings::itemTreeRetryAfterConnecting();
}

} // namespace tessra::classic_download
