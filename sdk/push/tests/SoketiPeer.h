#pragma once

#include <tessra/testing/BackgroundChild.h>
#include <tessra/testing/TestCertificateAuthority.h>

#include <QSslCertificate>
#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <optional>

namespace tessra::push::testing {

// A soketi server on 127.0.0.1 over TLS with a certificate authority made for
// the run, its default app ("app-id", "app-key", "app-secret"), and its HTTP
// API driven through the pusher library. Everything comes from the npm peers
// folder that scripts/install-deps fills.
class SoketiPeer {
public:
    static inline const QString kAppKey = QStringLiteral("app-key");
    static inline const QString kAppSecret = QStringLiteral("app-secret");

    // Errors come back as an empty result and a text in `error`.
    static std::unique_ptr<SoketiPeer> start(QString* error);
    ~SoketiPeer();

    quint16 port() const { return m_port; }
    QSslCertificate authority() const { return m_authority.certificate(); }

    // A crash: SIGKILL, nothing said to the clients.
    void kill();
    // Starts it again on the same port.
    bool restart(QString* error);
    // SIGSTOP and SIGCONT: a server that no longer answers.
    void pause();
    void resume();

    bool trigger(const QString& channel, const QString& event, const QString& data, QString* error = nullptr) const;
    // Whether the server counts a subscriber of the channel; empty on failure.
    std::optional<bool> occupied(const QString& channel, QString* error = nullptr) const;

    // The authorisation of a private channel: "<key>:" + hex HMAC-SHA256 of
    // "socket_id:channel" under the app secret.
    static QString sign(const QString& socketId, const QString& channel);

private:
    SoketiPeer(
        tessra::testing::TestCertificateAuthority authority, std::unique_ptr<QTemporaryDir> folder, quint16 port);
    bool launch(QString* error);

    tessra::testing::TestCertificateAuthority m_authority;
    std::unique_ptr<QTemporaryDir> m_folder;
    quint16 m_port;
    std::optional<tessra::testing::BackgroundChild> m_server;
};

} // namespace tessra::push::testing
