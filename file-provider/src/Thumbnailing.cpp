/*
 * Downloads thumbnails for a batch of items, reporting each one through its own callback and the
 * batch through one completion. The requested size is limited and turned into a query that all the
 * items share. Each item then gets its own task, started a little after the one before, and the
 * batch completes when all of them have ended. A failed item is reported on its own and does not
 * stop the others.
 */
#include "tessra/file_provider/Extension.h"

#include "tessra/file_provider/EntryPoint.h"
#include "tessra/file_provider/Thumbnails.h"

#include <tessra/common/ItemParameters.h>
#include <tessra/common/Utilities.h>
#include <tessra/common/ZazizoruError.h>
#include <tessra/fileprovider/Errors.h>

#include <QFile>

#include <cmath>

namespace tessra::file_provider {

namespace fp = fileprovider;

namespace {

const QString thumbnailSource = QStringLiteral("Extension+Thumbnailing");

} // namespace

// The checks must come before the cast, because converting NaN, an infinity or a value outside the
// integer's range is undefined. Infinity ends at the minimum like NaN, while a huge finite value
// ends at the maximum. Between the limits the fraction is dropped, so 300.9 gives 300.
std::int64_t thumbnailSide(double side)
{
    if (!std::isfinite(side) || side < static_cast<double>(minimumThumbnailSide)) {
        return minimumThumbnailSide;
    }
    return side >= static_cast<double>(maximumThumbnailSide) ? maximumThumbnailSide : static_cast<std::int64_t>(side);
}

QUrlQuery thumbnailQuery(fp::ThumbnailSize size)
{
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("max_width"), QString::number(thumbnailSide(size.width)));
    query.addQueryItem(QStringLiteral("max_height"), QString::number(thumbnailSide(size.height)));
    query.addQueryItem(QStringLiteral("pixel_ratio"), QStringLiteral("2"));
    return query;
}

fp::ProgressPtr Extension::fetchThumbnails(std::vector<fp::ItemIdentifier> identifiers, fp::ThumbnailSize size,
    PerThumbnail perThumbnail, fp::Handler<void> completion)
{
    const QString function = QStringLiteral("fetchThumbnails(for:requestedSize:perThumbnailCompletionHandler:completionHandler:)");
    common::info(m_logger,
        QStringLiteral("Called with ") + QString::number(identifiers.size()) + QStringLiteral(" items thumbnail"),
        thumbnailSource, function, __LINE__);
    foundation::Clock& clock = this->clock();
    const auto start = clock.monotonicNow();
    const QUrlQuery query = thumbnailQuery(size);
    // The batch task and the cancellation handler share this object, since either may be the first
    // to answer.
    auto answer = std::make_shared<OnceAnswer<void>>(std::move(completion));
    // The captures live in the lambda object, not in the coroutine's frame, so this relies on
    // spawn keeping that object until the task ends. The captured self keeps the extension alive
    // meanwhile; the clock is held by reference and must outlast the task.
    foundation::spawn([self = shared_from_this(), identifiers = std::move(identifiers), query,
                          perThumbnail = std::move(perThumbnail), answer, start, &clock, function]() -> foundation::Task<void> {
        std::vector<foundation::TaskHandle<void>> children;
        for (const fp::ItemIdentifier& identifier : identifiers) {
            children.push_back(foundation::spawn([self, identifier, query, perThumbnail]() {
                return self->fetchThumbnail(identifier, query, perThumbnail);
            }));
            try {
                // Spreads out the starts: three items begin at about 0, 100 and 200 ms. The pause
                // also follows the last item, so an undisturbed batch of three completes after 300
                // ms at the earliest.
                auto pause = foundation::sleepFor(std::chrono::milliseconds(100), clock);
                co_await std::move(pause);
            } catch (const foundation::CancellationError&) {
                // A pause cut short changes nothing: the next one starts.
            }
        }
        // Waiting for every child here puts the callbacks of the single items before the
        // completion of the batch.
        for (const foundation::TaskHandle<void>& child : children) {
            co_await child;
        }
        answer->answer({});
        const double seconds = std::chrono::duration<double>(clock.monotonicNow() - start).count();
        common::info(self->m_logger,
            QStringLiteral("🕐 Completed thumbnail of ") + QString::number(identifiers.size()) + QStringLiteral(" items in ")
                + QString::number(seconds, 'g', 17) + QStringLiteral(" sec"),
            thumbnailSource, function, __LINE__);
    });
    fp::ProgressPtr progress = foundation::Progress::create();
    // The thumbnails go on; only the request is answered.
    progress->setCancellationHandler(
        [answer] { answer->answer(fp::errors::cocoaError(fp::errors::CocoaCode::UserCancelled)); });
    return progress;
}

