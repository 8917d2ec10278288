/*
 * Gives window tests surroundings they control: a chosen time zone, a host that records requests,
 * an item system that answers from a table, and captured log lines. The time zone and log helpers
 * work by scope, installing in the constructor and undoing in the destructor. The host and the
 * item system are filled through public fields before use. PathSystem passes its handlers their
 * answers on the pool, so a test has to wait for them rather than look right after the call.
 */
#pragma once

#include "tessra/sync_windows/HostDelegate.h"

#include <tessra/fileprovider/Errors.h>
#include <tessra/fileprovider/Manager.h>
#include <tessra/foundation/ElasticPool.h>
#include <tessra/logging/CaptureSink.h>
#include <tessra/logging/LogSystem.h>

#include <QByteArray>
#include <QHash>

#include <ctime>

#include <memory>
#include <optional>
#include <vector>

namespace tessra::sync_windows::testing {

// TZ for one scope: the C library and Qt's local time follow it.
class ScopedTimeZone {
public:
    // The old value is read in the initialisers, before the body overwrites it. The environment
    // belongs to the whole process, so scopes must not overlap on different threads; nested ones
    // unwind in reverse order.
    explicit ScopedTimeZone(const char* zone)
        : m_previous(qgetenv("TZ"))
        , m_had(qEnvironmentVariableIsSet("TZ"))
    {
        qputenv("TZ", zone);
        tzset();
    }
    ~ScopedTimeZone()
    {
        // qgetenv() returns an empty array both for an unset and for an empty variable, hence the
        // separate flag. An unset TZ has to be removed again, since an empty one has its own
        // meaning to the C library.
        if (m_had) {
            qputenv("TZ", m_previous);
        } else {
            qunsetenv("TZ");
        }
        // The C library keeps the zone it last read, so it must be told after the restore as well.
        tzset();
    }

private:
    QByteArray m_previous;
    bool m_had;
};


// The host's delegate as the windows see it, with what they asked of it.
class FakeHost final : public HostDelegate {
public:
    // The getters return the fields as they are at the time of the call, so a test can change the
    // host between two steps.
    std::optional<fileprovider::Domain> domain() const override { return domainValue; }
    std::shared_ptr<fileprovider::Manager> manager() const override { return managerValue; }
    std::optional<common::ZVWEnterprise> enterprise() const override { return enterpriseValue; }
    bool isUnarchiving() const override { return unarchiving; }
    void setUnarchiving(bool value) override { unarchiving = value; }
    LaunchMode launchMode() const override { return mode; }
    // Records the status instead of ending the process. The list shows how often it was asked, and
    // an empty one proves that it was not.
    void terminate(int status) override { terminations.push_back(status); }

    std::optional<fileprovider::Domain> domainValue;
    std::shared_ptr<fileprovider::Manager> managerValue;
    std::optional<common::ZVWEnterprise> enterpriseValue;
    bool unarchiving = false;
    LaunchMode mode = LaunchMode::normal;
    std::vector<int> terminations;
};

// A system side that knows only where items are shown: enough for reveals.
// Every answer comes later, from the pool, as the real ones do.
class PathSystem final : public fileprovider::System {
public:
    QHash<QString, QString> paths; // identifier text to user-visible path
    QString domainIdentifier; // what a look-up by path answers as the domain

    // Calls other than the two path look-ups are refused with the same error, still through their
    // handler.
    void addDomain(const fileprovider::Domain&, fileprovider::Handler<void> done) override { refuse(done); }
    void removeDomain(const fileprovider::Domain&, fileprovider::DomainRemovalMode,
        fileprovider::Handler<std::optional<QString>> done) override
    {
        refuse(done);
    }
    void removeAllDomains(fileprovider::Handler<void> done) override { refuse(done); }
    void signalEnumerator(const QString&, const fileprovider::ItemIdentifier&, fileprovider::Handler<void> done) override
    {
        refuse(done);
    }
    void disconnect(const QString&, const QString&, fileprovider::DisconnectOptions,
        fileprovider::Handler<void> done) override
    {
        refuse(done);
    }
    // The one call that answers by return value, so its error does not pass through the pool.
    foundation::Result<QString> temporaryDirectory(const QString&) override { return unsupported(); }
    void waitForChangesOnItemsBelow(
        const QString&, const fileprovider::ItemIdentifier&, fileprovider::Handler<void> done) override
    {
        refuse(done);
    }
    void userVisiblePath(
        const QString&, const fileprovider::ItemIdentifier& identifier, fileprovider::Handler<QString> done) override
    {
        // The table is read during the call and the answer copied into the job, so later changes
        // to paths do not alter an answer already on its way. No lock guards the table: fill it
        // before other threads use the system.
        const auto found = paths.constFind(identifier.text());
        if (found == paths.constEnd()) {
            // An identifier missing from the table gets the item error rather than the general
            // refusal, so callers can be tested with an item that does not exist.
            foundation::globalQueue().post(
                [done, identifier] { done(fileprovider::errors::nonExistentItem(identifier)); });
            return;
        }
        foundation::globalQueue().post([done, path = *found] { done(path); });
    }
    void identifierForUserVisibleFile(
        const QString& path, fileprovider::Handler<fileprovider::UserVisibleItem> done) override
    {
        // Searches the values for an exact text match. If two identifiers share a path, which one
        // is found depends on the hash order, so tests should keep paths unique.
        for (auto it = paths.constBegin(); it != paths.constEnd(); ++it) {
            if (it.value() == path) {
                foundation::globalQueue().post([done, id = it.key(), domain = domainIdentifier] {
                    done(fileprovider::UserVisibleItem { fileprovider::ItemIdentifier(id), domain });
                });
                return;
            }
        }
        refuse(done);
    }
    void rootLevelAncestor(const QString&, const fileprovider::ItemIdentifier&,
        fileprovider::Handler<fileprovider::ItemIdentifier> done) override
    {
        refuse(done);
    }
    void services(const QString&, const fileprovider::ItemIdentifier&,
        fileprovider::Handler<fileprovider::ServiceMap> done) override
    {
        refuse(done);
    }

private:
    static foundation::Error unsupported() { return foundation::Error(QStringLiteral("PathSystem"), 1); }
    // A template because the handlers expect results of different types, and the same error has to
    // fit them all.
    template <class Done> static void refuse(Done done)
    {
        foundation::globalQueue().post([done] { done(unsupported()); });
    }
};

// Captures the log lines of a test.
class CapturedLogs {
public:
    // The sink is created by its member initialiser, so it exists before this body registers it.
    // The destructor removes the same object.
    CapturedLogs() { logging::LogSystem::shared().addSink(m_sink); }
    ~CapturedLogs() { logging::LogSystem::shared().removeSink(m_sink); }
    QStringList texts(logging::Level level)
    {
        // Flushed first, so that lines logged just before the call have reached the sink when it
        // is read.
        logging::LogSystem::shared().flush();
        return m_sink->texts(level);
    }

private:
    std::shared_ptr<logging::CaptureSink> m_sink = std::make_shared<logging::CaptureSink>();
};

} // namespace tessra::sync_windows::testing
