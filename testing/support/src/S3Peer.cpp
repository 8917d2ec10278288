/*
 * Runs a Node child process that listens on two loopback ports and drives it over HTTP. start()
 * hands out an instance only after the wait for the control port succeeds. Operations then travel
 * as JSON through control(), which blocks in finish() until the transfer's completion fulfils a
 * promise, and object() downloads through an address obtained the same way.
 */
#include "tessra/testing/S3Peer.h"

#include <tessra/foundation/DispatchQueue.h>
#include <tessra/testing/BackgroundChild.h>

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include <future>

namespace tessra::testing {
namespace {

QString peersFolder()
{
    return QStringLiteral(TESSRA_NPM_PEERS_DIR);
}

QUrl urlOf(const QJsonObject& answer)
{
    // StrictMode rejects a malformed address, where the default mode would repair it and could
    // alter a signed query. An answer without "url" gives an empty, invalid address.
    return QUrl(answer.value(QStringLiteral("url")).toString(), QUrl::StrictMode);
}

// One transfer to its end, its result.
network::TransferResult finish(const std::function<network::TransferTask(network::TransferHandlers)>& start)
{
    // Static, so a completion that arrives after the timeout below still has a queue to run on.
    // All peers share it.
    static foundation::DispatchQueue queue(QStringLiteral("S3Peer"));
    // The completion keeps its own share of the promise: after a timeout this function returns
    // while the transfer may still be running, and set_value must not touch a dead stack object.
    auto promise = std::make_shared<std::promise<network::TransferResult>>();
    std::future<network::TransferResult> done = promise->get_future();
    network::TransferHandlers handlers;
    handlers.queue = &queue;
    handlers.completion = [promise](network::TransferResult result) { promise->set_value(std::move(result)); };
    start(std::move(handlers));
    if (done.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        network::TransferResult late;
        late.error = foundation::Error(QStringLiteral("S3Peer"), 1);
        return late;
    }
    return done.get();
}

} // namespace

// Constructor and destructor are defined here because the header only forward-declares
// BackgroundChild. Members are destroyed in reverse order, so the child goes before the folder it
// was given.
S3Peer::S3Peer() = default;
S3Peer::~S3Peer() = default;

std::unique_ptr<S3Peer> S3Peer::start(QString* error)
{
    const QString script = QDir(peersFolder()).filePath(QStringLiteral("s3-peer.js"));
    // Checked before launching anything, so missing packages give an instruction rather than a
    // Node start-up failure.
    if (!QFileInfo::exists(QDir(peersFolder()).filePath(QStringLiteral("node_modules/s3rver/package.json")))
        || !QFileInfo::exists(QDir(peersFolder()).filePath(QStringLiteral("node_modules/@aws-sdk/s3-request-presigner")))) {
        *error = QStringLiteral("s3rver and the AWS SDK are not installed in %1 (run scripts/install-deps)")
                     .arg(peersFolder());
        return nullptr;
    }
    const auto storagePort = tessra::testing::freeLoopbackPort();
    const auto controlPort = tessra::testing::freeLoopbackPort();
    // The two lookups are separate and may return the same number, say 40001 twice. Both servers
    // could not listen on it, so that counts as a failure too.
    if (!storagePort || !controlPort || *storagePort == *controlPort) {
        *error = QStringLiteral("no free ports on 127.0.0.1");
        return nullptr;
    }
    std::unique_ptr<S3Peer> peer(new S3Peer());
    peer->m_folder = std::make_unique<QTemporaryDir>();
    peer->m_controlPort = *controlPort;
    auto child = tessra::testing::BackgroundChild::start(QStringLiteral("node"),
        { script, QString::number(*storagePort), QString::number(*controlPort), peer->m_folder->path() }, {},
        QProcessEnvironment::systemEnvironment(), error);
    if (!child) {
        return nullptr;
    }
    peer->m_child = std::make_unique<tessra::testing::BackgroundChild>(std::move(*child));
    // On failure the child's output is copied into the message before the return destroys the peer
    // and the child with it.
    if (!peer->m_child->waitForPort(*controlPort, std::chrono::seconds(30))) {
        *error = QStringLiteral("the S3 peer did not start: %1").arg(QString::fromLocal8Bit(peer->m_child->output()));
        return nullptr;
    }
    return peer;
}

QJsonObject S3Peer::control(const QJsonObject& request)
{
    network::UploadRequest upload;
    upload.url = QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(m_controlPort));
    upload.method = network::UploadMethod::Post;
    upload.headers = { { "Content-Type", "application/json" } };
    upload.body = network::UploadBody::memory(QJsonDocument(request).toJson(QJsonDocument::Compact));
    // finish() calls this lambda once, before it returns, so capturing by reference and moving the
    // request out are both valid.
    const network::TransferResult result = finish([&](network::TransferHandlers handlers) {
        return m_session.upload(std::move(upload), std::move(handlers));
    });
    if (result.error) {
        return QJsonObject { { QStringLiteral("error"), result.error->localizedDescription() } };
    }
    // A body that is not a JSON object gives an empty one, so the callers' lookups yield empty
    // texts.
    return QJsonDocument::fromJson(result.body).object();
}

QUrl S3Peer::presignPut(const QString& key)
{
    return urlOf(control({ { QStringLiteral("op"), QStringLiteral("presignPut") }, { QStringLiteral("key"), key } }));
}

QUrl S3Peer::presignGet(const QString& key)
{
    return urlOf(control({ { QStringLiteral("op"), QStringLiteral("presignGet") }, { QStringLiteral("key"), key } }));
}

QString S3Peer::createMultipart(const QString& key)
{
    return control({ { QStringLiteral("op"), QStringLiteral("createMultipart") }, { QStringLiteral("key"), key } })
        .value(QStringLiteral("uploadId"))
        .toString();
}

QUrl S3Peer::presignPart(const QString& key, const QString& uploadId, int part)
{
    return urlOf(control({ { QStringLiteral("op"), QStringLiteral("presignPart") }, { QStringLiteral("key"), key },
        { QStringLiteral("uploadId"), uploadId }, { QStringLiteral("part"), part } }));
}

QString S3Peer::completeMultipart(const QString& key, const QString& uploadId, const QStringList& eTags, QString* error)
{
    // `error` is written on success as well, as an empty text, so it must not be null.
    const QJsonObject answer = control({ { QStringLiteral("op"), QStringLiteral("completeMultipart") },
        { QStringLiteral("key"), key }, { QStringLiteral("uploadId"), uploadId },
        { QStringLiteral("etags"), QJsonArray::fromStringList(eTags) } });
    *error = answer.value(QStringLiteral("error")).toString();
    return answer.value(QStringLiteral("etag")).toString();
}

std::optional<QByteArray> S3Peer::object(const QString& key)
{
    network::DownloadRequest download;
    download.url = presignGet(key);
    download.cacheFolder = m_folder->filePath(QStringLiteral("downloads"));
    QDir().mkpath(download.cacheFolder);
    const network::TransferResult result = finish([&](network::TransferHandlers handlers) {
        return m_session.download(std::move(download), std::move(handlers));
    });
    // A transfer can end without an error and still carry a status such as 404, whose body is not
    // the object.
    if (result.error || result.statusCode != 200 || result.file.isEmpty()) {
        return std::nullopt;
    }
    QFile file(result.file);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    // The bytes are read before the file is removed, so repeated fetches leave no copies behind.
    QByteArray bytes = file.readAll();
    file.remove();
    return bytes;
}

QByteArray S3Peer::output() const
{
    return m_child ? m_child->output() : QByteArray();
}

} // namespace tessra::testing
