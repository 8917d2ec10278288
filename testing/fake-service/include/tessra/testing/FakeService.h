#pragma once

#include "tessra/testing/FakeDirectory.h"
#include "tessra/testing/FakeSharedLink.h"
#include "tessra/testing/FaultTable.h"
#include "tessra/testing/FileContents.h"
#include "tessra/testing/RequestLog.h"
#include "tessra/testing/TestCertificateAuthority.h"

#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QTcpSocket;

namespace tessra::testing {

class ServiceApi;
class HttpEndpoint;
class PartStore;
class FileStore;
class PushPublisher;
class StreamStore;
class StateFolder;

// A fake of the service's REST API (docs/service-api.md) on 127.0.0.1, with
// in-memory accounts, a request log and per-route faults. It answers on the
// thread that owns it, through that thread's event loop.
class FakeService : public QObject {
    Q_OBJECT
public:
    struct Options {
        quint16 port = 0; // 0: an ephemeral port
        std::optional<TlsIdentity> tls;
        QString clientId = QStringLiteral("tessra-desktop");
        QString clientSecret = QStringLiteral("fake-client-secret");
        // The File Provider client's own OAuth client, accepted beside the first.
        QString fileProviderClientId = QStringLiteral("tessra-fileprovider");
        QString fileProviderClientSecret = QStringLiteral("fake-fileprovider-secret");
        // A keep-alive connection with no request under way is closed after this long.
        std::chrono::milliseconds idleTimeout = std::chrono::seconds(30);
        // The backend information's "env"; it names the users' private channels.
        QString backendEnvironment = QStringLiteral("fake");
        // The push server's application: its key is the backend information's
        // "pusher_app_id", its secret signs channel authorisations and events.
        QString pushAppId = QStringLiteral("app-id");
        QString pushAppKey = QStringLiteral("app-key");
        QString pushAppSecret = QStringLiteral("app-secret");
        // Where events are published (the push server's HTTP API, over TLS
        // unless pushTls is false); port 0: nowhere.
        QString pushHost = QStringLiteral("127.0.0.1");
        quint16 pushPort = 0;
        bool pushTls = true;
        QList<QSslCertificate> pushAuthorities;
        // A folder in which what changes (tokens, files, comments, events) is
        // kept across starts; empty: nothing outlives the service. The
        // accounts themselves are set up before each start, and `stateLabel`
        // names that set-up: a state kept for another one is not taken up.
        QString dataFolder;
        QString stateLabel;
        bool startEmpty = false; // forget what the folder holds
    };

    explicit FakeService(QObject* parent = nullptr);
    ~FakeService() override;

    // Starts listening; false (with a reason in `error`) when it cannot.
    bool start(const Options& options, QString* error = nullptr);
    bool start() { return start(Options {}); }
    void stop();
    bool isListening() const;
    quint16 port() const { return m_port; }
    bool usesTls() const { return m_usesTls; }
    QUrl webBase() const;
    QUrl apiBase() const;
    QString clientId() const { return m_options.clientId; }
    QString clientSecret() const { return m_options.clientSecret; }
    QString fileProviderClientId() const { return m_options.fileProviderClientId; }
    QString fileProviderClientSecret() const { return m_options.fileProviderClientSecret; }

    FakeDirectory& directory() { return *m_directory; }
    RequestLog& requestLog() { return m_requestLog; }
    FaultTable& faults() { return m_faults; }

    void setAccessTokenLifetime(std::chrono::seconds lifetime);
    // Every access token issued so far counts as expired from now on.
    void expireAccessTokens();
    // Every access and refresh token issued so far is unknown from now on,
    // as when the service signs a user out (also `POST /_fake/revoke_tokens`).
    void revokeAccessTokens();
    // A signed-in credential for tests that do not go through the sign-in.
    QString issueAccessToken(qint64 userId);
    // The code of the last e-mail of two-step verification sent to the user.
    std::optional<QString> lastMailedOnetimeToken(qint64 userId) const;

