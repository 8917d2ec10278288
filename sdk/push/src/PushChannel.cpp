/*
 * Holds the handlers bound to one channel and runs those whose event name matches exactly. The map
 * is keyed by rising identifiers, which is what makes delivery follow binding order.
 */
#include "tessra/push/PushChannel.h"

#include "PushChannelAccess.h"

#include <vector>

namespace tessra::push {

PushChannel::PushChannel(QString name)
    : m_name(std::move(name))
{
}

bool PushChannel::isPrivate() const
{
    return m_name.startsWith(QLatin1String("private-"));
}

BindingId PushChannel::bind(const QString& eventName, EventHandler handler)
{
    // Numbers are not handed out again, even after unbindAll(), so an old identifier cannot remove
    // a newer handler.
    const BindingId binding = m_nextBinding++;
    m_bindings.emplace(binding, Binding { eventName, std::move(handler) });
    return binding;
}

void PushChannel::unbind(BindingId binding)
{
    m_bindings.erase(binding);
}

void PushChannel::unbindAll()
{
    m_bindings.clear();
}

void PushChannel::deliver(const PushEvent& event) const
{
    // Handlers may change the bindings, so they run from a copy; one unbound
    // meanwhile is skipped.
    std::vector<std::pair<BindingId, EventHandler>> handlers;
    for (const auto& [binding, entry] : m_bindings) {
        if (entry.eventName == event.eventName) {
            handlers.emplace_back(binding, entry.handler);
        }
    }
    for (const auto& [binding, handler] : handlers) {
        // Calling an empty std::function would throw, hence the second test. Handlers bound during
        // this delivery are not in the copy and wait for the next event.
        if (m_bindings.count(binding) != 0 && handler) {
            handler(event);
        }
    }
}

} // namespace tessra::push
