#pragma once

#include <filesystem>
#include <functional>
#include <system_error>

namespace tessra::classic_upload {

// One entry below the walked folder, as the directory listing gave it.
struct FolderEntry {
    std::filesystem::path path;
    // The entry itself: a symbolic link is reported as a link, not followed.
    std::filesystem::file_type type = std::filesystem::file_type::none;
    // Why `type` could not be read; then type is none.
    std::error_code statusError;
};

// How a folder upload lists its local tree. Tests put a walker in that fails
// where they want (the tests run as root, which reads any folder).
class FolderWalker {
public:
    struct Outcome {
        bool started = false; // the base folder could be opened
        std::error_code error; // what ended the walk early (entries before it stay)
        std::filesystem::path failedPath; // where it ended
    };

    virtual ~FolderWalker() = default;

    // Calls `visit` for every entry below `base`, hidden ones included, each
    // folder before its contents, without entering linked folders; stops
    // when `visit` answers false.
    virtual Outcome walk(
        const std::filesystem::path& base, const std::function<bool(const FolderEntry&)>& visit) const;

    // The walker over the real file system.
    static const FolderWalker& standard();
};

} // namespace tessra::classic_upload
