/*
 * Translates between item identifiers and the paths a user sees, working from a domain's replica
 * first. pathOf climbs parent links to the root and consults only the replica, while locate falls
 * back on the extension and has folders listed until pathOf can answer. findItemAtPath goes the
 * other way, from the root down, listing folders where the replica has a gap. The handlers of
 * userVisiblePath, identifierForUserVisibleFile and rootLevelAncestor are run through the global
 * queue.
 */
#include "tessra/file_provider_daemon/ProviderDaemon.h"

#include "tessra/file_provider_daemon/ThumbnailCache.h"

#include <tessra/common/TessraError.h>
#include <tessra/fileprovider/Errors.h>
#include <tessra/foundation/Once.h>
#include <tessra/foundation/DispatchQueue.h>

#include <QDir>
#include <QMimeDatabase>

#include <atomic>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>

#include <sys/stat.h>

#include <algorithm>

// The daemon's answers on where items are: paths, visible files, ancestors.
namespace tessra::file_provider_daemon {

// Collects local names from the item up to the root container and joins them below the domain's
// visible path. For a visible path /home/a/Acme, an item q1.txt whose parent is Reports yields
// /home/a/Acme/Reports/q1.txt.
foundation::Result<QString> ProviderDaemon::pathOf(const QString& domainIdentifier, const fp::ItemIdentifier& identifier) const
{
    const auto found = runtime(domainIdentifier);
    if (!found)
        return error(ErrorCode::UnknownDomain, QStringLiteral("No domain “%1”").arg(domainIdentifier));
    QStringList names;
    fp::ItemIdentifier current = identifier;
    for (int depth = 0; current != fp::ItemIdentifier::rootContainer(); ++depth) {
        const auto item = found->engine->item(current);
        // The depth limit ends the climb if parent links ever form a loop. The error names the
        // item that was asked for, even when it is an ancestor that is absent.
        if (!item || depth > 4096)
            return fp::errors::nonExistentItem(identifier);
        names.prepend(item->localName);
        current = item->parent;
    }
    const QString root = found->visiblePath;
    // The root container adds no names, so it yields the visible path itself, without a trailing
    // slash.
    return names.isEmpty() ? root : root + u'/' + names.join(u'/');
}

// Recurses upwards with depth + 1 until pathOf knows an ancestor, then lists folders on the way
// back down. The root container ends the recursion at the latest, since pathOf answers for it
// without looking up an item.
void ProviderDaemon::locate(const QString& domainIdentifier, const fp::ItemIdentifier& identifier,
    fp::Handler<QString> completion, int depth)
{
    // pathOf runs before the depth is tested, so past the limit the handler receives pathOf's own
    // error.
    if (auto path = pathOf(domainIdentifier, identifier); path.ok() || depth > 64) {
        completion(std::move(path));
        return;
    }
    const auto found = runtime(domainIdentifier);
    if (!found) {
        completion(error(ErrorCode::UnknownDomain, QStringLiteral("No domain “%1”").arg(domainIdentifier)));
        return;
    }
    // Not in the replica yet: the extension says where it is; its folder is
    // found the same way, then listed (again, when it was listed before).
    found->extension->item(identifier, fp::Request {},
        [this, domainIdentifier, identifier, depth, completion = std::move(completion)](foundation::Result<fp::ItemPtr> item) mutable {
            if (!item.ok() || !item.value()) {
                completion(item.ok() ? fp::errors::nonExistentItem(identifier) : item.error());
                return;
            }
            const fp::ItemIdentifier parent = item.value()->parentItemIdentifier();
            // The parent's path itself is not used; what counts is that the parent is in the
            // replica once this succeeds, because only then can it be listed.
            locate(domainIdentifier, parent,
                [this, domainIdentifier, identifier, parent, completion = std::move(completion)](
                    foundation::Result<QString> above) mutable {
                    const auto engine = this->engine(domainIdentifier);
                    if (!above.ok() || !engine) {
                        completion(above.ok() ? fp::errors::nonExistentItem(identifier) : above.error());
                        return;
                    }
                    auto listed = [this, domainIdentifier, identifier, completion = std::move(completion)](
                                      foundation::Result<void> result) {
                        if (!result.ok())
                            completion(result.error());
                        else
                            completion(pathOf(domainIdentifier, identifier));
                    };
                    // A parent already listed without this item has outdated contents, so it is
                    // imported again; one never listed gets its first listing. Either way pathOf
                    // is then asked once more and its answer is final.
                    if (engine->isListed(parent))
                        engine->reimportItemsBelow(parent, std::move(listed));
                    else
                        engine->listFolder(parent, std::move(listed));
                },
                depth + 1);
        });
}

// Picks the domain whose visible path contains the given path, then follows one name at a time
// from the root container.
void ProviderDaemon::findItemAtPath(const QString& path, fp::Handler<fp::UserVisibleItem> completion, int depth)
{
    const QString cleaned = QDir::cleanPath(path);
    for (const fp::Domain& domain : domains()) {
        const QString root = domainVisiblePath(domain);
        // The added slash keeps the match on whole names: with the root /home/a/Acme, the path
        // /home/a/Acme2/x does not belong to the domain.
        if (cleaned != root && !cleaned.startsWith(root + u'/'))
            continue;
        const auto found = runtime(domain.identifier());
        if (!found)
            break;
        fp::ItemIdentifier current = fp::ItemIdentifier::rootContainer();
        // Skipping empty parts drops the leading slash left by mid, and gives no names at all for
        // the domain's own folder, which therefore resolves to the root container.
        for (const QString& name : cleaned.mid(root.size()).split(u'/', Qt::SkipEmptyParts)) {
            const auto child = found->engine->childNamed(current, name);
            if (child) {
                current = child->identifier;
                continue;
            }
            // A folder the file manager has not listed yet: the extension lists it, then the walk goes on.
            if (found->engine->isListed(current) || depth > 64) {
                completion(fp::errors::fileProviderError(fp::errors::FileProviderCode::NoSuchItem));
                return;
            }
            found->engine->listFolder(current,
                [this, path, depth, completion = std::move(completion)](foundation::Result<void> listed) mutable {
                    if (!listed.ok()) {
                        completion(listed.error());
                        return;
                    }
                    // The walk restarts from the domain's root rather than from the current
                    // folder, so depth counts listings made, not path levels.
                    findItemAtPath(path, std::move(completion), depth + 1);
                });
            return;
        }
        completion(fp::UserVisibleItem { current, domain.identifier() });
        return;
    }
    completion(fp::errors::fileProviderError(fp::errors::FileProviderCode::NoSuchItem));
}

void ProviderDaemon::userVisiblePath(const QString& domainIdentifier, const fp::ItemIdentifier& identifier, fp::Handler<QString> completion)
{
    // The path is worked out before posting and only from the replica; an item not yet there gives
    // an error, where locate would go on to ask the extension.
    auto result = pathOf(domainIdentifier, identifier);
    foundation::globalQueue().post([result = std::move(result), completion = std::move(completion)] { completion(result); });
}

void ProviderDaemon::identifierForUserVisibleFile(const QString& path, fp::Handler<fp::UserVisibleItem> completion)
{
    findItemAtPath(path, [completion = std::move(completion)](foundation::Result<fp::UserVisibleItem> result) {
        foundation::globalQueue().post([result = std::move(result), completion] { completion(result); });
    });
}

// Finds the item directly below the root that contains the given one: for a/b/c the answer is a,
// and for a itself it is a again.
void ProviderDaemon::rootLevelAncestor(const QString& domainIdentifier, const fp::ItemIdentifier& identifier,
    fp::Handler<fp::ItemIdentifier> completion)
{
    const auto found = runtime(domainIdentifier);
    // This error stands unless the climb succeeds, which covers an unknown item, the root
    // container itself and a chain longer than the limit.
    foundation::Result<fp::ItemIdentifier> result = fp::errors::nonExistentItem(identifier);
    if (!found) {
        result = error(ErrorCode::UnknownDomain, QStringLiteral("No domain “%1”").arg(domainIdentifier));
    } else {
        fp::ItemIdentifier current = identifier;
        for (int depth = 0; depth < 4096; ++depth) {
            const auto item = found->engine->item(current);
            if (!item || current == fp::ItemIdentifier::rootContainer())
                break;
            if (item->parent == fp::ItemIdentifier::rootContainer()) {
                result = current;
                break;
            }
            current = item->parent;
        }
    }
    foundation::globalQueue().post([result = std::move(result), completion = std::move(completion)] { completion(result); });
}

} // namespace tessra::file_provider_daemon
