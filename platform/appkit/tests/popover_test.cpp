/*
 * Checks where a popover lands and how it opens, closes and gives its content back. The geometry
 * tests pass plain rectangles to popoverGeometry and need no window, while the fixture tests show
 * a real window with a button and read positions back from the popup. HelpContent counts its
 * appear and disappear calls, so a test can tell that the content went through one full cycle. The
 * content controller is declared before the popovers that borrow it, so it is destroyed after
 * them.
 */
#include "tessra/appkit/Popover.h"

#include "tessra/testing/EventLoop.h"

#include <QApplication>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <QWindow>
#include <gtest/gtest.h>

#include <memory>

namespace tessra::appkit {
namespace {

using tessra::testing::processEventsUntil;

TEST(PopoverGeometry, SitsJustOutsideEachEdgeCentredAlongIt)
{
    const QRect screen(0, 0, 1000, 800);
    const QRect anchor(400, 300, 20, 10); // x 400..419, y 300..309
    const QSize size(250, 77);
    struct Case {
        PopoverEdge edge;
        QRect expected;
    };
    // The anchor's centre is (409, 304), as QRect rounds halves down here, and half the size is
    // (125, 38). Right therefore starts at x 419 + 1 = 420 and y 304 - 38 = 266, and Top at x 409
    // - 125 = 284 and y 300 - 77 = 223.
    const Case cases[] = {
        { PopoverEdge::Right, QRect(420, 266, 250, 77) },
        { PopoverEdge::Left, QRect(150, 266, 250, 77) },
        { PopoverEdge::Top, QRect(284, 223, 250, 77) },
        { PopoverEdge::Bottom, QRect(284, 310, 250, 77) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.edge));
        EXPECT_EQ(popoverGeometry(anchor, size, c.edge, screen), c.expected);
    }
}

// The first case would end at 920 + 250 = 1170, past 1000, so it flips to x 900 - 250 = 650. The
// second would start at y 5 - 77 = -72, and its centred x of 19 - 125 = -106 is moved to 0.
TEST(PopoverGeometry, FlipsWhenTheEdgeHasNoRoomAndStaysOnTheScreenAlongIt)
{
    const QRect screen(0, 0, 1000, 800);
    const QSize size(250, 77);
    // Against the right border: opens to the left instead.
    EXPECT_EQ(popoverGeometry(QRect(900, 300, 20, 10), size, PopoverEdge::Right, screen), QRect(650, 266, 250, 77));
    // Against the top: opens below, and is pushed in from the left border.
    EXPECT_EQ(popoverGeometry(QRect(10, 5, 20, 10), size, PopoverEdge::Top, screen), QRect(0, 15, 250, 77));
    // No room on either side: keeps the asked edge.
    EXPECT_EQ(popoverGeometry(QRect(0, 0, 1000, 10), QSize(100, 900), PopoverEdge::Bottom, screen).top(), 10);
}

class HelpContent : public ViewController {
public:
    using ViewController::ViewController;
    int appeared = 0;
    int disappeared = 0;

protected:
    std::unique_ptr<QWidget> loadView() override
    {
        auto view = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(view.get());
        layout->addWidget(new QLabel("Help", view.get()));
        return view;
    }
    void viewDidAppear() override { ++appeared; }
    void viewDidDisappear() override { ++disappeared; }
};

class PopoverWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        window.setGeometry(100, 100, 400, 300);
        button = new QWidget(&window);
        button->setGeometry(50, 60, 30, 20);
        window.show();
        // Global positions and the platform window are needed by the tests, so the window must be
        // on screen first. A fatal failure here makes gtest skip the test body.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    QWidget window;
    QWidget* button = nullptr;
};

TEST_F(PopoverWindow, OpensAtTheAnchorsEdgeWithItsContentAndClosesOnAnOutsideClick)
{
    HelpContent content;
    Popover popover;
    popover.setContentViewController(&content);
    popover.setContentSize(QSize(250, 77));
    QSignalSpy closed(&popover, &Popover::didClose);

    popover.show(*button, PopoverEdge::Right);
    ASSERT_TRUE(popover.isShown());
    QWidget* const popup = popover.popupWindow();
    ASSERT_NE(popup, nullptr);
    EXPECT_TRUE(popup->windowFlags().testFlag(Qt::Popup));
    // Mapped from where the button really is, because the window system may not honour the
    // requested position.
    const QRect anchor(button->mapToGlobal(QPoint(0, 0)), button->size());
    EXPECT_EQ(popup->size(), QSize(250, 77));
    EXPECT_EQ(popup->geometry().left(), anchor.right() + 1);
    EXPECT_EQ(popup->geometry().center().y(), anchor.center().y());
    EXPECT_EQ(content.view()->window(), popup);
    EXPECT_EQ(content.appeared, 1);

    // Through the platform window, as a real click arrives.
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, Qt::NoModifier, QPoint(300, 250));
    // The click at (300, 250) lies inside the window but outside the button and below the popup.
    // The close may need some turns of the event loop, hence the wait.
    ASSERT_TRUE(processEventsUntil([&] { return !popover.isShown(); }));
    EXPECT_EQ(closed.count(), 1);
    EXPECT_EQ(content.disappeared, 1);
}

TEST_F(PopoverWindow, ContentOutlivesThePopoverAndMovesToTheNextOne)
{
    HelpContent content;
    {
        Popover first;
        first.setContentViewController(&content);
        first.show(*button, PopoverEdge::Bottom);
        ASSERT_TRUE(first.isShown());
        first.close();
        EXPECT_FALSE(first.isShown());
    }
    ASSERT_TRUE(content.isViewLoaded()) << "the view returns to its controller";
    // A view still parented to the first popup would have been deleted with it; no parent shows
    // that it was detached in time.
    EXPECT_EQ(content.view()->parentWidget(), nullptr);

    Popover second;
    second.setContentViewController(&content);
    second.show(*button, PopoverEdge::Bottom);
    EXPECT_EQ(content.view()->window(), second.popupWindow());
    const QRect anchor(button->mapToGlobal(QPoint(0, 0)), button->size());
    EXPECT_EQ(second.popupWindow()->geometry().top(), anchor.bottom() + 1);
    second.close();
}

TEST_F(PopoverWindow, WithoutContentNothingOpens)
{
    Popover popover;
    popover.show(*button, PopoverEdge::Right);
    EXPECT_FALSE(popover.isShown());
}

} // namespace
} // namespace tessra::appkit
