/*
 * Reads bundle information from JSON and keeps one process-wide copy for main(). fromFile() hands
 * its bytes to fromJson(), which accepts nothing but a top-level object. main() loads from
 * mainResourcePath on first use unless setMain() has already supplied the information, and both
 * work under mainMutex. The lookups treat a missing or wrongly typed entry as absent.
 */
#include <tessra/foundation/BundleInfo.h>

#include <QFile>

#include <mutex>

namespace tessra::foundation {

namespace {
const QString bundleErrorDomain = QStringLiteral("tessra.foundation.bundle");

std::mutex mainMutex;
std::optional<BundleInfo> mainBundle;
} // namespace

Result<BundleInfo> BundleInfo::fromFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return Error::withDescription(
            bundleErrorDomain, 1, QStringLiteral("Cannot read the bundle information %1").arg(path));
    }
    return fromJson(file.readAll());
}

Result<BundleInfo> BundleInfo::fromJson(const QByteArray& text)
{
    Result<Value> parsed = parseJson(text);
    if (!parsed) {
        return parsed.error();
    }
    if (!parsed->isDictionary()) {
        return Error::withDescription(bundleErrorDomain, 2, QStringLiteral("The bundle information is not an object"));
    }
    return BundleInfo(*parsed->asDictionary());
}

BundleInfo BundleInfo::main()
{
    const std::lock_guard lock(mainMutex);
    if (!mainBundle) {
        // A missing or unreadable file gives empty information rather than an error, and that
        // result is kept too, so the file is not tried again.
        mainBundle = QFile::exists(mainResourcePath) ? fromFile(mainResourcePath).valueOr(BundleInfo()) : BundleInfo();
    }
    // Returned by value, so a later setMain() does not change what the caller holds.
    return *mainBundle;
}

void BundleInfo::setMain(BundleInfo info)
{
    const std::lock_guard lock(mainMutex);
    mainBundle = std::move(info);
}

std::optional<QString> BundleInfo::string(const QString& key) const
{
    const Value* value = info_.find(key);
    return value && value->isString() ? std::optional<QString>(*value->asString()) : std::nullopt;
}

QStringList BundleInfo::urlSchemes() const
{
    QStringList schemes;
    const Value* types = info_.find(QStringLiteral("CFBundleURLTypes"));
    if (!types || !types->isArray()) {
        return schemes;
    }
    for (const Value& type : *types->asArray()) {
        const Value* list
            = type.isDictionary() ? type.asDictionary()->find(QStringLiteral("CFBundleURLSchemes")) : nullptr;
        // A malformed entry is skipped and does not hide the schemes of the others.
        if (!list || !list->isArray()) {
            continue;
        }
        for (const Value& scheme : *list->asArray()) {
            if (scheme.isString()) {
                schemes.append(*scheme.asString());
            }
        }
    }
    return schemes;
}

} // namespace tessra::foundation
