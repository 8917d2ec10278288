/*
 * Checks how direct mails compare and how the manager's queue limits and cancels operations. No
 * mail is sent: the queued operations block on a gate, so the test decides when they may finish.
 */
#include <tessra/classic_actions/QRVDirectItemMail.h>
#include <tessra/testing/EventLoop.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace tessra::classic_actions {
namespace {

using tessra::testing::processEventsUntil;

QUrl file(const char* path)
{
    return QUrl::fromLocalFile(QString::fromUtf8(path));
}

TEST(QRVDirectItemMailTest, EqualityIgnoresOrderAndDisplayNameKeepsIt)
{
    const QRVDirectItemMail mail({ file("/tmp/a.pdf"), file("/tmp/b.txt") }, foundation::Dictionary());
    EXPECT_EQ(mail.displayName(), QStringLiteral("a.pdf, b.txt"));
    // Two mails are equal if they hold the same URLs in whatever order; a missing or a different
    // URL makes them unequal.
    EXPECT_EQ(mail, QRVDirectItemMail({ file("/tmp/b.txt"), file("/tmp/a.pdf") }, foundation::Dictionary()));
    EXPECT_FALSE(mail == QRVDirectItemMail({ file("/tmp/a.pdf") }, foundation::Dictionary()));
    EXPECT_FALSE(mail == QRVDirectItemMail({ file("/tmp/a.pdf"), file("/tmp/c.txt") }, foundation::Dictionary()));
    // Changing the copy must leave the original with its two URLs.
    QRVDirectItemMail copy = mail;
    copy.setUrls({ file("/tmp/z") });
    EXPECT_EQ(mail.urls().size(), 2);
}

// Operations that run until the gate opens.
class Gate {
public:
    // The block captures the gate, which therefore has to outlive the operations it hands out.
    std::shared_ptr<foundation::Operation> operation()
    {
        return std::make_shared<foundation::BlockOperation>([this] {
            ++running;
            peak = std::max(peak.load(), running.load());
            std::unique_lock lock(m_mutex);
            // The condition guards against wake-ups without cause and lets an operation that
            // starts after open() pass straight through.
            m_opened.wait(lock, [this] { return m_open; });
            --running;
        });
    }
    void open()
    {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_opened.notify_all();
    }
    std::atomic<int> running { 0 };
    std::atomic<int> peak { 0 };

private:
    std::mutex m_mutex;
    std::condition_variable m_opened;
    bool m_open = false;
};

TEST(QRVDirectItemMailManagerTest, ThreeAtATimeAndTheFourthWaits)
{
    Gate gate;
    auto manager = std::make_unique<QRVDirectItemMailManager>();
    std::vector<std::shared_ptr<foundation::Operation>> operations;
    for (int i = 0; i < 4; ++i) {
        operations.push_back(gate.operation());
        manager->addOperation(operations.back());
    }
    ASSERT_TRUE(processEventsUntil([&] { return gate.running == 3; }));
    EXPECT_EQ(manager->operationCount().get(), 4U);
    EXPECT_FALSE(operations[3]->isExecuting());

    // Only an operation of the queue is cancelled.
    const auto stranger = gate.operation();
    manager->cancelOperation(stranger);
    EXPECT_FALSE(stranger->isCancelled());
    // The fourth is cancelled while it still waits for a place, with the other three held at the
    // gate.
    manager->cancelOperation(operations[3]);
    EXPECT_TRUE(operations[3]->isCancelled());

    // The three running blocks return only once the gate is open, so the count cannot reach zero
    // before this.
    gate.open();
    ASSERT_TRUE(processEventsUntil([&] { return manager->operationCount().get() == 0; }));
    EXPECT_EQ(gate.peak, 3);
    EXPECT_TRUE(manager->operations().empty());
}

} // namespace
} // namespace tessra::classic_actions
