#pragma once

#include <tessra/network/TransferSession.h>

#include <QJsonObject>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>
#include <optional>

namespace tessra::testing {

class BackgroundChild;

// An S3-style storage server (s3rver from testing/npm-peers) on 127.0.0.1,
// and its control server, which presigns addresses with the AWS SDK and
// starts and completes multipart uploads (testing/npm-peers/s3-peer.js).
class S3Peer {
public:
    // None, with the reason in `error`, when the peer cannot start.
    static std::unique_ptr<S3Peer> start(QString* error);
    ~S3Peer();
    S3Peer(const S3Peer&) = delete;
    S3Peer& operator=(const S3Peer&) = delete;

    QUrl presignPut(const QString& key);
    QUrl presignGet(const QString& key);
    QString createMultipart(const QString& key);
    QUrl presignPart(const QString& key, const QString& uploadId, int part);
    // The object's ETag, or an empty text with the reason in `error`.
    QString completeMultipart(const QString& key, const QString& uploadId, const QStringList& eTags, QString* error);
    // The object's bytes, none when it cannot be fetched.
    std::optional<QByteArray> object(const QString& key);

    // Everything the peer printed, for failure messages.
    QByteArray output() const;

private:
    S3Peer();
    // One control request; the answer, or an object with "error".
    QJsonObject control(const QJsonObject& request);

    std::unique_ptr<QTemporaryDir> m_folder;
    std::unique_ptr<tessra::testing::BackgroundChild> m_child;
    quint16 m_controlPort = 0;
    network::TransferSession m_session;
};

} // namespace tessra::testing
