/*
 * Holds one trust configuration for the whole process behind a mutex, with a counter by which a
 * holder of a copy can tell that it is out of date.
 */
#include "tessra/network/TrustConfiguration.h"

#include <mutex>

namespace tessra::network {

namespace {

struct TrustState {
    std::mutex mutex;
    TrustConfiguration configuration;
    std::uint64_t generation = 0;
};

TrustState& state()
{
    static TrustState shared;
    return shared;
}

} // namespace

QString TrustConfiguration::systemBundlePath()
{
    return QStringLiteral("/etc/ssl/certs/ca-certificates.crt");
}

TrustConfiguration TrustConfiguration::current()
{
    std::lock_guard lock(state().mutex);
    return state().configuration;
}

void TrustConfiguration::setCurrent(TrustConfiguration configuration)
{
    std::lock_guard lock(state().mutex);
    state().configuration = std::move(configuration);
    ++state().generation;
}

// Read this before `current()`: a change in between then costs a second refresh, not a missed one.
std::uint64_t TrustConfiguration::generation()
{
    std::lock_guard lock(state().mutex);
    return state().generation;
}

ScopedTrustConfiguration::ScopedTrustConfiguration(TrustConfiguration configuration)
    : m_previous(TrustConfiguration::current())
{
    TrustConfiguration::setCurrent(std::move(configuration));
}

ScopedTrustConfiguration::~ScopedTrustConfiguration()
{
    // Restoring counts as a change too: a scope entered at generation 4 leaves 6.
    TrustConfiguration::setCurrent(std::move(m_previous));
}

} // namespace tessra::network
