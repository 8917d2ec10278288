#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <optional>

namespace tessra::testing {

// A file uploaded into a shared link (not an item of the tree).
struct FakeSharedLinkFile {
    QString id {};
    QString name {};
    QByteArray contents {};
};

struct FakeLinkRecipient {
    qint64 id = 0;
    QString email {};
};

// A shared link: a draft until an update finishes it, then reachable by its
// two access keys. The password is kept only here, never answered.
struct FakeSharedLink {
    qint64 id = 0; // assigned when 0
    qint64 userId = 0;
    bool finished = false;
    QList<FakeSharedLinkFile> files {}; // uploaded into the link
    QStringList itemIds {}; // items of the tree it shares
    QString title {};
    QString authenticationMethod = QStringLiteral("none");
    std::optional<QString> password {};
    QList<FakeLinkRecipient> recipients {};
    std::optional<QDateTime> startedAt {};
    std::optional<QDateTime> expiredAt {};
    bool enableNotification = false;
    qint64 downloadLimit = 0;
    QString downloadAccessKey {};
    QString previewAccessKey {};

    // The answer's object (docs/service-api.md), without the password.
    QJsonObject toJson() const;
};

// The shared links of every user by identifier. Each record has its own
// storage, so a reference stays valid until that link is removed.
class FakeSharedLinks {
public:
    FakeSharedLink& add(FakeSharedLink link);
    FakeSharedLink* link(qint64 id);
    const FakeSharedLink* link(qint64 id) const;
    // A finished link by either access key.
    const FakeSharedLink* byAccessKey(const QString& key) const;
    bool remove(qint64 id);
    qsizetype size() const { return static_cast<qsizetype>(m_links.size()); }

private:
    std::map<qint64, std::unique_ptr<FakeSharedLink>> m_links;
    qint64 m_nextId = 1;
};

} // namespace tessra::testing
