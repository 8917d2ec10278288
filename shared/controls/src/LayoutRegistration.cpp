/*
 * Ties each popover controller's nib name to a factory in the shared registry, so that a later
 * lookup by name can build a fresh controller.
 */
#include "LayoutRegistration.h"

#include "tessra/classic_controls/DatePickerViewController.h"
#include "tessra/classic_controls/QRVHelpPopoverViewController.h"

#include <tessra/appkit/LayoutRegistry.h>

namespace tessra::classic_controls {

void registerControlsLayouts()
{
    auto& registry = appkit::LayoutRegistry::shared();
    const auto registerNib = [&registry](const QString& nib, appkit::LayoutRegistry::ViewControllerFactory factory) {
        // Names already in the registry keep their factory, which makes repeated calls harmless
        // and lets an earlier registration win.
        if (!registry.contains(nib, QString())) {
            registry.registerViewController(nib, QString(), std::move(factory));
        }
    };
    registerNib(
        QRVHelpPopoverViewController::nibName(), [] { return std::make_unique<QRVHelpPopoverViewController>(); });
    registerNib(DatePickerPopoverContentViewController::nibName(),
        [] { return std::make_unique<DatePickerPopoverContentViewController>(); });
}

} // namespace tessra::classic_controls
