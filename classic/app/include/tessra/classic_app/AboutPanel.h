#pragma once

#include <tessra/foundation/BundleInfo.h>

#include <QLabel>
#include <QPointer>
#include <QWidget>

#include <memory>

namespace tessra::classic_app {

// The About window, filled from the bundle: name, "Version <short> (<build>)"
// and the copyright line. One window, brought to the front at each showing.
class AboutPanel {
public:
    explicit AboutPanel(foundation::BundleInfo bundle);
    ~AboutPanel();

    void show();
    QWidget* window() const { return window_.get(); }
    QString nameText() const;
    QString versionText() const;
    QString copyrightText() const;

private:
    foundation::BundleInfo bundle_;
    std::unique_ptr<QWidget> window_;
};

} // namespace tessra::classic_app
