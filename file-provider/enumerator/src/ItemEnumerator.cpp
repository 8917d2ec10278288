/*
 * Sets up the enumerator of one container and steers each listing request: the root goes to the
 * listing of volumes, any other container to the paged listing of its children. The listing runs
 * in a spawned task, and the observer gets its results from there.
 */
#include "tessra/file_provider/enumerator/ItemEnumerator.h"

#include "tessra/file_provider/EntryPoint.h"

#include <tessra/common/Log.h>
#include <tessra/common/Utilities.h>

namespace tessra::file_provider {

namespace fp = fileprovider;

ItemEnumerator::ItemEnumerator(const fp::ItemIdentifier& container, EnumeratorContext context)
    : m_logger(common::commonLogger(QStringLiteral("Extension")))
    , m_enumeratedItemIdentifier(container)
    , m_context(std::move(context))
{
    common::info(m_logger, QStringLiteral("Called"), source,
        QStringLiteral("init(enumeratedItemIdentifier:domain:connection:user:)"), __LINE__);
}

// Takes no container from the caller: the base class runs with the root container's identifier.
WorkingSetEnumerator::WorkingSetEnumerator(EnumeratorContext context)
    : ItemEnumerator(fp::ItemIdentifier::rootContainer(), std::move(context))
{
}

void ItemEnumerator::invalidate()
{
    // Cancels pages asked for ahead that no listing has taken yet. A page already taken has left
    // the map, so its listing goes on.
    dropPagesAhead();
    common::info(m_logger, QStringLiteral("identifier: ") + m_enumeratedItemIdentifier.platformIdentifier().text(),
        source, QStringLiteral("invalidate()"), __LINE__);
}

// Needs an enumerator owned by a shared pointer, since the task keeps it alive through
// `shared_from_this()`.
void ItemEnumerator::enumerateItems(std::shared_ptr<fp::EnumerationObserver> observer, const fp::Page& page)
{
    const QString function = QStringLiteral("enumerateItems(for:startingAt:)");
    common::info(m_logger, QStringLiteral("identifier: ") + m_enumeratedItemIdentifier.platformIdentifier().text(),
        source, function, __LINE__);
    foundation::Clock& clock = foundation::defaultClock();
    // Read before the task is spawned, so the logged time includes any wait for it to start.
    const auto start = clock.monotonicNow();
    // Counted as running work: the program ends only once none reads what it tears down.
    foundation::spawn([self = shared_from_this(), observer = std::move(observer), page, start, &clock, function,
                          running = std::make_shared<detail::RunningWork>()]() -> foundation::Task<void> {
        // The root is listed whole and ends with no next page, so `page` matters to child listings
        // alone.
        if (self->m_enumeratedItemIdentifier == TessraItemIdentifier::root) {
            auto listing = self->enumerateRootItems(observer);
            co_await std::move(listing);
        } else {
            auto listing = self->enumerateChildItems(observer, page);
            co_await std::move(listing);
        }
        const double seconds = std::chrono::duration<double>(clock.monotonicNow() - start).count();
        common::info(self->m_logger, timingLine(seconds), source, function, __LINE__);
    });
}

} // namespace tessra::file_provider
