#include "tessra/unarchiver/TarError.h"

namespace tessra::unarchiver {

std::optional<TarError> tarErrorFromRawValue(int32_t rawValue)
{
    if (rawValue < 1 || rawValue > 10) {
        return std::nullopt;
    }
    return static_cast<TarError>(rawValue);
}

QString errorDescription(TarError error)
{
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
    case TarError::existsSameFolder:
        return QStringLiteral("展開先に同じ名前のフォルダがあります");
    case TarError::errorStartTarExtractionFailed:
        return QStringLiteral("展開が開始できません");
    }
    return {};
}

QString recoverySuggestion(TarError error)
{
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
    case TarError::existsSameFolder:
        return QStringLiteral("同じ名前のフォルダを削除してからお試しください。");
    case TarError::errorStartTarExtractionFailed:
        return QStringLiteral("フォルダへのアクセスが許可されているかを確認してからお試しください。");
    }
    return {};
}

namespace {

AlertTexts unknownErrorTexts(int32_t code)
{
    return { QStringLiteral("未知のエラーです"), QStringLiteral("開発会社にご連絡ください。 (%1)").arg(code) };
}

} // namespace

AlertTexts alertTextsForCode(int32_t code)
{
    if (const auto error = tarErrorFromRawValue(code)) {
        return { errorDescription(*error), recoverySuggestion(*error) };
    }
    return unknownErrorTexts(code);
}

std::optional<TarError> clientTarErrorFromRawValue(int32_t rawValue)
{
    if ((rawValue >= 1 && rawValue <= 11) || rawValue == 16) {
        return static_cast<TarError>(rawValue);
    }
    return std::nullopt;
}

QString clientRecoverySuggestion(TarError error)
{
    if (error == TarError::pathTooLong) {
        return QStringLiteral("別のフォルダに置いてからお試しください。");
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
