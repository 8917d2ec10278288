#pragma once

#include "tessra/sync_windows/UnarchiveViewController.h"

#include <tessra/appkit/WindowController.h>

namespace tessra::sync_windows {

// The unarchive window. Closing it ends the unarchiving; when the client was
// started only to unarchive, it ends the process with status 0.
class UnarchiveWindowController final : public appkit::WindowController {
    Q_OBJECT
public:
    static constexpr const char* layoutIdentifier = "UnarchiveWindowController";

    explicit UnarchiveWindowController(UnarchiveDependencies dependencies = {});

    UnarchiveViewController* unarchiveViewController() const;

protected:
    std::unique_ptr<QWidget> loadWindow() override;
    void windowDidLoad() override;
    void windowWillClose() override;

private:
    UnarchiveDependencies m_dependencies;
    logging::Logger m_logger;
};

} // namespace tessra::sync_windows