// Reports through perThumbnail once on each path that returns: a bad identifier, a failed download
// or the image bytes. The parameters are taken by value because the coroutine is suspended during
// the download and must not depend on the caller's variables.
foundation::Task<void> Extension::fetchThumbnail(fp::ItemIdentifier identifier, QUrlQuery query, PerThumbnail perThumbnail) const
{
    const QString function = QStringLiteral("fetchThumbnail(for:queryItems:perThumbnailCompletionHandler:)");
    // The identifier goes into the request, so one that cannot be sent is refused before a URL is
    // built.
    if (!common::WebService::isSendablePathSegment(identifier.text())) {
        perThumbnail(identifier, std::nullopt, fp::errors::urlError(fp::errors::UrlCode::BadUrl));
        co_return;
    }
    const zvwsdk::RestRequest rest
        = m_connection.urlRequest(common::WebService::FetchThumbnailParameter { identifier.text(), query }, std::nullopt);
    network::DownloadRequest request;
    request.url = rest.url;
    // The transfer session takes its own request type, so the headers prepared by the connection
    // have to be carried over one by one.
    for (const auto& [name, value] : rest.headers) {
        request.headers.append(network::HttpHeader { name, value });
    }
    request.cacheFolder = m_tempDir;
    network::TransferSession* session = m_transferSession.get();
    // Makes the callback-based download awaitable: the coroutine sleeps until the completion
    // handler resumes it with the result. The lambda is mutable because it moves the request out
    // of its capture.
    auto download = foundation::withContinuation<network::TransferResult>(
        [session, request = std::move(request)](foundation::Continuation<network::TransferResult> continuation) mutable {
            network::TransferHandlers handlers;
            handlers.queue = &foundation::globalQueue();
            handlers.completion = [continuation](network::TransferResult result) { continuation.resume(std::move(result)); };
            session->download(std::move(request), std::move(handlers));
        });
    network::TransferResult result = co_await std::move(download);
    // The query of a thumbnail's address says nothing secret, but the log
    // keeps addresses without queries, as for downloads.
    const QString shown = rest.url.isEmpty() ? QStringLiteral("Unknown URL") : rest.url.adjusted(QUrl::RemoveQuery).toString();
    std::optional<foundation::Error> failure = result.error;
    // A transfer error takes precedence, and the status is looked at only without one. A code that
    // has no matching enum value is reported as an internal server error.
    if (!failure && (result.statusCode < 200 || result.statusCode > 299)) {
        // An error page is no image.
        failure = common::ZazizoruError::withStatus(common::status(result.statusCode).value_or(common::HTTPStatusCode::internalServerError))
                      .toError();
    }
    QByteArray bytes;
    if (!failure) {
        QFile file(result.file);
        if (file.open(QIODevice::ReadOnly)) {
            // The image is read whole into memory, after which the temporary file has no further
            // use. It is closed first because some systems refuse to delete an open file.
            bytes = file.readAll();
            file.close();
            QFile::remove(result.file);
        } else {
            failure = foundation::Error::withDescription(
                QStringLiteral("NSCocoaErrorDomain"), 260, QStringLiteral("The thumbnail's file could not be read."));
        }
    }
    // The failures of transfer, status and file reading meet here, so each is logged and reported
    // in the same way.
    if (failure) {
        common::error(m_logger, failure->localizedDescription() + QStringLiteral(": ") + shown, thumbnailSource, function,
            __LINE__);
        perThumbnail(identifier, std::nullopt, *failure);
        co_return;
    }
    perThumbnail(identifier, bytes, std::nullopt);
}

} // namespace tessra::file_provider
