/*
 * Builds the tree of the status menu once, then finds and runs its entries by tag. The constructor
 * copies the command callbacks into the items and hangs the account, transfer and settings
 * submenus below their parent items. Later code reaches an entry through its tag and not its
 * position, so entries can be reordered without touching item() or perform().
 */
#include "tessra/sync_host/StatusMenu.h"

#include "tessra/sync_host/HostTexts.h"

#include <stdexcept>

namespace tessra::sync_host {
namespace {

int tagValue(StatusMenuTag tag)
{
    return static_cast<int>(tag);
}

appkit::MenuItem makeItem(
    StatusMenuTag tag, const QString& title, std::function<void()> action, std::shared_ptr<appkit::Menu> submenu = {})
{
    appkit::MenuItem item;
    item.tag = tagValue(tag);
    item.title = title;
    item.action = std::move(action);
    item.submenu = std::move(submenu);
    return item;
}

} // namespace

StatusMenu::StatusMenu(const StatusMenuCommands& commands)
{
    const auto add = [](appkit::Menu& menu, StatusMenuTag tag, const QString& title, std::function<void()> action) {
        menu.addItem(makeItem(tag, title, std::move(action)));
    };
    add(*accountMenu_, StatusMenuTag::userName, QString(), {});
    // Both account rows start with an empty title and no action, as placeholders that can be found
    // by tag.
    add(*accountMenu_, StatusMenuTag::teamName, QString(), {});
    settingsMenu_->setIdentifier(settingsMenuIdentifier);
    add(*settingsMenu_, StatusMenuTag::launchAtLogin, hostText("Launch at Login"), commands.toggleLaunchAtLogin);

    add(menu_, StatusMenuTag::debug, QStringLiteral("Debug"), {});
    // This separator carries a tag, unlike the others, so it can be looked up like an item.
    menu_.addSeparator(tagValue(StatusMenuTag::debugSeparator));
    menu_.addItem(makeItem(StatusMenuTag::account, hostText("Account"), {}, accountMenu_));
    menu_.addItem(makeItem(StatusMenuTag::transferring, hostText("Transferring"), {}, transferStatusMenu_));
    menu_.addSeparator();
    add(menu_, StatusMenuTag::search, hostText("Search in Tessra"), commands.searchInTessra);
    add(menu_, StatusMenuTag::createDirectSharedLink, hostText("Create Shared Link…"), commands.createDirectSharedLink);
    // Without this command the entry is not added at all, and a lookup of its tag with item()
    // would throw.
    if (commands.createSharedLink) {
        add(menu_, StatusMenuTag::createSharedLink, QStringLiteral("Create Shared Link (folder 01)"),
            commands.createSharedLink);
    }
    menu_.addSeparator();
    add(menu_, StatusMenuTag::disconnect, hostText("Disconnect"), commands.disconnect);
    add(menu_, StatusMenuTag::reimport, hostText("Re-import"), commands.reimport);
    add(menu_, StatusMenuTag::exportLog, hostText("Export Log…"), commands.exportLog);
    menu_.addSeparator();
    menu_.addItem(makeItem(StatusMenuTag::settings, hostText("Settings"), {}, settingsMenu_));
    add(menu_, StatusMenuTag::logout, hostText("Sign Out"), commands.logout);
    add(menu_, StatusMenuTag::about, hostText("About Tessra"), commands.showAboutPanel);
    add(menu_, StatusMenuTag::quit, hostText("Quit Tessra"), commands.quit);
}

appkit::MenuItem& StatusMenu::item(appkit::Menu& menu, StatusMenuTag tag)
{
    appkit::MenuItem* found = menu.itemWithTag(tagValue(tag));
    if (!found) {
        // Every outlet is made by the constructor.
        throw std::logic_error("status menu item missing");
    }
    return *found;
}

// The first menu that has the tag decides the result, in the order main, settings, account. The
// transfer submenu is not searched, and a tag found in none of the three gives false.
bool StatusMenu::perform(StatusMenuTag tag)
{
    for (appkit::Menu* menu : { &menu_, settingsMenu_.get(), accountMenu_.get() }) {
        if (menu->itemWithTag(tagValue(tag))) {
            return menu->perform(tagValue(tag));
        }
    }
    return false;
}

} // namespace tessra::sync_host
