/*
 * Looks up an image by name, registering the library's compiled-in resources on the first call.
 */
#include "BrowserImages.h"

#include <tessra/classic_controls/QRVImageProcessing.h>

// Stays outside the namespace, where Q_INIT_RESOURCE would not link.
inline void initBrowserResources()
{
    Q_INIT_RESOURCE(classic_browser);
}

namespace tessra::classic_browser {

QIcon browserImage(const QString& name)
{
    static const bool loaded = [] {
        initBrowserResources();
        return true;
    }();
    (void)loaded;
    return classic_controls::imageNamed(name);
}

} // namespace tessra::classic_browser
