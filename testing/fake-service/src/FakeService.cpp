/*
 * Answers HTTP or HTTPS requests on the loopback address from a set of in-memory helpers that
 * share one directory. start applies the options, opens the endpoint and then tells the API its
 * own address; from then on handle receives the requests. It looks up a fault for the request
 * first, then lets the stream store, the file store, the part store or the API answer, by path.
 * The remaining methods mostly forward to those helpers, which live as long as the service, so
 * stopping and starting again replaces the endpoint but not them.
 */
#include "tessra/testing/FakeService.h"

#include "FileStore.h"
#include "HostileAnswers.h"
#include "HttpEndpoint.h"
#include "PartStore.h"
#include "PushPublisher.h"
#include "ServiceApi.h"
#include "StreamStore.h"

#include <QHostAddress>
#include <QPointer>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace tessra::testing {

// The API and the file store are built on a reference to the directory, so the directory has to
// exist before them. Members are initialised in the order of their declaration, not of this list.
// The API gets plain pointers to the two stores, which stay owned here.
FakeService::FakeService(QObject* parent)
    : QObject(parent)
    , m_directory(std::make_unique<FakeDirectory>())
    , m_api(std::make_unique<ServiceApi>(*m_directory))
    , m_parts(std::make_unique<PartStore>())
    , m_files(std::make_unique<FileStore>(*m_directory))
    , m_publisher(std::make_unique<PushPublisher>())
    , m_streams(std::make_unique<StreamStore>())
{
    m_api->setFileStore(m_files.get());
    m_api->setStreamStore(m_streams.get());
    // Item mail sent by the API goes through the same path as a direct publishItemMail call, but
    // its outcome is dropped, so a failed push does not show up in the API's answer.
    m_api->setItemMailPublisher(
        [this](qint64 userId, const QByteArray& data) { publishItemMail(userId, data, [](bool, const QString&) { }); });
}

// Defined here because the unique_ptr members need the complete helper types, which this file
// includes, to delete them.
FakeService::~FakeService() = default;

// May be called again while running: the old endpoint is closed first, so its port can be reused.
// On failure it returns false with no endpoint left, though the push and client settings of the
// new options are already applied. error may be null.
bool FakeService::start(const Options& options, QString* error)
{
    stop();
    m_options = options;
    PushApp push { .appId = options.pushAppId,
        .key = options.pushAppKey,
        .secret = options.pushAppSecret,
        .host = options.pushHost,
        .port = options.pushPort,
        .tls = options.pushTls,
        .authorities = options.pushAuthorities };
    // The API takes its push settings first, since the next statement moves them into the
    // publisher.
    m_api->setPush(options.backendEnvironment, push);
    m_publisher->setApp(std::move(push));
    m_api->setClients({ qMakePair(options.clientId, options.clientSecret),
        qMakePair(options.fileProviderClientId, options.fileProviderClientSecret) });
    m_endpoint = std::make_unique<HttpEndpoint>(
        [this](RecordedRequest request, QTcpSocket* socket) { handle(std::move(request), socket); },
        options.idleTimeout);
    // webBase picks its scheme from this flag, so it is set before webBase is first called below.
    m_usesTls = options.tls.has_value();
    if (m_usesTls) {
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setLocalCertificate(options.tls->certificate);
        configuration.setPrivateKey(options.tls->privateKey);
        // On the server side this means clients are not asked for a certificate.
        configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
        m_endpoint->sslSetup(configuration);
    }
    // The port is taken from what listenOn returns, not from the options, and 0 stands for
    // failure.
    m_port = m_endpoint->listenOn(QHostAddress::LocalHost, options.port);
    if (m_port == 0) {
        if (error != nullptr) {
            *error = QStringLiteral("cannot listen on 127.0.0.1 port %1").arg(options.port);
        }
        m_endpoint.reset();
        return false;
    }
    // Has to follow listenOn, as webBase needs the final port. The API receives this address as a
    // value, so each start passes it again, while the part storage callbacks call webBase anew
    // each time they run.
    m_api->setWebBase(webBase());
    m_api->setPartStorage([this](const QString& key) { return m_parts->presign(webBase(), key); },
        [this](const QString& key) { return m_parts->stored(key); },
        [this](const QString& key) { return m_parts->storedETag(key); });
    return true;
}

QString FakeService::accountChannel(qint64 userId) const
{
    const FakeUser* user = m_directory->user(userId);
    return user == nullptr ? QString() : m_api->accountChannel(*user);
}

