/*
 * Shows a widget as a window-modal sheet over its parent's window and reports the end through a
 * completion. A session object, kept as a child of the sheet, holds the state and is found again
 * by name. endSheet() passes on its own response; hiding the sheet, or destroying it or the
 * parent, gives Abort.
 */
#include "tessra/appkit/Sheet.h"

#include "tessra/appkit/ModalResponse.h"

#include <QEvent>
#include <QPointer>
#include <QWindow>

namespace tessra::appkit {

namespace {

constexpr const char* sessionName = "tessraSheetSession";

// Lives as a child of the sheet while it is shown.
class SheetSession final : public QObject {
public:
    SheetSession(QWidget& sheet, QWidget& parent, std::function<void(int)> completion)
        : QObject(&sheet)
        , m_sheet(&sheet)
        , m_parent(&parent)
        , m_completion(std::move(completion))
    {
        setObjectName(QLatin1String(sessionName));
        sheet.installEventFilter(this);
        connect(&parent, &QObject::destroyed, this, [this] { finish(ModalResponse::Abort, true); });
    }

    // Reports Abort if the sheet is destroyed while the session is open. After finish() the
    // completion is already empty and nothing runs.
    ~SheetSession() override { complete(ModalResponse::Abort); }

    QWidget* parentWindow() const { return m_parent; }
    bool isDone() const { return m_done; }

    // Ends the session: the sheet is hidden and released from its parent,
    // then the completion runs; the session goes with the next event turn.
    void finish(int response, bool hide)
    {
        if (m_done) {
            return;
        }
        // Set before the sheet is hidden, and the event filter is removed first too, so that
        // hide() cannot lead back here and report Abort in place of the response.
        m_done = true;
        if (m_sheet) {
            m_sheet->removeEventFilter(this);
            if (hide) {
                m_sheet->hide();
            }
            m_sheet->setWindowModality(Qt::NonModal);
            if (QWindow* handle = m_sheet->windowHandle()) {
                handle->setTransientParent(nullptr);
            }
        }
        complete(response);
        deleteLater();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_sheet && event->type() == QEvent::Hide) {
            finish(ModalResponse::Abort, false);
        }
        return false;
    }

private:
    void complete(int response)
    {
        // The member is emptied before the call, so the completion runs at most once even if it
        // leads back here.
        if (auto completion = std::exchange(m_completion, {})) {
            completion(response);
        }
    }

    QPointer<QWidget> m_sheet;
    QPointer<QWidget> m_parent;
    std::function<void(int)> m_completion;
    bool m_done = false;
};

SheetSession* sessionOf(const QWidget& sheet)
{
    for (QObject* child : sheet.children()) {
        if (child->objectName() == QLatin1String(sessionName)) {
            // The class has no Q_OBJECT macro, so qobject_cast is no choice here.
            auto* session = dynamic_cast<SheetSession*>(child);
            // A finished session stays a child until the event loop deletes it; passing over it
            // lets the sheet be begun again meanwhile.
            if (session != nullptr && !session->isDone()) {
                return session;
            }
        }
    }
    return nullptr;
}

} // namespace

bool beginSheet(QWidget& sheet, QWidget& parent, std::function<void(int)> completion)
{
    // A sheet has one open session at a time. On refusal the new completion is dropped without
    // being called.
    if (sessionOf(sheet) != nullptr) {
        return false;
    }
    QWidget* parentWindow = parent.window();
    sheet.setWindowModality(Qt::WindowModal);
    sheet.winId(); // the native window, so that it can name its parent
    parentWindow->winId();
    if (QWindow* handle = sheet.windowHandle()) {
        handle->setTransientParent(parentWindow->windowHandle());
    }
    new SheetSession(sheet, *parentWindow, std::move(completion));
    sheet.show();
    sheet.raise();
    sheet.activateWindow();
    return true;
}

void endSheet(QWidget& sheet, int response)
{
    if (SheetSession* session = sessionOf(sheet)) {
        session->finish(response, true);
    }
}

QWidget* sheetParent(const QWidget& sheet)
{
    SheetSession* session = sessionOf(sheet);
    return session != nullptr ? session->parentWindow() : nullptr;
}

} // namespace tessra::appkit
