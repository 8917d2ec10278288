#pragma once

#include "tessra/unarchiver/TarReader.h"

#include <QWidget>

#include <atomic>
#include <memory>

class QLabel;
class QProgressBar;
class QPushButton;

namespace tessra::unarchiver {

// The unarchiver's window: a progress bar running from 0 to 1, a label and a
// cancel button. Each archive it is told about is extracted beside itself on a
// background thread; the window closes when the extraction ends. Alerts go
// through the presenter in use (appkit::alertPresenter()).
class ViewController : public QWidget {
    Q_OBJECT
public:
    explicit ViewController(QWidget* parent = nullptr);
    ~ViewController() override;

    struct Shared; // what the extraction threads share with the window

    double progressValue() const;
    QPushButton* cancelButton() const { return m_cancelButton; }

public Q_SLOTS:
    // Starts extracting the archive at `path` and returns at once.
    void extractWithNotification(const QString& path);
    void cancel();

Q_SIGNALS:
    // The extraction thread finished with this result (for observers and tests).
    void extractionFinished(int result);

private:
    void setProgress(double value);
    void finish(int result, const QString& destination);
    void showAlert(const QString& message, const QString& informativeText);

    QProgressBar* m_progress = nullptr;
    QLabel* m_label = nullptr;
    QPushButton* m_cancelButton = nullptr;
    std::shared_ptr<Shared> m_shared;
};

} // namespace tessra::unarchiver
