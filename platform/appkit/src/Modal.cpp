/*
 * Blocks the caller in a nested event loop while a window is application modal, and returns the
 * response that ended it. Running sessions form a stack: stopModal() reaches the newest, so nested
 * windows end from the inside out. Hiding or destroying the window ends its session with Abort.
 */
#include "tessra/appkit/Modal.h"

#include <QEvent>
#include <QEventLoop>
#include <QPointer>

#include <vector>

namespace tessra::appkit {

namespace {

class ModalSession final : public QObject {
public:
    explicit ModalSession(QWidget& window)
        : window_(&window)
    {
        window.installEventFilter(this);
        connect(&window, &QObject::destroyed, this, [this]() { finish(ModalResponse::Abort); });
    }

    ~ModalSession() override
    {
        if (window_) {
            window_->removeEventFilter(this);
        }
    }

    int run()
    {
        if (!finished_) { // an exit before exec would be lost
            loop_.exec();
        }
        return response_;
    }

    void finish(int response)
    {
        // The first response wins, so hiding the window after stopModal() does not turn it into
        // Abort.
        if (finished_) {
            return;
        }
        finished_ = true;
        response_ = response;
        loop_.exit();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Spontaneous hides come from the window system, for example on minimizing, and leave the
        // session running.
        if (watched == window_.data() && event->type() == QEvent::Hide && !event->spontaneous()) {
            finish(ModalResponse::Abort);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QPointer<QWidget> window_;
    QEventLoop loop_;
    int response_ = ModalResponse::Abort;
    bool finished_ = false;
};

std::vector<ModalSession*>& sessions()
{
    static std::vector<ModalSession*> running;
    return running;
}

} // namespace

int runModal(QWidget& window)
{
    QWidget& top = *window.window();
    if (top.windowModality() != Qt::ApplicationModal) {
        const bool wasVisible = top.isVisible();
        // No session watches the window yet, so this hide does not count as an abort.
        top.hide(); // modality only changes on a hidden window
        top.setWindowModality(Qt::ApplicationModal);
        if (wasVisible) {
            top.show();
        }
    }
    ModalSession session(top);
    sessions().push_back(&session);
    top.show();
    top.raise();
    top.activateWindow();
    const int response = session.run();
    // The session is a local object, so its pointer must leave the stack before the function
    // returns.
    std::erase(sessions(), &session);
    return response;
}

void stopModal(int response)
{
    if (!sessions().empty()) {
        sessions().back()->finish(response);
    }
}

bool isModalSessionRunning()
{
    return !sessions().empty();
}

} // namespace tessra::appkit
