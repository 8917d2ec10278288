#include "tessra/classic_app/AboutPanel.h"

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
    return bundle_.string(QStringLiteral("CFBundleDisplayName")).value_or(bundle_.name().value_or(QStringLiteral("TESSRA")));
}

QString AboutPanel::versionText() const
{
    const QString shortVersion = bundle_.shortVersion().value_or(QString());
    const std::optional<QString> build = bundle_.version();
    return build ? QStringLiteral("Version %1 (%2)").arg(shortVersion, *build) : QStringLiteral("Version ") + shortVersion;
}

QString AboutPanel::copyrightText() const
{
    return bundle_.string(QStringLiteral("NSHumanReadableCopyright")).value_or(QString());
}

void AboutPanel::show()
{
    if (!window_) {
        window_ = std::make_unique<QWidget>();
        window_->setObjectName(QStringLiteral("AboutPanel"));
        window_->setWindowTitle(nameText());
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
