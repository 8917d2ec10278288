/*
 * Maps a floating-point value and maximum onto the integer range of a QProgressBar. Each setter
 * stores its input and redraws from all three fields, so they can be called in any order.
 */
#include "tessra/classic_download_windows/ProgressIndicator.h"

#include <algorithm>
#include <cmath>

namespace tessra::classic_download_windows {

namespace {
constexpr int kSteps = 1000;
}

ProgressIndicator::ProgressIndicator(QWidget* parent)
    : QProgressBar(parent)
{
    setTextVisible(false);
    redraw();
}

void ProgressIndicator::setDoubleValue(double value)
{
    m_value = value;
    redraw();
}

void ProgressIndicator::setMaxValue(double maxValue)
{
    m_maxValue = maxValue;
    redraw();
}

void ProgressIndicator::setIndeterminate(bool indeterminate)
{
    m_indeterminate = indeterminate;
    redraw();
}

void ProgressIndicator::redraw()
{
    if (m_indeterminate) {
        // Qt draws a busy bar when minimum and maximum are both 0.
        setRange(0, 0);
        return;
    }
    setRange(0, kSteps);
    // A maximum that is not positive or a value that is not finite gives an empty bar. Otherwise
    // 30 of 40 is 0.75, drawn as 750 of 1000, and 50 of 40 is clamped to full.
    const double fraction = m_maxValue > 0 && std::isfinite(m_value) ? std::clamp(m_value / m_maxValue, 0.0, 1.0) : 0.0;
    setValue(static_cast<int>(fraction * kSteps));
}

} // namespace tessra::classic_download_windows
