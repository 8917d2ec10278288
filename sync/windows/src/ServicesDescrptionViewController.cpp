/*
 * Shows a short help text with a "do not show again" box, and ends the modal session when the user
 * closes it. loadView() builds the widgets and wires the button to closeAction(), which reads the
 * box, so the view must be loaded before closeAction() does its work.
 */
#include "tessra/sync_windows/ServicesDescrptionViewController.h"

#include <tessra/appkit/Modal.h>
#include <tessra/common/SharedContainer.h>

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tessra::sync_windows {

// A null pointer selects the standard defaults, so callers need to pass one only to store the
// choice elsewhere.
ServicesDescrptionViewController::ServicesDescrptionViewController(foundation::UserDefaults* defaults)
    : m_defaults(defaults != nullptr ? *defaults : foundation::UserDefaults::standard())
{
}

std::unique_ptr<QWidget> ServicesDescrptionViewController::loadView()
{
    auto view = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(view.get());
    auto* text = new QLabel(tr("Select files in your file manager and open them with \"Tessra Shared Link\" "
                               "(its \"Open With\" entry): Tessra uploads them and makes a shared link."),
        view.get());
    text->setWordWrap(true);
    layout->addWidget(text);
    m_shouldNotShowAgainCheckBox = new QCheckBox(tr("Do not show this again"), view.get());
    layout->addWidget(m_shouldNotShowAgainCheckBox);
    m_closeButton = new QPushButton(tr("Close"), view.get());
    layout->addWidget(m_closeButton, 0, Qt::AlignRight);
    connect(m_closeButton, &QPushButton::clicked, this, [this] { closeAction(); });
    return view;
}

void ServicesDescrptionViewController::closeAction()
{
    QWidget* window = viewWindow();
    if (window == nullptr) {
        return;
    }
    // The flag is only ever set here: leaving the box unchecked does not clear a stored value.
    if (m_shouldNotShowAgainCheckBox->isChecked()) {
        m_defaults.setBool(common::defaultsShouldNotShowAgainServicesDescrption, true);
    }
    // The modal session is ended before its window closes.
    appkit::stopModal();
    window->close();
}

} // namespace tessra::sync_windows
