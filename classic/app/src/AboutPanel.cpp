#include "tessra/classic_app/AboutPanel.h"

#include <QAction>
#include <QApplication>
#include <QVBoxLayout>

namespace tessra::classic_app {

AboutPanel::AboutPanel(foundation::BundleInfo bundle)
    : bundle_(std::move(bundle))
{
}

AboutPanel::~AboutPanel() = default;

QString AboutPanel::nameText() const
{
    // The display name wins, then the bundle's plain name, then the fixed text, so this line is
    // not left empty by a missing entry.
    return bundle_.string(QStringLiteral("CFBundleDisplayName")).value_or(bundle_.name().value_or(QStringLiteral("TESSRA")));
}

QString AboutPanel::versionText() const
{
    const QString shortVersion = bundle_.shortVersion().value_or(QString());
    const std::optional<QString> build = bundle_.version();
    // Short version 2.4 with build 318 gives "Version 2.4 (318)", without a build "Version 2.4".
    // Both values go into one arg() call, so a percent sign in the first is not taken for a
    // placeholder.
    return build ? QStringLiteral("Version %1 (%2)").arg(shortVersion, *build) : QStringLiteral("Version ") + shortVersion;
}

QString AboutPanel::copyrightText() const
{
    return bundle_.string(QStringLiteral("NSHumanReadableCopyright")).value_or(QString());
}

void AboutPanel::show()
{
    // Built on the first call and then kept: closing only hides the window, as it has no
    // delete-on-close attribute.
    if (!window_) {
        window_ = std::make_unique<QWidget>();
        window_->setObjectName(QStringLiteral("AboutPanel"));
        // The product's name, as every other window says it; wide enough for the copyright line.
        window_->setWindowTitle(QStringLiteral("About TESSRA"));
        window_->setMinimumWidth(320);
        // Esc and Ctrl+W close it, as they close the other small windows.
        auto* close = new QAction(window_.get());
        close->setShortcuts({ QKeySequence(Qt::Key_Escape), QKeySequence::Close });
        close->setShortcutContext(Qt::WindowShortcut);
        QObject::connect(close, &QAction::triggered, window_.get(), &QWidget::close);
        window_->addAction(close);
        auto* layout = new QVBoxLayout(window_.get());
        auto* icon = new QLabel(window_.get());
        icon->setPixmap(QApplication::windowIcon().pixmap(64, 64));
        icon->setAlignment(Qt::AlignCenter);
        layout->addWidget(icon);
        for (const QString& text : { nameText(), versionText(), copyrightText() }) {
            auto* label = new QLabel(text, window_.get());
            label->setAlignment(Qt::AlignCenter);
            label->setTextInteractionFlags(Qt::TextSelectableByMouse);
            label->setVisible(!text.isEmpty());
            layout->addWidget(label);
        }
    }
    window_->show();
    window_->raise();
    window_->activateWindow();
}

} // namespace tessra::classic_app
