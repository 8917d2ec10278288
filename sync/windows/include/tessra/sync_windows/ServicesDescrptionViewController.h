#pragma once

#include <tessra/appkit/ViewController.h>
#include <tessra/foundation/UserDefaults.h>

class QCheckBox;
class QPushButton;

namespace tessra::sync_windows {

// The window that explains the Services entry: run application-modal; its
// close button ends the modal run and, with the check box on, stores true
// under the "should not show again" key of the program's defaults.
class ServicesDescrptionViewController final : public appkit::ViewController {
    Q_OBJECT
public:
    static constexpr const char* layoutIdentifier = "ServicesDescrptionViewController";

    // Null: the program's standard defaults.
    explicit ServicesDescrptionViewController(foundation::UserDefaults* defaults = nullptr);

    QCheckBox* shouldNotShowAgainCheckBox() const { return m_shouldNotShowAgainCheckBox; }
    QPushButton* closeButton() const { return m_closeButton; }

    void closeAction();

protected:
    std::unique_ptr<QWidget> loadView() override;

private:
    foundation::UserDefaults& m_defaults;
    QCheckBox* m_shouldNotShowAgainCheckBox = nullptr;
    QPushButton* m_closeButton = nullptr;
};

} // namespace tessra::sync_windows
