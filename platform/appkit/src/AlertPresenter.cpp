#include "tessra/appkit/AlertPresenter.h"

#include "tessra/appkit/MessageBoxAlertPresenter.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace tessra::appkit {

namespace {

AlertPresenter* replacedPresenter = nullptr;

// Lets only the first call through, however often the presenter reports.
AlertCompletion once(AlertCompletion completion)
{
    auto pending = std::make_shared<AlertCompletion>(std::move(completion));
    return [pending](const AlertResult& result) {
        if (!*pending) {
            return;
        }
        const AlertCompletion call = std::move(*pending);
        *pending = nullptr;
        call(result);
    };
}

} // namespace

AlertPresenter::AlertPresenter()
    : self_(std::make_shared<AlertPresenter*>(this))
{
}

AlertPresenter::~AlertPresenter() = default;

void AlertPresenter::beginSheet(const Alert& alert, QWidget* window, AlertCompletion completion)
{
    AlertCompletion guarded = once(completion ? std::move(completion) : AlertCompletion([](const AlertResult&) {}));
    QPointer<QWidget> target = window ? window->window() : nullptr;
    const std::weak_ptr<AlertPresenter*> presenter = self_;
    // Always a later turn of the event loop, also on the main thread, so that
    // the caller finishes what it is doing before the sheet takes over.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [alert, target, presenter, guarded]() {
            const auto self = presenter.lock();
            if (!self || target.isNull()) {
                guarded(AlertResult {});
                return;
            }
            (*self)->presentSheet(alert, *target, guarded);
        },
        Qt::QueuedConnection);
}

AlertPresenter& alertPresenter()
{
    static MessageBoxAlertPresenter messageBoxes;
    return replacedPresenter ? *replacedPresenter : messageBoxes;
}

ScopedAlertPresenter::ScopedAlertPresenter(AlertPresenter& presenter)
    : previous_(replacedPresenter)
{
    replacedPresenter = &presenter;
}

ScopedAlertPresenter::~ScopedAlertPresenter()
{
    replacedPresenter = previous_;
}

} // namespace tessra::appkit
