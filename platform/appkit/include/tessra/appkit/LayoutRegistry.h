#pragma once

#include "tessra/appkit/ViewController.h"
#include "tessra/appkit/WindowController.h"

#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <utility>

namespace tessra::appkit {

// Factories of window and view controllers by layout name and identifier, in
// place of storyboards and nib files: a storyboard is a layout with several
// identifiers, a nib file a layout whose single entry has the empty
// identifier. Main thread only.
class LayoutRegistry {
public:
    using ViewControllerFactory = std::function<std::unique_ptr<ViewController>()>;
    using WindowControllerFactory = std::function<std::unique_ptr<WindowController>()>;

    // The registry of the process.
    static LayoutRegistry& shared();

    // False, keeping the earlier entry, when the identifier is already taken
    // in that layout (by either kind) or the factory is empty.
    bool registerViewController(const QString& layout, const QString& identifier, ViewControllerFactory factory);
    bool registerWindowController(const QString& layout, const QString& identifier, WindowControllerFactory factory);
    bool contains(const QString& layout, const QString& identifier) const;

    // A new controller of type T, or null when nothing is registered under the
    // name or the factory makes something that is not a T.
    template <class T = ViewController>
    std::unique_ptr<T> instantiateViewController(const QString& layout, const QString& identifier = {}) const
    {
        return downcast<T>(makeViewController(layout, identifier));
    }
    template <class T = WindowController>
    std::unique_ptr<T> instantiateWindowController(const QString& layout, const QString& identifier = {}) const
    {
        return downcast<T>(makeWindowController(layout, identifier));
    }

private:
    using Key = std::pair<QString, QString>;
    struct Entry {
        ViewControllerFactory viewController;
        WindowControllerFactory windowController;
    };

    std::unique_ptr<ViewController> makeViewController(const QString& layout, const QString& identifier) const;
    std::unique_ptr<WindowController> makeWindowController(const QString& layout, const QString& identifier) const;

    template <class T, class Base> static std::unique_ptr<T> downcast(std::unique_ptr<Base> made)
    {
        if (auto* typed = dynamic_cast<T*>(made.get())) {
            made.release();
            return std::unique_ptr<T>(typed);
        }
        return nullptr;
    }

    std::map<Key, Entry> entries_;
};

} // namespace tessra::appkit
