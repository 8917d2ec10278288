// The tar reader. Everything it touches goes through the caller's OperationSet;
// every buffer is bounded, so hostile archives end with a result code.
#include "tessra/unarchiver/TarReader.h"

#include <cstring>
#include <new>

namespace {

constexpr size_t blockSize = 512;
constexpr size_t streamingPieceSize = 256 * 1024;

constexpr size_t nameOffset = 0;
constexpr size_t nameWidth = 100;
constexpr size_t sizeOffset = 124;
constexpr size_t mtimeOffset = 136;
constexpr size_t numberWidth = 12;
constexpr size_t typeOffset = 156;
constexpr size_t prefixOffset = 345;
constexpr size_t prefixWidth = 155;

constexpr uint64_t roundUpToBlock(uint64_t count)
{
    return (count + blockSize - 1) / blockSize * blockSize;
}

// Octal digits from the start of the field, never past its width.
uint64_t parseOctal(const unsigned char* field)
{
    uint64_t value = 0;
    for (size_t i = 0; i < numberWidth && field[i] >= '0' && field[i] <= '7'; ++i) {
        value = (value << 3) | static_cast<uint64_t>(field[i] - '0');
    }
    return value;
}

size_t boundedLength(const unsigned char* field, size_t width)
{
    const void* nul = std::memchr(field, 0, width);
    return nul ? static_cast<size_t>(static_cast<const unsigned char*>(nul) - field) : width;
}

void parseHeader(const unsigned char* block, TarHeaderInfo& header)
{
    const size_t prefixLength = boundedLength(block + prefixOffset, prefixWidth);
    const size_t nameLength = boundedLength(block + nameOffset, nameWidth);
    size_t length = 0;
    if (prefixLength > 0) {
        std::memcpy(header.path, block + prefixOffset, prefixLength);
        length = prefixLength;
        header.path[length++] = '/';
    }
    std::memcpy(header.path + length, block + nameOffset, nameLength);
    length += nameLength;
    header.path[length] = '\0';
    header.size = parseOctal(block + sizeOffset);
    header.mtime = static_cast<uint32_t>(parseOctal(block + mtimeOffset));
    header.type = static_cast<char>(block[typeOffset]);
}

// The end marker is a block of zeros. A header whose type byte alone is NUL is
// an old-style regular file.
bool isZeroBlock(const unsigned char* block)
{
    static constexpr unsigned char zeros[blockSize] = {};
    return std::memcmp(block, zeros, blockSize) == 0;
}

bool hasParentComponent(const char* path)
{
    const char* component = path;
    while (true) {
        const char* end = std::strchr(component, '/');
        const size_t length = end ? static_cast<size_t>(end - component) : std::strlen(component);
        if (length == 2 && component[0] == '.' && component[1] == '.') {
            return true;
        }
        if (!end) {
            return false;
        }
        component = end + 1;
    }
}

int32_t buildOutputPath(TarExtraction& extraction)
{
    const char* member = extraction.header.path;
    if (hasParentComponent(member)) {
        return badTarStructure;
    }
    const size_t destinationLength = std::strlen(extraction.destinationPath);
    const bool needsSeparator = destinationLength == 0 || extraction.destinationPath[destinationLength - 1] != '/';
    const size_t memberLength = std::strlen(member);
    const size_t total = destinationLength + (needsSeparator ? 1 : 0) + memberLength;
    if (total >= tarPathBufferSize) {
        return pathTooLong;
    }
    char* out = extraction.outputPath;
    std::memcpy(out, extraction.destinationPath, destinationLength);
    size_t length = destinationLength;
    if (needsSeparator) {
        out[length++] = '/';
    }
    std::memcpy(out + length, member, memberLength);
    out[total] = '\0';
    return tarItemExtracted;
}

// The buffer holds the archive's next unread bytes in [bufferedStart, bufferedEnd).
// Makes at least `count` of them (at most the buffer) lie there in one piece,
// reading as much as the buffer takes at a time so that small members cost no
// read of their own. False when the archive ends first.
bool fill(TarExtraction& extraction, size_t count)
{
    size_t available = extraction.bufferedEnd - extraction.bufferedStart;
    if (available >= count) {
        return true;
    }
    if (extraction.bufferedStart > 0) {
        std::memmove(extraction.buffer, extraction.buffer + extraction.bufferedStart, available);
        extraction.bufferedStart = 0;
        extraction.bufferedEnd = available;
    }
    while (available < count) {
        const size_t got = extraction.operations->readFileData(
            extraction.file, tarBufferSize - available, extraction.buffer + available);
        if (got == 0 || got > tarBufferSize - available) {
            return false;
        }
        available += got;
        extraction.bufferedEnd = available;
    }
    return true;
}

// Takes `count` buffered bytes (fill first) and counts them as read.
const unsigned char* consume(TarExtraction& extraction, size_t count)
{
    const unsigned char* const bytes = extraction.buffer + extraction.bufferedStart;
    extraction.bufferedStart += count;
    extraction.bytesRead += count;
    return bytes;
}

// The next `count` archive bytes (a multiple of 512, at most the buffer), or null when the archive ends first.
const unsigned char* readBlocks(TarExtraction& extraction, size_t count)
{
    return fill(extraction, count) ? consume(extraction, count) : nullptr;
}

// Hands the next `count` archive bytes of a file's data to the output; `fileRemaining`
// (at least `count`) is what is left of that file. Data that goes on for a while
// streams through the start of the buffer in pieces small enough to stay in the
// processor's cache between the read and the write; the file's last piece is read
// with as much of the buffer as it takes, so the members after it come with it.
int32_t copyData(TarExtraction& extraction, void* output, uint64_t count, uint64_t fileRemaining)
{
    while (count > 0) {
        if (extraction.bufferedStart == extraction.bufferedEnd) {
            const size_t limit = fileRemaining >= streamingPieceSize ? streamingPieceSize : size_t { tarBufferSize };
            const size_t got = extraction.operations->readFileData(extraction.file, limit, extraction.buffer);
            if (got == 0 || got > limit) {
                return tarUnexpectedEOF;
            }
            extraction.bufferedStart = 0;
            extraction.bufferedEnd = got;
        }
        const size_t available = extraction.bufferedEnd - extraction.bufferedStart;
        const size_t piece = count < available ? static_cast<size_t>(count) : available;
        const unsigned char* const bytes = consume(extraction, piece);
        if (extraction.operations->writeFileData(output, piece, bytes) != piece) {
            return outputFileOpenFailed;
        }
        count -= piece;
        fileRemaining -= piece;
    }
    return tarItemExtracted;
}

// Makes the folders above the output path that the archive did not list, as
// GNU tar does, below the destination only. Failures are left to the retry
// of the member's own operation, which then reports them: a folder already
// there is no failure, a link in the way stays one.
void makeMissingFolders(TarExtraction& extraction)
{
    char* const path = extraction.outputPath;
    const size_t start = std::strlen(extraction.destinationPath);
    if (std::strlen(path) <= start + 1) {
        return;
    }
    for (char* slash = std::strchr(path + start + 1, '/'); slash && slash[1] != '\0'; slash = std::strchr(slash + 1, '/')) {
        if (slash[-1] == '/') {
            continue;
        }
        *slash = '\0';
        extraction.operations->createFolder(path);
        *slash = '/';
    }
}

int32_t extractFolder(TarExtraction& extraction)
{
    if (const int32_t result = buildOutputPath(extraction); result != tarItemExtracted) {
        return result;
    }
    const OperationSet& ops = *extraction.operations;
    if (ops.createFolder(extraction.outputPath) != 0) {
        makeMissingFolders(extraction);
        if (ops.createFolder(extraction.outputPath) != 0) {
            return createFolderFailed;
        }
    }
    ops.setTimestamp(extraction.outputPath, extraction.header.mtime);
    return tarItemExtracted;
}

int32_t extractFile(TarExtraction& extraction, TarProgressCallback progress, void* context)
{
    if (const int32_t result = buildOutputPath(extraction); result != tarItemExtracted) {
        return result;
    }
    const OperationSet& ops = *extraction.operations;
    void* output = ops.openWritableFile(extraction.outputPath);
    if (!output) {
        makeMissingFolders(extraction);
        output = ops.openWritableFile(extraction.outputPath);
    }
    if (!output) {
        return outputFileOpenFailed;
    }
    // Progress is reported once per 4 MiB chunk of data, whatever the pieces the buffer hands out.
    uint64_t remaining = extraction.header.size;
    while (remaining > 0) {
        const size_t chunk = remaining < tarBufferSize ? static_cast<size_t>(remaining) : size_t { tarBufferSize };
        int32_t result = copyData(extraction, output, chunk, remaining);
        const size_t padding = static_cast<size_t>(roundUpToBlock(chunk)) - chunk;
        if (result == tarItemExtracted && padding > 0 && !readBlocks(extraction, padding)) {
            result = tarUnexpectedEOF;
        }
        if (result != tarItemExtracted) {
            ops.closeFile(output);
            return result;
        }
        remaining -= chunk;
        if (progress && progress(&extraction, context) != 0) {
            ops.closeFile(output);
            return tarCancelled;
        }
    }
    ops.closeFile(output);
    ops.setTimestamp(extraction.outputPath, extraction.header.mtime);
    return tarItemExtracted;
}

bool isDigit(unsigned char byte)
{
    return byte >= '0' && byte <= '9';
}

bool startsWith(const unsigned char* begin, const unsigned char* end, const char* key)
{
    const size_t length = std::strlen(key);
    return static_cast<size_t>(end - begin) >= length && std::memcmp(begin, key, length) == 0;
}

// Parses the records of pax data [data, data + size) into the pending path and size.
int32_t parsePaxRecords(TarExtraction& extraction, const unsigned char* data, size_t size, uint64_t& pendingSize)
{
    size_t position = 0;
    while (position < size) {
        // The decimal length: it counts the whole record and must end inside the data.
        size_t cursor = position;
        uint64_t recordLength = 0;
        while (cursor < size && isDigit(data[cursor])) {
            recordLength = recordLength * 10 + (data[cursor] - '0');
            if (recordLength > size) {
                return paxHeaderMalformed;
            }
            ++cursor;
        }
        if (cursor >= size || data[cursor] != ' ' || recordLength == 0 || recordLength > size - position) {
            return paxHeaderMalformed;
        }
        const unsigned char* const key = data + cursor + 1;
        const unsigned char* const last = data + position + recordLength - 1; // must be the line feed
        if (key > last || *last != '\n') {
            return paxHeaderMalformed;
        }
        if (startsWith(key, last, "size=")) {
            const unsigned char* digit = key + 5;
            uint64_t value = 0;
            for (; digit < last && isDigit(*digit); ++digit) {
                const uint64_t next = value * 10 + (*digit - '0');
                if (value > (UINT64_MAX - 9) / 10) {
                    return paxHeaderMalformed;
                }
                value = next;
            }
            if (digit != last) {
                return paxHeaderMalformed;
            }
            pendingSize = value;
        } else if (startsWith(key, last, "path=")) {
            const unsigned char* const value = key + 5;
            const size_t length = static_cast<size_t>(last - value);
            if (length >= tarPathBufferSize) {
                return pathTooLong;
            }
            if (std::memchr(value, 0, length)) {
                return paxHeaderMalformed;
            }
            std::memcpy(extraction.pendingPath, value, length);
            extraction.pendingPath[length] = '\0';
        } else {
            return paxHeaderMalformed;
        }
        position += static_cast<size_t>(recordLength);
    }
    return tarItemExtracted;
}

int32_t extractPaxMember(TarExtraction& extraction, TarProgressCallback progress, void* context)
{
    const uint64_t paxSize = extraction.header.size;
    if (paxSize > tarBufferSize) {
        return paxHeaderMalformed;
    }
    const unsigned char* const data = readBlocks(extraction, static_cast<size_t>(roundUpToBlock(paxSize)));
    if (!data) {
        return tarUnexpectedEOF;
    }
    extraction.pendingPath[0] = '\0';
    uint64_t pendingSize = 0;
    if (const int32_t result = parsePaxRecords(extraction, data, static_cast<size_t>(paxSize), pendingSize);
        result != tarItemExtracted) {
        return result;
    }

    const unsigned char* const block = readBlocks(extraction, blockSize);
    if (!block) {
        return tarUnexpectedEOF;
    }
    if (isZeroBlock(block)) {
        return badTarStructure;
    }
    parseHeader(block, extraction.header);
    const bool hasPendingPath = extraction.pendingPath[0] != '\0';
    switch (extraction.header.type) {
    case '\0':
    case '0':
        if (hasPendingPath) {
            std::memcpy(extraction.header.path, extraction.pendingPath, std::strlen(extraction.pendingPath) + 1);
        }
        if (pendingSize != 0) {
            extraction.header.size = pendingSize;
        }
        return extractFile(extraction, progress, context);
    case '5':
        if (hasPendingPath) {
            std::memcpy(extraction.header.path, extraction.pendingPath, std::strlen(extraction.pendingPath) + 1);
        }
        return extractFolder(extraction);
    case 'x':
        return badTarStructure;
    default:
        return unknownHeaderType;
    }
}

} // namespace

