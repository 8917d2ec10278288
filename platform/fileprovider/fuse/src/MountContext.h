#pragma once

#include "ArrivingReads.h"
#include "InodeTable.h"
#include "ItemCache.h"
#include "KernelNotifier.h"
#include "MadeFolders.h"

#include "tessra/fileprovider_fuse/FuseMount.h"

#include <tessra/logging/Logger.h>

#include <fuse3/fuse_lowlevel.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include <sys/types.h>
#include <unistd.h>

namespace tessra::fileprovider {

struct OpenFile;

struct FuseMount::Context {
    std::shared_ptr<SyncEngine> engine;
    // Handles the kernel has not released yet; closed at unmount.
    std::mutex handlesMutex;
    std::set<OpenFile*> handles;
    std::set<void*> listings; // open folders (DirectoryListing), freed at unmount too
    // Readers opened on bytes the file has since left behind (a newer version
    // came meanwhile); their count is read without the lock on every read.
    std::set<const OpenFile*> olderReaders;
    std::atomic<std::size_t> olderReaderCount { 0 };
    std::shared_ptr<fuse::ArrivingReads> arrivals = std::make_shared<fuse::ArrivingReads>();
    InodeTable inodes;
    ItemCache items;
    MadeFolders madeFolders;
    KernelNotifier notifier;
    std::chrono::milliseconds timeout;
    // Set at unmount: requests waiting on the engine or on arriving bytes give up.
    std::atomic<bool> stopping { false };
    std::function<void(const ItemIdentifier&, pid_t)> folderOpened;
    std::function<std::optional<int>(const foundation::Error&)> errorNumber;
    // Every item is the mounting user's: asked once, not per entry listed.
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    logging::Logger logger { QStringLiteral("com.harrowfield.tessra.fileprovider"), QStringLiteral("FuseMount") };
};

namespace fuse {

using Context = FuseMount::Context;

inline Context& context(fuse_req_t request)
{
    return *static_cast<Context*>(fuse_req_userdata(request));
}

} // namespace fuse

} // namespace tessra::fileprovider
