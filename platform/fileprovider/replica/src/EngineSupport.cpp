#include "EngineSupport.h"

#include <tessra/fileprovider/Errors.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QUuid>

#include <algorithm>
#include <array>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessra::fileprovider::enginesupport {

namespace {

const QString localPrefix = QStringLiteral("local-");

// A random (version 4) UUID from the seeded generator: the system's source,
// which QUuid::createUuid asks, costs more than the rest of storing an item,
// and these only need to be unique.
QString randomUuid()
{
    std::array<quint32, 4> words {};
    QRandomGenerator::global()->fillRange(words.data(), words.size());
    QByteArray bytes(reinterpret_cast<const char*>(words.data()), sizeof(words));
    bytes[6] = char((bytes[6] & 0x0f) | 0x40);
    bytes[8] = char((bytes[8] & 0x3f) | 0x80);
    return QUuid::fromRfc4122(bytes).toString(QUuid::WithoutBraces);
}

} // namespace

bool isLocal(const ItemIdentifier& identifier)
{
    return identifier.text().startsWith(localPrefix);
}

ItemIdentifier newLocalIdentifier()
{
    return ItemIdentifier(localPrefix + randomUuid());
}

QString newContentFile()
{
    return randomUuid();
}

QByteArray placeHash(const ItemIdentifier& parent, const QString& filename)
{
    const QByteArray place = parent.text().toUtf8() + '/' + filename.toUtf8();
    return QCryptographicHash::hash(place, QCryptographicHash::Sha256).toHex().left(24);
}

bool isRetryable(const foundation::Error& error)
{
    return errors::is(error, errors::FileProviderCode::ServerUnreachable)
        || errors::is(error, errors::FileProviderCode::NotAuthenticated);
}

std::int64_t nowMilliseconds(const foundation::Clock& clock)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock.now().time_since_epoch()).count();
}

// A local copy that cannot be made for want of room says so (ENOSPC for the writer).
SyncEngine::ErrorCode storageCode()
{
    return errno == ENOSPC || errno == EDQUOT ? SyncEngine::ErrorCode::NoSpace : SyncEngine::ErrorCode::Storage;
}

bool makePrivateFolder(const QString& path)
{
    if (!QDir().mkpath(path))
        return false;
    return ::chmod(QFile::encodeName(path).constData(), 0700) == 0;
}

// A private copy of `source` (shared extents where the file system allows),
// so that later writes do not change what is being sent.
bool snapshot(const QString& source, const QString& target)
{
    const int in = ::open(QFile::encodeName(source).constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    const int out = ::open(QFile::encodeName(target).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) {
        ::close(in);
        return false;
    }
    bool ok = true;
    for (;;) {
        const ssize_t copied = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
        if (copied == 0)
            break;
        if (copied < 0) {
            ok = false;
            break;
        }
    }
    ::close(in);
    ok = ::close(out) == 0 && ok;
    if (!ok)
        QFile::remove(target);
    return ok;
}

bool moveFile(const QString& from, const QString& to)
{
    // rename(2) replaces what is there.
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return true;
    if (errno != EXDEV)
        return false;
    // Another file system: copy, then drop the source.
    QFile::remove(to);
    if (!QFile::copy(from, to))
        return false;
    QFile::remove(from);
    return true;
}

// `to` becomes a second name of `from` (replacing what is there), or a copy
// of it on another file system.
bool linkFile(const QString& from, const QString& to)
{
    const QByteArray target = QFile::encodeName(to);
    // Mostly nothing is there yet: one link, no rename.
    if (::link(QFile::encodeName(from).constData(), target.constData()) == 0)
        return true;
    if (errno != EEXIST && errno != EXDEV && errno != EPERM && errno != EMLINK)
        return false;
    const QByteArray linking = target + ".linking";
    ::unlink(linking.constData());
    if (::link(QFile::encodeName(from).constData(), linking.constData()) != 0) {
        if (errno != EXDEV && errno != EPERM && errno != EMLINK)
            return false;
        QFile::remove(QFile::decodeName(linking));
        if (!QFile::copy(from, QFile::decodeName(linking)))
            return false;
    }
    if (::rename(linking.constData(), target.constData()) != 0) {
        ::unlink(linking.constData());
        return false;
    }
    return true;
}

QString uniqueFolder(const QString& root, const QString& name)
{
    QString path = root + u'/' + name;
    for (int n = 2; QFileInfo::exists(path); ++n)
        path = root + u'/' + name + QStringLiteral(" %1").arg(n);
    return path;
}

// The order of SQLite's text comparison (UTF-8 bytes, that is code points)
// on UTF-16: surrogates sort after the rest of the basic plane.
bool inCodePointOrder(const QString& a, const QString& b)
{
    const char16_t* left = reinterpret_cast<const char16_t*>(a.constData());
    const char16_t* right = reinterpret_cast<const char16_t*>(b.constData());
    const auto [x, y] = std::mismatch(left, left + a.size(), right, right + b.size());
    if (x == left + a.size() || y == right + b.size())
        return x == left + a.size() && y != right + b.size();
    const auto key = [](char16_t unit) {
        return unit >= 0xE000 ? char32_t(unit) - 0x800 : unit >= 0xD800 ? char32_t(unit) + 0x2000 : char32_t(unit);
    };
    return key(*x) < key(*y);
}

bool validName(const QString& name)
{
    return !name.isEmpty() && name != QStringLiteral(".") && name != QStringLiteral("..") && !name.contains(u'/')
        && !name.contains(QChar(u'\0')) && name.toUtf8().size() <= 255;
}

} // namespace tessra::fileprovider::enginesupport
