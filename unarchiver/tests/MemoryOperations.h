/*
 * Feeds archive bytes to the tar reader and keeps what it writes in maps, so that a test can
 * inspect contents, folders, times and leftover handles afterwards. The callbacks find their state
 * through s_current, so the object must outlive every extraction that uses them. Opening creates a
 * MemoryFile, which read, write and close cast back from void*, and close deletes it. Files and
 * folders can be created only where the parent exists, which makes the reader create missing
 * folders itself.
 */
#pragma once

// An in-memory OperationSet: one archive held in memory, outputs recorded per
// path. Shared by the reader's tests and its fuzz target, so it uses no test
// framework. Only one MemoryOperations is live at a time (the callbacks are
// plain functions and reach it through a global).

#include "tessra/unarchiver/TarReader.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace tessra::unarchiver::testing {

struct MemoryFile {
    std::string path;
    std::string* content = nullptr; // null for the archive
    size_t position = 0;
};

class MemoryOperations {
public:
    explicit MemoryOperations(std::string archive)
        : m_archive(std::move(archive))
    {
        s_current = this;
    }
    ~MemoryOperations() { s_current = nullptr; }
    MemoryOperations(const MemoryOperations&) = delete;
    MemoryOperations& operator=(const MemoryOperations&) = delete;

    // tarStartExtraction keeps the pointer it is given, so the caller must hold the returned set
    // until tarEndExtraction. The entries are positional and must follow the field order of
    // OperationSet.
    OperationSet operations() const
    {
        return OperationSet { allocate, release, openReadable, openWritable, read, write, close, createFolder,
            setTime };
    }

    // Outputs.
    std::map<std::string, std::string> files;
    std::set<std::string> folders;
    std::map<std::string, uint32_t> times;
    std::vector<std::string> openedPaths; // every path given to an output operation

    // Failure injection.
    size_t failAllocationAfter = SIZE_MAX; // allocations that succeed before the first failure
    // A short count makes copyData stop with outputFileOpenFailed.
    size_t writeLimit = SIZE_MAX; // bytes a single write stores at most
    // With 100, fill needs six reads for a 512-byte header; with 0, the first read looks like the
    // end of the archive.
    size_t readLimit = SIZE_MAX; // bytes a single read of the archive returns at most
    bool archiveMissing = false;

    // Bookkeeping the tests check.
    int liveAllocations = 0;
    int openOutputs = 0;
    int archiveOpen = 0;
    int archiveReads = 0;

private:
    static MemoryOperations& self() { return *s_current; }

    static bool parentExists(const std::string& path)
    {
        // Starts at the second last character so that a trailing slash is not taken for the
        // separator: "/out/a/" gives "/out".
        const auto slash = path.find_last_of('/', path.size() > 1 ? path.size() - 2 : 0);
        if (slash == std::string::npos || slash == 0) {
            return true;
        }
        std::string parent = path.substr(0, slash);
        // Doubled slashes collapse here: "/out//b" first gives "/out/", then "/out", which matches
        // the root.
        while (parent.size() > 1 && parent.back() == '/') {
            parent.pop_back();
        }
        return parent == self().m_root || self().folders.count(parent) > 0 || parent.empty();
    }

    static std::string normalised(std::string path)
    {
        while (path.size() > 1 && path.back() == '/') {
            path.pop_back();
        }
        return path;
    }

    static void* allocate(size_t count)
    {
        auto& ops = self();
        // The counter advances on failures too, so every later request also fails. With a limit of
        // 1 the reader gets its TarExtraction but not its buffer.
        if (ops.m_allocations++ >= ops.failAllocationAfter) {
            return nullptr;
        }
        ++ops.liveAllocations;
        return std::malloc(count);
    }
    static void release(void* pointer)
    {
        if (pointer) {
            --self().liveAllocations;
            std::free(pointer);
        }
    }
    static void* openReadable(const char*)
    {
        auto& ops = self();
        if (ops.archiveMissing) {
            return nullptr;
        }
        ++ops.archiveOpen;
        return new MemoryFile {};
    }
    static void* openWritable(const char* path)
    {
        auto& ops = self();
        const std::string name = normalised(path);
        // Recorded before the checks, so refused attempts count. Extracting "a/b.txt" to "/out"
        // with no folder "a" lists the file, "/out/a", the file again, then the file once more
        // from setTime.
        ops.openedPaths.push_back(path);
        if (ops.folders.count(name) || !parentExists(name)) {
            return nullptr;
        }
        ++ops.openOutputs;
        // Map nodes do not move, so the handle's pointer stays valid while other files are added.
        // Clearing makes a second open of a path start empty.
        std::string& content = ops.files[name];
        content.clear();
        return new MemoryFile { name, &content, 0 };
    }
    static size_t read(void* file, size_t count, void* buffer)
    {
        auto* memory = static_cast<MemoryFile*>(file);
        if (!memory) {
            return 0;
        }
        ++self().archiveReads;
        const std::string& archive = self().m_archive;
        // The position never passes the archive's size, so the subtraction cannot wrap; at the end
        // it gives 0, which the reader takes as end of data.
        const size_t available = std::min(archive.size() - memory->position, self().readLimit);
        const size_t copied = count < available ? count : available;
        std::memcpy(buffer, archive.data() + memory->position, copied);
        memory->position += copied;
        return copied;
    }
    static size_t write(void* file, size_t count, const void* buffer)
    {
        auto* memory = static_cast<MemoryFile*>(file);
        if (!memory || !memory->content) {
            return 0;
        }
        const size_t stored = count < self().writeLimit ? count : self().writeLimit;
        memory->content->append(static_cast<const char*>(buffer), stored);
        return stored;
    }
    static void close(void* file)
    {
        auto* memory = static_cast<MemoryFile*>(file);
        if (!memory) {
            return;
        }
        if (memory->content) {
            --self().openOutputs;
        } else {
            --self().archiveOpen;
        }
        delete memory;
    }
    static int32_t createFolder(const char* path)
    {
        auto& ops = self();
        const std::string name = normalised(path);
        ops.openedPaths.push_back(path);
        // An existing folder is a failure here. makeMissingFolders ignores that result, but
        // extractFolder reports createFolderFailed when its retry gets it again.
        if (ops.folders.count(name) || ops.files.count(name) || !parentExists(name)) {
            return -1;
        }
        ops.folders.insert(name);
        return 0;
    }
    static int32_t setTime(const char* path, uint32_t time)
    {
        self().openedPaths.push_back(path);
        // The path need not exist; a folder listed as "a/" is stored without its slash, as in
        // folders.
        self().times[normalised(path)] = time;
        return 0;
    }

public:
    // The destination folder, which exists from the start.
    void setRoot(std::string root) { m_root = normalised(std::move(root)); }

private:
    std::string m_archive;
    std::string m_root = "/out";
    size_t m_allocations = 0;
    static inline MemoryOperations* s_current = nullptr;
};

} // namespace tessra::unarchiver::testing
