/*
 * Tests modal sessions: runModal() blocks until the session ends and returns the response given to
 * stopModal(), or Abort when the window is closed or destroyed. Because the call blocks, the tests
 * that run a session first queue a zero-delay timer, which fires inside it.
 */
#include "tessra/appkit/Modal.h"

#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>

#include <memory>

namespace tessra::appkit {
namespace {

TEST(Modal, StopModalEndsTheSessionWithItsResponse)
{
    QWidget window;
    bool runningInside = false;
    QTimer::singleShot(0, [&] {
        runningInside = isModalSessionRunning();
        stopModal(ModalResponse::OK);
    });
    EXPECT_EQ(runModal(window), ModalResponse::OK);
    EXPECT_TRUE(runningInside);
    EXPECT_EQ(window.windowModality(), Qt::ApplicationModal);
    EXPECT_FALSE(isModalSessionRunning());
}

TEST(Modal, StopModalWithoutASessionIsHarmless)
{
    EXPECT_FALSE(isModalSessionRunning());
    stopModal();
    EXPECT_FALSE(isModalSessionRunning());
}

TEST(Modal, StopModalEndsOnlyTheInnermostSession)
{
    QWidget outer;
    QWidget inner;
    int innerResponse = 0;
    QTimer::singleShot(0, [&] {
        // Queued before runModal(inner) starts, so it fires in the inner session and ends it with
        // Continue. Only then does the next stopModal() run, and it ends the outer session with
        // Stop.
        QTimer::singleShot(0, [] { stopModal(ModalResponse::Continue); });
        innerResponse = runModal(inner);
        stopModal(ModalResponse::Stop);
    });
    EXPECT_EQ(runModal(outer), ModalResponse::Stop);
    EXPECT_EQ(innerResponse, ModalResponse::Continue);
}

TEST(Modal, ClosingOrDestroyingTheWindowEndsItsSessionWithAbort)
{
    QWidget closed;
    QTimer::singleShot(0, [&] { closed.close(); });
    EXPECT_EQ(runModal(closed), ModalResponse::Abort);

    auto destroyed = std::make_unique<QWidget>();
    QTimer::singleShot(0, [&] { destroyed.reset(); });
    EXPECT_EQ(runModal(*destroyed), ModalResponse::Abort);
    EXPECT_FALSE(isModalSessionRunning());
}

} // namespace
} // namespace tessra::appkit
