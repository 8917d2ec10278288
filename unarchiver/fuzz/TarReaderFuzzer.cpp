// libFuzzer target for the tar reader, over the in-memory operation set.
// Invariants: every path handed to an output operation lies under the
// destination, no buffer is read or written out of bounds (AddressSanitizer),
// every extraction ends (each call consumes at least one block or stops), and
// the outcome does not depend on how many bytes each read of the archive returns.
#include "../tests/MemoryOperations.h"

#include <cstdio>
#include <cstdlib>

namespace {

constexpr const char* destination = "/out";

bool liesUnderDestination(const std::string& path)
{
    const std::string root = std::string(destination) + "/";
    if (path.compare(0, root.size(), root) != 0) {
        return false;
    }
    size_t start = root.size();
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) {
            end = path.size();
        }
        if (path.compare(start, end - start, "..") == 0 && end - start == 2) {
            return false;
        }
        start = end + 1;
    }
    return true;
}

[[noreturn]] void fail(const char* what, const std::string& detail)
{
    std::fprintf(stderr, "invariant broken: %s: %s\n", what, detail.c_str());
    std::abort();
}

int32_t neverStop(TarExtraction*, void*)
{
    return 0;
}

struct Run {
    std::vector<int32_t> results;
    std::map<std::string, std::string> files;
    std::set<std::string> folders;
    std::map<std::string, uint32_t> times;
    bool operator==(const Run&) const = default;
};

// One extraction of the input, the archive read `readLimit` bytes at a time at most.
Run extractOnce(const uint8_t* data, size_t size, size_t readLimit)
{
    using tessra::unarchiver::testing::MemoryOperations;
    MemoryOperations memory(std::string(reinterpret_cast<const char*>(data), size));
    memory.readLimit = readLimit;
    const OperationSet ops = memory.operations();
    TarExtraction* extraction = tarStartExtraction("archive", destination, &ops);
    if (!extraction) {
        fail("start", "null handle");
    }
    const size_t callLimit = size / 512 + 2;
    Run run;
    int32_t result = 0;
    do {
        if (run.results.size() + 1 > callLimit) {
            fail("termination", std::to_string(run.results.size() + 1) + " calls for " + std::to_string(size) + " bytes");
        }
        result = tarExtractItem2(extraction, neverStop, nullptr);
        run.results.push_back(result);
        if (extraction->bytesRead > size + 512) {
            fail("bytesRead", std::to_string(extraction->bytesRead));
        }
    } while (result == 0);
    tarEndExtraction(extraction);
    for (const std::string& path : memory.openedPaths) {
        if (!liesUnderDestination(path)) {
            fail("path outside the destination", path);
        }
        if (path.size() >= tarPathBufferSize) {
            fail("path too long", std::to_string(path.size()));
        }
    }
    if (memory.liveAllocations != 0 || memory.openOutputs != 0 || memory.archiveOpen != 0) {
        fail("resources", "left allocated or open");
    }
    run.files = std::move(memory.files);
    run.folders = std::move(memory.folders);
    run.times = std::move(memory.times);
    return run;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // However the archive arrives, in whole buffers or in odd pieces, the outcome is the same.
    const Run whole = extractOnce(data, size, SIZE_MAX);
    const Run pieces = extractOnce(data, size, 1 + size % 1021);
    if (!(whole == pieces)) {
        fail("read sizes", "the outcome depends on how much each read returns");
    }
    return 0;
}
