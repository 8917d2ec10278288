// URLs handed to the program and the environment switch.
#include "tessra/sync_host/AppDelegate.h"
#include "tessra/sync_host/HostLaunch.h"

#include <tessra/common/SharedContainer.h>
#include <tessra/common/TessraBackend.h>

#include <QRegularExpression>
#include <QUrlQuery>
#include <QWidget>

namespace tessra::sync_host {

namespace {

// A URL as the log may hold it: query values, the fragment and user
// information may carry codes, tokens or passwords, so only the names stay.
QString loggable(const QString& text)
{
    // Without a fragment indexOf gives -1, and left(-1) keeps the whole string.
    QString kept = text.left(text.indexOf(u'#'));
    static const QRegularExpression userInformation(QStringLiteral("^([^:/?#]*:?//)[^@/?#]*@"));
    kept.replace(userInformation, QStringLiteral("\\1"));
    const qsizetype query = kept.indexOf(u'?');
    if (query < 0) {
        return kept;
    }
    QStringList names;
    // The query "a=1&b&c=x=y" is kept as "a=&b&c=": each part is cut after its first "=".
    for (const QString& pair : kept.mid(query + 1).split(u'&')) {
        const qsizetype equals = pair.indexOf(u'=');
        names.append(equals < 0 ? pair : pair.left(equals + 1));
    }
    return kept.left(query + 1) + names.join(u'&');
}

} // namespace

// Acts on the first URL of the list only. The log gets the shortened text, while handleURL needs
// the full one.
void AppDelegate::applicationOpenURLs(const QStringList& urls)
{
    if (urls.isEmpty()) {
        return;
    }
    info("application(_:open:)", QStringLiteral("url.absoluteString: ") + loggable(urls.first()));
    handleURL(urls.first());
}

// Chooses by scheme first: "file" and "tessraauth" are finished in their own branches, whatever
// comes of them. Any other URL counts only if its host is "settings", and then sets the
// environment.
void AppDelegate::handleURL(const QString& text)
{
    constexpr const char* operation = "handleURL(_:)";
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid()) {
        return;
    }
    // QUrl lowers a scheme's letters; schemes are compared as written.
    static const QRegularExpression schemePattern(QStringLiteral("^([A-Za-z][A-Za-z0-9+.\\-]*):"));
    // A text without a scheme gives an empty capture, which matches neither scheme below.
    const QString scheme = schemePattern.match(text).captured(1);
    if (scheme == QLatin1String("file")) {
        // Case-sensitive: "A.TESSRAZIP" is no archive of ours.
        if (url.fileName().endsWith(QLatin1String(".tessrazip"))) {
            handleArchiveURL(url);
        }
        return;
    }
    if (scheme == QLatin1String("tessraauth")) {
        // The first three modes end as authenticator with a logout; the other two keep their mode
        // and only log.
        switch (launchMode_) {
        case LaunchMode::authenticator:
        case LaunchMode::normal:
        case LaunchMode::undefined:
            launchMode_ = LaunchMode::authenticator;
            logout(true);
            break;
        case LaunchMode::fromClassicTessra:
            error(operation, QStringLiteral("Ignored because unexpected behavior"));
            break;
        case LaunchMode::unarchiving:
            error(operation, QStringLiteral("Ignored because we are currently unarchiving"));
            break;
        }
        return;
    }
    // QUrl lowers a host's letters; the host is compared as written.
    static const QRegularExpression authority(QStringLiteral("^[^:/?#]*:?//(?:[^@/?#]*@)?([^:/?#]*)"));
    const QRegularExpressionMatch written = authority.match(text);
    if (!written.hasMatch() || written.captured(1) != QLatin1String("settings")) {
        return;
    }
    QString identifier = QStringLiteral("staging");
    // The first "environment" decides. With "environment=&environment=a" the loop stops at the
    // empty value and "staging" stays.
    for (const auto& [name, value] : QUrlQuery(url).queryItems(QUrl::FullyDecoded)) {
        if (name == QLatin1String("environment")) {
            if (!value.isEmpty()) {
                identifier = value;
            }
            break;
        }
    }
    setupInitialSettings(identifier);
}

// Only an undefined launch mode turns into unarchiving; a program already in another mode keeps it
// while it handles the archive.
void AppDelegate::handleArchiveURL(const QUrl& url)
{
    if (launchMode_ == LaunchMode::undefined) {
        launchMode_ = LaunchMode::unarchiving;
    }
    if (isUnarchiving_) {
        error("handleURL(_:)", QStringLiteral("Ignored because we are currently unarchiving"));
        return;
    }
    isUnarchiving_ = true;
    if (unarchiveWindowController_) {
        // The member gives up ownership at once, and the event loop deletes the old controller
        // later.
        unarchiveWindowController_.release()->deleteLater();
    }
    unarchiveWindowController_
        = deps_.layouts.instantiateWindowController(layouts::main, layouts::unarchiveWindowController);
    if (unarchiveWindowController_) {
        QWidget* window = unarchiveWindowController_->window();
        // Floating above the other windows.
        window->setWindowFlag(Qt::WindowStaysOnTopHint, true);
        unarchiveWindowController_->showWindow();
    } else {
        windowCannotBeMade("handleURL(_:)", layouts::unarchiveWindowController);
    }
    // Posted after the window is made, since an observer created along with the window would miss
    // an earlier notification.
    deps_.center.post(openTessrazipNotification, nullptr,
        foundation::Dictionary { { openTessrazipPathKey, foundation::Value(url.toLocalFile()) } });
}

// Writes the chosen environment into the defaults and then ends the process with code 0, so the
// write has to come before the exit.
void AppDelegate::setupInitialSettings(const QString& environmentID)
{
    constexpr const char* operation = "setupInitialSettings(environmentID:)";
    info(operation);
    HostLaunch::writeInitialDomain(deps_.defaults, environmentID);
    // The identifier is a private value: the line shows where it stood.
    info(operation, QStringLiteral("Initial configuration has been completed based on Environment ID <private>"));
    exitProcess(0);
}

} // namespace tessra::sync_host
