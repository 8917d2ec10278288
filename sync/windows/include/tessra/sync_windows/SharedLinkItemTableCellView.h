#pragma once

#include "tessra/sync_windows/SharedLinkItem.h"

#include <tessra/foundation/Observable.h>

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QProgressBar;
class QTableView;
class QToolButton;

namespace tessra::sync_windows {

// One row of the create-shared-link window's items: the thumbnail, the
// name, an error text, the upload's progress with its percentage as tooltip,
// and one button that cancels the upload or, after that, retries it.
// Main thread only; progress changes of other threads arrive through the
// main queue.
class SharedLinkItemTableCellView final : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* identifier = "SharedLinkItemTableCellView";
    static constexpr const char* cancelSymbol = "xmark.circle.fill";
    static constexpr const char* retrySymbol = "arrow.clockwise.circle.fill";

    enum class State { canceled = 0, uploading = 1 };

    explicit SharedLinkItemTableCellView(QWidget* parent = nullptr);
    ~SharedLinkItemTableCellView() override;

    QLabel* thumbnailImageView() const { return m_thumbnailImageView; }
    QLabel* nameTextField() const { return m_nameTextField; }
    QLabel* errorTextField() const { return m_errorTextField; }
    QProgressBar* progressIndicator() const { return m_progressIndicator; }
    QToolButton* cancelButton() const { return m_cancelButton; }

    State state() const { return m_state; }
    // The indicator's value, 0.0 to 1.0.
    double progressValue() const { return m_progressValue; }
    // The symbol the button shows; empty before the first update(state:).
    QString buttonSymbol() const;
    const std::shared_ptr<foundation::Progress>& uploadProgress() const { return m_uploadProgress; }

    // Shows `item`: its name, its progress (followed as the item replaces
    // it) and its failures; the button cancels the item or runs `retry`.
    void bind(std::shared_ptr<SharedLinkItem> item, QTableView* tableView, std::function<void()> retry);
    void setThumbnail(const QImage& image);

    void cancel();
    void updateProgressVisibility();
    void update(State state);
    void prepareForReuse();

private:
    void setupProgressIndicator();
    void observeProgress();
    void showFraction(double fraction);
    void itemChanged();

    QLabel* m_thumbnailImageView = nullptr;
    QLabel* m_nameTextField = nullptr;
    QLabel* m_errorTextField = nullptr;
    QProgressBar* m_progressIndicator = nullptr;
    QToolButton* m_cancelButton = nullptr;
    QTableView* m_tableView = nullptr;

    std::shared_ptr<SharedLinkItem> m_item;
    std::shared_ptr<foundation::Progress> m_uploadProgress;
    foundation::ObservationToken m_observation;
    foundation::ObservationToken m_itemObservation;
    std::optional<int> m_rowIndex;
    std::function<void()> m_cancelUploadAction;
    std::function<void()> m_retryUploadAction;
    State m_state = State::uploading;
    double m_progressValue = 0.0;
    // Guards the blocks posted for this row: they do nothing once it is gone.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace tessra::sync_windows
