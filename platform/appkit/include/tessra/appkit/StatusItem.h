#pragma once

#include <QIcon>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class QMenu;
class QSystemTrayIcon;

namespace tessra::appkit {

class Menu;

// One entry of a menu; items are told apart by their tags.
struct MenuItem {
    int tag = 0;
    QString title;
    std::function<void()> action; // none: the item does nothing
    bool hidden = false;
    bool checked = false;
    bool separator = false;
    bool enabled = true; // false: shown greyed out, whatever the validator says
    int indentationLevel = 0; // shown as leading space
    std::shared_ptr<Menu> submenu = {}; // shown as a submenu of this item
    QIcon icon = {};
};

// A menu as a model: titles, tags, actions and a validator that decides which
// items are enabled. Testable without any window or tray.
class Menu {
public:
    using Validator = std::function<bool(const MenuItem&)>;

    void addItem(MenuItem item) { items_.push_back(std::move(item)); }
    // Separators share one tag unless they are given their own (to hide one).
    void addSeparator(int tag = separatorTag)
    {
        MenuItem separator;
        separator.tag = tag;
        separator.separator = true;
        items_.push_back(std::move(separator));
    }
    std::vector<MenuItem>& items() { return items_; }
    const std::vector<MenuItem>& items() const { return items_; }
    MenuItem* itemWithTag(int tag);

    // Without a validator every item is enabled.
    void setValidator(Validator validator) { validator_ = std::move(validator); }
    bool isEnabled(const MenuItem& item) const;
    // Runs the item's action when it is enabled; false otherwise.
    bool perform(int tag);

    // An identifier the menu's delegate tells menus apart by (empty: none).
    const QString& identifier() const { return identifier_; }
    void setIdentifier(QString identifier) { identifier_ = std::move(identifier); }
    // Called each time the menu is about to open, before its items are shown.
    void setWillOpen(std::function<void(Menu&)> willOpen) { willOpen_ = std::move(willOpen); }
    void menuWillOpen();

    static constexpr int separatorTag = -1;

private:
    std::vector<MenuItem> items_;
    Validator validator_;
    QString identifier_;
    std::function<void(Menu&)> willOpen_;
};

// The text a view shows for an item: its indentation and title, with "&"
// kept as written (titles come from data and name no mnemonic).
QString menuItemText(const MenuItem& item);

// Fills `view` with the model's visible items; submenus are filled again
// each time they open. Triggered items run through the model (queued, so a
// view is never rebuilt while it runs an action). The connections live as
// long as `context`.
void fillMenuView(QMenu& view, Menu& model, QObject* context);

// The menu's view in the desktop's system tray, asking the validator each
// time the menu opens. Desktops without a tray (and the offscreen platform)
// have none: isAvailable() is false and nothing is shown. Main thread only.
class StatusItem : public QObject {
    Q_OBJECT
public:
    // The menu must outlive the status item.
    StatusItem(Menu& menu, const QIcon& icon, QObject* parent = nullptr);
    StatusItem(Menu& menu, const QIcon& icon, const QString& toolTip, QObject* parent = nullptr);
    ~StatusItem() override;

    static bool isAvailable();
    bool isShown() const;

Q_SIGNALS:
    // A click on the icon itself (not the menu).
    void activated();

private:
    void rebuild();

    Menu& menu_;
    std::unique_ptr<QMenu> view_;
    std::unique_ptr<QSystemTrayIcon> tray_;
};

} // namespace tessra::appkit
