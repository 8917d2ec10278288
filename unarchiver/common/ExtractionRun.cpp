/*
 * Takes one archive through the tar reader on the calling thread and reduces the per-member calls
 * to a single result code.
 */
#include "tessra/unarchiver/ExtractionRun.h"

#include <QFile>
#include <QFileInfo>

#include <thread>

namespace tessra::unarchiver {

int32_t runExtraction(const QString& archivePath, const QString& destination, const OperationSet& operations,
    TarProgressCallback progress, void* context, std::chrono::milliseconds pause)
{
    const QString canonical = QFileInfo(destination).canonicalFilePath();
    const QByteArray archive = QFile::encodeName(archivePath);
    const QByteArray folder = QFile::encodeName(canonical.isEmpty() ? destination : canonical);
    // TarExtraction has only a pointer for its destination path, so the byte arrays must live
    // until tarEndExtraction.
    TarExtraction* extraction = tarStartExtraction(archive.constData(), folder.constData(), &operations);
    if (!extraction) {
        return extractionStartFailed;
    }
    int32_t result = tarItemExtracted;
    do {
        // A complete archive ends the loop with tarEndOfArchive (32), so callers must not take 0
        // for success.
        result = tarExtractItem2(extraction, progress, context);
        if (pause.count() > 0) {
            std::this_thread::sleep_for(pause);
        }
    } while (result == tarItemExtracted);
    tarEndExtraction(extraction);
    return result;
}

} // namespace tessra::unarchiver
