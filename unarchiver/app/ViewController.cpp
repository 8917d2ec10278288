#include "ViewController.h"

#include "tessra/unarchiver/Destination.h"
#include "tessra/unarchiver/ExtractionRun.h"
#include "tessra/unarchiver/StandardOperations.h"
#include "tessra/unarchiver/TarError.h"

#include "tessra/appkit/AlertPresenter.h"
#include "tessra/foundation/DispatchQueue.h"
#include "tessra/foundation/ElasticPool.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace tessra::unarchiver {

namespace {
constexpr int progressSteps = 1000; // the bar's integer range standing for 0 to 1

int progressStep(double value)
{
    return static_cast<int>(qBound(0.0, value, 1.0) * progressSteps);
}
} // namespace

struct ViewController::Shared {
    std::atomic<bool> cancelled { false };
    std::atomic<qint64> filesize { 1 };
    std::atomic<int> postedStep { -1 }; // the bar's step of the last update sent to the main queue
    const OperationSet ops = standardOperationSet();
};

namespace {

// The context of one extraction's progress callback.
struct ProgressContext {
    std::shared_ptr<void> keepAlive;
    ViewController::Shared* shared;
    QPointer<ViewController> window;
};

} // namespace

ViewController::ViewController(QWidget* parent)
    : QWidget(parent)
    , m_progress(new QProgressBar(this))
    , m_label(new QLabel(unarchiverText("Extracting…"), this))
    , m_cancelButton(new QPushButton(unarchiverText("Cancel"), this))
    , m_shared(std::make_shared<Shared>())
{
    setWindowTitle(QStringLiteral("TessraUnarchiver"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_label);
    layout->addWidget(m_progress);
    layout->addWidget(m_cancelButton, 0, Qt::AlignRight);
    m_progress->setRange(0, progressSteps);
    m_progress->setValue(0);
    m_progress->setTextVisible(false);
    connect(m_cancelButton, &QPushButton::clicked, this, &ViewController::cancel);
}

ViewController::~ViewController() = default;

double ViewController::progressValue() const
{
    return double(m_progress->value()) / progressSteps;
}

void ViewController::cancel()
{
    m_shared->cancelled = true;
}

void ViewController::setProgress(double value)
{
    m_progress->setValue(progressStep(value));
}

void ViewController::extractWithNotification(const QString& path)
{
    // Our pool and main queue rather than Qt's: their hand-over is visible
    // to ThreadSanitizer.
    foundation::globalQueue().post([shared = m_shared, window = QPointer<ViewController>(this), path] {
        const auto post = [window](auto work) {
            foundation::mainQueue().post([window, work] {
                if (window) {
                    work(window.data());
                }
            });
        };
        const QString destination = destinationForArchive(path);
        if (QFileInfo::exists(destination) || QFileInfo(destination).isSymLink()) {
            post([](ViewController* view) {
                view->showAlert(unarchiverText("Cannot extract"),
                    unarchiverText("A folder of the same name as the destination is already there."));
                Q_EMIT view->extractionFinished(11);
            });
            return;
        }
        // A failure shows when the reader writes the first member.
        const bool made = QDir().mkdir(destination);
        const QFileInfo archive(path);
        shared->filesize = archive.exists() && archive.size() > 0 ? archive.size() : 1;

        ProgressContext context { shared, shared.get(), window };
        const auto progress = [](TarExtraction* extraction, void* opaque) -> int32_t {
            const uint64_t bytesRead = extraction ? extraction->bytesRead : 0;
            if (!opaque) {
                return 0;
            }
            auto* ctx = static_cast<ProgressContext*>(opaque);
            const double value = double(bytesRead) / double(ctx->shared->filesize.load());
            // An update that leaves the bar where it is would only wake the main thread: with
            // many small members that waking costs more than the extraction itself.
            if (ctx->shared->postedStep.exchange(progressStep(value)) != progressStep(value)) {
                foundation::mainQueue().post([window = ctx->window, value] {
                    if (window) {
                        window->setProgress(value);
                    }
                });
            }
            return ctx->shared->cancelled ? 1 : 0;
        };
        const int32_t result = runExtraction(path, destination, shared->ops, progress, &context);
        // Cancelled or damaged, what the run wrote goes with the folder made for it.
        if (made && result != tarEndOfArchive) {
            QDir(destination).removeRecursively();
        }
        post([result, destination](ViewController* view) { view->finish(result, destination); });
    });
}

void ViewController::finish(int result, const QString&)
{
    if (result == tarEndOfArchive || result == tarCancelled) {
        close();
    } else {
        const AlertTexts texts = alertTextsForCode(result);
        showAlert(texts.message, texts.informativeText);
    }
    Q_EMIT extractionFinished(result);
}

void ViewController::showAlert(const QString& message, const QString& informativeText)
{
    appkit::Alert alert = appkit::Alert::standard(message, appkit::AlertStyle::Warning);
    alert.informativeText = informativeText;
    QPointer<ViewController> self(this);
    appkit::alertPresenter().beginSheet(alert, window(), [self, alert](const appkit::AlertResult& result) {
        if (!self) {
            return; // the window is gone, and the program with it
        }
        if (!result.shown) {
            // No sheet could begin: the texts still reach the user.
            appkit::alertPresenter().runModal(alert);
        }
        if (self) { // the modal alert's loop may have ended the window
            self->close();
        }
    });
}

} // namespace tessra::unarchiver
