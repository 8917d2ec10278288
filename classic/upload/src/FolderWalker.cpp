/*
 * Walks a folder tree and hands each entry to a callback, which ends the walk by returning false;
 * started stays false only when the base itself could not be opened.
 */
#include <tessra/classic_upload/FolderWalker.h>

namespace tessra::classic_upload {

namespace fs = std::filesystem;

FolderWalker::Outcome FolderWalker::walk(
    const fs::path& base, const std::function<bool(const FolderEntry&)>& visit) const
{
    Outcome outcome;
    std::error_code error;
    fs::recursive_directory_iterator it(base, fs::directory_options::none, error);
    if (error) {
        outcome.error = error;
        outcome.failedPath = base;
        return outcome;
    }
    outcome.started = true;
    for (const fs::recursive_directory_iterator end; it != end;) {
        FolderEntry entry;
        entry.path = it->path();
        // Links are not followed, so a link is reported as a link; a failed read stays with its
        // entry and the walk goes on.
        const fs::file_status status = it->symlink_status(entry.statusError);
        entry.type = entry.statusError ? fs::file_type::none : status.type();
        if (!visit(entry)) {
            return outcome;
        }
        // A folder that cannot be opened ends the walk here.
        const fs::path current = it->path();
        // The path is copied first because a failed increment leaves the iterator at the end,
        // where it can no longer be read.
        it.increment(error);
        if (error) {
            outcome.error = error;
            outcome.failedPath = current;
            return outcome;
        }
    }
    return outcome;
}

const FolderWalker& FolderWalker::standard()
{
    static const FolderWalker walker;
    return walker;
}

} // namespace tessra::classic_upload
