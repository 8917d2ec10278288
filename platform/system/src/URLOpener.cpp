/*
 * Opens URLs through a replaceable opener, the desktop's by default.
 */
#include "tessra/system/URLOpener.h"

#include <QDesktopServices>

namespace tessra::system {
namespace {

class DesktopURLOpener final : public URLOpener {
public:
    bool open(const QUrl& url) override { return QDesktopServices::openUrl(url); }
};

// Returns the pointer by reference so that ScopedURLOpener can swap it.
URLOpener*& current()
{
    static DesktopURLOpener desktop;
    static URLOpener* opener = &desktop;
    return opener;
}

} // namespace

URLOpener& urlOpener()
{
    return *current();
}

// Scopes must end in reverse order, since each restores the opener it found. The opener given must
// outlive the scope.
ScopedURLOpener::ScopedURLOpener(URLOpener& opener)
    : previous_(current())
{
    current() = &opener;
}

ScopedURLOpener::~ScopedURLOpener()
{
    current() = previous_;
}

} // namespace tessra::system
