#pragma once

#include <tessra/foundation/Error.h>

#include <QDateTime>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

namespace tessra::system {

enum class UpdateCheckKind { userInitiated, background, informationOnly };

class SoftwareUpdater;

// What a program decides about its updates. Every answer has a default that
// lets the updater do as it would alone.
class SoftwareUpdaterDelegate {
public:
    virtual ~SoftwareUpdaterDelegate() = default;
    // None: the updater's own feed address.
    virtual std::optional<QString> feedURLString(SoftwareUpdater&) { return std::nullopt; }
    virtual void willScheduleUpdateCheck(SoftwareUpdater&, std::chrono::seconds /*delay*/) { }
    // An error refuses the check and is what the user is told.
    virtual foundation::Result<void> mayPerformUpdateCheck(SoftwareUpdater&, UpdateCheckKind)
    {
        return foundation::Result<void>();
    }

    // The stages of an update that was found. The updater in use never finds
    // one (apt updates the programs), so these come from updaters that do.
    virtual void didFindValidUpdate(SoftwareUpdater&) { }
    virtual void willDownloadUpdate(SoftwareUpdater&) { }
    // True keeps the relaunch back until the delegate runs `relaunch` (once).
    virtual bool shouldPostponeRelaunch(SoftwareUpdater&, std::function<void()> /*relaunch*/) { return false; }
    // The update waits for the program to quit; `installNow` installs it at once.
    virtual void willInstallUpdateOnQuit(SoftwareUpdater&, std::function<void()> /*installNow*/) { }
    virtual void didAbort(SoftwareUpdater&, const foundation::Error&) { }
    virtual void willInstallUpdate(SoftwareUpdater&) { }
};

// A program's updater. Debian's packages are updated by apt, so no updater
// here downloads or installs anything: the one in use logs the checks its
// delegate lets through and finds no update.
class SoftwareUpdater {
public:
    virtual ~SoftwareUpdater() = default;

    // The delegate must outlive the updater (none: defaults).
    void setDelegate(SoftwareUpdaterDelegate* delegate) { delegate_ = delegate; }
    SoftwareUpdaterDelegate* delegate() const { return delegate_; }

    // Schedules the automatic checks when they are on.
    virtual void start() = 0;
    // A check the user asked for; the answer is the delegate's refusal, if any.
    virtual foundation::Result<void> checkForUpdates() = 0;
    virtual bool automaticallyChecksForUpdates() const = 0;
    virtual void setAutomaticallyChecksForUpdates(bool on) = 0;
    // Removes a feed address stored in the updater's settings and gives it back.
    virtual std::optional<QString> clearFeedURLFromUserDefaults() = 0;
    // The feed address in force: the delegate's, else the stored one, else the built-in one.
    virtual QString feedURLString();
    virtual std::optional<QDateTime> lastUpdateCheckDate() const = 0;
    // False when something else (the system's package manager) installs
    // the program's updates, so that a check can only say so.
    virtual bool installsUpdates() const { return true; }

protected:
    // Asks the delegate; no delegate lets the check run.
    foundation::Result<void> mayPerform(UpdateCheckKind kind);

private:
    SoftwareUpdaterDelegate* delegate_ = nullptr;
};

// The updater of the programs: settings in memory (none survive the process),
// one log line per check, never an update.
class LoggingSoftwareUpdater : public SoftwareUpdater {
public:
    explicit LoggingSoftwareUpdater(QString builtInFeedURL = {}, QString storedFeedURL = {});

    void start() override;
    foundation::Result<void> checkForUpdates() override;
    bool automaticallyChecksForUpdates() const override { return automatic_; }
    void setAutomaticallyChecksForUpdates(bool on) override { automatic_ = on; }
    std::optional<QString> clearFeedURLFromUserDefaults() override;
    QString feedURLString() override;
    std::optional<QDateTime> lastUpdateCheckDate() const override { return lastCheck_; }
    bool installsUpdates() const override { return false; }

private:
    QString builtIn_;
    QString stored_;
    bool automatic_ = true;
    std::optional<QDateTime> lastCheck_;
};

} // namespace tessra::system
