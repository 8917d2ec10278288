// The tar reader. Everything it touches goes through the caller's OperationSet;
// every buffer is bounded, so hostile archives end with a result code.
#include "tessra/unarchiver/TarReader.h"

#include <cstring>
#include <new>

namespace {

constexpr size_t blockSize = 512;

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

// Reads `count` bytes (a multiple of 512, at most the buffer) into the buffer.
bool readBlocks(TarExtraction& extraction, size_t count)
{
    const size_t got = extraction.operations->readFileData(extraction.file, count, extraction.buffer);
    extraction.bytesRead += got;
    return got == count;
}

int32_t extractFolder(TarExtraction& extraction)
{
    if (const int32_t result = buildOutputPath(extraction); result != tarItemExtracted) {
        return result;
    }
    const OperationSet& ops = *extraction.operations;
    if (ops.createFolder(extraction.outputPath) != 0) {
        return createFolderFailed;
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
        return outputFileOpenFailed;
    }
    uint64_t remaining = extraction.header.size;
    while (remaining > 0) {
        const size_t chunk = remaining < tarBufferSize ? static_cast<size_t>(remaining) : size_t { tarBufferSize };
        if (!readBlocks(extraction, static_cast<size_t>(roundUpToBlock(chunk)))) {
            ops.closeFile(output);
            return tarUnexpectedEOF;
        }
        if (ops.writeFileData(output, chunk, extraction.buffer) != chunk) {
            ops.closeFile(output);
            return outputFileOpenFailed;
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
int32_t parsePaxRecords(TarExtraction& extraction, size_t size, uint64_t& pendingSize)
{
    const unsigned char* const data = extraction.buffer;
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
    if (!readBlocks(extraction, static_cast<size_t>(roundUpToBlock(paxSize)))) {
        return tarUnexpectedEOF;
    }
    extraction.pendingPath[0] = '\0';
    uint64_t pendingSize = 0;
    if (const int32_t result = parsePaxRecords(extraction, static_cast<size_t>(paxSize), pendingSize);
        result != tarItemExtracted) {
        return result;
    }

    if (!readBlocks(extraction, blockSize)) {
        return tarUnexpectedEOF;
    }
    if (isZeroBlock(extraction.buffer)) {
        return badTarStructure;
    }
    parseHeader(extraction.buffer, extraction.header);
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
    extraction->destinationPath = destinationPath;
    extraction->operations = operations;
    return extraction;
}

int32_t tarExtractItem2(TarExtraction* extraction, TarProgressCallback progress, void* context)
{
    if (!extraction) {
        return tarUnexpectedEOF;
    }
    if (!readBlocks(*extraction, blockSize)) {
        return tarUnexpectedEOF;
    }
    if (isZeroBlock(extraction->buffer)) {
        extraction->bytesRead += blockSize; // the second end block is counted, not read
        return tarEndOfArchive;
    }
    parseHeader(extraction->buffer, extraction->header);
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
