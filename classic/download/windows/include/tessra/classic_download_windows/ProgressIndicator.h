#pragma once

#include <QProgressBar>

namespace tessra::classic_download_windows {

// A bar with a value and a maximum in doubles (byte counts leave int), drawn
// in thousandths; indeterminate is the bar's busy range 0–0.
class ProgressIndicator final : public QProgressBar {
public:
    explicit ProgressIndicator(QWidget* parent = nullptr);

    double doubleValue() const { return m_value; }
    double maxValue() const { return m_maxValue; }
    bool isIndeterminate() const { return m_indeterminate; }

    void setDoubleValue(double value);
    void setMaxValue(double maxValue);
    void setIndeterminate(bool indeterminate);

private:
    void redraw();

    double m_value = 0;
    double m_maxValue = 100;
    bool m_indeterminate = false;
};

} // namespace tessra::classic_download_windows
