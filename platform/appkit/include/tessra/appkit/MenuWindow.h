#pragma once

#include "tessra/appkit/StatusItem.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <memory>

class QAbstractButton;
class QVBoxLayout;
class QWidget;

namespace tessra::appkit {

// A small window that shows a menu model where the session has no tray: one
// button per command, a button with a pop-up menu per submenu, lines for
// separators. The validator decides as in the tray's menu. While the window
// is shown it follows the model's changes (titles, hidden and enabled
// items). Main thread only.
class MenuWindow : public QObject {
    Q_OBJECT
public:
    // The menu must outlive the window.
    MenuWindow(Menu& menu, const QString& title, QObject* parent = nullptr);
    ~MenuWindow() override;

    // Shows the window (made on first use) with the menu as it is now, in front.
    void show();
    bool isVisible() const;
    QWidget* window() const { return window_.get(); }
    // The button of a visible item, by tag; null when the item is not shown.
    QAbstractButton* button(int tag) const;

private:
    void rebuild();
    QString shownState();

    Menu& menu_;
    QString title_;
    std::unique_ptr<QWidget> window_;
    QPointer<QWidget> content_;
    QVBoxLayout* layout_ = nullptr;
    QString shown_;
    QTimer follow_;
};

} // namespace tessra::appkit
