/*
 * Draws one upload row with thumbnail, name, progress bar and a button that either cancels or
 * retries. bind() attaches the row to a SharedLinkItem and observes both the item and its current
 * progress. Notifications are posted to the main queue before they touch a widget, and check there
 * that the row still exists. When the item swaps its progress object, itemChanged() moves the
 * observation over to the new one.
 */
#include "tessra/sync_windows/SharedLinkItemTableCellView.h"

#include <tessra/foundation/DispatchQueue.h>

#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPixmap>
#include <QProgressBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace tessra::sync_windows {

namespace {

// The bar counts in thousandths: a fraction of 0.25 is shown as 250.
constexpr int barSteps = 1000;

// The theme may lack the icon, which gives a null icon; update() then falls back to a text sign.
QIcon symbolIcon(const char* symbol)
{
    const bool retry = qstrcmp(symbol, SharedLinkItemTableCellView::retrySymbol) == 0;
    return QIcon::fromTheme(retry ? QStringLiteral("view-refresh") : QStringLiteral("process-stop"));
}

} // namespace

SharedLinkItemTableCellView::SharedLinkItemTableCellView(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QString::fromLatin1(identifier));
    m_thumbnailImageView = new QLabel(this);
    m_thumbnailImageView->setFixedSize(32, 32);
    m_nameTextField = new QLabel(this);
    m_errorTextField = new QLabel(this);
    m_errorTextField->setStyleSheet(QStringLiteral("color: red"));
    m_progressIndicator = new QProgressBar(this);
    m_progressIndicator->setTextVisible(false);
    m_progressIndicator->setMaximumHeight(6);
    m_cancelButton = new QToolButton(this);
    m_cancelButton->setAutoRaise(true);
    m_cancelButton->hide();

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 2, 4, 2);
    layout->addWidget(m_thumbnailImageView);
    auto* text = new QVBoxLayout;
    auto* line = new QHBoxLayout;
    line->addWidget(m_nameTextField, 1);
    line->addWidget(m_errorTextField);
    text->addLayout(line);
    text->addWidget(m_progressIndicator);
    layout->addLayout(text, 1);
    layout->addWidget(m_cancelButton);

    connect(m_cancelButton, &QToolButton::clicked, this, [this] { cancel(); });
    // What the layout's awakening does.
    m_errorTextField->clear();
    setupProgressIndicator();
}

SharedLinkItemTableCellView::~SharedLinkItemTableCellView()
{
    *m_alive = false;
}

QString SharedLinkItemTableCellView::buttonSymbol() const
{
    return m_cancelButton->property("symbol").toString();
}

void SharedLinkItemTableCellView::setupProgressIndicator()
{
    m_progressIndicator->setRange(0, barSteps);
    m_progressValue = 0.0;
    m_progressIndicator->setValue(0);
    m_progressIndicator->setToolTip(QStringLiteral("0%"));
    m_progressIndicator->hide();
}

void SharedLinkItemTableCellView::bind(
    std::shared_ptr<SharedLinkItem> item, QTableView* tableView, std::function<void()> retry)
{
    // The name is read before item is moved into the member below.
    m_nameTextField->setText(item->fileName());
    m_tableView = tableView;
    m_item = std::move(item);
    // Has to be set before observeProgress(), which watches whatever m_uploadProgress holds.
    m_uploadProgress = m_item->progress();
    observeProgress();
    updateProgressVisibility();
    // The action holds its own reference to the item, so cancelling works on the item bound here.
    m_cancelUploadAction = [item = m_item] { item->cancel(); };
    m_retryUploadAction = std::move(retry);
    setThumbnail(m_item->thumbnail());
    // The row follows the item: a new progress after cancel or retry, and a failure.
    m_itemObservation.reset();
    // Expires with the row. The posted closure tests it before using this, as the row may be
    // destroyed while the closure waits in the queue.
    std::weak_ptr<bool> alive = m_alive;
    m_itemObservation = m_item->observeChanges([this, alive] {
        foundation::mainQueue().post([this, alive] {
            if (alive.lock()) {
                itemChanged();
            }
        });
    });
    // A row bound after its upload failed shows the retry button at once, without waiting for a
    // further change.
    if (m_item->uploadState() == SharedLinkItem::UploadState::failed) {
        update(State::canceled);
    }
}

