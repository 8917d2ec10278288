/*
 * Turns a batch of service events into what the replica must drop, what it must refresh and the
 * anchor to go on from. A first pass skips this computer's own changes, puts trashed items into
 * the deletions and notes the other nodes. A second pass asks the service for the current record
 * of the noted nodes, so several events about one node end in its present state. The passes must
 * keep this order, because a node already among the deletions is not asked for. A failed lookup is
 * logged and leaves out just that event or node.
 */
#include "tessra/file_provider/enumerator/ItemEnumerator.h"

#include "tessra/file_provider/ItemRecordRequest.h"
#include "tessra/file_provider/TessraItemIdentifier.h"

#include <tessra/common/Records.h>
#include <tessra/common/Utilities.h>

#include <QDir>
#include <QSet>

#include <algorithm>

namespace tessra::file_provider {

namespace fp = fileprovider;

namespace {

const QString function = QStringLiteral("analyzeChanges(from:)");

// The service's name of the extension's own application.
const QString ownAccessApp = QStringLiteral("app");

// The node an event changes as far as the own-change filter asks.
std::optional<QString> changedNode(const common::ZVWEvent& event)
{
    // A copy leaves its source as it was, so the node that counts is the new item. Without one
    // there is no node: the source's id does not stand in for it.
    if (event.action == common::ZVWEventActionType::copy) {
        return event.toItem ? event.toItem->id : std::nullopt;
    }
    return event.item.id;
}

} // namespace

// Works in two steps: the system names the domain's root on disk, then the identifier of the file
// at root plus path. The result is empty when the path leaves the domain or no identifier was
// found; a failed system call is thrown to the caller.
foundation::Task<std::optional<fp::ItemIdentifier>> ItemEnumerator::trashedItem(QString path) const
{
    const std::shared_ptr<fp::Manager> manager = m_context.manager;
    auto rootLookup = foundation::awaitResult<QString>([manager](fp::Handler<QString> done) {
        manager->userVisiblePath(fp::ItemIdentifier::rootContainer(), std::move(done));
    });
    const QString root = QDir::cleanPath(co_await std::move(rootLookup));
    // Both sides are normalised before they are compared. With the root "/r", the path
    // "/Plans/../../outside/a.txt" becomes "/outside/a.txt" and is refused. The slash added to the
    // root in the check keeps a sibling such as "/r2/a.txt" from passing as well.
    const QString visible = QDir::cleanPath(root + QLatin1Char('/') + path);
    common::debug(m_logger, QStringLiteral("visibleFileURL: ") + visible, source, function, __LINE__);
    // ".." in the path must not name something outside the domain.
    if (!visible.startsWith(root + QLatin1Char('/'))) {
        common::error(m_logger, QStringLiteral("The trashed path lies outside the domain: ") + path, source, function,
            __LINE__);
        co_return std::nullopt;
    }
    auto fileLookup = foundation::awaitResult<fp::UserVisibleItem>([visible](fp::Handler<fp::UserVisibleItem> done) {
        fp::Manager::identifierForUserVisibleFile(visible, std::move(done));
    });
    const fp::UserVisibleItem found = co_await std::move(fileLookup);
    co_return found.identifier;
}

foundation::Task<ChangeAnalysis> ItemEnumerator::analyzeChanges(std::vector<common::ZVWEvent> events) const
{
    common::info(m_logger, QStringLiteral("Called"), source, function, __LINE__);
    if (events.empty()) {
        common::error(m_logger, QStringLiteral("Events was empty"), source, function, __LINE__);
        // An empty batch has no newest event: max_element would return the end iterator, which
        // must not be read.
        throw foundation::TaskError(
            common::commonError(common::CommonErrorCode::malformedAnswer, QStringLiteral("The event list is empty.")));
    }
    ChangeAnalysis analysis;
    // The anchor is the latest time in the batch, wherever it stands and before any event is
    // skipped. Times 5, 9 and 7 give 9, and a batch of nothing but own changes still moves it.
    const auto newest = std::max_element(events.begin(), events.end(),
        [](const common::ZVWEvent& a, const common::ZVWEvent& b) { return a.performedAt < b.performedAt; });
    analysis.anchor = SyncAnchorDate::fromDate(newest->performedAt);

    std::vector<QString> updated;
    for (const common::ZVWEvent& event : events) {
        common::debug(m_logger, QStringLiteral("event: ") + event.description(), source, function, __LINE__);
        // The condition below asks takeOwnChange last, because a match uses up the recorded
        // request: an event of another user or app must not spend it.
        const std::optional<QString> node = changedNode(event);
        // Only what this computer changed is skipped: the same user's changes
        // from another computer must reach the replica.
        if (event.userID == m_context.user.id && event.accessApp == ownAccessApp && node && m_context.localChanges
            && m_context.localChanges->takeOwnChange(*node, event.performedAt)) {
            common::debug(m_logger,
                QStringLiteral("action: ") + common::eventActionText(event.action) + QStringLiteral(" ignore!"), source,
                function, __LINE__);
            continue;
        }
        switch (event.action) {
        case common::ZVWEventActionType::copy:
            if (!node) {
                common::debug(m_logger, QStringLiteral("The .copy action does not contain an inode"), source, function,
                    __LINE__);
                continue;
            }
            updated.push_back(*node);
            break;
        case common::ZVWEventActionType::trash: {
            // By identifier: whatever stands at the path by now (another
            // computer's edit kept as a new item) is not what was trashed.
            if (event.item.id) {
                analysis.deletions.push_back(TessraItemIdentifier(*event.item.id).platformIdentifier());
                break;
            }
            if (!event.item.path) {
                common::debug(m_logger, QStringLiteral("The .trash action does not contain a path"), source, function,
                    __LINE__);
                continue;
            }
            // The lookup can end in an item, in nothing or in an error. The last two add no
            // deletion, and the loop goes on with the next event.
            std::optional<fp::ItemIdentifier> trashed;
            std::optional<foundation::Error> failure;
            try {
                auto lookup = trashedItem(*event.item.path);
                trashed = co_await std::move(lookup);
            } catch (const foundation::TaskError& error) {
                failure = error.error();
            }
            if (failure) {
                common::error(m_logger, failure->localizedDescription(), source, function, __LINE__);
            } else if (trashed) {
                analysis.deletions.push_back(*trashed);
            }
            break;
        }
        // Actions without a case of their own, unknown ones included, count as a change of the
        // node; its record then shows what became of it.
        default:
            if (!node) {
                common::debug(m_logger, QStringLiteral("Some action does not contain an inode"), source, function,
                    __LINE__);
                continue;
            }
            updated.push_back(*node);
            break;
        }
    }

    // Built after the whole event pass, so a trash late in the batch also covers a modify that
    // came before it.
    QSet<QString> deleted;
    for (const fp::ItemIdentifier& identifier : analysis.deletions) {
        deleted.insert(identifier.text());
    }
    QSet<QString> asked;
    for (const QString& node : updated) {
        if (deleted.contains(node) || asked.contains(node)) {
            continue;
        }
        // Noted before the request, so a node whose request fails is not tried again for its next
        // event.
        asked.insert(node);
        std::optional<common::ZVWItem> record;
        std::optional<foundation::Error> failure;
        try {
            auto request = fetchItemRecord(m_context.connection, TessraItemIdentifier(node));
            record = co_await std::move(request);
        } catch (const foundation::TaskError& error) {
            failure = error.error();
        }
        if (failure) {
            common::error(m_logger, failure->localizedDescription(), source, function, __LINE__);
            continue;
        }
        common::debug(m_logger, QStringLiteral("identifier: ") + record->id, source, function, __LINE__);
        // In the trash by now (made and trashed between two polls): gone, not changed.
        if (record->isTrashed) {
            // The set of deleted nodes need not learn of this one: the node is already in `asked`
            // and is not looked at twice.
            analysis.deletions.push_back(TessraItemIdentifier(record->id).platformIdentifier());
            continue;
        }
        analysis.updates.push_back(std::make_shared<const TessraItem>(record->entry()));
    }
    co_return analysis;
}

} // namespace tessra::file_provider
