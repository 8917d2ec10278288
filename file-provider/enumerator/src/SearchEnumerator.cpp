/*
 * Runs a search on the service and turns each hit into a plain result for the system. The request
 * runs in a spawned task, which reports either an error or the hits followed by the end of the
 * search.
 */
#include "tessra/file_provider/enumerator/SearchEnumerator.h"

#include "tessra/file_provider/EntryPoint.h"

#include "tessra/file_provider/TessraItem.h"

#include <tessra/common/WebService.h>
#include <tessra/common/Log.h>
#include <tessra/common/Utilities.h>
#include <tessra/fileprovider/UTType.h>
#include <tessra/foundation/Task.h>

namespace tessra::file_provider {

namespace fp = fileprovider;

// The identifier comes from a temporary item built from the same record, so it is formed the way a
// listed item's is. The record's update time stands for the creation, modification and last used
// dates alike.
TessraSearchResult::TessraSearchResult(const common::ZVWItem& item)
    : m_identifier(TessraItem(item.entry()).itemIdentifier())
    , m_filename(item.name)
    , m_size(item.size)
    , m_date(item.updatedAt)
{
}

std::optional<fp::UTType> TessraSearchResult::contentType() const
{
    // The generic data type for every hit, whatever its name or extension.
    return fp::UTType::data();
}

SearchEnumerator::SearchEnumerator(common::WebConnection connection, QString query)
    : m_logger(common::commonLogger(QStringLiteral("Extension")))
    , m_connection(std::move(connection))
    , m_query(std::move(query))
{
}

void SearchEnumerator::invalidate()
{
    // Cancels nothing: a running search holds its own reference to the enumerator and goes on to
    // its report.
    common::info(m_logger, QStringLiteral("query: ") + m_query, QStringLiteral("Enumerator/SearchEnumerator"),
        QStringLiteral("invalidate()"), __LINE__);
}

void SearchEnumerator::enumerateSearchResults(std::shared_ptr<fp::SearchObserver> observer, const fp::Page&)
{
    foundation::spawn([self = shared_from_this(), observer = std::move(observer),
                          running = std::make_shared<detail::RunningWork>()]() -> foundation::Task<void> {
        std::optional<common::ZVWSearchResponse> hits;
        std::optional<foundation::Error> failure;
        try {
            auto search = self->m_connection.makeAPICall(
                common::WebService::ZVWSearchFolderItemsParameter { self->m_query, 0 }, std::nullopt, true);
            hits = co_await std::move(search);
        } catch (const foundation::TaskError& error) {
            failure = error.error();
        }
        if (failure) {
            observer->finishEnumeratingWithError(*failure);
            co_return;
        }
        // The failure branch has returned, so `hits` is filled from here on.
        std::vector<std::shared_ptr<const fp::SearchResult>> results;
        for (const common::ZVWItem& hit : hits->items) {
            results.push_back(std::make_shared<const TessraSearchResult>(hit));
        }
        // An empty result is reported too, and the missing next page then tells the system that
        // the search is complete.
        observer->didEnumerateSearchResults(std::move(results));
        observer->finishEnumeratingUpToPage(std::nullopt);
    });
}

} // namespace tessra::file_provider
