/*
 * Runs a real soketi server in a node child process and drives it from the tests. start() makes a
 * certificate authority and a server identity, writes them as PEM files into a temporary folder,
 * picks a port and only then launches the process, which gets the file paths through its
 * environment. Folder and port stay with the object, so restart() brings the server back with the
 * same address and certificate. trigger() and occupied() each run a separate node script against
 * it, with the same authority file.
 */
#include "SoketiPeer.h"

#include <tessra/security/Digest.h>
#include <tessra/testing/ChildProcess.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>

#include <csignal>

namespace tessra::push::testing {

namespace {

QString peersFolder()
{
    return QStringLiteral(TESSRA_NPM_PEERS_DIR);
}

QString soketiProgram()
{
    return QDir(peersFolder()).filePath(QStringLiteral("node_modules/@soketi/soketi/bin/server.js"));
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // A short write counts as a failure too. The file is closed on return, so its bytes are on
    // disk before soketi opens it.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

std::unique_ptr<SoketiPeer> SoketiPeer::start(QString* error)
{
    // Checked first, so that a missing npm install gives a message naming the script to run.
    if (!QFileInfo::exists(soketiProgram())) {
        *error = QStringLiteral("soketi is not installed at %1 (run scripts/install-deps)").arg(soketiProgram());
        return nullptr;
    }
    std::optional<tessra::testing::TestCertificateAuthority> authority
        = tessra::testing::TestCertificateAuthority::create(QStringLiteral("Tessra Push Test CA"), error);
    if (!authority) {
        return nullptr;
    }
    const std::optional<tessra::testing::TlsIdentity> identity = authority->issueLocalServerIdentity(error);
    auto folder = std::make_unique<QTemporaryDir>();
    if (!identity || !folder->isValid()) {
        // A text left by the identity step is kept; the folder's own message is used only when
        // there is none.
        if (error->isEmpty()) {
            *error = QStringLiteral("cannot make a folder for the server's certificate");
        }
        return nullptr;
    }
    if (!writeFile(folder->filePath(QStringLiteral("server.pem")), identity->certificate.toPem())
        || !writeFile(folder->filePath(QStringLiteral("server.key")), identity->privateKey.toPem())
        || !writeFile(folder->filePath(QStringLiteral("authority.pem")), authority->certificate().toPem())) {
        *error = QStringLiteral("cannot write the server's certificate");
        return nullptr;
    }
    // Picked once for the life of the object, since clients reconnecting after restart() look for
    // the server on the port they already know.
    const std::optional<quint16> port = tessra::testing::freeLoopbackPort();
    if (!port) {
        *error = QStringLiteral("no free port on 127.0.0.1");
        return nullptr;
    }
    // The constructor is private and out of reach for make_unique, hence the plain new.
    std::unique_ptr<SoketiPeer> peer(new SoketiPeer(std::move(*authority), std::move(folder), *port));
    if (!peer->launch(error)) {
        return nullptr;
    }
    return peer;
}

SoketiPeer::SoketiPeer(
    tessra::testing::TestCertificateAuthority authority, std::unique_ptr<QTemporaryDir> folder, quint16 port)
    : m_authority(std::move(authority))
    , m_folder(std::move(folder))
    , m_port(port)
{
}

SoketiPeer::~SoketiPeer() = default;

bool SoketiPeer::launch(QString* error)
{
    // Starts from the test's own environment, so that node is still found through PATH; the
    // inserts replace settings of the same name.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("SOKETI_HOST"), QStringLiteral("127.0.0.1"));
    environment.insert(QStringLiteral("SOKETI_PORT"), QString::number(m_port));
    environment.insert(QStringLiteral("SOKETI_METRICS_ENABLED"), QStringLiteral("0"));
    environment.insert(QStringLiteral("SOKETI_SSL_CERT"), m_folder->filePath(QStringLiteral("server.pem")));
    environment.insert(QStringLiteral("SOKETI_SSL_KEY"), m_folder->filePath(QStringLiteral("server.key")));
    QString startError;
    m_server = tessra::testing::BackgroundChild::start(QStringLiteral("node"),
        { soketiProgram(), QStringLiteral("start") }, m_folder->path(), environment, &startError);
    if (!m_server) {
        *error = QStringLiteral("soketi did not start: %1").arg(startError);
        return false;
    }
    // A started process is not yet a listening one. Waiting here lets callers connect as soon as
    // start() or restart() returns true.
    if (!m_server->waitForPort(m_port)) {
        *error = QStringLiteral("soketi did not listen on port %1: %2")
                     .arg(m_port)
                     .arg(QString::fromUtf8(m_server->output().right(2000)));
        // Comes after the output has been read for the message above. With m_server empty, kill(),
        // pause() and resume() do nothing.
        m_server.reset();
        return false;
    }
    return true;
}

void SoketiPeer::kill()
{
    if (m_server) {
        m_server->kill();
        m_server.reset();
    }
}

bool SoketiPeer::restart(QString* error)
{
    // The old process has to let go of the port before the new one can bind it. With no server
    // running this does nothing, so restart() also works after kill().
    kill();
    return launch(error);
}

void SoketiPeer::pause()
{
    // A stopped process keeps its sockets open, so clients meet silence instead of a closed
    // connection.
    if (m_server) {
        m_server->sendSignal(SIGSTOP);
    }
}

void SoketiPeer::resume()
{
    if (m_server) {
        m_server->sendSignal(SIGCONT);
    }
}

static tessra::testing::ChildRun runServerApi(const QString& folder, quint16 port, const QStringList& arguments)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Node adds this file to its built-in roots, so that the script can verify a certificate made
    // for this run alone.
    environment.insert(QStringLiteral("NODE_EXTRA_CA_CERTS"), QDir(folder).filePath(QStringLiteral("authority.pem")));
    return tessra::testing::runChildProcess(QStringLiteral("node"),
        QStringList { QDir(peersFolder()).filePath(QStringLiteral("push-server-api.js")), QString::number(port) }
            + arguments,
        peersFolder(), environment, std::chrono::seconds(20));
}

bool SoketiPeer::trigger(const QString& channel, const QString& event, const QString& data, QString* error) const
{
    const tessra::testing::ChildRun run
        = runServerApi(m_folder->path(), m_port, { QStringLiteral("trigger"), channel, event, data });
    if (!run.succeeded() && error) {
        *error = QStringLiteral("trigger failed: %1").arg(QString::fromUtf8(run.standardError));
    }
    return run.succeeded();
}

std::optional<bool> SoketiPeer::occupied(const QString& channel, QString* error) const
{
    const tessra::testing::ChildRun run
        = runServerApi(m_folder->path(), m_port, { QStringLiteral("occupied"), channel });
    // The exit code carries the answer: 0 is occupied, 3 is not. Another code, a crash or an
    // unfinished run is an error and must not pass for "not occupied".
    if (run.finished && run.normalExit && (run.exitCode == 0 || run.exitCode == 3)) {
        return run.exitCode == 0;
    }
    if (error) {
        *error = QStringLiteral("channel query failed: %1").arg(QString::fromUtf8(run.standardError));
    }
    return std::nullopt;
}

QString SoketiPeer::sign(const QString& socketId, const QString& channel)
{
    // Socket and channel are both signed, so the result fits one channel on one connection: for
    // "1.2" and "private-x" the signed text is "1.2:private-x", and the result is "app-key:" with
    // 64 hex digits.
    const QByteArray signature
        = security::hmacSha256(kAppSecret.toUtf8(), (socketId + QLatin1Char(':') + channel).toUtf8()).toHex();
    return kAppKey + QLatin1Char(':') + QString::fromLatin1(signature);
}

} // namespace tessra::push::testing
