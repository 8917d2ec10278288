/*
 * Gives the entry points their timing line, a process-wide count of works in progress that follows
 * the lifetime of RunningWork objects, and the error for an operation that ends without an answer.
 */
#include "tessra/file_provider/EntryPoint.h"

#include <array>
#include <atomic>
#include <charconv>
#include <system_error>

namespace tessra::file_provider {

QString timingLine(double seconds)
{
    // Fixed notation of any double fits in 400 characters.
    std::array<char, 400> buffer {};
    const auto written = std::to_chars(buffer.data(), buffer.data() + buffer.size(), seconds, std::chars_format::fixed);
    QString text = written.ec == std::errc() ? QString::fromLatin1(buffer.data(), written.ptr - buffer.data())
                                             : QString::number(seconds, 'g', 17);
    // Fixed notation writes a whole number without a point: 2.0 arrives as "2" and becomes "2.0",
    // while 0.25 is left as it is.
    if (!text.contains(QLatin1Char('.'))) {
        text += QStringLiteral(".0");
    }
    return QStringLiteral("🕐 ") + text + QStringLiteral(" sec");
}

namespace {

// Atomic because works may begin and end on different threads.
std::atomic<int> runningWorks { 0 };

} // namespace

int runningEntryPointWorks()
{
    return runningWorks.load();
}

detail::RunningWork::RunningWork()
{
    ++runningWorks;
}

detail::RunningWork::~RunningWork()
{
    --runningWorks;
}

foundation::Error unansweredError()
{
    return foundation::Error::withDescription(QStringLiteral("TessraFileProvider.EntryPointError"), 1,
        QStringLiteral("The operation ended without an answer."));
}

} // namespace tessra::file_provider
