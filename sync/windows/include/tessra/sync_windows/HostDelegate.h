#pragma once

#include <tessra/common/Records.h>
#include <tessra/fileprovider/Domain.h>
#include <tessra/fileprovider/Manager.h>

#include <QString>

#include <memory>
#include <optional>

namespace tessra::sync_windows {

// How the File Provider client was started.
enum class LaunchMode { authenticator, fromClassicTessra, normal, unarchiving, undefined };
QString rawValue(LaunchMode mode);

// What the windows need of the client's application delegate. The host
// implements it and puts it in place; the windows never link the host.
// Main thread only.
class HostDelegate {
public:
    virtual ~HostDelegate() = default;

    // The signed-in account's domain and its manager; none before sign-in.
    virtual std::optional<fileprovider::Domain> domain() const = 0;
    virtual std::shared_ptr<fileprovider::Manager> manager() const = 0;
    virtual std::optional<common::ZVWEnterprise> enterprise() const = 0;
    virtual bool isUnarchiving() const = 0;
    virtual void setUnarchiving(bool unarchiving) = 0;
    virtual LaunchMode launchMode() const = 0;
    // Ends the process with `status` once the event loop is left.
    virtual void terminate(int status) = 0;
};

// The delegate in place, or null (no host: the windows then act as with no
// signed-in account).
HostDelegate* hostDelegate();

// Puts a delegate in place while alive (the host for its lifetime, tests
// their own).
class ScopedHostDelegate {
public:
    explicit ScopedHostDelegate(HostDelegate& delegate);
    ~ScopedHostDelegate();
    ScopedHostDelegate(const ScopedHostDelegate&) = delete;
    ScopedHostDelegate& operator=(const ScopedHostDelegate&) = delete;

private:
    HostDelegate* m_previous;
};

} // namespace tessra::sync_windows
