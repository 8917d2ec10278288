/*
 * Keeps one small text file per plug-in identifier, holding a word that switches the integration
 * on or off. record() writes the word and current() reads it back; both check the identifier
 * first, because it becomes the last part of the path from filePath(). Reading falls back to "use"
 * for whatever it cannot make out, while writing reports failure.
 */
#include "tessra/classic_volumes/FinderSyncElection.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>

namespace tessra::classic_volumes {

namespace {
bool isPlainIdentifier(const QString& identifier)
{
    // No slash matches, so the identifier stays a single file name: "a.b-c" passes, ".a" and
    // "a..b" do not.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9._-]*$"));
    return plain.match(identifier).hasMatch() && !identifier.contains(QLatin1String(".."));
}
} // namespace

QString FinderSyncElection::filePath(const QString& identifier)
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/tessra/pluginkit/")
        + identifier;
}

std::optional<FinderSyncElection::Choice> FinderSyncElection::choiceFromText(const QString& text)
{
    if (text == QLatin1String("use")) {
        return Choice::use;
    }
    if (text == QLatin1String("ignore")) {
        return Choice::ignore;
    }
    return std::nullopt;
}

QString FinderSyncElection::text(Choice choice)
{
    return choice == Choice::use ? QStringLiteral("use") : QStringLiteral("ignore");
}

FinderSyncElection::Choice FinderSyncElection::current(const QString& identifier)
{
    if (!isPlainIdentifier(identifier)) {
        return Choice::use;
    }
    QFile file(filePath(identifier));
    if (!file.open(QIODevice::ReadOnly)) {
        return Choice::use;
    }
    // Trimming drops the newline that record() appends: "ignore\n" gives ignore, an empty file
    // gives use.
    return choiceFromText(QString::fromUtf8(file.read(64)).trimmed()).value_or(Choice::use);
}

bool FinderSyncElection::record(Choice choice, const QString& identifier)
{
    if (!isPlainIdentifier(identifier)) {
        return false;
    }
    const QString path = filePath(identifier);
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        return false;
    }
    // The new text replaces the old file only in commit(), so a reader meets one whole word or the
    // other.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    file.write(text(choice).toUtf8() + '\n');
    return file.commit();
}

} // namespace tessra::classic_volumes
