#pragma once

#include <tessra/foundation/Error.h>

#include <QStringList>

#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace tessra::fileprovider {

// One request the system hands a domain's action extension (for instance to
// resolve a sign-in error). The extension ends it once: cancelled with an
// error, or completed so that the system retries what failed. Ends after the
// first do nothing. Any thread.
class ActionExtensionContext {
public:
    enum class State { Open, Cancelled, Completed };
    using EndObserver = std::function<void(State state, const std::optional<foundation::Error>& cancellationError)>;

    explicit ActionExtensionContext(QString domainIdentifier);

    // Empty for the default domain.
    const QString& domainIdentifier() const { return domainIdentifier_; }
    void cancelRequest(const foundation::Error& error);
    void completeRequest();

    State state() const;
    std::optional<foundation::Error> cancellationError() const;
    // Told once when the request ends, on the ending thread (at once when it
    // has ended already).
    void addEndObserver(EndObserver observer);

private:
    void end(State state, std::optional<foundation::Error> error);

    const QString domainIdentifier_;
    mutable std::mutex mutex_;
    State state_ = State::Open;
    std::optional<foundation::Error> cancellationError_;
    std::vector<EndObserver> observers_;
};

// How a system side starts the action extension's program for a request, and
// what its exit status tells.
namespace action_program {

enum ExitStatus : int {
    Completed = 0,   // the request was completed: retry what failed
    Failed = 1,      // the program could not show the request
    Cancelled = 2,   // the user cancelled the request
    UsageError = 64, // the command line was not understood
};

struct Invocation {
    QString domainIdentifier; // may be empty: the default domain
    foundation::Error error;
};

// "--domain <identifier> --error-domain <domain> --error-code <code>"
QStringList arguments(const Invocation& invocation);
// The arguments after the program name; an error names what is wrong.
foundation::Result<Invocation> parse(const QStringList& arguments);

} // namespace action_program
} // namespace tessra::fileprovider
