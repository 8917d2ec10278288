#pragma once

#include <QApplication>

namespace tessra::appkit {

// The application object of the programs with windows. An exception that escapes an
// event handler must not unwind through the event loop's dispatcher (C
// code): it is reported here — the call stack to standard error and the
// error log (the application name as subsystem), which is flushed — and the process then ends as an unhandled
// exception would. installTerminateHandler() does the same for exceptions
// that leave any other frame.
class GuardedApplication final : public QApplication {
public:
    GuardedApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;

    static void installTerminateHandler();
    [[noreturn]] static void reportAndAbort(const QString& what);
};

} // namespace tessra::appkit
