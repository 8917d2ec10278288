/*
 * Turns an uncaught exception into a report and an abort. Exceptions leaving an event handler are
 * caught in notify(), while others reach the terminate handler once it is installed. Both paths
 * end in reportAndAbort(), which writes the message and call stack to stderr, then to the log, and
 * does not return.
 */
#include "tessra/appkit/GuardedApplication.h"

#include <tessra/logging/LogSystem.h>
#include <tessra/logging/Logger.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <execinfo.h>

namespace tessra::appkit {
namespace {

QString callStack()
{
    void* frames[128];
    const int count = ::backtrace(frames, 128);
    char** symbols = ::backtrace_symbols(frames, count);
    QString text;
    for (int i = 0; symbols && i < count; ++i) {
        text += QString::fromLocal8Bit(symbols[i]) + QLatin1Char('\n');
    }
    // The array and its strings are one allocation, so a single free releases them; null is fine
    // here too.
    std::free(symbols);
    return text;
}

QString currentExceptionText()
{
    const std::exception_ptr current = std::current_exception();
    // The terminate handler can also run with no exception in flight, and rethrowing a null
    // pointer is not allowed.
    if (!current) {
        return QStringLiteral("no exception");
    }
    try {
        std::rethrow_exception(current);
    } catch (const std::exception& exception) {
        return QString::fromUtf8(exception.what());
    } catch (...) {
        return QStringLiteral("an exception of unknown type");
    }
}

} // namespace

GuardedApplication::GuardedApplication(int& argc, char** argv)
    : QApplication(argc, argv)
{
}

bool GuardedApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        reportAndAbort(currentExceptionText());
    }
}

void GuardedApplication::installTerminateHandler()
{
    std::set_terminate([] { reportAndAbort(currentExceptionText()); });
}

void GuardedApplication::reportAndAbort(const QString& what)
{
    const QString text = QStringLiteral("Uncaught exception: ") + what + QLatin1Char('\n') + callStack();
    std::fputs(text.toLocal8Bit().constData(), stderr);
    std::fflush(stderr);
    TESSRA_LOG_ERROR(logging::Logger(QCoreApplication::applicationName(), QStringLiteral("main")), "main", text);
    // Must come before abort(), which runs no destructors or exit handlers.
    logging::LogSystem::shared().flush();
    std::set_terminate(nullptr);
    std::abort();
}

} // namespace tessra::appkit
