#include "tessra/appkit/StatusItem.h"

#include <QMenu>
#include <QSystemTrayIcon>

#include <algorithm>

namespace tessra::appkit {

MenuItem* Menu::itemWithTag(int tag)
{
    const auto found = std::find_if(items_.begin(), items_.end(), [tag](const MenuItem& item) { return item.tag == tag; });
    return found == items_.end() ? nullptr : &*found;
}

bool Menu::isEnabled(const MenuItem& item) const
{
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

StatusItem::StatusItem(Menu& menu, const QIcon& icon, QObject* parent)
    : QObject(parent)
    , menu_(menu)
{
    if (!isAvailable()) {
        return;
    }
    view_ = std::make_unique<QMenu>();
    connect(view_.get(), &QMenu::aboutToShow, this, &StatusItem::rebuild);
    rebuild();
    tray_ = std::make_unique<QSystemTrayIcon>(icon);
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
    if (menuWillOpen_) {
        menuWillOpen_();
    }
    view_->clear();
    for (const MenuItem& item : menu_.items()) {
        if (item.tag == Menu::separatorTag) {
            view_->addSeparator();
            continue;
        }
        QAction* action = view_->addAction(item.title);
        action->setEnabled(menu_.isEnabled(item));
        const int tag = item.tag;
        // Queued: the menu is rebuilt on its next opening, not while it runs the action.
        connect(action, &QAction::triggered, this, [this, tag] { menu_.perform(tag); }, Qt::QueuedConnection);
    }
}

} // namespace tessra::appkit
