#pragma once

#include "tessra/sync_windows/SearchViewController.h"

#include <tessra/appkit/WindowController.h>

namespace tessra::sync_windows {

// The search panel: a tool window whose content is a SearchViewController.
// It closes as soon as it stops being the active window; the host keeps the
// controller and shows the same window again.
class SearchWindowController final : public appkit::WindowController {
    Q_OBJECT
public:
    static constexpr const char* layoutIdentifier = "SearchWindowController";

    explicit SearchWindowController(SearchDependencies dependencies = {});

    SearchViewController* searchViewController() const;

protected:
    std::unique_ptr<QWidget> loadWindow() override;
    void windowDidLoad() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    SearchDependencies m_dependencies;
    logging::Logger m_logger;
};

} // namespace tessra::sync_windows