// For an unknown user, done is called with false before this method returns. Otherwise it is
// handed to the publisher together with the data.
void FakeService::publishItemMail(
    qint64 userId, const QByteArray& data, std::function<void(bool, const QString&)> done)
{
    const QString channel = accountChannel(userId);
    if (channel.isEmpty()) {
        done(false, QStringLiteral("no such user"));
        return;
    }
    m_publisher->publish(channel, QStringLiteral("item_mail"), data, std::move(done));
}

// Harmless when nothing is running. Resetting the port makes isListening false and leaves webBase
// with port 0 until the next start.
void FakeService::stop()
{
    m_endpoint.reset();
    m_port = 0;
}

bool FakeService::isListening() const
{
    return m_endpoint != nullptr && m_port != 0;
}

void FakeService::setStream(const QString& fileId, FakeStream stream)
{
    m_streams->set(fileId, std::move(stream));
}

QUrl FakeService::webBase() const
{
    QUrl url;
    url.setScheme(m_usesTls ? QStringLiteral("https") : QStringLiteral("http"));
    url.setHost(QStringLiteral("127.0.0.1"));
    url.setPort(m_port);
    return url;
}

QUrl FakeService::apiBase() const
{
    QUrl url = webBase();
    url.setPath(QStringLiteral("/api/v1"));
    return url;
}

void FakeService::setAccessTokenLifetime(std::chrono::seconds lifetime)
{
    m_api->setAccessTokenLifetime(lifetime);
}

void FakeService::expireAccessTokens()
{
    m_api->expireAccessTokens();
}

void FakeService::revokeAccessTokens()
{
    m_api->revokeAccessTokens();
}

QString FakeService::issueAccessToken(qint64 userId)
{
    return m_api->issueAccessToken(userId);
}

QUrl FakeService::presignedPartURL(const QString& key)
{
    return m_parts->presign(webBase(), key);
}

std::optional<QByteArray> FakeService::storedPart(const QString& key) const
{
    return m_parts->stored(key);
}

QString FakeService::addDownloadableFile(qint64 enterpriseId, const QString& path, FileContent content)
{
    const QString id = m_directory->addFile(enterpriseId, path);
    m_files->setContent(id, std::move(content));
    return id;
}

// The bytes go to the directory as well as to the file store, so they are read before content is
// moved. If addChild returns an empty identifier, nothing is stored and the caller gets that empty
// identifier.
QString FakeService::addDownloadableChild(const QString& parentId, const QString& name, FileContent content)
{
    const QString id = m_directory->addChild(parentId, name, false, content.bytes);
    if (!id.isEmpty()) {
        m_files->setContent(id, std::move(content));
    }
    return id;
}

void FakeService::setFolderPageSize(int size)
{
    m_api->setFolderPageSize(size);
}

void FakeService::omitItemCollection(const QString& folderId)
{
    m_api->omitItemCollection(folderId);
}

bool FakeService::setFileContent(const QString& itemId, FileContent content)
{
    return m_files->setContent(itemId, std::move(content));
}

// The link is requested with an end time 600 seconds, or ten minutes, from now.
QUrl FakeService::presignedDownloadURL(const QString& itemId)
{
    return m_files->presign(itemId, webBase(), QDateTime::currentDateTimeUtc().addSecs(600));
}

void FakeService::setContentFault(const QString& itemId, ContentFault fault)
{
    m_files->setFault(itemId, fault);
}

void FakeService::setContentFaultOfEveryFile(std::optional<ContentFault> fault)
{
    m_files->setFaultOfEveryFile(fault);
}

void FakeService::setDownloadURLLifetime(std::chrono::seconds lifetime)
{
    m_files->setURLLifetime(lifetime);
}

void FakeService::expireDownloadURLs()
{
    m_files->expireURLs();
}

std::optional<QByteArray> FakeService::contentETag(const QString& itemId) const
{
    return m_files->etag(itemId);
}

void FakeService::setPartSink(const QUrl& base)
{
    m_api->setPartSink(base);
}

void FakeService::setOutsidePartSigner(std::function<QUrl(const QString& uploadKey, int partNumber)> signer)
{
    m_api->setOutsidePartSigner(std::move(signer));
}

std::optional<QByteArray> FakeService::uploadedContents(const QString& fileId) const
{
    return m_api->uploadedContents(fileId);
}

void FakeService::dropStoredParts()
{
    m_parts->clear();
}

std::optional<FakeSharedLink> FakeService::sharedLink(qint64 id) const
{
    return m_api->sharedLink(id);
}

qint64 FakeService::addSharedLink(FakeSharedLink link)
{
    return m_api->addSharedLink(std::move(link));
}

