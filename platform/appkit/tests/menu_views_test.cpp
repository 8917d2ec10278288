/*
 * Tests two views of one Menu model: a QMenu filled by fillMenuView() and a MenuWindow, both built
 * from a SampleMenu. Each must leave out hidden items, disable what the validator refuses and show
 * titles literally. Commands run later, from the event loop, so the tests trigger an item and then
 * wait for its tag to appear in ran.
 */
#include "tessra/appkit/MenuWindow.h"
#include "tessra/appkit/StatusItem.h"

#include "tessra/testing/EventLoop.h"

#include <QAbstractButton>
#include <QMenu>
#include <QPushButton>

#include <gtest/gtest.h>

#include <chrono>

namespace tessra::appkit {
namespace {

using namespace std::chrono_literals;
using tessra::testing::processEventsUntil;

// A menu as the host builds one: commands, a hidden one, one the validator
// refuses, a submenu of transfer rows whose names come from data.
MenuItem item(int tag, const QString& title, std::function<void()> action = {})
{
    MenuItem made;
    made.tag = tag;
    made.title = title;
    made.action = std::move(action);
    return made;
}

// The actions capture this, so a SampleMenu must stay in place for as long as its menu can run
// commands.
struct SampleMenu {
    SampleMenu()
    {
        MenuItem row = item(20, QStringLiteral("R&D.txt"));
        row.indentationLevel = 1;
        transfers->addItem(row);
        menu.addItem(item(1, QStringLiteral("Search"), [this] { ran.append(1); }));
        MenuItem hidden = item(2, QStringLiteral("Hidden"), [this] { ran.append(2); });
        hidden.hidden = true;
        menu.addItem(hidden);
        menu.addItem(item(3, QStringLiteral("Refused"), [this] { ran.append(3); }));
        menu.addSeparator();
        MenuItem transferring = item(4, QStringLiteral("Transferring"));
        transferring.submenu = transfers;
        menu.addItem(transferring);
        // Refuses tag 3 alone, which should leave that item visible but disabled.
        menu.setValidator([](const MenuItem& shown) { return shown.tag != 3; });
    }
    std::shared_ptr<Menu> transfers = std::make_shared<Menu>();
    Menu menu;
    QList<int> ran;
};

TEST(MenuViews, TheTrayMenuShowsTitlesAsWrittenAndRunsCommandsThroughTheModel)
{
    SampleMenu sample;
    QMenu view;
    QObject context;
    fillMenuView(view, sample.menu, &context);
    QStringList shown;
    for (QAction* action : view.actions()) {
        // Unless set separately, iconText() is the action's text without its mnemonic marks, so it
        // gives the title as a reader sees it.
        shown << (action->isSeparator() ? QStringLiteral("-") : action->iconText());
    }
    // The hidden item takes no place, so the indexes used below are 0 for Search, 1 for Refused, 2
    // for the separator and 3 for Transferring.
    EXPECT_EQ(shown, QStringList({ "Search", "Refused", "-", "Transferring" }));
    EXPECT_FALSE(view.actions()[1]->isEnabled());
    QMenu* transfers = view.actions()[3]->menu();
    ASSERT_TRUE(transfers);
    ASSERT_EQ(transfers->actions().size(), 1);
    // A mnemonic would show "RD.txt" with the D underlined.
    EXPECT_EQ(transfers->actions()[0]->iconText(), QStringLiteral("R&D.txt"));
    // One indentation level becomes four leading spaces, and the ampersand is doubled so that
    // QMenu draws it instead of taking it as a mnemonic.
    EXPECT_EQ(transfers->actions()[0]->text(), QStringLiteral("    R&&D.txt"));

    view.actions()[0]->trigger();
    EXPECT_TRUE(sample.ran.isEmpty()) << "queued, not while the menu runs";
    ASSERT_TRUE(processEventsUntil([&] { return !sample.ran.isEmpty(); }, 5s));
    EXPECT_EQ(sample.ran, QList<int> { 1 });
}

TEST(MenuViews, TheWindowOffersTheSameCommandsAndFollowsTheMenu)
{
    SampleMenu sample;
    MenuWindow window(sample.menu, QStringLiteral("Tessra"));
    window.show();
    ASSERT_TRUE(window.isVisible());
    EXPECT_EQ(window.window()->windowTitle(), QStringLiteral("Tessra"));
    ASSERT_TRUE(window.button(1));
    EXPECT_FALSE(window.button(2)) << "hidden";
    ASSERT_TRUE(window.button(3));
    EXPECT_FALSE(window.button(3)->isEnabled()) << "the validator decides as in the tray";
    QAbstractButton* transferring = window.button(4);
    ASSERT_TRUE(transferring);
    // button() returns a QAbstractButton, which has no menu(), hence the cast.
    QMenu* transfers = static_cast<QPushButton*>(transferring)->menu();
    ASSERT_TRUE(transfers);
    EXPECT_EQ(transfers->actions().value(0)->iconText(), QStringLiteral("R&D.txt"));

    window.button(1)->click();
    ASSERT_TRUE(processEventsUntil([&] { return !sample.ran.isEmpty(); }, 5s));
    EXPECT_EQ(sample.ran, QList<int> { 1 });

    // The menu changes while the window is open: the window follows.
    sample.menu.itemWithTag(2)->hidden = false;
    sample.menu.itemWithTag(1)->title = QStringLiteral("A&B");
    // The wait is only for the newly visible button 2; the new title of item 1 is expected to have
    // arrived by then too.
    ASSERT_TRUE(processEventsUntil([&] { return window.button(2) != nullptr; }, 10s));
    EXPECT_EQ(window.button(1)->text(), QStringLiteral("A&&B"));
    window.button(2)->click();
    ASSERT_TRUE(processEventsUntil([&] { return sample.ran.size() == 2; }, 5s));
    EXPECT_EQ(sample.ran.back(), 2);
}

} // namespace
} // namespace tessra::appkit
