#pragma once

#include <QString>

#include <cstdint>
#include <optional>

namespace tessra::unarchiver {

// A text the user sees, in the user's language: the program's table of texts
// (the programs carry a Japanese one), else the English given.
QString unarchiverText(const char* english);

// The reader's failure codes with the texts the user sees.
enum class TarError : int32_t {
    tarFileOpenFailed = 1,
    outputFileOpenFailed = 2,
    allocateFailed = 3,
    tarUnexpectedEOF = 4,
    unknownHeaderType = 5,
    paxHeaderMissing = 6,
    paxHeaderMalformed = 7,
    badTarStructure = 8,
    createFolderFailed = 9,
    pathTooLong = 10,
    // Only the File Provider client's table has these two.
    existsSameFolder = 11,
    errorStartTarExtractionFailed = 16,
};

// The stand-alone unarchiver's table: nothing for a value outside 1 to 10.
std::optional<TarError> tarErrorFromRawValue(int32_t rawValue);
QString errorDescription(TarError error);
QString recoverySuggestion(TarError error);

struct AlertTexts {
    QString message;
    QString informativeText;
    bool operator==(const AlertTexts&) const = default;
};

// The alert for a result code: the error's texts, or the unknown-error texts with the code.
AlertTexts alertTextsForCode(int32_t code);

// The File Provider client's table: 1 to 11 and 16, nothing for any other
// value. Its suggestion for a path too long has a wording of its own.
std::optional<TarError> clientTarErrorFromRawValue(int32_t rawValue);
QString clientRecoverySuggestion(TarError error);
AlertTexts clientAlertTextsForCode(int32_t code);

} // namespace tessra::unarchiver
