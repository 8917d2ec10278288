#pragma once

#include <tessra/appkit/StatusItem.h>

#include <functional>
#include <memory>

namespace tessra::sync_host {

// The tags of the status menu's items.
enum class StatusMenuTag {
    launchAtLogin = 0, // in the settings submenu
    debug = 1,
    debugSeparator,
    account,
    userName,
    teamName,
    transferring,
    about,
    search,
    createDirectSharedLink,
    createSharedLink,
    exportLog,
    disconnect,
    reimport,
    settings,
    logout,
    quit,
};

// The commands the items send.
struct StatusMenuCommands {
    std::function<void()> showAboutPanel;
    std::function<void()> disconnect;
    std::function<void()> reimport;
    std::function<void()> createDirectSharedLink;
    std::function<void()> createSharedLink; // none: the item is left out
    std::function<void()> searchInTessra;
    std::function<void()> exportLog;
    std::function<void()> logout;
    std::function<void()> toggleLaunchAtLogin;
    std::function<void()> quit;
};

// The host's status menu, built in code: its outlets are the items below.
// The account submenu holds the user and team names, the transferring item
// the transfer list, the settings item the submenu "settingsMenu" whose tag-0
// item is launch at login.
class StatusMenu {
public:
    static inline const QString settingsMenuIdentifier = QStringLiteral("settingsMenu");

    explicit StatusMenu(const StatusMenuCommands& commands);

    appkit::Menu& statusItemMenu() { return menu_; }
    appkit::Menu& transferStatusMenu() { return *transferStatusMenu_; }
    appkit::Menu& settingsMenu() { return *settingsMenu_; }
    appkit::Menu& accountMenu() { return *accountMenu_; }

    appkit::MenuItem& debugMenuItem() { return item(menu_, StatusMenuTag::debug); }
    appkit::MenuItem& debugSeparator() { return item(menu_, StatusMenuTag::debugSeparator); }
    appkit::MenuItem& accountMenuItem() { return item(menu_, StatusMenuTag::account); }
    appkit::MenuItem& userNameMenuItem() { return item(*accountMenu_, StatusMenuTag::userName); }
    appkit::MenuItem& teamNameMenuItem() { return item(*accountMenu_, StatusMenuTag::teamName); }
    appkit::MenuItem& transferringMenuItem() { return item(menu_, StatusMenuTag::transferring); }
    appkit::MenuItem& settingsMenuItem() { return item(menu_, StatusMenuTag::settings); }
    appkit::MenuItem& logoutMenuItem() { return item(menu_, StatusMenuTag::logout); }
    appkit::MenuItem& disconnectMenuItem() { return item(menu_, StatusMenuTag::disconnect); }
    appkit::MenuItem& launchAtLoginMenuItem() { return item(*settingsMenu_, StatusMenuTag::launchAtLogin); }

    // Runs the command of a top-level item or of a submenu's.
    bool perform(StatusMenuTag tag);

private:
    static appkit::MenuItem& item(appkit::Menu& menu, StatusMenuTag tag);

    appkit::Menu menu_;
    std::shared_ptr<appkit::Menu> transferStatusMenu_ = std::make_shared<appkit::Menu>();
    std::shared_ptr<appkit::Menu> settingsMenu_ = std::make_shared<appkit::Menu>();
    std::shared_ptr<appkit::Menu> accountMenu_ = std::make_shared<appkit::Menu>();
};

} // namespace tessra::sync_host
