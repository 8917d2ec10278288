#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace tessra::testing {

// A file uploaded into a shared link ("posted"): it belongs to the link,
// not to any folder.
struct FakePostedFile {
    QString id;
    QString name;
    QByteArray contents;

    QJsonObject toJson() const;
};

struct FakeLinkRecipient {
    qint64 id = 0;
    QString email;
};

// A shared link of the fake service. A new one is a draft: empty, until the
// client uploads files into it or finishes it. Once finished ("published")
// its page opens by either access key (`accessKey` is the download key).
// The password is kept only here, never answered.
struct FakeSharedLink {
    qint64 id = 0;
    qint64 enterpriseId = 0;
    qint64 userId = 0;
    bool draft = true;
    QString accessKey;
    QString title;
    QStringList itemIds;
    QList<FakePostedFile> files;
    QString previewAccessKey;
    QString authenticationMethod = QStringLiteral("none");
    std::optional<QString> password;
    QList<FakeLinkRecipient> recipients;
    std::optional<QDateTime> startedAt;
    std::optional<QDateTime> expiredAt;
    bool enableNotification = false;
    qint64 downloadLimit = 0;

    QJsonObject toJson() const;
};

} // namespace tessra::testing
