/*
 * Shows an action extension's view in a window of its own and ties that window's life to the
 * request. The presentation hands the principal its context, puts its view in the window and
 * prepares it for the error. A close by the user cancels a request that is still open, and the
 * context's end observer then leads to close(), which removes the window and emits ended().
 */
#include "tessra/fileprovider_ui/ActionExtensionPresentation.h"

#include <tessra/foundation/DispatchQueue.h>

#include <QCloseEvent>
#include <QVBoxLayout>

namespace tessra::fileprovider {

ActionExtensionViewController::ActionExtensionViewController(QObject* parent)
    : appkit::ViewController(parent)
{
}

void ActionExtensionViewController::prepareForError(const foundation::Error&) { }

void ActionExtensionViewController::prepareForAction(const QString&, const std::vector<ItemIdentifier>&) { }

ActionExtensionPresentation::ActionExtensionPresentation(std::unique_ptr<ActionExtensionViewController> principal,
    std::shared_ptr<ActionExtensionContext> context)
    : context_(std::move(context))
    , principal_(std::move(principal))
{
}

ActionExtensionPresentation::~ActionExtensionPresentation()
{
    if (window_) {
        window_->removeEventFilter(this);
        delete window_.data();
    }
}

void ActionExtensionPresentation::presentError(const foundation::Error& error)
{
    principal_->setExtensionContext(context_);
    auto* window = new QWidget();
    // Closing only hides the window, so that close() remains the place that deletes it once the
    // request has ended.
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(principal_->view());
    window->installEventFilter(this);
    window_ = window;
    principal_->prepareForError(error);
    // The request may end on any thread; the window goes on the main thread.
    context_->addEndObserver([self = QPointer<ActionExtensionPresentation>(this)](ActionExtensionContext::State state,
                                 const std::optional<foundation::Error>&) {
        // Posted even from the main thread: a request cancelled inside eventFilter() must not
        // delete the window while its close event is still being delivered.
        foundation::mainQueue().async([self, state] {
            if (self)
                self->close(state);
        });
    });
    window->show();
}

bool ActionExtensionPresentation::eventFilter(QObject* watched, QEvent* event)
{
    // A window closed by the user ends an open request as cancelled by the user.
    if (watched == window_ && event->type() == QEvent::Close
        && context_->state() == ActionExtensionContext::State::Open)
        context_->cancelRequest(errors::cocoaError(errors::CocoaCode::UserCancelled));
    // The close event is observed, not consumed, so the window still closes.
    return QObject::eventFilter(watched, event);
}

void ActionExtensionPresentation::close(ActionExtensionContext::State state)
{
    if (window_) {
        // The principal's view stays the principal's; only the window goes.
        principal_->view()->setParent(nullptr);
        // Without the filter, tearing the window down cannot reach eventFilter() and cancel an
        // open request.
        window_->removeEventFilter(this);
        delete window_.data();
    }
    Q_EMIT ended(state);
}

} // namespace tessra::fileprovider
