// The daemon's way to the action program's sign-in view, with a stand-in
// program that ends when the test tells it how.
#include <tessra/file_provider_daemon/SignInPrompter.h>
#include <tessra/fileprovider/Errors.h>
#include <tessra/testing/EventLoop.h>

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessra::file_provider_daemon {
namespace {

using namespace std::chrono_literals;

QStringList lines(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts) : QStringList();
}

class SignInPrompterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        // Records its arguments, then ends with the status written to "<domain>.fifo".
        QFile script(program());
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        // The arguments start with --domain, so $2 is the domain and picks the FIFO. The read
        // holds the program open, as a window waiting for its user would be, until answer()
        // writes. "2\n" then makes it exit with 2. Appending with >> keeps one line per start
        // across runs.
        script.write("#!/bin/sh\nhere=$(dirname \"$0\")\necho \"$@\" >> \"$here/calls\"\n"
                     "read status < \"$here/$2.fifo\"\nexit \"$status\"\n");
        script.close();
        ASSERT_TRUE(script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        // The FIFOs must exist before a program starts: without one, the script's read would fail
        // at once instead of waiting for the test.
        for (const char* domain : { "d1", "d2" }) {
            ASSERT_EQ(::mkfifo(QFile::encodeName(folder.filePath(QStringLiteral("%1.fifo").arg(domain))).constData(), 0600), 0);
        }
    }

    QString program() const { return folder.filePath(QStringLiteral("action")); }
    QStringList calls() const { return lines(folder.filePath(QStringLiteral("calls"))); }

    // Opening a FIFO for writing alone blocks until a reader has it open, so this may run before
    // the script has reached its read. It must only be called for a domain whose program is
    // running, or it would wait for good.
    void answer(const char* domain, const char* status)
    {
        const int fd = ::open(QFile::encodeName(folder.filePath(QStringLiteral("%1.fifo").arg(domain))).constData(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, status, ::strlen(status)), static_cast<ssize_t>(::strlen(status)));
        ::close(fd);
    }

    QTemporaryDir folder;
    std::vector<std::pair<QString, bool>> ended;
};

TEST_F(SignInPrompterTest, OneProgramPerDomainAtATimeWhoseExitTellsWhetherTheUserSignedIn)
{
    SignInPrompter prompter(program(), [&](const QString& domain, bool signedIn) { ended.emplace_back(domain, signedIn); });
    const foundation::Error refused = fileprovider::errors::fileProviderError(fileprovider::errors::FileProviderCode::NotAuthenticated);
    prompter.request(QStringLiteral("d1"), refused);
    prompter.request(QStringLiteral("d1"), refused); // the window shows already
    prompter.request(QStringLiteral("d2"), refused);
    // Three requests but two starts: the repeated one for d1 must add no line. The two programs
    // run side by side and may write in either order, so the next check searches the list instead
    // of taking an index.
    ASSERT_TRUE(tessra::testing::processEventsUntil([&] { return calls().size() == 2; }, 30s));
    EXPECT_TRUE(calls().contains(QStringLiteral("--domain d1 --error-domain %1 --error-code -1000").arg(refused.domain())))
        << calls().join('\n').toStdString();
    EXPECT_TRUE(prompter.isShowing(QStringLiteral("d1")));

    answer("d1", "0\n"); // completed: signed in
    ASSERT_TRUE(tessra::testing::processEventsUntil([&] { return ended.size() == 1; }, 30s));
    EXPECT_EQ(ended.back(), std::make_pair(QStringLiteral("d1"), true));
    EXPECT_FALSE(prompter.isShowing(QStringLiteral("d1")));
    answer("d2", "2\n"); // cancelled
    ASSERT_TRUE(tessra::testing::processEventsUntil([&] { return ended.size() == 2; }, 30s));
    EXPECT_EQ(ended.back(), std::make_pair(QStringLiteral("d2"), false));

    // Once ended, the domain can be asked again.
    prompter.request(QStringLiteral("d1"), refused);
    // The calls file still holds the two earlier lines, so the third is the proof of a new start
    // for d1.
    ASSERT_TRUE(tessra::testing::processEventsUntil([&] { return calls().size() == 3; }, 30s));
    answer("d1", "1\n"); // the program failed
    ASSERT_TRUE(tessra::testing::processEventsUntil([&] { return ended.size() == 3; }, 30s));
    EXPECT_EQ(ended.back(), std::make_pair(QStringLiteral("d1"), false));

    // A program that cannot be started is a sign-in not made, not a hang.
    SignInPrompter missing(folder.filePath(QStringLiteral("none")),
        [&](const QString& domain, bool signedIn) { ended.emplace_back(domain, signedIn); });
    missing.request(QStringLiteral("d2"), refused);
    // Both prompters append to the same list, which held three entries, so the fourth is this
    // one's.
    ASSERT_TRUE(tessra::testing::processEventsUntil([&] { return ended.size() == 4; }, 30s));
    EXPECT_EQ(ended.back(), std::make_pair(QStringLiteral("d2"), false));
    EXPECT_FALSE(missing.isShowing(QStringLiteral("d2")));
}

} // namespace
} // namespace tessra::file_provider_daemon