extern "C" {

TarExtraction* tarStartExtraction(const char* archivePath, const char* destinationPath, const OperationSet* operations)
{
    // An empty destination would put members at the file system's root.
    if (!archivePath || !destinationPath || destinationPath[0] == '\0' || !operations) {
        return nullptr;
    }
    void* memory = operations->allocate(sizeof(TarExtraction));
    if (!memory) {
        return nullptr;
    }
    auto* extraction = new (memory) TarExtraction {};
    extraction->file = operations->openReadableFile(archivePath);
    if (!extraction->file) {
        operations->release(memory);
        return nullptr;
    }
    extraction->buffer = static_cast<unsigned char*>(operations->allocate(tarBufferSize));
    if (!extraction->buffer) {
        operations->closeFile(extraction->file);
        operations->release(memory);
        return nullptr;
    }
    extraction->bytesRead = 0;
    extraction->bufferedStart = 0;
    extraction->bufferedEnd = 0;
    extraction->destinationPath = destinationPath;
    extraction->operations = operations;
    return extraction;
}

int32_t tarExtractItem2(TarExtraction* extraction, TarProgressCallback progress, void* context)
{
    if (!extraction) {
        return tarUnexpectedEOF;
    }
    const unsigned char* const block = readBlocks(*extraction, blockSize);
    if (!block) {
        return tarUnexpectedEOF;
    }
    if (isZeroBlock(block)) {
        extraction->bytesRead += blockSize; // the second end block is counted, not read
        return tarEndOfArchive;
    }
    parseHeader(block, extraction->header);
    switch (extraction->header.type) {
    case '\0':
    case '0':
        return extractFile(*extraction, progress, context);
    case '5':
        return extractFolder(*extraction);
    case 'x':
        return extractPaxMember(*extraction, progress, context);
    default:
        return unknownHeaderType;
    }
}

int32_t tarEndExtraction(TarExtraction* extraction)
{
    if (!extraction) {
        return 0;
    }
    const OperationSet* operations = extraction->operations;
    operations->closeFile(extraction->file);
    operations->release(extraction->buffer);
    extraction->~TarExtraction();
    operations->release(extraction);
    return 0;
}

} // extern "C"
