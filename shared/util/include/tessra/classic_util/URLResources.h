#pragma once

#include <QDateTime>
#include <QUrl>

#include <optional>
#include <variant>

// Typed resource values of file URLs. Values describe the item itself: a
// symbolic link is not followed. Every failure (not a file URL, no such item,
// a value the file system does not keep) is an absent result.
namespace tessra::classic_util {

enum class URLResourceKey {
    creationDate, // QDateTime: the birth time, where the file system records one
    fileSize, // qint64: bytes; regular files only
    isDirectory, // bool
    volumeURLForRemounting, // QUrl: the mount source of the item's volume, when it is a URL with a host
};

using URLResourceValue = std::variant<QDateTime, qint64, bool, QUrl>;

// The value of `key`; absent on error or when the item has no such value.
std::optional<URLResourceValue> resourceValue(const QUrl& url, URLResourceKey key);

// The value when it is of type T; absent otherwise (also on error).
template <typename T> std::optional<T> valueWithResourceKey(const QUrl& url, URLResourceKey key)
{
    const auto value = resourceValue(url, key);
    if (!value)
        return std::nullopt;
    if (const T* typed = std::get_if<T>(&*value))
        return *typed;
    return std::nullopt;
}

std::optional<QDateTime> dateWithResourceKey(const QUrl& url, URLResourceKey key);
std::optional<QUrl> urlWithResourceKey(const QUrl& url, URLResourceKey key);
// Numbers include Booleans, as 0 and 1.
std::optional<qint64> numberWithResourceKey(const QUrl& url, URLResourceKey key);

std::optional<QDateTime> resourceCreationDate(const QUrl& url);
std::optional<qint64> resourceFileSize(const QUrl& url);
std::optional<QUrl> resourceVolumeURLForRemounting(const QUrl& url);

// True only when the item exists and is a directory.
bool isFolder(const QUrl& url);

} // namespace tessra::classic_util
