/* Tar reader for ".tessrazip" archives: one member per call, every allocation and
 * file access through a caller-supplied table of operations. Plain C interface,
 * since both unarchiver programs call these functions by name. */
#ifndef TESSRA_UNARCHIVER_TAR_READER_H
#define TESSRA_UNARCHIVER_TAR_READER_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    tarBufferSize = 4194304, /* one buffer per handle serves every read */
    tarPathBufferSize = 4096 /* at most 4095 bytes and the terminating NUL */
};

/* Result codes of tarExtractItem2. */
typedef enum TarResult {
    tarItemExtracted = 0,
    tarFileOpenFailed = 1,
    outputFileOpenFailed = 2, /* also: a write stored fewer bytes than asked */
    allocateFailed = 3,
    tarUnexpectedEOF = 4,
    unknownHeaderType = 5,
    paxHeaderMissing = 6,
    paxHeaderMalformed = 7, /* also: pax data larger than the buffer, bad record lengths */
    badTarStructure = 8, /* also: a member path with a ".." component */
    createFolderFailed = 9,
    pathTooLong = 10,
    tarEndOfArchive = 32,
    tarCancelled = 240
} TarResult;

typedef struct OperationSet {
    void* (*allocate)(size_t byteCount);
    void (*release)(void* pointer);
    void* (*openReadableFile)(const char* path);
    void* (*openWritableFile)(const char* path);
    size_t (*readFileData)(void* file, size_t byteCount, void* buffer);
    size_t (*writeFileData)(void* file, size_t byteCount, const void* buffer);
    void (*closeFile)(void* file);
    int32_t (*createFolder)(const char* path);
    int32_t (*setTimestamp)(const char* path, uint32_t time);
} OperationSet;

typedef struct TarHeaderInfo {
    char path[tarPathBufferSize];
    uint64_t size;
    uint32_t mtime;
    char type;
} TarHeaderInfo;

typedef struct TarExtraction {
    void* file;
    uint64_t bytesRead; /* archive bytes used so far (not counting those read ahead); the callers' progress measure */
    const char* destinationPath;
    const OperationSet* operations;
    unsigned char* buffer;
    /* Archive bytes read ahead and not yet used: buffer[bufferedStart] up to buffer[bufferedEnd]. */
    size_t bufferedStart;
    size_t bufferedEnd;
    /* Working areas, allocated once with the handle so that no member allocates. */
    TarHeaderInfo header;
    char pendingPath[tarPathBufferSize];
    char outputPath[tarPathBufferSize];
} TarExtraction;

/* Non-zero asks the reader to stop after the current chunk. */
typedef int32_t (*TarProgressCallback)(TarExtraction* extraction, void* context);

TarExtraction* tarStartExtraction(const char* archivePath, const char* destinationPath, const OperationSet* operations);
int32_t tarExtractItem2(TarExtraction* extraction, TarProgressCallback progress, void* context);
int32_t tarEndExtraction(TarExtraction* extraction);

#ifdef __cplusplus
}
#endif

#endif
