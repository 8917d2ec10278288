#pragma once

#include <QHostAddress>
#include <QList>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace tessra::testing {

// A server's certificate and private key.
struct TlsIdentity {
    QSslCertificate certificate;
    QSslKey privateKey;
};

// A certificate authority made for one test run (P-256 keys, valid for two
// days), which issues server certificates for local addresses. Nothing of it
// is written to disk.
class TestCertificateAuthority {
public:
    // Errors come back as an empty result and a text in `error`.
    static std::optional<TestCertificateAuthority> create(const QString& commonName, QString* error = nullptr);

    TestCertificateAuthority(TestCertificateAuthority&&) noexcept;
    TestCertificateAuthority& operator=(TestCertificateAuthority&&) noexcept;
    ~TestCertificateAuthority();

    QSslCertificate certificate() const;
    std::optional<TlsIdentity> issueServerIdentity(
        const QStringList& dnsNames, const QList<QHostAddress>& addresses, QString* error = nullptr) const;
    // For 127.0.0.1, ::1 and localhost.
    std::optional<TlsIdentity> issueLocalServerIdentity(QString* error = nullptr) const;

private:
    struct State;
    explicit TestCertificateAuthority(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

} // namespace tessra::testing
