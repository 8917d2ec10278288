#include "Requests.h"

#include <cstring>
#include <string>

#include <unistd.h>

namespace tessra::fileprovider::fuse {

foundation::Result<void> ensureListed(fuse_req_t request, Context& ctx, const ItemIdentifier& folder)
{
    // Most look-ups are in folders listed before: no trip through the engine's queue.
    if (ctx.engine->isListed(folder))
        return {};
    return await<void>(request, ctx.timeout, [&](Handler<void> done) {
        ctx.engine->listFolder(folder, std::move(done));
        return ProgressPtr {};
    });
}

// Longer than Linux's 255 bytes: ENAMETOOLONG, as a local file system answers.
bool nameTooLong(fuse_req_t request, const char* name)
{
    if (std::strlen(name) <= 255)
        return false;
    fuse_reply_err(request, ENAMETOOLONG);
    return true;
}

bool isTrashName(fuse_ino_t parent, const char* name)
{
    if (parent != FUSE_ROOT_ID)
        return false;
    const std::string text(name);
    return text == ".Trash" || text == ".Trash-" + std::to_string(::getuid());
}

std::optional<ReplicaItem> itemOf(Context& ctx, fuse_ino_t inode)
{
    // A cached item that an answer has since given its service identifier
    // is read again: the engine's calls take the identifier it has now.
    if (auto cached = ctx.items.find(inode); cached && ctx.inodes.identifier(inode) == cached->identifier)
        return cached;
    const std::uint64_t seen = ctx.items.generation();
    // An answer may give the item its service identifier between the two
    // look-ups; the table then already has the new one.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const auto identifier = ctx.inodes.identifier(inode);
        if (!identifier)
            return std::nullopt;
        if (auto item = ctx.engine->item(*identifier)) {
            ctx.items.keep(inode, *item, seen);
            return item;
        }
        if (ctx.inodes.identifier(inode) == identifier)
            break;
    }
    return std::nullopt;
}

// Lists the folder first when the replica does not have its children yet;
// mostly the mount's cache knows it has them.
foundation::Result<void> ensureListed(fuse_req_t request, Context& ctx, fuse_ino_t inode, const ItemIdentifier& folder)
{
    if (const auto cached = ctx.items.find(inode); cached && cached->isFolder() && cached->listed)
        return {};
    return ensureListed(request, ctx, folder);
}

} // namespace tessra::fileprovider::fuse
