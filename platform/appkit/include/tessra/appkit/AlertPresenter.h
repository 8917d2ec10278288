#pragma once

#include "tessra/appkit/Alert.h"

#include <QPointer>
#include <QWidget>

#include <memory>

namespace tessra::appkit {

// Shows alerts, as a sheet on a window or application-modal. Every caller goes
// through one presenter so that tests can replace it with a scripted one.
// Main thread only.
class AlertPresenter {
public:
    AlertPresenter();
    virtual ~AlertPresenter();
    AlertPresenter(const AlertPresenter&) = delete;
    AlertPresenter& operator=(const AlertPresenter&) = delete;

    // Begins `alert` as a window-modal sheet on `window` on a later turn of the
    // event loop, also when called from the main thread. `completion` (may be
    // empty) is called exactly once, always from the event loop: with the
    // button's response when the sheet ends, or with `shown` false when there
    // is no window, or when the window or this presenter is gone by the time
    // the sheet would begin.
    void beginSheet(const Alert& alert, QWidget* window, AlertCompletion completion = {});

    // Shows `alert` application-modal and answers when the user has chosen.
    virtual AlertResult runModal(const Alert& alert) = 0;

protected:
    // Shows the sheet now. `completion` guards itself: only its first call counts.
    virtual void presentSheet(const Alert& alert, QWidget& window, AlertCompletion completion) = 0;

private:
    std::shared_ptr<AlertPresenter*> self_;
};

// The presenter in use: the message-box presenter unless a ScopedAlertPresenter
// has replaced it.
AlertPresenter& alertPresenter();

// Makes `presenter` the one in use for the scope's lifetime.
class ScopedAlertPresenter {
public:
    explicit ScopedAlertPresenter(AlertPresenter& presenter);
    ~ScopedAlertPresenter();
    ScopedAlertPresenter(const ScopedAlertPresenter&) = delete;
    ScopedAlertPresenter& operator=(const ScopedAlertPresenter&) = delete;

private:
    AlertPresenter* previous_;
};

} // namespace tessra::appkit