    // A presigned part address ("<web base>/storage/parts/<key>?signature=…"):
    // a PUT to it with the body's Content-MD5 stores the body under `key` and
    // answers its quoted ETag. Each call signs anew; older signatures of the
    // key are refused.
    QUrl presignedPartURL(const QString& key);
    // The body last stored under `key`.
    std::optional<QByteArray> storedPart(const QString& key) const;
    // Forgets every stored part, so that long runs do not grow.
    void dropStoredParts();
    // Multipart uploads: part addresses under an outside base instead of the
    // fake's own part storage ("<base>/<key>-<n>"); the completion then trusts
    // the ETags it is sent. An empty URL goes back to the own storage.
    void setPartSink(const QUrl& base);
    // Part addresses that `signer` makes for an upload key and part number
    // (an outside storage's presigned addresses); the completion then trusts
    // the ETags it is sent. An empty function goes back to the own storage.
    void setOutsidePartSigner(std::function<QUrl(const QString& uploadKey, int partNumber)> signer);
    // The contents of a file that a completed multipart upload made.
    std::optional<QByteArray> uploadedContents(const QString& fileId) const;
    // Shared links as the service holds them now (drafts with their posted
    // files); a deleted link is gone.
    std::optional<FakeSharedLink> sharedLink(qint64 id) const;
    QList<qint64> sharedLinkIds() const;
    // A shared link made as given (a finished one opens at once); its identifier.
    qint64 addSharedLink(FakeSharedLink link);

    // A file whose download address, digest and contents the service
    // answers; its identifier.
    QString addDownloadableFile(qint64 enterpriseId, const QString& path, FileContent content);
    // A file in a folder of the item tree whose contents the service serves
    // like addDownloadableFile's; empty when the parent is unknown.
    QString addDownloadableChild(const QString& parentId, const QString& name, FileContent content);
    // Folder listings: entries per page unless the query names a limit
    // (100 by default), and a folder answered without its listing.
    void setFolderPageSize(int size);
    void omitItemCollection(const QString& folderId);
    // New contents (a new ETag); false when the local file cannot be read.
    bool setFileContent(const QString& itemId, FileContent content);
    // A signed content address as the download address call makes it.
    QUrl presignedDownloadURL(const QString& itemId);
    void setContentFault(const QString& itemId, ContentFault fault);
    // The content fault of every file without one of its own; none: no fault.
    void setContentFaultOfEveryFile(std::optional<ContentFault> fault);
    void setDownloadURLLifetime(std::chrono::seconds lifetime);
    // Every download address issued so far is refused from now on.
    void expireDownloadURLs();
    // The quoted ETag the contents are served with.
    std::optional<QByteArray> contentETag(const QString& itemId) const;

    // The user's private channel, "private-account-<env>-<account id>-<login>";
    // empty for an unknown user.
    QString accountChannel(qint64 userId) const;
    // Publishes an "item_mail" event with `data` (its JSON text) on the
    // user's private channel; `done` runs on this thread with the outcome.
    void publishItemMail(qint64 userId, const QByteArray& data, std::function<void(bool, const QString&)> done);
    // The converted stream of a video file (see StreamStore in the sources):
    // its status answer and, while "cached", its HLS folder under presigned
    // addresses.
    void setStream(const QString& fileId, FakeStream stream);

    // The direct item mails received, oldest first.
    QList<FakeDirectItemMail> directItemMails() const;

    // One line per request (method, path as received, status) through qInfo;
    // never a query, header or body.
    void setEchoRequests(bool echo) { m_echoRequests = echo; }

private:
    void handle(RecordedRequest request, QTcpSocket* socket);
    bool takeUpState(QString* error);
    void saveState();

    Options m_options;
    std::unique_ptr<FakeDirectory> m_directory;
    std::unique_ptr<ServiceApi> m_api;
    std::unique_ptr<HttpEndpoint> m_endpoint;
    std::unique_ptr<PartStore> m_parts;
    std::unique_ptr<FileStore> m_files;
    std::unique_ptr<PushPublisher> m_publisher;
    std::unique_ptr<StreamStore> m_streams;
    std::unique_ptr<StateFolder> m_state;
    RequestLog m_requestLog;
    FaultTable m_faults;
    quint16 m_port = 0;
    bool m_usesTls = false;
    bool m_echoRequests = false;
};

} // namespace tessra::testing
