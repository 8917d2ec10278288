#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace tessra::system {

enum class CrashLevel { Debug, Info, Warning, Error, Fatal };

// One event for the crash reporter.
struct CrashEvent {
    CrashLevel level = CrashLevel::Info;
    QString message = {};
    QStringList fingerprint = {};
    std::map<QString, QString> tags = {};
    QStringList breadcrumbs = {};
    // None: the event carries no thread list.
    std::optional<QStringList> threads = QStringList();
    // Extra values ("size"); like the tags they travel with the event.
    std::map<QString, QString> extra = {};
};

struct CrashReporterOptions {
    QString endpoint = {};
    QString release = {};
    bool debug = false;
    bool appHangTracking = false;
    // Sees every event before it leaves; none drops it.
    std::function<std::optional<CrashEvent>(CrashEvent)> beforeSend = {};
};

// The crash reporter of a program. No service is wired in on this platform:
// the one in use logs what it is given (after its filter), and tests put a
// recording one in place.
class CrashReporter {
public:
    virtual ~CrashReporter() = default;
    virtual void start(CrashReporterOptions options) = 0;
    virtual void capture(CrashEvent event) = 0;
};

class LoggingCrashReporter final : public CrashReporter {
public:
    void start(CrashReporterOptions options) override;
    void capture(CrashEvent event) override;

private:
    std::optional<CrashReporterOptions> options_;
};

// Records what it is given, after the filter.
class RecordingCrashReporter final : public CrashReporter {
public:
    void start(CrashReporterOptions options) override { this->options = std::move(options); }
    void capture(CrashEvent event) override
    {
        if (options && options->beforeSend) {
            std::optional<CrashEvent> passed = options->beforeSend(std::move(event));
            if (passed) {
                events.push_back(std::move(*passed));
            }
            return;
        }
        events.push_back(std::move(event));
    }

    std::optional<CrashReporterOptions> options;
    std::vector<CrashEvent> events;
};

QString crashLevelName(CrashLevel level);

} // namespace tessra::system
