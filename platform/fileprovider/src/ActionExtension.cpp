/*
 * Settles an action request once and carries an action's domain and error across a command line.
 * Both ways of ending a request go through end(), which records the outcome under the lock and
 * then tells the observers. An observer added after the end is told at once. For the command line,
 * arguments() writes the options that parse() reads back.
 */
#include "tessra/fileprovider/ActionExtension.h"

namespace tessra::fileprovider {

using foundation::Error;

ActionExtensionContext::ActionExtensionContext(QString domainIdentifier)
    : domainIdentifier_(std::move(domainIdentifier))
{
}

void ActionExtensionContext::cancelRequest(const Error& error) { end(State::Cancelled, error); }

void ActionExtensionContext::completeRequest() { end(State::Completed, std::nullopt); }

void ActionExtensionContext::end(State state, std::optional<Error> error)
{
    std::vector<EndObserver> observers;
    {
        std::lock_guard lock(mutex_);
        // The first ending wins. A later cancel or complete changes nothing and calls no observer.
        if (state_ != State::Open)
            return;
        state_ = state;
        cancellationError_ = std::move(error);
        // The observers are taken out under the lock but called after it is released, so one of
        // them can ask for the state or add another observer without blocking on the mutex.
        observers.swap(observers_);
    }
    // The error is read here without the lock. That works because it is written only while the
    // state is Open, which it no longer is.
    for (auto& observer : observers)
        observer(state, cancellationError_);
}

ActionExtensionContext::State ActionExtensionContext::state() const
{
    std::lock_guard lock(mutex_);
    return state_;
}

std::optional<Error> ActionExtensionContext::cancellationError() const
{
    std::lock_guard lock(mutex_);
    return cancellationError_;
}

void ActionExtensionContext::addEndObserver(EndObserver observer)
{
    State state;
    std::optional<Error> error;
    {
        std::lock_guard lock(mutex_);
        if (state_ == State::Open) {
            observers_.push_back(std::move(observer));
            return;
        }
        state = state_;
        error = cancellationError_;
    }
    // The outcome was copied under the lock, and the observer runs on the caller's thread before
    // this method returns.
    observer(state, error);
}

namespace action_program {

namespace {

const QString domainOption = QStringLiteral("--domain");
const QString errorDomainOption = QStringLiteral("--error-domain");
const QString errorCodeOption = QStringLiteral("--error-code");
const QString usageDomain = QStringLiteral("com.harrowfield.tessra.fileprovideraction.usage");

Error usage(const QString& text)
{
    return Error::withDescription(usageDomain, UsageError,
        text + QStringLiteral(" (usage: --domain <identifier> --error-domain <domain> --error-code <code>)"));
}

} // namespace

QStringList arguments(const Invocation& invocation)
{
    return { domainOption, invocation.domainIdentifier, errorDomainOption, invocation.error.domain(), errorCodeOption,
        QString::number(invocation.error.code()) };
}

foundation::Result<Invocation> parse(const QStringList& arguments)
{
    std::optional<QString> domain;
    std::optional<QString> errorDomain;
    std::optional<qint64> errorCode;
    // Options and values come in pairs, in whatever order. An odd count leaves the last option
    // without a value, which is an error.
    for (qsizetype i = 0; i < arguments.size(); i += 2) {
        const QString& option = arguments[i];
        if (i + 1 >= arguments.size())
            return usage(QStringLiteral("No value after ") + option);
        const QString& value = arguments[i + 1];
        // An option seen before fails its test and falls through to the last branch, so a second
        // --domain is rejected and does not replace the first. An empty error domain ends there
        // too.
        if (option == domainOption && !domain) {
            domain = value;
        } else if (option == errorDomainOption && !errorDomain && !value.isEmpty()) {
            errorDomain = value;
        } else if (option == errorCodeOption && !errorCode) {
            bool ok = false;
            errorCode = value.toLongLong(&ok);
            if (!ok)
                return usage(QStringLiteral("The error code is not a number: ") + value);
        } else {
            return usage(QStringLiteral("Unexpected or repeated argument: ") + option);
        }
    }
    if (!errorDomain || !errorCode)
        return usage(QStringLiteral("The error is missing"));
    // Only the domain may be left out, and it then becomes an empty string.
    return Invocation { domain.value_or(QString()), Error(*errorDomain, *errorCode) };
}

} // namespace action_program
} // namespace tessra::fileprovider
