// The regular end of the program: the domain stays for the next start.
#include "tessra/sync_host/AppDelegate.h"


#include <tessra/foundation/DispatchQueue.h>

namespace tessra::sync_host {

void AppDelegate::quit()
{
    applicationShouldTerminate([this] {
        applicationWillTerminate();
        exitProcess(0);
    });
}

AppDelegate::TerminateReply AppDelegate::applicationShouldTerminate(std::function<void()> reply)
{
    constexpr const char* operation = "applicationShouldTerminate(_:)";
    info(operation);
    if (terminating_) {
        // One take-down at a time: Quit pressed while a signal's take-down runs.
        info(operation, QStringLiteral("NSApplication.TerminateReply.terminateLater"));
        return TerminateReply::terminateLater;
    }
    terminating_ = true;
    const std::weak_ptr<AppDelegate*> weak = self_;
    auto replyOnce = [weak, reply = std::move(reply)](foundation::Result<std::optional<QString>> result) {
        auto self = weak.lock();
        if (!self || !*self) {
            return;
        }
        if (!result) {
            (*self)->error("applicationShouldTerminate(_:)", result.error().localizedDescription());
        }
        reply();
    };
    // Quitting keeps the domain, its replica and its unsent changes: the
    // file-provider program goes on serving the folder. Only a sign-out
    // removes it.
    foundation::mainQueue().post([replyOnce = std::move(replyOnce)] { replyOnce(std::optional<QString>()); });
    info(operation, QStringLiteral("NSApplication.TerminateReply.terminateLater"));
    return TerminateReply::terminateLater;
}

void AppDelegate::applicationWillTerminate()
{
    info("applicationWillTerminate(_:)");
    deps_.distributedCenter.post(willTerminateName);
    // Posting only queues the signal; the process may end before it is written.
    deps_.distributedCenter.flush();
}

} // namespace tessra::sync_host
