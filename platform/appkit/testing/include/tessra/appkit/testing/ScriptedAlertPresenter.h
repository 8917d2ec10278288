#pragma once

#include "tessra/appkit/AlertPresenter.h"
#include "tessra/appkit/Beeper.h"

#include <QPointer>
#include <QWidget>

#include <deque>
#include <vector>

namespace tessra::appkit::testing {

// An alert presenter for tests: records every alert it shows and answers at
// once with the scripted responses, in order; with none left it answers the
// first button. It never opens a window or a nested event loop.
class ScriptedAlertPresenter final : public AlertPresenter {
public:
    enum class Presentation { Sheet, Modal };
    struct ShownAlert {
        Alert alert;
        Presentation presentation;
        QPointer<QWidget> window; // the sheet's window; null for modal alerts
    };

    void enqueueResponse(int response, bool suppressionChecked = false);
    std::size_t pendingResponses() const { return responses_.size(); }

    const std::vector<ShownAlert>& shownAlerts() const { return shown_; }

    AlertResult runModal(const Alert& alert) override;

protected:
    void presentSheet(const Alert& alert, QWidget& window, AlertCompletion completion) override;

private:
    AlertResult nextResult();

    std::deque<AlertResult> responses_;
    std::vector<ShownAlert> shown_;
};

// Counts beeps instead of sounding them.
class RecordingBeeper final : public Beeper {
public:
    void beep() override { ++count_; }
    int count() const { return count_; }

private:
    int count_ = 0;
};

} // namespace tessra::appkit::testing
