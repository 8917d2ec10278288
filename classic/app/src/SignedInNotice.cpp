/*
 * Builds and shows a small window with a bold message, an explaining text and a Close button.
 * present() calls showWindow() of the base class, and loadWindow() supplies the widget tree. The
 * button and the shortcuts lead to the same close() of the controller.
 */
#include "tessra/classic_app/SignedInNotice.h"

#include <tessra/classic_texts/LocalizedStrings.h>

#include <QAction>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tessra::classic_app {

namespace texts = classic_texts::LocalizedStrings;

SignedInNoticeWindowController::SignedInNoticeWindowController(QObject* parent)
    : appkit::WindowController(parent)
{
}

// The labels, layout, buttons and action have the window as their parent, so the one returned
// pointer owns them all.
std::unique_ptr<QWidget> SignedInNoticeWindowController::loadWindow()
{
    auto window = std::make_unique<QWidget>();
    window->setObjectName(QStringLiteral("SignedInNoticeWindowController"));
    window->setWindowTitle(texts::signedInNoticeWindowTitle());
    auto* layout = new QVBoxLayout(window.get());
    auto* message = new QLabel(texts::signedInNoticeMessageText(), window.get());
    QFont bold = message->font();
    bold.setBold(true);
    message->setFont(bold);
    layout->addWidget(message);
    auto* informative = new QLabel(texts::signedInNoticeInformativeText(), window.get());
    informative->setWordWrap(true);
    informative->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Wide enough that the text wraps into a few lines, not a column.
    informative->setMinimumWidth(420);
    layout->addWidget(informative);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, window.get());
    layout->addWidget(buttons);
    // Qt gives the Close button the reject role, so its click arrives as rejected.
    connect(buttons, &QDialogButtonBox::rejected, this, [this] { close(); });
    // Esc and Ctrl+W close it, as they close the other small windows.
    auto* closeAction = new QAction(window.get());
    closeAction->setShortcuts({ QKeySequence(Qt::Key_Escape), QKeySequence::Close });
    closeAction->setShortcutContext(Qt::WindowShortcut);
    connect(closeAction, &QAction::triggered, this, [this] { close(); });
    // A shortcut fires once its action is added to a widget; having the window as parent is not
    // enough.
    window->addAction(closeAction);
    return window;
}

void SignedInNoticeWindowController::present()
{
    showWindow();
}

} // namespace tessra::classic_app
