/*
 * Keeps a JSON state and the file contents it refers to in one folder on disk. A caller hands each
 * content to storeContents, puts the returned name into its state and then calls save, which
 * replaces the state and deletes content files not stored since the last successful save. The set
 * m_namedThisSave carries those names from one call to the other, so even unchanged contents must
 * be stored again before each save. After a restart, load gives the state back and contents the
 * bytes behind a name.
 */
#include "StateFolder.h"

#include <tessra/foundation/OwnerOnly.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QRegularExpression>
#include <QSaveFile>

namespace tessra::testing {
namespace {

const QString stateFileName = QStringLiteral("state.json");
const QString contentsFolderName = QStringLiteral("contents");

bool writeWhole(const QString& path, const QByteArray& bytes)
{
    // QSaveFile writes to a temporary file and renames it over the target in commit, so a failed
    // or short write leaves the previous file as it was.
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
}

// The state holds sign-in tokens: the folder is its owner's alone.
bool makeOwnFolder(const QString& path)
{
    return foundation::OwnerOnly::makeFolder(path);
}

} // namespace

StateFolder::StateFolder(QString path)
    : m_path(std::move(path))
{
}

std::optional<QJsonObject> StateFolder::load(QString* error) const
{
    QFile file(QDir(m_path).filePath(stateFileName));
    // A missing file and a failure both return none. Only a failure writes to error, so the caller
    // passes a valid pointer to an empty string and looks at it afterwards.
    if (!file.exists()) {
        return std::nullopt;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(file.fileName(), file.errorString());
        return std::nullopt;
    }
    QJsonParseError parse;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parse);
    if (!document.isObject()) {
        *error = QStringLiteral("%1 is not a state of this fake (%2)").arg(file.fileName(), parse.errorString());
        return std::nullopt;
    }
    return document.object();
}

bool StateFolder::save(const QJsonObject& state, QString* error)
{
    const QDir folder(m_path);
    if (!makeOwnFolder(m_path) || !folder.mkpath(contentsFolderName)) {
        *error = QStringLiteral("cannot make %1").arg(folder.filePath(contentsFolderName));
        return false;
    }
    if (!writeWhole(folder.filePath(stateFileName), QJsonDocument(state).toJson(QJsonDocument::Compact))) {
        *error = QStringLiteral("cannot write %1").arg(folder.filePath(stateFileName));
        return false;
    }
    // Contents that the state no longer names go, once the new state is in place.
    QDir contentsFolder(folder.filePath(contentsFolderName));
    // Old contents go only after the new state is written: if the write fails, the state still on
    // disk finds its files.
    for (const QString& name : contentsFolder.entryList(QDir::Files)) {
        if (!m_namedThisSave.contains(name)) {
            contentsFolder.remove(name);
        }
    }
    m_namedThisSave.clear();
    return true;
}

bool StateFolder::clear(QString* error)
{
    QDir folder(m_path);
    // A folder that does not exist counts as cleared.
    if (folder.exists() && !folder.removeRecursively()) {
        *error = QStringLiteral("cannot empty %1").arg(m_path);
        return false;
    }
    m_namedThisSave.clear();
    return true;
}

std::optional<QString> StateFolder::storeContents(const QByteArray& bytes)
{
    const QString name = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    const QDir folder(m_path);
    if (!makeOwnFolder(m_path) || !folder.mkpath(contentsFolderName)) {
        return std::nullopt;
    }
    const QString path = QDir(folder.filePath(contentsFolderName)).filePath(name);
    // The name is the hash of the bytes, so an existing file already holds them.
    if (!QFileInfo::exists(path) && !writeWhole(path, bytes)) {
        return std::nullopt;
    }
    m_namedThisSave.insert(name);
    return name;
}

std::optional<QByteArray> StateFolder::contents(const QString& name) const
{
    // Only names this folder writes: a state file cannot point outside it.
    static const QRegularExpression digest(QRegularExpression::anchoredPattern(QStringLiteral("[0-9a-f]{64}")));
    if (!digest.match(name).hasMatch()) {
        return std::nullopt;
    }
    QFile file(QDir(QDir(m_path).filePath(contentsFolderName)).filePath(name));
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    return file.readAll();
}

} // namespace tessra::testing
