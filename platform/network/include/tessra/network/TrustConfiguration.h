#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace tessra::network {

// The certificate authorities that every HTTPS connection of the process
// trusts: the REST client's and the transfers'. Verification itself is never
// switched off here.
struct TrustConfiguration {
    // A PEM bundle; empty: the system's (systemBundlePath()).
    QString caBundlePath;
    // PEM certificates trusted besides the bundle, such as a test authority.
    QByteArray additionalCertificates;

    bool isSystemDefault() const { return caBundlePath.isEmpty() && additionalCertificates.isEmpty(); }
    bool operator==(const TrustConfiguration&) const = default;

    static QString systemBundlePath();

    // The configuration in force; thread-safe.
    static TrustConfiguration current();
    static void setCurrent(TrustConfiguration configuration);
    // Grows with every setCurrent, so that users can rebuild what they derived from it.
    static std::uint64_t generation();
};

// Puts a configuration in force for a scope (tests) and restores the previous one.
class ScopedTrustConfiguration {
public:
    explicit ScopedTrustConfiguration(TrustConfiguration configuration);
    ~ScopedTrustConfiguration();
    ScopedTrustConfiguration(const ScopedTrustConfiguration&) = delete;
    ScopedTrustConfiguration& operator=(const ScopedTrustConfiguration&) = delete;

private:
    TrustConfiguration m_previous;
};

} // namespace tessra::network
