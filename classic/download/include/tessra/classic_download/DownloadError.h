#pragma once

#include <tessra/foundation/Error.h>

#include <QString>

namespace tessra::classic_download {

// The download engine's own failures. As a foundation::Error its domain is
// `domain`, its code the case's position and its description the case's.
class DownloadError {
public:
    static inline const QString domain = QStringLiteral("DownloadError");

    enum class Case : qint64 {
        attemptedMaximumRetries = 0,
        mismatchHash = 1,
        timedOut = 2,
        unknown = 3,
    };

    constexpr DownloadError(Case kind)
        : m_case(kind)
    {
    }
    static constexpr DownloadError attemptedMaximumRetries() { return Case::attemptedMaximumRetries; }
    static constexpr DownloadError mismatchHash() { return Case::mismatchHash; }
    static constexpr DownloadError timedOut() { return Case::timedOut; }
    static constexpr DownloadError unknown() { return Case::unknown; }

    constexpr Case kind() const { return m_case; }
    constexpr bool operator==(const DownloadError&) const = default;

    // attemptedMaximumRetries is a fixed English text; the others are looked
    // up once per process in the user's language.
    QString errorDescription() const;
    foundation::Error toError() const;
    static bool is(const foundation::Error& error, Case kind);

private:
    Case m_case;
};

// The second line of the alert for a download that failed: what is wrong
// when trying again cannot help (a name no local file can have, a folder
// listed inside itself, a listing too large, contents that differ from their
// digest), else the advice to try again after a while.
QString failureAdvice(const foundation::Error& error);

} // namespace tessra::classic_download
