#include "UserInfo.h"

namespace tessra::fileprovider {

namespace {

// The items of one listing mostly say the same (their project's role): the
// last text made and read is kept per thread, so a listing encodes it once.
thread_local std::pair<foundation::Dictionary, QByteArray> lastStored;
thread_local std::pair<QByteArray, foundation::Dictionary> lastRead;

} // namespace

std::optional<QByteArray> storedUserInfo(const foundation::Dictionary& userInfo)
{
    const QString linkable = QStringLiteral("linkable");
    if (userInfo.isEmpty() || (userInfo.size() == 1 && userInfo.contains(linkable)))
        return std::nullopt;
    if (!lastStored.second.isEmpty() && userInfo == lastStored.first)
        return lastStored.second;
    foundation::Dictionary::Storage kept;
    for (const auto& [key, value] : userInfo) {
        if (key != linkable)
            kept.emplace(key, value);
    }
    lastStored = { userInfo, foundation::toJson(foundation::Value(foundation::Dictionary(std::move(kept)))) };
    return lastStored.second;
}

foundation::Dictionary userInfoOf(const QMap<QString, QByteArray>& attributes)
{
    const auto found = attributes.find(userInfoAttribute);
    if (found == attributes.end() || found.value().isEmpty())
        return {};
    if (found.value() == lastRead.first)
        return lastRead.second;
    const auto parsed = foundation::parseJson(found.value());
    const foundation::Dictionary* read = parsed.ok() ? parsed.value().asDictionary() : nullptr;
    lastRead = { found.value(), read ? *read : foundation::Dictionary {} };
    return lastRead.second;
}

} // namespace tessra::fileprovider
