#pragma once

#include "tessra/classic_app/MainMenu.h"

#include <QList>
#include <QObject>
#include <QPointer>

#include <functional>

namespace tessra::classic_app {

// Gives each of the program's windows a main menu of its own as its menu bar
// when it is first shown, since Linux desktops have no menu bar of the
// program: the windows that window controllers load, sheets left out (they
// belong to the window they cover). Main thread.
class WindowMenuBars : public QObject {
    Q_OBJECT
public:
    // Fills a new bar with its menus' controllers for `window`.
    using Fill = std::function<void(MainMenu& bar, QWidget& window)>;

    explicit WindowMenuBars(Fill fill, QObject* parent = nullptr);
    // The bars go with it: their controllers may reach what outlives them no longer.
    ~WindowMenuBars() override;

    // The bars of the windows that are still there.
    QList<MainMenu*> menuBars() const;
    // The bar it gave `window`; none for other windows.
    static MainMenu* menuBarOf(const QWidget* window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void install(QWidget& window);

    Fill m_fill;
    QList<QPointer<MainMenu>> m_bars;
};

} // namespace tessra::classic_app
