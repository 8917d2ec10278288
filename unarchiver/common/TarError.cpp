/*
 * Turns the reader's numeric results into Japanese alert texts. A raw code is first narrowed to a
 * TarError, which then selects a description and a suggestion; a code that is no TarError gets a
 * general text carrying its number.
 */
#include "tessra/unarchiver/TarError.h"

namespace tessra::unarchiver {

std::optional<TarError> tarErrorFromRawValue(int32_t rawValue)
{
    // Checked before the cast, so that the switches below get a named error: 7 becomes
    // paxHeaderMalformed, while 0 and 16 give nullopt.
    if (rawValue < 1 || rawValue > 10) {
        return std::nullopt;
    }
    return static_cast<TarError>(rawValue);
}

QString errorDescription(TarError error)
{
    // Without a default label, compilers can warn when a new enumerator has no text here.
    switch (error) {
    case TarError::tarFileOpenFailed:
        return QStringLiteral("圧縮ファイルが開けません");
    case TarError::outputFileOpenFailed:
        return QStringLiteral("出力ファイルが開けません");
    case TarError::allocateFailed:
        return QStringLiteral("メモリエラー");
    case TarError::tarUnexpectedEOF:
        return QStringLiteral("ファイルが破損しています");
    case TarError::unknownHeaderType:
        return QStringLiteral("未知のヘッダーです");
    case TarError::paxHeaderMissing:
        return QStringLiteral("ヘッダーが破損しています");
    case TarError::paxHeaderMalformed:
        return QStringLiteral("不正なヘッダーです");
    case TarError::badTarStructure:
        return QStringLiteral("圧縮ファイルが不正です");
    case TarError::createFolderFailed:
        return QStringLiteral("フォルダが作成できません");
    case TarError::pathTooLong:
        return QStringLiteral("パスが長すぎます");
    }
    return {};
}

QString recoverySuggestion(TarError error)
{
    // Grouped by what the user can do: free space or fix permissions, retry, move the archive, or
    // download it again.
    switch (error) {
    case TarError::outputFileOpenFailed:
    case TarError::createFolderFailed:
        return QStringLiteral("コンピュータの空き容量、またはフォルダの権限を確認してからお試しください。");
    case TarError::allocateFailed:
        return QStringLiteral("再度お試しください。");
    case TarError::pathTooLong:
        return QStringLiteral("別のフォルダに置いてから再度お試しください。");
    case TarError::tarFileOpenFailed:
    case TarError::tarUnexpectedEOF:
    case TarError::unknownHeaderType:
    case TarError::paxHeaderMissing:
    case TarError::paxHeaderMalformed:
    case TarError::badTarStructure:
        return QStringLiteral("再度ダウンロードしてからお試しください。");
    }
    return {};
}

AlertTexts alertTextsForCode(int32_t code)
{
    // tarEndOfArchive (32) and tarCancelled (240) would also get the unknown-error text, so
    // callers have to sort those out first.
    if (const auto error = tarErrorFromRawValue(code)) {
        return { errorDescription(*error), recoverySuggestion(*error) };
    }
    return { QStringLiteral("未知のエラーです"), QStringLiteral("開発会社にご連絡ください。 (%1)").arg(code) };
}

} // namespace tessra::unarchiver
