/*
 * Makes a throwaway certificate authority in memory and issues TLS server certificates signed by
 * it. Creating the authority generates a P-256 key and a self-signed CA certificate, which its
 * State owns from then on. Issuing a server identity builds a second key and certificate, takes
 * the issuer name and key identifier from the CA certificate and signs with the CA key. Both paths
 * share the helpers that fill in a bare certificate and add extensions, and results reach Qt's
 * types as PEM text. Failures come back as an empty optional, with a reason if the caller passed
 * an error string.
 */
#include "tessra/testing/TestCertificateAuthority.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace tessra::testing {

namespace {

// These deleters let unique_ptr free OpenSSL objects on each early return below.
struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct X509Free {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct BnFree {
    void operator()(BIGNUM* number) const { BN_free(number); }
};
struct ExtensionFree {
    void operator()(X509_EXTENSION* extension) const { X509_EXTENSION_free(extension); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using Certificate = std::unique_ptr<X509, X509Free>;

QString opensslError(const char* step)
{
    // ERR_get_error takes the oldest entry off this thread's OpenSSL error queue, so a second call
    // for the same failure would not report it again.
    char text[256] = {};
    ERR_error_string_n(ERR_get_error(), text, sizeof text);
    return QStringLiteral("%1: %2").arg(QLatin1String(step), QLatin1String(text));
}

void fail(QString* error, const QString& text)
{
    // Callers may pass null when they do not want the reason.
    if (error != nullptr) {
        *error = text;
    }
}

Pkey newKey()
{
    // The result is null on failure, and both callers check for it.
    return Pkey(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
}

bool addExtension(X509* certificate, X509* issuer, int nid, const char* value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // The context gives OpenSSL the two certificates that computed values need: "hash" is derived
    // from the subject's public key, "keyid:always" is copied from the issuer's key identifier.
    // The subject must therefore have its public key already.
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    std::unique_ptr<X509_EXTENSION, ExtensionFree> extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value));
    // X509_add_ext stores a copy, so the extension made here is still freed on return. The
    // position -1 appends it.
    return extension != nullptr && X509_add_ext(certificate, extension.get(), -1) == 1;
}

// A certificate for `key` with a random serial, valid from an hour ago for two days.
Certificate newCertificate(EVP_PKEY* key, const QString& commonName)
{
    Certificate certificate(X509_new());
    // Versions count from zero, so 2 means X.509 v3, the version that allows extensions.
    if (certificate == nullptr || X509_set_version(certificate.get(), 2) != 1) {
        return nullptr;
    }
    std::unique_ptr<BIGNUM, BnFree> serial(BN_new());
    // At most 127 random bits fit in 16 bytes with the sign bit clear, within the 20 bytes that
    // X.509 permits. Random serials keep certificates of one issuer distinct.
    if (serial == nullptr || BN_rand(serial.get(), 127, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1
        || BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(certificate.get())) == nullptr) {
        return nullptr;
    }
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 2 * 24 * 3600);
    const QByteArray name = commonName.toUtf8();
    // The certificate takes its own reference to the key, so the caller goes on owning the one it
    // passed. OpenSSL accepts a common name of 1 to 64 characters; a longer one fails here.
    if (X509_set_pubkey(certificate.get(), key) != 1
        || X509_NAME_add_entry_by_txt(X509_get_subject_name(certificate.get()), "CN", MBSTRING_UTF8,
               reinterpret_cast<const unsigned char*>(name.constData()), -1, -1, 0)
            != 1) {
        return nullptr;
    }
    // The certificate still has no issuer, extensions or signature; the callers add these in that
    // order.
    return certificate;
}

QByteArray pem(X509* certificate)
{
    std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
    if (bio == nullptr || PEM_write_bio_X509(bio.get(), certificate) != 1) {
        return {};
    }
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    // The data belongs to the BIO, so it is copied before the BIO is freed on return.
    return QByteArray(data, static_cast<qsizetype>(size));
}

QByteArray pem(EVP_PKEY* key)
{
    std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
    // Without a cipher and passphrase the private key is written unencrypted.
    if (bio == nullptr || PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        return {};
    }
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return QByteArray(data, static_cast<qsizetype>(size));
}

} // namespace

struct TestCertificateAuthority::State {
    Pkey key;
    Certificate certificate;
};

TestCertificateAuthority::TestCertificateAuthority(std::unique_ptr<State> state)
    : m_state(std::move(state))
{
}

// These are defaulted here, where State is a complete type, because unique_ptr needs that to
// delete it.
TestCertificateAuthority::TestCertificateAuthority(TestCertificateAuthority&&) noexcept = default;
TestCertificateAuthority& TestCertificateAuthority::operator=(TestCertificateAuthority&&) noexcept = default;
TestCertificateAuthority::~TestCertificateAuthority() = default;

std::optional<TestCertificateAuthority> TestCertificateAuthority::create(const QString& commonName, QString* error)
{
    auto state = std::make_unique<State>();
    state->key = newKey();
    if (state->key == nullptr) {
        fail(error, opensslError("generating the CA key"));
        return std::nullopt;
    }
    state->certificate = newCertificate(state->key.get(), commonName);
    X509* certificate = state->certificate.get();
    // Subject and issuer are the same name, which makes this a root. Signing comes last because
    // the signature covers the names and extensions; a change after it would make the certificate
    // invalid. The subject key identifier is also what issueServerIdentity later copies into the
    // certificates it issues.
    if (certificate == nullptr || X509_set_issuer_name(certificate, X509_get_subject_name(certificate)) != 1
        || !addExtension(certificate, certificate, NID_basic_constraints, "critical,CA:TRUE")
        || !addExtension(certificate, certificate, NID_key_usage, "critical,keyCertSign,cRLSign")
        || !addExtension(certificate, certificate, NID_subject_key_identifier, "hash")
        || X509_sign(certificate, state->key.get(), EVP_sha256()) == 0) {
        fail(error, opensslError("making the CA certificate"));
        return std::nullopt;
    }
    return TestCertificateAuthority(std::move(state));
}

QSslCertificate TestCertificateAuthority::certificate() const
{
    return QSslCertificate(pem(m_state->certificate.get()), QSsl::Pem);
}

std::optional<TlsIdentity> TestCertificateAuthority::issueServerIdentity(
    const QStringList& dnsNames, const QList<QHostAddress>& addresses, QString* error) const
{
    QStringList alternativeNames;
    for (const QString& name : dnsNames) {
        alternativeNames.append(QStringLiteral("DNS:") + name);
    }
    for (const QHostAddress& address : addresses) {
        alternativeNames.append(QStringLiteral("IP:") + address.toString());
    }
    // Clients match the host against these alternative names, so a certificate without one would
    // fit no server.
    if (alternativeNames.isEmpty()) {
        fail(error, QStringLiteral("a server certificate needs at least one name or address"));
        return std::nullopt;
    }
    Pkey key = newKey();
    if (key == nullptr) {
        fail(error, opensslError("generating the server key"));
        return std::nullopt;
    }
    // One of the two lists has an entry, as checked above, so first() has something to return.
    const QString commonName = dnsNames.isEmpty() ? addresses.first().toString() : dnsNames.first();
    Certificate certificate = newCertificate(key.get(), commonName);
    X509* issuer = m_state->certificate.get();
    const QByteArray names = alternativeNames.join(QLatin1Char(',')).toLatin1();
    if (certificate == nullptr || X509_set_issuer_name(certificate.get(), X509_get_subject_name(issuer)) != 1
        || !addExtension(certificate.get(), issuer, NID_basic_constraints, "critical,CA:FALSE")
        || !addExtension(certificate.get(), issuer, NID_key_usage, "critical,digitalSignature")
        || !addExtension(certificate.get(), issuer, NID_ext_key_usage, "serverAuth")
        || !addExtension(certificate.get(), issuer, NID_subject_alt_name, names.constData())
        || !addExtension(certificate.get(), issuer, NID_authority_key_identifier, "keyid:always")
        || X509_sign(certificate.get(), m_state->key.get(), EVP_sha256()) == 0) {
        fail(error, opensslError("making the server certificate"));
        return std::nullopt;
    }
    TlsIdentity identity { QSslCertificate(pem(certificate.get()), QSsl::Pem),
        QSslKey(pem(key.get()), QSsl::Ec, QSsl::Pem, QSsl::PrivateKey) };
    // Qt parses the PEM text itself and reports a failure only through null objects.
    if (identity.certificate.isNull() || identity.privateKey.isNull()) {
        fail(error, QStringLiteral("Qt could not read the generated certificate or key"));
        return std::nullopt;
    }
    return identity;
}

std::optional<TlsIdentity> TestCertificateAuthority::issueLocalServerIdentity(QString* error) const
{
    // Name and both loopback addresses are listed, so a client may connect by any of the three
    // forms.
    return issueServerIdentity({ QStringLiteral("localhost") },
        { QHostAddress(QHostAddress::LocalHost), QHostAddress(QHostAddress::LocalHostIPv6) }, error);
}

} // namespace tessra::testing
