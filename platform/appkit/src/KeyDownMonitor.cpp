#include "tessra/appkit/KeyDownMonitor.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QWidget>

#include <map>
#include <optional>
#include <vector>

namespace tessra::appkit {

namespace {

bool isModifierKey(int key)
{
    return (key >= Qt::Key_Shift && key <= Qt::Key_ScrollLock) || key == Qt::Key_Super_L || key == Qt::Key_Super_R
        || key == Qt::Key_Hyper_L || key == Qt::Key_Hyper_R || key == Qt::Key_AltGr;
}

// One application event filter for all monitors. Qt delivers each key press
// twice, first as a ShortcutOverride (before any shortcut is matched) and then
// as the KeyPress, and hands either on from the focus widget to its parents
// until someone accepts it. The monitors are asked once per press, in the
// first phase that reaches a widget, and a consumed press is eaten in both.
class KeyDownDispatcher final : public QObject {
public:
    explicit KeyDownDispatcher(QObject* parent)
        : QObject(parent)
    {
        QCoreApplication::instance()->installEventFilter(this);
    }

    int add(KeyDownHandler handler)
    {
        const int id = nextId_++;
        handlers_.emplace(id, std::move(handler));
        return id;
    }

    void remove(int id) { handlers_.erase(id); }
    int count() const { return static_cast<int>(handlers_.size()); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const QEvent::Type type = event->type();
        if (type != QEvent::ShortcutOverride && type != QEvent::KeyPress) {
            return false;
        }
        auto* const receiver = qobject_cast<QWidget*>(watched);
        auto* const key = static_cast<QKeyEvent*>(event);
        if (!receiver || isModifierKey(key->key()) || isHandedOn(receiver, event)) {
            return false;
        }
        lastEvent_ = event;
        lastType_ = type;
        lastReceiver_ = receiver;

        const Press press { key->key(), key->modifiers() };
        bool consumed = false;
        if (type == QEvent::ShortcutOverride) {
            consumed = ask(KeyDownEvent::from(*key));
            overridden_ = Decision { press, consumed };
        } else if (overridden_ && overridden_->press == press) {
            consumed = overridden_->consumed;
            overridden_.reset();
        } else {
            overridden_.reset();
            consumed = ask(KeyDownEvent::from(*key));
        }
        if (consumed) {
            event->accept(); // an accepted override keeps the shortcuts away
        }
        return consumed;
    }

private:
    struct Press {
        int key;
        Qt::KeyboardModifiers modifiers;
        bool operator==(const Press&) const = default;
    };
    struct Decision {
        Press press;
        bool consumed;
    };

    // The same event reaching a parent of the widget that already had it.
    bool isHandedOn(QWidget* receiver, const QEvent* event) const
    {
        return event == lastEvent_ && event->type() == lastType_ && !lastReceiver_.isNull()
            && receiver != QApplication::focusWidget() && receiver->isAncestorOf(lastReceiver_.data());
    }

    bool ask(const KeyDownEvent& keyDown)
    {
        std::vector<int> ids;
        ids.reserve(handlers_.size());
        for (auto it = handlers_.rbegin(); it != handlers_.rend(); ++it) {
            ids.push_back(it->first);
        }
        for (const int id : ids) {
            const auto found = handlers_.find(id);
            if (found == handlers_.end()) {
                continue; // removed by an earlier handler
            }
            const KeyDownHandler handler = found->second; // the handler may remove itself
            if (handler(keyDown)) {
                return true;
            }
        }
        return false;
    }

    std::map<int, KeyDownHandler> handlers_;
    int nextId_ = 1;
    const QEvent* lastEvent_ = nullptr;
    QEvent::Type lastType_ = QEvent::None;
    QPointer<QWidget> lastReceiver_;
    std::optional<Decision> overridden_;
};

QPointer<KeyDownDispatcher>& dispatcherSlot()
{
    static QPointer<KeyDownDispatcher> dispatcher;
    return dispatcher;
}

KeyDownDispatcher* dispatcher()
{
    QPointer<KeyDownDispatcher>& slot = dispatcherSlot();
    if (slot.isNull() && QCoreApplication::instance()) {
        slot = new KeyDownDispatcher(QCoreApplication::instance()); // lives as long as the application
    }
    return slot.data();
}

} // namespace

KeyDownEvent KeyDownEvent::from(const QKeyEvent& event)
{
    KeyDownEvent keyDown;
    keyDown.key = event.key();
    const Qt::KeyboardModifiers modifiers = event.modifiers();
    keyDown.command = modifiers.testFlag(Qt::ControlModifier);
    keyDown.shift = modifiers.testFlag(Qt::ShiftModifier);
    keyDown.option = modifiers.testFlag(Qt::AltModifier);
    keyDown.isAutoRepeat = event.isAutoRepeat();
    // With Control held the event's text is a control character; rebuild what
    // the key types.
    if (keyDown.key >= Qt::Key_A && keyDown.key <= Qt::Key_Z) {
        const QChar letter(u'a' + (keyDown.key - Qt::Key_A));
        keyDown.characters = keyDown.shift ? letter.toUpper() : letter;
    } else if (keyDown.key >= Qt::Key_0 && keyDown.key <= Qt::Key_9 && !keyDown.shift) {
        keyDown.characters = QChar(u'0' + (keyDown.key - Qt::Key_0));
    } else {
        keyDown.characters = event.text();
    }
    return keyDown;
}

KeyDownMonitor::KeyDownMonitor(KeyDownHandler handler)
    : id_(0)
{
    if (KeyDownDispatcher* const target = dispatcher(); target && handler) {
        id_ = target->add(std::move(handler));
    }
}

KeyDownMonitor::~KeyDownMonitor()
{
    if (KeyDownDispatcher* const target = dispatcherSlot().data(); target && id_ != 0) {
        target->remove(id_);
    }
}

int KeyDownMonitor::installedCount()
{
    const KeyDownDispatcher* const target = dispatcherSlot().data();
    return target ? target->count() : 0;
}

} // namespace tessra::appkit
