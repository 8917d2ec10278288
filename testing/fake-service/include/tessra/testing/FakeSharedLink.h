#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

namespace tessra::testing {

// A file uploaded into a shared link ("posted"): it belongs to the link,
// not to any folder.
struct FakePostedFile {
    QString id;
    QString name;
    QByteArray contents;

    QJsonObject toJson() const;
};

// A shared link of the fake service. A new one is a draft: empty, until the
// client uploads files into it or finishes it.
struct FakeSharedLink {
    qint64 id = 0;
    qint64 enterpriseId = 0;
    qint64 userId = 0;
    bool draft = true;
    QString accessKey;
    QString title;
    QStringList itemIds;
    QList<FakePostedFile> files;

    QJsonObject toJson() const;
};

} // namespace tessra::testing
