// Runs on the private session bus of the test session; the other end is a
// separate program.
#include "tessra/ipc/Wormhole.h"

#include <tessra/foundation/AppGroup.h>

#include "tessra/testing/EventLoop.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <optional>
#include <vector>

namespace tessra::ipc {
namespace {

using testing::processEventsUntil;

// Gives each call a new name, so a name still held on the bus by an earlier peer cannot collide.
// Id128 prints the UUID as 32 hex digits without dashes or braces, and the "t" before them is
// needed because an element of a bus name may not begin with a digit.
QString uniqueName(const char* base)
{
    return QStringLiteral("com.harrowfield.tessra.test.%1.t%2")
        .arg(QLatin1String(base), QUuid::createUuid().toString(QUuid::Id128));
}

// Permission bits of a path, with the file type masked off: a folder's 040700 becomes 0700. A
// failed stat gives 0, so a missing file fails the mode checks instead of passing unnoticed.
mode_t modeOf(const QString& path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

class WormholeTest : public ::testing::Test {
protected:
    QTemporaryDir dataHome;
    QString group = QStringLiteral("group.test.wormhole");
    QString trusted = uniqueName("trusted");
    // Read while the fixture is constructed, which is before SetUp() replaces the variable.
    QByteArray previousDataHome = qgetenv("XDG_DATA_HOME");
    std::vector<std::unique_ptr<QProcess>> peers;

    void SetUp() override
    {
        ASSERT_TRUE(dataHome.isValid());
        // Must be set before a test starts a peer: a QProcess inherits the environment at its
        // start, and both sides have to resolve the group to the same folder.
        qputenv("XDG_DATA_HOME", dataHome.path().toUtf8());
    }
    void TearDown() override
    {
        for (auto& peer : peers) {
            peer->kill();
            peer->waitForFinished(5000);
        }
        qputenv("XDG_DATA_HOME", previousDataHome);
    }

    // Starts the peer and waits until it has passed its message.
    void runPeer(const QString& busName, const QStringList& messages)
    {
        auto peer = std::make_unique<QProcess>();
        peer->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        peer->start(QStringLiteral(WORMHOLE_PEER), QStringList { busName, group, "wormhole" } + messages);
        ASSERT_TRUE(peer->waitForStarted(5000)) << "cannot start the peer program " WORMHOLE_PEER;
        // Taken before the move below, which leaves `peer` null.
        QProcess* raw = peer.get();
        // Stored before the checks that follow, so TearDown() stops the process even when one of
        // them fails.
        peers.push_back(std::move(peer));
        // This runs the test's event loop, so a listener may already have been called when
        // runPeer() returns. A peer that exits early also ends the wait; the next line then reads
        // no "passed" and reports the exit code.
        ASSERT_TRUE(processEventsUntil([raw] { return raw->canReadLine() || raw->state() == QProcess::NotRunning; }));
        ASSERT_EQ(raw->readLine().trimmed(), "passed") << "the peer exited with " << raw->exitCode();
    }
};

TEST_F(WormholeTest, MessageFromATrustedProgramArrivesAndStays)
{
    Wormhole wormhole(group, "wormhole", { trusted });
    std::vector<std::optional<QByteArray>> received;
    wormhole.listenForMessage("selection", [&](const std::optional<QByteArray>& archive) { received.push_back(archive); });

    runPeer(trusted, { "selection", "first" });
    ASSERT_TRUE(processEventsUntil([&] { return !received.empty(); }));
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received.at(0), QByteArray("first"));

    const QString folder = QDir(foundation::AppGroupContainer::path(group).value()).filePath("wormhole");
    EXPECT_EQ(modeOf(folder), 0700);
    EXPECT_EQ(modeOf(QDir(folder).filePath("selection.archive")), 0600);

    // The last message stays readable by a program that starts later, until cleared.
    Wormhole later(group, "wormhole", {});
    // This instance trusts no sender and received nothing itself: it reads what was stored.
    EXPECT_EQ(later.messageWithIdentifier("selection"), QByteArray("first"));
    later.clearMessage("selection");
    EXPECT_EQ(later.messageWithIdentifier("selection"), std::nullopt);
}

TEST_F(WormholeTest, UnknownSendersAndOtherIdentifiersReachNoListener)
{
    Wormhole wormhole(group, "wormhole", { trusted });
    std::vector<QByteArray> selections;
    wormhole.listenForMessage(
        "selection", [&](const std::optional<QByteArray>& archive) { selections.push_back(archive.value_or("none")); });

    runPeer(uniqueName("stranger"), { "selection", "forged" });
    // Arguments alternate identifier and payload, so this one peer passes "other" to "target"
    // first and then "genuine" to "selection".
    runPeer(trusted, { "target", "other", "selection", "genuine" });
    ASSERT_TRUE(processEventsUntil([&] { return !selections.empty(); }));
    // The stranger's message reached the bus first, and messages are taken in
    // the order they came: it was handled before the genuine one.
    ASSERT_TRUE(tessra::testing::processQueuedCalls());
    // Comparing the whole list catches "forged" or "other" as an extra element.
    EXPECT_EQ(selections, std::vector<QByteArray> { "genuine" });
}

TEST_F(WormholeTest, OnlyTrustedProgramsCountWhenTheyAreNamed)
{
    // Any process may own a free name of the suite: the program behind it decides.
    struct Case {
        const char* name;
        TrustedPrograms programs;
        bool delivered;
    };
    const Case cases[] = {
        { "the poster's program trusted", TrustedPrograms().add(QStringLiteral(WORMHOLE_PEER)), true },
        { "another program trusted", TrustedPrograms().add(QStringLiteral("/bin/true")), false },
    };
    for (const Case& each : cases) {
        Wormhole wormhole(group, "wormhole", { trusted });
        wormhole.trustOnlyPrograms(each.programs);
        std::vector<QByteArray> selections;
        QStringList refusals;
        wormhole.listenForMessage(
            "selection", [&](const std::optional<QByteArray>& archive) { selections.push_back(archive.value_or("none")); });
        QObject::connect(&wormhole, &Wormhole::refused,
            [&](const QString& identifier, const QString& reason) { refusals << identifier + ": " + reason; });
        runPeer(trusted, { "selection", "posted" });
        // Either outcome ends the wait, so a wrong decision shows up in the checks below and not
        // as a timeout.
        ASSERT_TRUE(processEventsUntil([&] { return !selections.empty() || !refusals.isEmpty(); })) << each.name;
        if (each.delivered) {
            EXPECT_EQ(selections, std::vector<QByteArray> { "posted" }) << each.name;
            EXPECT_TRUE(refusals.isEmpty()) << each.name;
        } else {
            EXPECT_TRUE(selections.empty()) << each.name;
            ASSERT_EQ(refusals.size(), 1) << each.name;
            // The slot joined identifier and reason with ": ", so this checks both the identifier
            // and that the reason begins with "posted by ".
            EXPECT_TRUE(refusals.at(0).startsWith("selection: posted by ")) << refusals.at(0).toStdString();
        }
        // Both cases use the same bus name, so this peer has to be gone before the next one
        // starts.
        for (auto& peer : peers) {
            peer->kill();
            peer->waitForFinished(5000);
        }
        peers.clear();
    }
}

TEST_F(WormholeTest, IdentifiersThatArePathsAreRefused)
{
    Wormhole wormhole(group, "wormhole", {});
    // One identifier climbs out of the folder, one names a subfolder, one is empty and one starts
    // with a dot; writing and reading must both refuse each.
    for (const QString identifier : { "../escape", "a/b", "", ".hidden" }) {
        EXPECT_FALSE(wormhole.passMessage(identifier, "x")) << identifier.toStdString();
        EXPECT_EQ(wormhole.messageWithIdentifier(identifier), std::nullopt);
    }
    // Here the wormhole's own folder name is the path. Construction goes through, and the refusal
    // comes from passMessage() although "settings" is a plain identifier.
    Wormhole escaping(group, "..", {});
    EXPECT_FALSE(escaping.passMessage("settings", "x"));
    // One byte over the limit under a plain identifier, so the size alone is the reason for
    // refusal.
    EXPECT_FALSE(wormhole.passMessage("big", QByteArray(Wormhole::maxMessageBytes + 1, 'x')));
}

} // namespace
} // namespace tessra::ipc
