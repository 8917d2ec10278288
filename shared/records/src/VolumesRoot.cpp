/*
 * Holds one process-wide root directory and judges by text alone whether a local path lies below
 * it. Setter and getter share one string behind one mutex, and the check reads the root through
 * the getter and normalizes both sides first. The scoped class swaps the root in and restores the
 * earlier one on destruction, so nested scopes must end in reverse order.
 */
#include "tessra/classic_records/VolumesRoot.h"

#include <QStandardPaths>
#include <QStringList>

#include <mutex>

namespace tessra::classic_records {
namespace {

std::mutex& rootMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Empty means the default.
QString& configuredRoot()
{
    static QString root;
    return root;
}

QString defaultRoot()
{
    QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtime.isEmpty()) {
        runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    }
    return runtime + QStringLiteral("/tessra/Volumes");
}

QString withoutTrailingSlash(QString path)
{
    // Stopping at one character keeps "/" from becoming empty, which would mean the default.
    while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) {
        path.chop(1);
    }
    return path;
}

} // namespace

QString volumesRoot()
{
    std::lock_guard lock(rootMutex());
    const QString& root = configuredRoot();
    return root.isEmpty() ? withoutTrailingSlash(defaultRoot()) : root;
}

void setVolumesRoot(const QString& root)
{
    std::lock_guard lock(rootMutex());
    configuredRoot() = root.isEmpty() ? QString() : withoutTrailingSlash(root);
}

// "/a//./b/" gives "/a/b", while "/a/../b" gives nullopt. Symbolic links are not resolved.
std::optional<QString> normalizedLocalPath(const QString& path)
{
    if (!path.startsWith(QLatin1Char('/')) || path.contains(QChar(0))) {
        return std::nullopt;
    }
    QStringList kept;
    for (const QString& component : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (component == QLatin1String("..")) {
            return std::nullopt;
        }
        if (component != QLatin1String(".")) {
            kept.append(component);
        }
    }
    return QLatin1Char('/') + kept.join(QLatin1Char('/'));
}

bool isBelowVolumesRoot(const QString& path)
{
    const std::optional<QString> normalized = normalizedLocalPath(path);
    const std::optional<QString> root = normalizedLocalPath(volumesRoot());
    if (!normalized || !root) {
        return false;
    }
    // The added slash keeps "/r/Volumes2" from matching "/r/Volumes".
    const QString prefix = *root == QLatin1String("/") ? *root : *root + QLatin1Char('/');
    return normalized->size() > prefix.size() && normalized->startsWith(prefix);
}

ScopedVolumesRoot::ScopedVolumesRoot(const QString& root)
{
    {
        // The block releases the non-recursive mutex before setVolumesRoot locks it again.
        std::lock_guard lock(rootMutex());
        previous_ = configuredRoot();
    }
    setVolumesRoot(root);
}

ScopedVolumesRoot::~ScopedVolumesRoot()
{
    setVolumesRoot(previous_);
}

} // namespace tessra::classic_records
