#pragma once

#include "tessra/sync_windows/CreateSharedLinkViewController.h"

#include <tessra/appkit/WindowController.h>

namespace tessra::sync_windows {

// The create-shared-link window; its window's object name is
// "CreateSharedLinkWindow".
class CreateSharedLinkWindowController final : public appkit::WindowController {
    Q_OBJECT
public:
    static constexpr const char* layoutIdentifier = "CreateSharedLinkWindowController";

    explicit CreateSharedLinkWindowController(CreateSharedLinkDependencies dependencies = {});

    CreateSharedLinkViewController* createSharedLinkViewController() const;

protected:
    std::unique_ptr<QWidget> loadWindow() override;
    void windowDidLoad() override;

private:
    CreateSharedLinkDependencies m_dependencies;
};

// The popover's content: the password in plain text, in a read-only field
// whose tag is 1.
class PasswordPopoverViewController final : public appkit::ViewController {
    Q_OBJECT
public:
    static constexpr const char* layoutIdentifier = "PasswordPopoverViewController";

protected:
    std::unique_ptr<QWidget> loadView() override;
};

} // namespace tessra::sync_windows
