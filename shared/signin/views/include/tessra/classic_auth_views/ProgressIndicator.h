#pragma once

#include <QProgressBar>

namespace tessra::classic_auth_views {

// An indeterminate busy bar with the start/stop vocabulary of the screens:
// animating means the bar runs; when displayedWhenStopped is off, stopping it
// also hides it.
class ProgressIndicator : public QProgressBar {
    Q_OBJECT
public:
    explicit ProgressIndicator(QWidget* parent = nullptr);

    void startAnimation();
    void stopAnimation();
    bool isAnimating() const { return animating_; }
    void setDisplayedWhenStopped(bool displayed);
    bool isDisplayedWhenStopped() const { return displayedWhenStopped_; }

private:
    bool animating_ = false;
    bool displayedWhenStopped_ = true;
};

} // namespace tessra::classic_auth_views
