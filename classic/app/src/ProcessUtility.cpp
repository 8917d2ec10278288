/*
 * Looks up processes by text in their command line and waits, without blocking the caller, until
 * none is left. The wait moves to a pool thread, repeats the lookup through a retry object, and
 * delivers its answer on the main queue. Lookup and wait share one helper, so both judge by the
 * same match.
 */
#include "tessra/classic_app/ProcessUtility.h"

#include "ClassicLog.h"

#include <tessra/classic_util/Retry.h>
#include <tessra/foundation/DispatchQueue.h>
#include <tessra/foundation/ElasticPool.h>
#include <tessra/system/ProcessList.h>

#include <atomic>
#include <memory>

namespace tessra::classic_app {
namespace {

logging::Logger processLogger()
{
    return classicLogger(QStringLiteral("ProcessUtility"));
}

// Returns the ids as text with a newline after each, so 12 and 345 give "12\n345\n". No match
// gives nullopt rather than an empty string, and waitUntilExit() relies on that.
std::optional<QString> findProcessIDIn(const QString& path, const QString& procRoot)
{
    const std::vector<pid_t> ids = system::processIdsWithCommandLineContaining(path, procRoot);
    if (ids.empty()) {
        return std::nullopt;
    }
    QString result;
    for (const pid_t id : ids) {
        result += QString::number(id) + QLatin1Char('\n');
    }
    TESSRA_LOG_DEBUG(processLogger(), "findProcessID(withPath:)", QStringLiteral("[ProcessUtility] Found procces. pid: ") + result);
    return result;
}

// Rethrowing is the way to learn the type behind an exception_ptr. The pointer must not be null.
QString errorText(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (ProcessUtility::TerminationError) {
        return QStringLiteral("stillRunning");
    } catch (const std::exception& exception) {
        return QString::fromUtf8(exception.what());
    } catch (...) {
        return QStringLiteral("unknown");
    }
}

} // namespace

ProcessUtility::ProcessUtility(foundation::Clock& clock, QString procRoot)
    : clock_(clock)
    , procRoot_(std::move(procRoot))
{
}

std::optional<QString> ProcessUtility::findProcessID(const QString& path) const
{
    return findProcessIDIn(path, procRoot_);
}

// Completion gets true once no process matches, also when none matched at the start, and false
// when the retry gives up.
void ProcessUtility::waitUntilExit(const QString& path, std::function<void(bool)> completion) const
{
    const auto finish = [completion = std::move(completion)](bool exited) {
        foundation::mainQueue().post([completion, exited] { completion(exited); });
    };
    // Made on a pool thread, the retry runs its later checks on its own queue
    // "RetryQueue" instead of sleeping on the caller's thread.
    foundation::globalQueue().post([path, procRoot = procRoot_, &clock = clock_, finish] {
        // Starts at 1 so the log shows the number of the current check. It is shared because
        // copies of the closure must count together.
        auto checks = std::make_shared<std::atomic<int>>(1);
        const auto check = [path, procRoot, checks, finish] {
            TESSRA_LOG_DEBUG(processLogger(), "waitUntilExit(withPath:completion:)",
                QStringLiteral("[ProcessUtility] retry count: ") + QString::number(checks->load()));
            if (!findProcessIDIn(path, procRoot)) {
                finish(true);
                return;
            }
            checks->fetch_add(1);
            // Throwing is how a check tells the retry that it failed and should run again.
            throw TerminationError::stillRunning;
        };
        classic_util::Retry::create(maxChecks, classic_util::Retry::Strategy::delay(secondsBetweenChecks), check, clock)
            ->onError([finish](const std::exception_ptr& error) {
                TESSRA_LOG_DEBUG(processLogger(), "waitUntilExit(withPath:completion:)",
                    QStringLiteral("[ProcessUtility] retry | finalCatch error: ") + errorText(error));
                finish(false);
            });
    });
}

} // namespace tessra::classic_app
