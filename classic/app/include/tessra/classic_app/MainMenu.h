#pragma once

#include <QMenu>
#include <QMenuBar>


namespace tessra::classic_app {

// The tags of the main menu's top-level items (kept in each item's data).
enum class MainMenuTag { application = 100, project = 101, edit = 102, development = 103, window = 104, help = 105 };

// Gives the top-level submenus 101 to 105 their localized titles by tag; the
// application menu, items without a submenu and other tags are left alone.
void configureMainMenuTitles(QMenuBar* menuBar);

// The Edit menu: Cut, Copy, Paste, Delete and Select All act on the widget
// that has the focus (QApplication::focusWidget(), when it offers the slot);
// their titles are set from the localized texts each time the menu opens.
class EditMenu : public QMenu {
    Q_OBJECT
public:
    explicit EditMenu(QWidget* parent = nullptr);

    QAction* cut() const { return cut_; }
    QAction* copyMenu() const { return copy_; }
    QAction* paste() const { return paste_; }
    QAction* deleteItem() const { return delete_; }
    QAction* selectAll() const { return selectAll_; }

    // What opening the menu does.
    void menuWillOpen();

private:
    QAction* cut_;
    QAction* copy_;
    QAction* paste_;
    QAction* delete_;
    QAction* selectAll_;
};

// The main menu built in code: the application, Project, Edit, Development,
// Window and Help menus with their tags, English titles until configured.
// Each window carries one of its own as its menu bar (WindowMenuBars); the
// delegate keeps one more, never shown, that the tray mirrors.
class MainMenu : public QMenuBar {
    Q_OBJECT
public:
    explicit MainMenu(QWidget* parent = nullptr);
    QMenuBar* menuBar() { return this; }
    QAction* item(MainMenuTag tag) const;
    QAction* projectMenu() const { return item(MainMenuTag::project); }
    QAction* developmentMenu() const { return item(MainMenuTag::development); }
    QAction* windowMenu() const { return item(MainMenuTag::window); }
    QMenu* applicationMenu() const { return applicationMenu_; }

private:
    QMenu* applicationMenu_ = nullptr;
};

} // namespace tessra::classic_app
