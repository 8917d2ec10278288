/*
 * Holds the menu model's lookup and command logic, and shows such a model in a QMenu and in the
 * system tray. fillMenuView() turns the items into actions, going down into submenus, and each
 * action calls back into its own model by tag. StatusItem refills its view whenever the menu is
 * about to show.
 */
#include "tessra/appkit/StatusItem.h"

#include <QMenu>
#include <QSystemTrayIcon>

#include <algorithm>

namespace tessra::appkit {

MenuItem* Menu::itemWithTag(int tag)
{
    // Searches this menu only, not its submenus, and the first of equal tags wins. The pointer
    // refers into items_, so it must not be kept across changes to the menu.
    const auto found = std::find_if(items_.begin(), items_.end(), [tag](const MenuItem& item) { return item.tag == tag; });
    return found == items_.end() ? nullptr : &*found;
}

bool Menu::isEnabled(const MenuItem& item) const
{
    // Asks the validator alone; the callers that build views combine the answer with item.enabled.
    return !validator_ || validator_(item);
}

bool Menu::perform(int tag)
{
    MenuItem* item = itemWithTag(tag);
    if (!item || !isEnabled(*item) || !item->action) {
        return false;
    }
    // A copy: the action may change the menu.
    const std::function<void()> action = item->action;
    action();
    return true;
}

void Menu::menuWillOpen()
{
    if (willOpen_) {
        willOpen_(*this);
    }
}

StatusItem::StatusItem(Menu& menu, const QIcon& icon, QObject* parent)
    : StatusItem(menu, icon, QString(), parent)
{
}

StatusItem::StatusItem(Menu& menu, const QIcon& icon, const QString& toolTip, QObject* parent)
    : QObject(parent)
    , menu_(menu)
{
    // Without a system tray, view_ and tray_ stay null and isShown() returns false.
    if (!isAvailable()) {
        return;
    }
    view_ = std::make_unique<QMenu>();
    connect(view_.get(), &QMenu::aboutToShow, this, &StatusItem::rebuild);
    rebuild();
    tray_ = std::make_unique<QSystemTrayIcon>(icon);
    tray_->setToolTip(toolTip);
    tray_->setContextMenu(view_.get());
    connect(tray_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger) {
            Q_EMIT activated();
        }
    });
    tray_->show();
}

StatusItem::~StatusItem() = default;

bool StatusItem::isAvailable()
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

bool StatusItem::isShown() const
{
    return tray_ && tray_->isVisible();
}

void StatusItem::rebuild()
{
    menu_.menuWillOpen();
    view_->clear();
    fillMenuView(*view_, menu_, this);
}

QString menuItemText(const MenuItem& item)
{
    QString title = item.title;
    // Qt reads a single ampersand as a shortcut mark, so "Save & Quit" is passed as "Save && Quit"
    // and shows one. Level 2 indents by eight spaces, and a negative level by none.
    title.replace(QLatin1Char('&'), QLatin1String("&&"));
    return QString(4 * std::max(item.indentationLevel, 0), QLatin1Char(' ')) + title;
}

void fillMenuView(QMenu& view, Menu& model, QObject* context)
{
    for (const MenuItem& item : model.items()) {
        if (item.hidden) {
            continue;
        }
        if (item.separator) {
            view.addSeparator();
            continue;
        }
        if (item.submenu) {
            QMenu* sub = view.addMenu(menuItemText(item));
            Menu* subModel = item.submenu.get();
            // The context ends the connection when it is destroyed; the submodel must live as long
            // as the view can open.
            QObject::connect(sub, &QMenu::aboutToShow, context, [sub, subModel, context] {
                subModel->menuWillOpen();
                sub->clear();
                fillMenuView(*sub, *subModel, context);
            });
            fillMenuView(*sub, *subModel, context);
            continue;
        }
        QAction* action = view.addAction(item.icon, menuItemText(item));
        action->setEnabled(item.enabled && model.isEnabled(item));
        if (item.checked) {
            action->setCheckable(true);
            action->setChecked(true);
        }
        // The action keeps the tag and not the item, because the items may change before the
        // queued call. The model is held by reference and must still exist then.
        const int tag = item.tag;
        // Queued: the menu is rebuilt on its next opening, not while it runs the action.
        QObject::connect(action, &QAction::triggered, context, [&model, tag] { model.perform(tag); }, Qt::QueuedConnection);
    }
}

} // namespace tessra::appkit
