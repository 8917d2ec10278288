/*
 * Builds the main menu bar, retitles its menus and passes editing commands to the widget that has
 * the focus. MainMenu stores a MainMenuTag as integer data on each top-level action it adds;
 * item() and configureMainMenuTitles() read that number back, so a lookup does not depend on the
 * title shown. The menus start with fixed titles and get localized ones when
 * configureMainMenuTitles() is called, while EditMenu reloads its item texts whenever it is about
 * to show.
 */
#include "tessra/classic_app/MainMenu.h"

#include <tessra/classic_texts/LocalizedStrings.h>

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

#include <cstring>

namespace tessra::classic_app {
namespace texts = classic_texts::LocalizedStrings;
namespace {

// The result points to a string held by LocalizedStrings. Null tells the caller to keep the
// present title, which covers the application menu and unknown tags.
const QString* titleFor(int tag)
{
    switch (static_cast<MainMenuTag>(tag)) {
    case MainMenuTag::project:
        return &texts::menuProjectMenu();
    case MainMenuTag::edit:
        return &texts::menuEditMenu();
    case MainMenuTag::development:
        return &texts::menuDevMenu();
    case MainMenuTag::window:
        return &texts::menuWindowMenu();
    case MainMenuTag::help:
        return &texts::menuHelpMenu();
    case MainMenuTag::application:
        break;
    }
    return nullptr;
}

// Sends an editing action to the focused widget when it has the slot.
void actOnFocus(const char* slot)
{
    QWidget* focus = QApplication::focusWidget();
    // indexOfMethod() compares normalized signatures, and a negative index marks a widget without
    // the slot.
    if (focus && focus->metaObject()->indexOfMethod(QMetaObject::normalizedSignature(slot)) >= 0) {
        // invokeMethod() wants the bare name, so "cut()" is shortened to its first three
        // characters. The slot text must contain an opening parenthesis.
        const QByteArray name(slot, static_cast<qsizetype>(std::strchr(slot, '(') - slot));
        QMetaObject::invokeMethod(focus, name.constData());
    }
}

// Delete is no slot of the text widgets: it removes the selection.
void deleteInFocus()
{
    QWidget* focus = QApplication::focusWidget();
    if (auto* line = qobject_cast<QLineEdit*>(focus)) {
        // Without a selection del() takes the character after the cursor, whereas the two text
        // edits below stay unchanged.
        line->del();
    } else if (auto* text = qobject_cast<QTextEdit*>(focus)) {
        text->textCursor().removeSelectedText();
    } else if (auto* plain = qobject_cast<QPlainTextEdit*>(focus)) {
        plain->textCursor().removeSelectedText();
    }
}

} // namespace

void configureMainMenuTitles(QMenuBar* menuBar)
{
    if (!menuBar) {
        return;
    }
    for (QAction* item : menuBar->actions()) {
        bool ok = false;
        // ok is false for an action without numeric data, which keeps it from being taken for tag
        // 0.
        const int tag = item->data().toInt(&ok);
        const QString* title = ok ? titleFor(tag) : nullptr;
        if (title && item->menu()) {
            item->menu()->setTitle(*title);
        }
    }
}

EditMenu::EditMenu(QWidget* parent)
    : QMenu(QStringLiteral("Edit"), parent)
    , cut_(addAction(QStringLiteral("Cut"), QKeySequence::Cut, [] { actOnFocus("cut()"); }))
    , copy_(addAction(QStringLiteral("Copy"), QKeySequence::Copy, [] { actOnFocus("copy()"); }))
    , paste_(addAction(QStringLiteral("Paste"), QKeySequence::Paste, [] { actOnFocus("paste()"); }))
    , delete_(addAction(QStringLiteral("Delete"), [] { deleteInFocus(); }))
    , selectAll_(addAction(QStringLiteral("Select All"), QKeySequence::SelectAll, [] { actOnFocus("selectAll()"); }))
{
    connect(this, &QMenu::aboutToShow, this, &EditMenu::menuWillOpen);
}

void EditMenu::menuWillOpen()
{
    cut_->setText(texts::menuEditCut());
    copy_->setText(texts::menuEditCopy());
    paste_->setText(texts::menuEditPaste());
    delete_->setText(texts::menuEditDelete());
    selectAll_->setText(texts::menuEditSelectAll());
}

MainMenu::MainMenu(QWidget* parent)
    : QMenuBar(parent)
{
    const auto add = [this](QMenu* menu, MainMenuTag tag) {
        // Passing the window flags keeps the menu a popup, since setParent() alone would reset
        // them. The parent is needed because addMenu() does not take ownership.
        menu->setParent(this, menu->windowFlags());
        QAction* item = addMenu(menu);
        item->setData(static_cast<int>(tag));
        return menu;
    };
    applicationMenu_ = add(new QMenu(QStringLiteral("TESSRA")), MainMenuTag::application);
    add(new QMenu(QStringLiteral("Project")), MainMenuTag::project);
    add(new EditMenu, MainMenuTag::edit);
    add(new QMenu(QStringLiteral("Development")), MainMenuTag::development);
    add(new QMenu(QStringLiteral("Window")), MainMenuTag::window);
    add(new QMenu(QStringLiteral("Help")), MainMenuTag::help);
}

QAction* MainMenu::item(MainMenuTag tag) const
{
    for (QAction* action : actions()) {
        if (action->data().toInt() == static_cast<int>(tag)) {
            return action;
        }
    }
    return nullptr;
}

} // namespace tessra::classic_app
