#pragma once

#include <tessra/appkit/WindowController.h>

#include <memory>

namespace tessra::classic_app {

// After a sign-in that opens no window of its own (object storage) on a
// desktop without a tray: says that the program runs and where its commands
// are. Its menu bar is the main menu, as every window's is.
class SignedInNoticeWindowController final : public appkit::WindowController, public appkit::Dismissible {
    Q_OBJECT
public:
    explicit SignedInNoticeWindowController(QObject* parent = nullptr);

    void present();
    // A logout closes it with the other windows.
    void dismiss() override { close(); }

protected:
    std::unique_ptr<QWidget> loadWindow() override;
};

} // namespace tessra::classic_app
