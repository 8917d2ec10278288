#pragma once

// TessraFileProvider as it runs for a user: the program from the build,
// started through its own main with a private HOME, the domain registered
// over the bus as the host registers it, mounted at ~/Tessra through FUSE,
// against the fake service at the local backend's address (object storage).
// Tests drive the mount with ordinary tools (`shell`) and read what the
// service stored (`serviceBytes`, `serviceDigest`).
//
// The fake service answers on the test's thread, so nothing here touches
// the mount from that thread: shell children do, while the event loop runs.
#include <tessra/common/KeychainManager.h>
#include <tessra/fileprovider/Domain.h>
#include <tessra/fileprovider_bus/BusSystem.h>
#include <tessra/security/LibsecretKeychain.h>
#include <tessra/testing/BackgroundChild.h>
#include <tessra/testing/FakeService.h>

#include <QProcessEnvironment>
#include <QTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

namespace tessra::file_provider_daemon::testing {

// What a shell child left: its exit status (-1: it did not end in time or
// did not exit normally) and its standard output and error together.
struct ShellRun {
    int status = -1;
    QByteArray output;
};

// The lines of the logs in `folder` that name one of `words`, oldest first, at most `keep`.
std::string logLinesAbout(const QString& folder, const QStringList& words, int keep = 400);

class MountFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The program: started (again) and its bus name taken; a crash's stale
    // mount is cleaned by the next start.
    ::testing::AssertionResult startProgram();
    // SIGTERM and the orderly end, within `limit`.
    ::testing::AssertionResult stopProgram(std::chrono::milliseconds limit = std::chrono::minutes(1));
    // SIGKILL, as a crash ends it; the mount stays behind, answering ENOTCONN.
    void killProgram();
    bool programRuns();
    // For a script that kills it at a moment of its own choosing (0: none runs).
    pid_t programPid() const { return program_ ? program_->pid() : 0; }
    // Caps the program's memory (now and after each start), so that a fault
    // that eats memory fails the test, not the machine: its address space may
    // grow by at most `bytes` (a sanitizer's reservations are counted before),
    // and it is killed once its resident memory passes `bytes`.
    void capProgramMemory(qint64 bytes);
    // Whether the cap killed the program.
    bool programPassedItsMemoryCap() const { return passedMemoryCap_; }

    // What the host does once signed in: "Tessra" added (again); waits until
    // the mount is there and shows `project` (by default the first one's).
    ::testing::AssertionResult addDomain(const QString& project = {});
    // Another domain registered beside the first (as a second account would be).
    ::testing::AssertionResult addOtherDomain(const fileprovider::Domain& other);
    // The host's sign-out: the domain removed, keeping unsent changes aside;
    // the answer is the folder they went to, or "".
    std::optional<QString> removeDomain();
    // Waits until ~/Tessra is mounted and shows the project (a restarted
    // program mounts the domains it kept).
    ::testing::AssertionResult waitForMount(const QString& project = {});
    // What a finished sign-in as another user leaves: shared defaults and
    // keychain; the service paths below are that user's from now on.
    void signInAs(qint64 user, const QString& login);

    // Runs `script` with /bin/sh, $M set to the mount point, in the test's
    // folder, while this thread keeps answering for the fake service.
    ShellRun shell(const QString& script, std::chrono::milliseconds limit = std::chrono::minutes(4));
    // As shell, and a failure's message holds the script, its output and the program's.
    ::testing::AssertionResult run(const QString& script);

    // Waits until the program has handed every change below the root to the
    // service (the manager's wait for changes below an item).
    ::testing::AssertionResult waitForChangesHandedOver(std::chrono::milliseconds limit = std::chrono::minutes(3));

    // What the host does on the service's push: the enumerator signalled,
    // so that the replica takes the service's changes.
    ::testing::AssertionResult synchronise();

    // The service's item at a path like "Plans/a/b.txt" (the first name a
    // top-level folder of the mount), or null.
    const tessra::testing::FakeItem* serviceItem(const QString& path);
    std::optional<QByteArray> serviceBytes(const QString& path);
    // The paths below a service folder (relative, "a/b.txt"), trashed ones left out.
    QStringList serviceNames(const QString& folderPath);
    // SHA-256 in hex of the service's bytes, empty when there is no such file.
    QString serviceDigest(const QString& path);
    static QString digest(const QByteArray& bytes);
    // Waits until the service holds exactly `bytes` at `path`.
    ::testing::AssertionResult waitForServiceBytes(const QString& path, const QByteArray& bytes,
        std::chrono::milliseconds limit = std::chrono::minutes(3));
    // Waits until a condition on the service (or anything else) holds.
    ::testing::AssertionResult waitFor(const std::function<bool()>& condition, const QString& what,
        std::chrono::milliseconds limit = std::chrono::minutes(3));

    QString mountPoint() const;
    // A scratch folder outside the mount ($W in shell scripts).
    QString workFolder() const;
    QString container() const { return container_; }
    // The program's output and the ends of its logs, for failure messages;
    // with `about`, also every line of all its logs that names one of them
    // (a long wait rotates the lines that tell what went wrong out of the ends).
    std::string diagnostics(const QStringList& about = {}) const;

    tessra::testing::FakeService service;
    qint64 enterprise = 0;
    qint64 alice = 0;
    tessra::testing::FakeVolume project; // "Plans", every permission
    QString domainIdentifier;
    fileprovider::Domain domain { QString(), QString() };

private:
    void writeAccount(qint64 user, const QString& login);
    qint64 signedIn_ = 0; // whose projects the service paths name
    void applyMemoryCap();
    qint64 memoryCap_ = 0;
    bool passedMemoryCap_ = false;
    std::optional<QTimer> memoryWatch_;

    QTemporaryDir root_;
    QString container_;
    QProcessEnvironment environment_ = QProcessEnvironment::systemEnvironment();
    std::optional<security::LibsecretKeychain> secrets_;
    std::optional<common::KeychainManager> keychain_;
    std::optional<fileprovider::BusSystem> busSystem_;
    std::optional<fileprovider::ScopedSystem> installed_;
    std::optional<tessra::testing::BackgroundChild> program_;
    QByteArray earlierOutput_; // of programs this test ended
};

} // namespace tessra::file_provider_daemon::testing
