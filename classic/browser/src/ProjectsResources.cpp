/*
 * Registers the projects resources once per process, even when calls coincide.
 */
#include "ProjectsResources.h"

#include <QtGlobal>

#include <mutex>

// Stays outside the namespace, since Q_INIT_RESOURCE declares a global function.
static void initProjectsResources()
{
    Q_INIT_RESOURCE(projects);
}

namespace tessra::classic_browser {

void ensureProjectsResources()
{
    static std::once_flag once;
    std::call_once(once, [] { initProjectsResources(); });
}

} // namespace tessra::classic_browser
