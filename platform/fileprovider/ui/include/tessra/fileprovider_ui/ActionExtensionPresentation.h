#pragma once

#include "tessra/fileprovider_ui/ActionExtensionViewController.h"

#include <tessra/fileprovider/ActionExtension.h>

#include <QPointer>
#include <QWidget>

#include <memory>

namespace tessra::fileprovider {

// Shows one request: the principal controller's view in a window of its own.
// The window goes when the request ends; closing the window cancels a request
// still open, as cancelled by the user. Main thread only.
class ActionExtensionPresentation : public QObject {
    Q_OBJECT

public:
    ActionExtensionPresentation(std::unique_ptr<ActionExtensionViewController> principal,
        std::shared_ptr<ActionExtensionContext> context);
    ~ActionExtensionPresentation() override;

    // Hands the principal the context, shows its view and prepares it for `error`.
    void presentError(const foundation::Error& error);

    ActionExtensionViewController* principal() const { return principal_.get(); }
    ActionExtensionContext& context() const { return *context_; }
    QWidget* window() const { return window_; }

Q_SIGNALS:
    // The request ended and the window is gone.
    void ended(ActionExtensionContext::State state);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void close(ActionExtensionContext::State state);

    std::shared_ptr<ActionExtensionContext> context_;
    std::unique_ptr<ActionExtensionViewController> principal_;
    QPointer<QWidget> window_;
};

} // namespace tessra::fileprovider
