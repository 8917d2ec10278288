// libFuzzer target for the tar reader, over the in-memory operation set.
// Invariants: every path handed to an output operation lies under the
// destination, no buffer is read or written out of bounds (AddressSanitizer),
// and every extraction ends (each call consumes at least one block or stops).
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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using tessra::unarchiver::testing::MemoryOperations;
    MemoryOperations memory(std::string(reinterpret_cast<const char*>(data), size));
    const OperationSet ops = memory.operations();
    TarExtraction* extraction = tarStartExtraction("archive", destination, &ops);
    if (!extraction) {
        fail("start", "null handle");
    }
    const size_t callLimit = size / 512 + 2;
    size_t calls = 0;
    int32_t result = 0;
    do {
        if (++calls > callLimit) {
            fail("termination", std::to_string(calls) + " calls for " + std::to_string(size) + " bytes");
        }
        result = tarExtractItem2(extraction, neverStop, nullptr);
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
    return 0;
}
