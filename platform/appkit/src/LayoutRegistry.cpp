/*
 * Keeps factories for view controllers and window controllers in one table, keyed by layout name
 * and identifier together. Registration adds a factory, and the make methods look the pair up,
 * call the factory and pass ownership of the new controller to the caller. Each pair holds one
 * factory of one kind.
 */
#include "tessra/appkit/LayoutRegistry.h"

namespace tessra::appkit {

LayoutRegistry& LayoutRegistry::shared()
{
    static LayoutRegistry registry;
    return registry;
}

bool LayoutRegistry::registerViewController(
    const QString& layout, const QString& identifier, ViewControllerFactory factory)
{
    // Tests the pair for both kinds, so one taken by a window controller is refused here too, and
    // the first registration stays.
    if (!factory || contains(layout, identifier)) {
        return false;
    }
    entries_[{ layout, identifier }].viewController = std::move(factory);
    return true;
}

bool LayoutRegistry::registerWindowController(
    const QString& layout, const QString& identifier, WindowControllerFactory factory)
{
    if (!factory || contains(layout, identifier)) {
        return false;
    }
    entries_[{ layout, identifier }].windowController = std::move(factory);
    return true;
}

bool LayoutRegistry::contains(const QString& layout, const QString& identifier) const
{
    return entries_.find({ layout, identifier }) != entries_.end();
}

std::unique_ptr<ViewController> LayoutRegistry::makeViewController(
    const QString& layout, const QString& identifier) const
{
    const auto found = entries_.find({ layout, identifier });
    if (found == entries_.end() || !found->second.viewController) {
        return nullptr;
    }
    return found->second.viewController();
}

std::unique_ptr<WindowController> LayoutRegistry::makeWindowController(
    const QString& layout, const QString& identifier) const
{
    const auto found = entries_.find({ layout, identifier });
    // The entry exists for a view controller as well, but then this factory is empty and must not
    // be called.
    if (found == entries_.end() || !found->second.windowController) {
        return nullptr;
    }
    return found->second.windowController();
}

} // namespace tessra::appkit
