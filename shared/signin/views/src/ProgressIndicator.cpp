/*
 * Draws a thin busy bar with two states: startAnimation makes it run and stopAnimation returns it
 * to an empty, still bar, while displayedWhenStopped_ decides whether the idle bar can be seen.
 */
#include "tessra/classic_auth_views/ProgressIndicator.h"

namespace tessra::classic_auth_views {

ProgressIndicator::ProgressIndicator(QWidget* parent)
    : QProgressBar(parent)
{
    setRange(0, 1);
    setValue(0);
    setTextVisible(false);
    setMaximumHeight(8);
}

void ProgressIndicator::startAnimation()
{
    animating_ = true;
    // A zero range makes the bar indeterminate: it runs by itself.
    setRange(0, 0);
    if (!displayedWhenStopped_) {
        setVisible(true);
    }
}

void ProgressIndicator::stopAnimation()
{
    animating_ = false;
    setRange(0, 1);
    setValue(0);
    if (!displayedWhenStopped_) {
        setVisible(false);
    }
}

void ProgressIndicator::setDisplayedWhenStopped(bool displayed)
{
    displayedWhenStopped_ = displayed;
    // Only ever hides, and only when idle: a running bar stays visible until stopAnimation, and
    // passing true does not bring back a hidden one.
    if (!displayed && !animating_) {
        setVisible(false);
    }
}

} // namespace tessra::classic_auth_views
