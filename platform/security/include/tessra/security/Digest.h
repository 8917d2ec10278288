#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <memory>

namespace tessra::security {

enum class DigestAlgorithm { Md5, Sha1, Sha256 };

// Length in bytes of the raw digest: 16, 20 or 32.
qsizetype digestLength(DigestAlgorithm algorithm);

// One-shot digests: the raw bytes, or an empty array when the library refuses
// (a digest is never empty otherwise).
QByteArray digest(DigestAlgorithm algorithm, QByteArrayView data);
QByteArray md5(QByteArrayView data);
QByteArray sha1(QByteArrayView data);
QByteArray sha256(QByteArrayView data);

// HMAC-SHA256 of data under key (any key length); empty on failure.
QByteArray hmacSha256(QByteArrayView key, QByteArrayView data);

// Streaming digest: feed pieces with update(), then finish() yields the raw digest
// and starts a new computation. Once update() has failed, finish() yields an empty
// array. Not shared between threads.
class StreamingDigest {
public:
    explicit StreamingDigest(DigestAlgorithm algorithm);
    ~StreamingDigest();
    StreamingDigest(StreamingDigest&&) noexcept;
    StreamingDigest& operator=(StreamingDigest&&) noexcept;
    StreamingDigest(const StreamingDigest&) = delete;
    StreamingDigest& operator=(const StreamingDigest&) = delete;

    DigestAlgorithm algorithm() const { return m_algorithm; }
    bool update(QByteArrayView piece);
    QByteArray finish();

private:
    struct Context;
    void restart();

    DigestAlgorithm m_algorithm;
    std::unique_ptr<Context> m_context;
    bool m_failed = false;
};

} // namespace tessra::security