void SharedLinkItemTableCellView::observeProgress()
{
    // Drops the old observation first, so that the row follows one progress at a time.
    m_observation.reset();
    m_progressIndicator->setRange(0, barSteps);
    std::weak_ptr<bool> alive = m_alive;
    const std::shared_ptr<foundation::Progress> progress = m_uploadProgress;
    const auto changed = [this, alive, progress] {
        foundation::mainQueue().post([this, alive, progress] {
            const double fraction = progress->fractionCompleted();
            // A report still queued from a replaced progress is ignored; otherwise a cancelled
            // upload could move the bar of its retry.
            if (alive.lock() && progress == m_uploadProgress) {
                showFraction(fraction);
            }
        });
    };
    m_observation = progress->observeFractionCompleted([changed](const double&, const double&) { changed(); });
    changed(); // the current value, as an initial observation would tell it
}

void SharedLinkItemTableCellView::showFraction(double fraction)
{
    m_progressValue = fraction;
    // The bar rounds while the tooltip truncates: 0.4567 gives 457 of 1000 and "45%", and 0.999
    // gives "99%", so 100% appears only on completion.
    m_progressIndicator->setValue(static_cast<int>(std::lround(fraction * barSteps)));
    const auto percent = static_cast<long long>(std::trunc(fraction * 100.0));
    m_progressIndicator->setToolTip(QString::number(percent) + QLatin1Char('%'));
    updateProgressVisibility();
}

void SharedLinkItemTableCellView::itemChanged()
{
    if (!m_item) {
        return;
    }
    // cancel() on the item makes a new progress object, so comparing pointers is enough to notice
    // it.
    if (m_item->progress() != m_uploadProgress) {
        m_uploadProgress = m_item->progress();
        observeProgress();
        updateProgressVisibility();
    }
    // A failed upload shows as one the user can retry.
    if (m_item->uploadState() == SharedLinkItem::UploadState::failed && m_state == State::uploading) {
        update(State::canceled);
    }
}

void SharedLinkItemTableCellView::setThumbnail(const QImage& image)
{
    // A null image leaves the current picture in place.
    if (image.isNull()) {
        return;
    }
    // Fits the image inside the 32 by 32 label without distortion: 64 by 16 becomes 32 by 8.
    m_thumbnailImageView->setPixmap(QPixmap::fromImage(image).scaled(
        m_thumbnailImageView->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
    m_thumbnailImageView->update();
}

// The bar shows strictly between 0 and 1. At either end it is hidden, but the button keeps its
// visibility, so that a retry button is not lost.
void SharedLinkItemTableCellView::updateProgressVisibility()
{
    if (!m_uploadProgress) {
        m_progressIndicator->hide();
        m_cancelButton->hide();
        return;
    }
    const double fraction = m_uploadProgress->fractionCompleted();
    if (fraction > 0.0 && fraction < 1.0) {
        m_progressIndicator->show();
        m_cancelButton->show();
    } else {
        m_progressIndicator->hide();
    }
}

// One button, two roles: the first click cancels and turns it into retry, the next runs the retry
// action and turns it back into cancel.
void SharedLinkItemTableCellView::cancel()
{
    State next = State::uploading;
    if (m_state == State::uploading) {
        if (m_cancelUploadAction) {
            m_cancelUploadAction();
        }
        next = State::canceled;
    } else if (m_retryUploadAction) {
        m_retryUploadAction();
    }
    update(next);
}

void SharedLinkItemTableCellView::update(State state)
{
    m_state = state;
    m_cancelButton->show();
    const char* symbol = state == State::canceled ? retrySymbol : cancelSymbol;
    m_cancelButton->setIcon(symbolIcon(symbol));
    // Stores the symbol's name, since buttonSymbol() cannot read it back from the icon.
    m_cancelButton->setProperty("symbol", QString::fromLatin1(symbol));
    if (m_cancelButton->icon().isNull()) {
        m_cancelButton->setText(state == State::canceled ? QStringLiteral("↻") : QStringLiteral("✕"));
    }
    m_errorTextField->setText(state == State::canceled ? tr("Error") : QString());
}

// Clears only what is visible; the item, actions and observations stay until the next bind()
// replaces them.
void SharedLinkItemTableCellView::prepareForReuse()
{
    m_progressValue = 0.0;
    m_progressIndicator->setValue(0);
    m_progressIndicator->hide();
    m_cancelButton->hide();
    m_thumbnailImageView->clear();
    m_nameTextField->clear();
    m_errorTextField->clear();
}

} // namespace tessra::sync_windows
