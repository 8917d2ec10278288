#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QSet>
#include <QString>

#include <optional>

namespace tessra::testing {

// The data folder in which a fake keeps what changes while it runs, so that
// the next start goes on where the last one ended: "state.json" (atomically
// replaced) and the contents of files under "contents/", named by their
// SHA-256, so that unchanged bytes are written once.
class StateFolder {
public:
    explicit StateFolder(QString path);

    const QString& path() const { return m_path; }
    // The saved state; none when the folder holds none yet. A state that
    // cannot be read is an error, not an empty start.
    std::optional<QJsonObject> load(QString* error) const;
    // Replaces the state and drops contents no longer named by it.
    bool save(const QJsonObject& state, QString* error);
    // Removes everything the folder held (a start with nothing kept).
    bool clear(QString* error);

    // The name the bytes are kept under, written when missing.
    std::optional<QString> storeContents(const QByteArray& bytes);
    std::optional<QByteArray> contents(const QString& name) const;

private:
    QString m_path;
    QSet<QString> m_namedThisSave;
};

} // namespace tessra::testing
