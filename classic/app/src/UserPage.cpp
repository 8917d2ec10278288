/*
 * Opens pages of the web service, and the help page, in the desktop's browser. Base address and
 * access token come from functions in Sources and are asked for at each opening, so a changed
 * sign-in takes effect at once. The page methods build an address and end in openWithURLString,
 * which checks it, opens it and tells the user when no application took it.
 */
#include "tessra/classic_app/UserPage.h"

#include "ClassicLog.h"
#include "CouldNotOpenAlert.h"

#include <tessra/classic_texts/LocalizedStrings.h>

#include <tessra/zvwsdk/ZVWRestClient.h>

namespace tessra::classic_app {
namespace {

namespace texts = classic_texts::LocalizedStrings;

logging::Logger pageLogger()
{
    return classicLogger(QStringLiteral("UserPage"));
}

void logError(const char* function, const QString& text)
{
    TESSRA_LOG_ERROR(pageLogger(), function, text);
}

} // namespace

// The sources for normal use. The null opener makes openWithURLString fall back to the opener of
// the system.
UserPage::UserPage()
    : UserPage(Sources {
        [] { return zvwsdk::ZVWRestClient::currentAccessToken(); },
        []() -> std::optional<QUrl> {
            const std::optional<zvwsdk::ZVWRestClientSettings> settings
                = zvwsdk::ZVWRestClient::sharedClient().settings();
            return settings ? settings->baseURL() : std::nullopt;
        },
        nullptr, QStringLiteral(TESSRA_HELP_PAGE_URL) })
{
}

UserPage::UserPage(Sources sources)
    : sources_(std::move(sources))
{
}

QString UserPage::baseString() const
{
    // A missing function and a missing URL both end as an empty text, which the callers treat as
    // "no base address" and log.
    const std::optional<QUrl> base = sources_.baseURL ? sources_.baseURL() : std::nullopt;
    return base ? base->toString(QUrl::FullyEncoded) : QString();
}

void UserPage::openWithURLString(const QString& text, const QString& shown) const
{
    // text is what gets opened; shown, when given, replaces it in the log and the alert.
    const QUrl url(text, QUrl::StrictMode);
    // A text without a scheme can still be a valid relative QUrl, so the scheme is tested as well.
    if (text.isEmpty() || !url.isValid() || url.scheme().isEmpty()) {
        logError("open(withURLString:)", QStringLiteral("[UserPage] Could not create help page url."));
        return;
    }
    if ((sources_.opener ? *sources_.opener : system::urlOpener()).open(url)) {
        return;
    }
    const QString address = shown.isEmpty() ? text : shown;
    logError("open(withURLString:)", QStringLiteral("[UserPage] No application opened ") + address);
    tellCouldNotOpen({ address, QString(), texts::openUrlAlertFailedAdvice(), texts::openUrlAlertButtonCopyAddress() });
}

void UserPage::openWithRedirectPath(const QString& path) const
{
    const std::optional<QString> token = sources_.accessToken ? sources_.accessToken() : std::nullopt;
    // Checked before the base address, so without a token nothing is opened, not even the plain
    // sign-in page.
    if (!token || token->isEmpty()) {
        logError("open(withRedirectPath:)", QStringLiteral("[UserPage] Invalid accessToken: nil or zero length."));
        return;
    }
    const QString base = baseString();
    if (base.isEmpty()) {
        logError("open(withRedirectPath:)", QStringLiteral("[UserPage] Invalid baseURLString: nil or zero length."));
        return;
    }
    // Shown without the token: the web sign-in leads to the same page.
    const QString page = base + QStringLiteral("/users/sign_in?redirect_url=") + path;
    openWithURLString(page + QStringLiteral("&auth=") + *token, page);
}

void UserPage::openSignIn() const
{
    const QString base = baseString();
    if (base.isEmpty()) {
        logError("openSignIn()", QStringLiteral("[UserPage] Invalid hostBase: nil or zero length."));
        return;
    }
    openWithURLString(base + QStringLiteral("/users/sign_in"));
}

void UserPage::openHelp() const
{
    openWithURLString(sources_.helpURL);
}

} // namespace tessra::classic_app
