/*
 * Carries out the custom actions on items: copying a web address, copying and opening it, and
 * asking the host app for a shared link. performAction picks the branch by the action's
 * identifier, and itemWebURL builds the address for the first two. Clipboard and browser work is
 * passed to the main thread, so the method may return before the answer is given. Each branch and
 * the cancellation handler answer through one shared OnceAnswer.
 */
#include "tessra/file_provider/CustomActions.h"

#include <tessra/common/TessraBackend.h>

#include "tessra/file_provider/EntryPoint.h"
#include "tessra/file_provider/Extension.h"
#include "tessra/file_provider/TessraItemIdentifier.h"

#include <tessra/appkit/Pasteboard.h>
#include <tessra/common/Utilities.h>
#include <tessra/fileprovider/Errors.h>
#include <tessra/system/URLOpener.h>

#include <QCoreApplication>
#include <QStringList>
#include <QThread>

namespace tessra::file_provider {

namespace fp = fileprovider;

// My Folder's page is the root's, so "01" gives the path "/f/0". Nothing is returned when either
// identifier is empty or no valid address with a host results.
std::optional<QUrl> itemWebURL(const QString& domainIdentifier, const fp::ItemIdentifier& identifier)
{
    const QString id = TessraItemIdentifier(identifier) == TessraItemIdentifier::myFolder ? QStringLiteral("0")
                                                                                        : TessraItemIdentifier(identifier).id();
    if (id.isEmpty() || domainIdentifier.isEmpty()) {
        return std::nullopt;
    }
    // The identifier is one segment of the path, whatever it holds.
    const QString path = QStringLiteral("/f/") + QString::fromLatin1(QUrl::toPercentEncoding(id));
    // The domain's backend knows its scheme and port; a page must open where the service is.
    if (const std::optional<common::TessraBackend> backend = common::backendForRawValue(domainIdentifier)) {
        // setPath replaces whatever path the base address had; scheme, host and port stay.
        QUrl url = common::baseURL(*backend);
        url.setPath(path, QUrl::TolerantMode);
        return url.isValid() && !url.host().isEmpty() ? std::optional<QUrl>(url) : std::nullopt;
    }
    // A domain that names no known backend is itself read as the authority, "host" or "host:8443",
    // always under https. Strict parsing makes a malformed one invalid, and one with user
    // information is refused below.
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setAuthority(domainIdentifier, QUrl::StrictMode);
    url.setPath(path, QUrl::TolerantMode);
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty()) {
        return std::nullopt;
    }
    return url;
}

namespace {

// The clipboard and the browser are the main thread's.
void onMainThread(std::function<void()> work)
{
    // Work runs at once on the main thread, or when there is no application object whose event
    // loop could take it.
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr || QThread::currentThread() == application->thread()) {
        work();
    } else {
        // Queued, so the caller goes on before the work has run; the work must own everything it
        // uses.
        QMetaObject::invokeMethod(application, std::move(work), Qt::QueuedConnection);
    }
}

QString quotedList(const std::vector<fp::ItemIdentifier>& identifiers)
{
    QStringList quoted;
    for (const fp::ItemIdentifier& identifier : identifiers) {
        quoted.append(QLatin1Char('"') + identifier.text() + QLatin1Char('"'));
    }
    return QLatin1Char('[') + quoted.join(QStringLiteral(", ")) + QLatin1Char(']');
}

} // namespace

fp::ProgressPtr Extension::performAction(
    const QString& actionIdentifier, std::vector<fp::ItemIdentifier> identifiers, fp::Handler<void> completion)
{
    common::info(m_logger,
        QStringLiteral("actionIdentifier: ") + actionIdentifier + QStringLiteral(" onItemsWithIdentifiers: ")
            + quotedList(identifiers),
        QStringLiteral("Extension+CustomAction"), QStringLiteral("performAction(identifier:onItemsWithIdentifiers:completionHandler:)"),
        __LINE__);
    auto answer = std::make_shared<OnceAnswer<void>>(std::move(completion));
    fp::ProgressPtr progress = foundation::Progress::create();
    // Cancelling only gives the answer; clipboard work or a link request already passed on is not
    // called back.
    progress->setCancellationHandler(
        [answer] { answer->answer(fp::errors::cocoaError(fp::errors::CocoaCode::UserCancelled)); });
    const auto unsupported = fp::errors::cocoaError(fp::errors::CocoaCode::FeatureUnsupported);

    const bool copies = actionIdentifier == actions::copyURL || actionIdentifier == actions::copyAndOpenURL;
    if (copies) {
        // Only the first identifier counts, as the clipboard takes one address. The emptiness test
        // comes first because front() on an empty vector is undefined.
        const std::optional<QUrl> url
            = identifiers.empty() ? std::nullopt : itemWebURL(m_domain.identifier(), identifiers.front());
        if (!url) {
            answer->answer(unsupported);
            return progress;
        }
        const bool open = actionIdentifier == actions::copyAndOpenURL;
        // Captures copies and the shared answer, since this call may have returned by the time it
        // runs.
        onMainThread([url = *url, open, answer] {
            appkit::Pasteboard& pasteboard = appkit::generalPasteboard();
            pasteboard.clearContents();
            pasteboard.setString(url.toString(QUrl::FullyEncoded));
            if (open) {
                system::urlOpener().open(url);
            }
            // Answered last, so success means that the address has been put on the clipboard.
            answer->answer({});
        });
        return progress;
    }
    if (actionIdentifier == actions::createLink) {
        QStringList ids;
        for (const fp::ItemIdentifier& identifier : identifiers) {
            ids.append(identifier.text());
        }
        // All identifiers go in one request; a reply without an error becomes success, any other
        // is passed on unchanged.
        m_hostAppXPCClient->requestSharedLink(ids, [answer](std::optional<foundation::Error> error) {
            answer->answer(error ? foundation::Result<void>(*error) : foundation::Result<void>());
        });
        return progress;
    }
    // Reached by action identifiers that match none of the three above.
    answer->answer(unsupported);
    return progress;
}

} // namespace tessra::file_provider
