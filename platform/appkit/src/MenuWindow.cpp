/*
 * Shows a Menu as a window with a column of buttons and keeps the two in step by polling. Each
 * build stores a text description of the menu, and a timer compares it with a fresh one and builds
 * again when they differ. A click goes back to the model by tag through the event queue, and the
 * rows are then rebuilt at once.
 */
#include "tessra/appkit/MenuWindow.h"

#include <QFrame>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

namespace tessra::appkit {
namespace {

constexpr int followInterval = 1000; // ms

// Writes a record for each item that is not hidden, with submenus in brackets, so that two menu
// states compare as plain strings. An enabled, unchecked item "Open" with tag 3 gives
// "3|Open|1|0;".
void describe(const Menu& menu, QString& into)
{
    for (const MenuItem& item : menu.items()) {
        if (item.hidden) {
            continue;
        }
        into += QStringLiteral("%1|%2|%3|%4;")
                    .arg(item.tag)
                    .arg(item.separator ? QStringLiteral("-") : menuItemText(item))
                    .arg(item.enabled && menu.isEnabled(item) ? 1 : 0)
                    .arg(item.checked ? 1 : 0);
        if (item.submenu) {
            into += QLatin1Char('[');
            describe(*item.submenu, into);
            into += QLatin1Char(']');
        }
    }
}

} // namespace

MenuWindow::MenuWindow(Menu& menu, const QString& title, QObject* parent)
    : QObject(parent)
    , menu_(menu)
    , title_(title)
{
    follow_.setInterval(followInterval);
    connect(&follow_, &QTimer::timeout, this, [this] {
        // The timer ends itself on the first tick after the window is hidden; show() starts it
        // again.
        if (!isVisible()) {
            follow_.stop();
            return;
        }
        if (shownState() != shown_) {
            rebuild();
        }
    });
}

MenuWindow::~MenuWindow() = default;

void MenuWindow::show()
{
    if (!window_) {
        window_ = std::make_unique<QWidget>();
        window_->setObjectName(QStringLiteral("MenuWindow"));
        window_->setWindowTitle(title_);
        layout_ = new QVBoxLayout(window_.get());
    }
    // Runs before the rows are built, so changes the hook makes to the menu are already in them.
    menu_.menuWillOpen();
    rebuild();
    window_->show();
    window_->raise();
    window_->activateWindow();
    follow_.start();
}

bool MenuWindow::isVisible() const
{
    return window_ && window_->isVisible();
}

QAbstractButton* MenuWindow::button(int tag) const
{
    if (!content_) {
        return nullptr;
    }
    for (QAbstractButton* button : content_->findChildren<QAbstractButton*>()) {
        if (button->property("tag").toInt() == tag) {
            return button;
        }
    }
    return nullptr;
}

QString MenuWindow::shownState()
{
    QString state;
    describe(menu_, state);
    return state;
}

void MenuWindow::rebuild()
{
    shown_ = shownState();
    // The old rows are hidden at once so that both sets never show together, but deleted only from
    // the event loop, as code further up the stack may still use them.
    if (content_) {
        content_->hide();
        content_->deleteLater();
    }
    auto* content = new QWidget(window_.get());
    auto* rows = new QVBoxLayout(content);
    rows->setContentsMargins(0, 0, 0, 0);
    for (const MenuItem& item : menu_.items()) {
        if (item.hidden) {
            continue;
        }
        if (item.separator) {
            auto* line = new QFrame(content);
            line->setFrameShape(QFrame::HLine);
            line->setFrameShadow(QFrame::Sunken);
            rows->addWidget(line);
            continue;
        }
        auto* button = new QPushButton(item.icon, menuItemText(item), content);
        button->setProperty("tag", item.tag);
        button->setFlat(true);
        button->setStyleSheet(QStringLiteral("text-align: left"));
        rows->addWidget(button);
        if (item.submenu) {
            auto* popup = new QMenu(button);
            Menu* subModel = item.submenu.get();
            connect(popup, &QMenu::aboutToShow, this, [this, popup, subModel] {
                // The hook and the refill run on each opening, so the popup shows the submenu's
                // current items.
                subModel->menuWillOpen();
                popup->clear();
                fillMenuView(*popup, *subModel, this);
            });
            fillMenuView(*popup, *subModel, this);
            button->setMenu(popup);
            continue;
        }
        button->setEnabled(item.enabled && menu_.isEnabled(item) && item.action);
        if (item.checked) {
            button->setCheckable(true);
            button->setChecked(true);
        }
        // The click keeps the tag and not the item, because the menu may change before the queued
        // call runs; perform() looks the item up again.
        const int tag = item.tag;
        // Queued: the buttons are made again after a command, never while one runs.
        connect(
            button, &QPushButton::clicked, this,
            [this, tag] {
                // The action may destroy this window, so the pointer is tested before any member
                // is used again.
                const QPointer<MenuWindow> self(this);
                menu_.perform(tag);
                if (self && isVisible()) {
                    rebuild();
                }
            },
            Qt::QueuedConnection);
    }
    layout_->addWidget(content);
    content_ = content;
}

} // namespace tessra::appkit
