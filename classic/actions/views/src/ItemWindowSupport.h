#pragma once

// What the tag and metadata windows of one item do alike when their window
// appears and when it goes.
#include <tessra/appkit/Modal.h>
#include <tessra/classic_texts/LocalizedStrings.h>

#include <QFileInfo>
#include <QObject>
#include <QUrl>
#include <QWidget>

#include <optional>

namespace tessra::classic_actions_views {

// Brings the window to the front, titled with the item's file name.
inline void presentItemWindow(QWidget& window, const std::optional<QUrl>& url)
{
    window.raise();
    window.activateWindow();
    const QString name = url ? QFileInfo(url->path()).fileName() : QString();
    window.setWindowTitle(
        QStringLiteral("%1 | %2").arg(classic_texts::LocalizedStrings::metadataWindowTitle(), name));
}

// Ends the modal run the window was shown in, then tells the delegate when it
// is of the window's delegate kind.
template <class Delegate, class Controller>
void itemWindowWillClose(QObject* delegate, void (Delegate::*willClose)(Controller&), Controller& controller)
{
    appkit::stopModal();
    if (auto* typed = dynamic_cast<Delegate*>(delegate)) {
        (typed->*willClose)(controller);
    }
}

} // namespace tessra::classic_actions_views
