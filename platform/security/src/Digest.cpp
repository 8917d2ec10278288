/*
 * Computes MD5, SHA-1, SHA-256 and HMAC-SHA256 with OpenSSL. The one-shot digests feed a temporary
 * StreamingDigest once and finish it, so both forms share one path, while the HMAC is a single
 * library call. A StreamingDigest carries an OpenSSL context and a failure flag: restart()
 * prepares both, update() adds bytes, and finish() reads the result and restarts for the next
 * computation.
 */
#include "tessra/security/Digest.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <limits>

namespace tessra::security {
namespace {

const EVP_MD* evpDigest(DigestAlgorithm algorithm)
{
    switch (algorithm) {
    case DigestAlgorithm::Md5:
        return EVP_md5();
    case DigestAlgorithm::Sha1:
        return EVP_sha1();
    case DigestAlgorithm::Sha256:
        return EVP_sha256();
    }
    return nullptr;
}

struct MdContextDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

} // namespace

qsizetype digestLength(DigestAlgorithm algorithm)
{
    switch (algorithm) {
    case DigestAlgorithm::Md5:
        return 16;
    case DigestAlgorithm::Sha1:
        return 20;
    case DigestAlgorithm::Sha256:
        return 32;
    }
    return 0;
}

QByteArray digest(DigestAlgorithm algorithm, QByteArrayView data)
{
    StreamingDigest computation(algorithm);
    if (!computation.update(data))
        return {};
    return computation.finish();
}

QByteArray md5(QByteArrayView data)
{
    return digest(DigestAlgorithm::Md5, data);
}
QByteArray sha1(QByteArrayView data)
{
    return digest(DigestAlgorithm::Sha1, data);
}
QByteArray sha256(QByteArrayView data)
{
    return digest(DigestAlgorithm::Sha256, data);
}

QByteArray hmacSha256(QByteArrayView key, QByteArrayView data)
{
    // HMAC() takes the key length as an int, so a longer key is refused rather than cut.
    if (key.size() > std::numeric_limits<int>::max())
        return {};
    QByteArray result(EVP_MAX_MD_SIZE, Qt::Uninitialized);
    unsigned int length = 0;
    // HMAC() wants a non-null key pointer even for an empty key.
    static const unsigned char emptyKey = 0;
    const auto* keyBytes = key.isEmpty() ? &emptyKey : reinterpret_cast<const unsigned char*>(key.data());
    if (HMAC(EVP_sha256(), keyBytes, static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
            static_cast<size_t>(data.size()), reinterpret_cast<unsigned char*>(result.data()), &length)
        == nullptr)
        return {};
    // The buffer has room for OpenSSL's longest digest; SHA-256 fills 32 bytes of it.
    result.truncate(static_cast<qsizetype>(length));
    return result;
}

struct StreamingDigest::Context {
    std::unique_ptr<EVP_MD_CTX, MdContextDeleter> handle { EVP_MD_CTX_new() };
};

StreamingDigest::StreamingDigest(DigestAlgorithm algorithm)
    : m_algorithm(algorithm)
    , m_context(std::make_unique<Context>())
{
    restart();
}

// Defined here because unique_ptr needs the complete Context to destroy it, and the header only
// declares that type.
StreamingDigest::~StreamingDigest() = default;
StreamingDigest::StreamingDigest(StreamingDigest&&) noexcept = default;
StreamingDigest& StreamingDigest::operator=(StreamingDigest&&) noexcept = default;

void StreamingDigest::restart()
{
    // A missing context or a failed init is kept in the flag, since the constructor returns
    // nothing; update() then refuses.
    m_failed = !m_context->handle || EVP_DigestInit_ex(m_context->handle.get(), evpDigest(m_algorithm), nullptr) != 1;
}

bool StreamingDigest::update(QByteArrayView piece)
{
    // m_context is null once the object has been moved from; update() then returns false and
    // finish() an empty array.
    if (!m_context || m_failed)
        return false;
    // An empty piece counts as success without a library call, so its data pointer may be null.
    if (!piece.isEmpty()
        && EVP_DigestUpdate(m_context->handle.get(), piece.data(), static_cast<size_t>(piece.size())) != 1)
        m_failed = true;
    return !m_failed;
}

QByteArray StreamingDigest::finish()
{
    if (!m_context)
        return {};
    QByteArray result;
    if (!m_failed) {
        result.resize(EVP_MAX_MD_SIZE);
        unsigned int length = 0;
        if (EVP_DigestFinal_ex(m_context->handle.get(), reinterpret_cast<unsigned char*>(result.data()), &length) == 1)
            result.truncate(static_cast<qsizetype>(length));
        else
            result.clear();
    }
    // Runs after a failure too: if the init succeeds, the flag is cleared and the object can be
    // used again.
    restart();
    return result;
}

} // namespace tessra::security
