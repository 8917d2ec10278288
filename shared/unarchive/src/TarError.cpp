/*
 * Turns the numeric result codes of archive extraction into the two texts of an alert. A code is
 * first checked against one of two ranges, the stand-alone one or the client's, and a code within
 * it becomes a TarError whose description and suggestion are looked up in the user's language. Any
 * other code leads to a shared pair of unknown-error texts that carries the number. Both routes
 * use the same descriptions and differ in the codes they accept and in one suggestion.
 */
#include "tessra/unarchiver/TarError.h"

#include <tessra/classic_texts/LocalizedBundle.h>

namespace tessra::unarchiver {

// The English text is both the lookup key and the fallback, so rewording a literal in this file
// also changes its key, and the table's entry has to change with it.
QString unarchiverText(const char* english)
{
    const QString key = QString::fromUtf8(english);
    return classic_texts::localizedString(classic_texts::LocalizedBundle::table(), key, key);
}

namespace {

QString text(const char* english)
{
    return unarchiverText(english);
}

} // namespace

std::optional<TarError> tarErrorFromRawValue(int32_t rawValue)
{
    // The range is checked before the cast because a cast to the enum accepts any int32_t. 11 and
    // 16 are refused here although they have enumerators.
    if (rawValue < 1 || rawValue > 10) {
        return std::nullopt;
    }
    return static_cast<TarError>(rawValue);
}

QString errorDescription(TarError error)
{
    // Covers 11 and 16 too, since the client's alerts share these descriptions. Without a default
    // label, compilers can warn when a new enumerator has no case.
    switch (error) {
    case TarError::tarFileOpenFailed:
        return text("The archive cannot be opened");
    case TarError::outputFileOpenFailed:
        return text("An extracted file cannot be written");
    case TarError::allocateFailed:
        return text("Out of memory");
    case TarError::tarUnexpectedEOF:
        return text("The archive is damaged");
    case TarError::unknownHeaderType:
        return text("The archive has an unknown header");
    case TarError::paxHeaderMissing:
        return text("The archive has a damaged header");
    case TarError::paxHeaderMalformed:
        return text("The archive has an invalid header");
    case TarError::badTarStructure:
        return text("The archive is invalid");
    case TarError::createFolderFailed:
        return text("A folder cannot be created");
    case TarError::pathTooLong:
        return text("A path is too long");
    case TarError::existsSameFolder:
        return text("A folder of the same name is already where the archive extracts");
    case TarError::errorStartTarExtractionFailed:
        return text("The extraction cannot start");
    }
    // Reached just for a value that has no enumerator, such as 12 cast to TarError; the result is
    // then a null string.
    return {};
}

QString recoverySuggestion(TarError error)
{
    switch (error) {
    case TarError::outputFileOpenFailed:
    case TarError::createFolderFailed:
        return text("Check the free space on the computer or the folder's permissions, then try again.");
    case TarError::allocateFailed:
        return text("Please try again.");
    case TarError::pathTooLong:
        return text("Move the archive to another folder, then try once more.");
    case TarError::tarFileOpenFailed:
    case TarError::tarUnexpectedEOF:
    case TarError::unknownHeaderType:
    case TarError::paxHeaderMissing:
    case TarError::paxHeaderMalformed:
    case TarError::badTarStructure:
        return text("Download the archive again, then try again.");
    case TarError::existsSameFolder:
        return text("Delete the folder of the same name, then try again.");
    case TarError::errorStartTarExtractionFailed:
        return text("Check that access to the folder is allowed, then try again.");
    }
    return {};
}

namespace {

AlertTexts unknownErrorTexts(int32_t code)
{
    // The code is inserted after the lookup, so a translation must keep the %1 marker. Code 42
    // ends the English text with "(42)".
    return { text("Unknown error"), text("Please contact the developer. (%1)").arg(code) };
}

} // namespace

AlertTexts alertTextsForCode(int32_t code)
{
    // Code 11 gives nothing here and ends in the unknown-error texts, while
    // clientAlertTextsForCode has texts of its own for it.
    if (const auto error = tarErrorFromRawValue(code)) {
        return { errorDescription(*error), recoverySuggestion(*error) };
    }
    return unknownErrorTexts(code);
}

std::optional<TarError> clientTarErrorFromRawValue(int32_t rawValue)
{
    // The values 12 to 15 lie between the two accepted parts and have no enumerator, so a plain
    // range up to 16 would let them through to empty texts.
    if ((rawValue >= 1 && rawValue <= 11) || rawValue == 16) {
        return static_cast<TarError>(rawValue);
    }
    return std::nullopt;
}

QString clientRecoverySuggestion(TarError error)
{
    // The wording differs from the one in recoverySuggestion, and as the wording is the key, each
    // has its own entry to translate.
    if (error == TarError::pathTooLong) {
        return text("Move the archive to another folder, then try again.");
    }
    return recoverySuggestion(error);
}

AlertTexts clientAlertTextsForCode(int32_t code)
{
    if (const auto error = clientTarErrorFromRawValue(code)) {
        return { errorDescription(*error), clientRecoverySuggestion(*error) };
    }
    return unknownErrorTexts(code);
}

} // namespace tessra::unarchiver