QList<qint64> FakeService::sharedLinkIds() const
{
    return m_api->sharedLinkIds();
}

std::optional<QString> FakeService::lastMailedOnetimeToken(qint64 userId) const
{
    return m_api->lastMailedOnetimeToken(userId);
}

// Runs once for each request. The fault is looked up and the request logged before any branch, so
// requests that are dropped or left unanswered are in the log too.
void FakeService::handle(RecordedRequest request, QTcpSocket* socket)
{
    // The header's value is compared in lower case, so "Close" counts as well. Without the header
    // the connection stays open.
    const bool closeAfter = request.header("connection").value_or(QByteArray()).toLower() == "close";
    const std::optional<Fault> fault = m_faults.take(request.method, request.path);
    m_requestLog.append(request);

    // The path as received: decoded, a "%0A" in it would start a line of its own.
    auto echo = [this, &request](const QString& outcome) {
        if (m_echoRequests) {
            qInfo().noquote() << "fake-service:" << request.method << request.encodedPath << "->" << outcome;
        }
    };

    // Nothing is written and the socket is not closed here, so the client is left waiting.
    if (fault && fault->kind == Fault::Kind::NoAnswer) {
        echo(QStringLiteral("no answer"));
        return;
    }
    if (fault && fault->kind == Fault::Kind::DropConnection) {
        echo(QStringLiteral("connection dropped"));
        // Later, as closing may tear down the server's per-connection state while it is in use.
        QTimer::singleShot(0, socket, [socket] { socket->abort(); });
        return;
    }
    if (fault && fault->kind == Fault::Kind::HugeBody) {
        echo(QStringLiteral("huge body"));
        writeHugeBody(socket, *m_endpoint, fault->bodyBytes, closeAfter);
        return;
    }
    // These three kinds replace the answer entirely, so no store sees the request. With other
    // kinds, such as a hostile listing or a mere delay, the normal handler still runs.
    const bool faultAnswers = fault
        && (fault->kind == Fault::Kind::ErrorAnswer || fault->kind == Fault::Kind::BodyAnswer
            || fault->kind == Fault::Kind::ScriptedAnswer);
    // Stream and file requests return from their own branches, so a delay or a hostile listing has
    // no effect on them. An answer-replacing fault skips both branches and is handled below, where
    // its delay does count.
    if (StreamStore::handles(request.path) && !faultAnswers) {
        const HttpAnswer answer = m_streams->handle(request);
        echo(QString::number(answer.status));
        m_endpoint->write(socket, answer, closeAfter, request.method != "HEAD");
        return;
    }
    if (FileStore::handles(request.path) && !faultAnswers) {
        echo(QStringLiteral("content"));
        m_files->serve(request, socket, *m_endpoint, closeAfter);
        return;
    }
    // HEAD is answered as GET would be, without the body.
    const bool head = request.method == "HEAD";
    // fault is dereferenced only where faultAnswers is true, which implies that it is set. The
    // last branch is the BodyAnswer kind.
    HttpAnswer answer = !faultAnswers ? (PartStore::handles(request.path) ? m_parts->handle(request)
                                                                           : m_api->handle(request))
        : fault->kind == Fault::Kind::ErrorAnswer ? HttpAnswer::error(fault->status, fault->code, fault->message, fault->info)
        : fault->kind == Fault::Kind::ScriptedAnswer ? HttpAnswer::data(fault->status, "application/json", fault->rawBody)
                                                     : HttpAnswer::json(fault->status, fault->body);
    // This alters the real answer, so it must come after the handler has produced one.
    if (fault && fault->kind == Fault::Kind::HostileListing) {
        answer = hostileListing(std::move(answer), *fault);
    }
    echo(QString::number(answer.status));
    if (!fault || fault->delay.count() <= 0) {
        m_endpoint->write(socket, answer, closeAfter, !head);
        return;
    }
    // During the delay stop may destroy the endpoint, or the client may disconnect. Both are
    // therefore held as QPointers, which turn null on deletion, and the answer is copied into the
    // lambda. With the service as context, the timer does not fire once the service is gone.
    QTimer::singleShot(fault->delay, this,
        [endpoint = QPointer<HttpEndpoint>(m_endpoint.get()), socket = QPointer<QTcpSocket>(socket), answer,
            closeAfter, head] {
            if (endpoint != nullptr && socket != nullptr && socket->state() == QAbstractSocket::ConnectedState) {
                endpoint->write(socket, answer, closeAfter, !head);
            }
        });
}

QList<FakeDirectItemMail> FakeService::directItemMails() const
{
    return m_api->directItemMails();
}

} // namespace tessra::testing
