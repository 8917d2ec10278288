/*
 * Keeps the "Transferring" menu entry in step with the uploads the extension reports. A timer
 * started by resume() calls poll(), which finds the service, asks for the current transfers and
 * takes the answer to the main queue. There reached() notes whether the service answered and
 * show() rebuilds the submenu. Callbacks hold self_ weakly, so an answer that arrives after
 * destruction is dropped.
 */
#include "tessra/sync_host/TransferStatusTracking.h"

#include "tessra/sync_host/HostTexts.h"

#include <tessra/common/Log.h>
#include <tessra/foundation/DispatchQueue.h>

namespace tessra::sync_host {
namespace {

const char function[] = "resumeTransferStatusTracking()";

} // namespace

TransferStatusTracking::TransferStatusTracking(ExtensionServiceFinder finder, StatusMenu& menu, foundation::Clock& clock)
    : finder_(std::move(finder))
    , menu_(menu)
    , clock_(clock)
    , logger_(common::commonLogger(QStringLiteral("AppDelegate")))
{
}

TransferStatusTracking::~TransferStatusTracking()
{
    *self_ = nullptr;
}

// The count is put in by hand after the text lookup, because QString::arg() does not know "%lld".
// A count of 3 gives "3 files are being transferred" in the untranslated text.
QString TransferStatusTracking::headerText(qsizetype count)
{
    return hostText(QStringLiteral("%lld files are being transferred")).replace(QStringLiteral("%lld"), QString::number(count));
}

void TransferStatusTracking::resume()
{
    timer_ = std::make_unique<foundation::DispatchTimer>(
        foundation::mainQueue(),
        [weak = std::weak_ptr<TransferStatusTracking*>(self_)] {
            if (auto self = weak.lock(); self && *self) {
                (*self)->poll();
            }
        },
        clock_);
    timer_->schedule(interval, interval, 2 * interval);
}

void TransferStatusTracking::stop()
{
    if (timer_) {
        timer_->cancel();
    }
}

// Reports the loss at once and polls straight away instead of waiting for the next tick. Ignored
// while tracking is off.
void TransferStatusTracking::serviceGone()
{
    if (!isTracking()) {
        return;
    }
    reached(false);
    poll();
}

void TransferStatusTracking::poll()
{
    const std::weak_ptr<TransferStatusTracking*> weak = self_;
    auto failed = [weak](const foundation::Error& error) {
        if (auto self = weak.lock(); self && *self) {
            TESSRA_LOG_ERROR((*self)->logger_, function,
                QStringLiteral("AppDelegate.%1 %2").arg(QLatin1String(function), error.localizedDescription()));
        }
        // reachable_ and its callback belong to the main queue, but this handler runs wherever the
        // answer arrives.
        foundation::mainQueue().post([weak] {
            if (auto self = weak.lock(); self && *self) {
                (*self)->reached(false);
            }
        });
    };
    finder_([weak, failed](foundation::Result<std::shared_ptr<common::ExtensionService>> service) {
        if (!service) {
            failed(service.error());
            return;
        }
        // The proxy lives until its reply: every poll has its own.
        const std::shared_ptr<common::ExtensionService> proxy = service.value();
        proxy->currentTransfers(QStringLiteral("file"), QStringLiteral("create"),
            [weak, failed, proxy](foundation::Result<std::vector<common::Transfer>> transfers) {
                if (!transfers) {
                    failed(transfers.error());
                    return;
                }
                foundation::mainQueue().post([weak, list = transfers.value()] {
                    if (auto self = weak.lock(); self && *self) {
                        (*self)->reached(true);
                        (*self)->show(list);
                    }
                });
            });
    });
}

void TransferStatusTracking::reached(bool reachable)
{
    // The first answer that works is no news; the first failure is.
    const bool changed = reachable_ ? *reachable_ != reachable : !reachable;
    // Stored before the callback runs, so the callback already meets the new state. For the
    // answers true, true, false, false, true the callback runs at the third and the fifth.
    reachable_ = reachable;
    if (changed && reachability_) {
        reachability_(reachable);
    }
}

void TransferStatusTracking::show(const std::vector<common::Transfer>& transfers)
{
    appkit::MenuItem& item = menu_.transferringMenuItem();
    // Hiding the entry is enough here; the old rows stay in the submenu until the next list that
    // is not empty replaces them.
    if (transfers.empty()) {
        item.hidden = true;
        return;
    }
    item.hidden = false;
    appkit::Menu& submenu = menu_.transferStatusMenu();
    // Rebuilt from scratch on every non-empty list: three transfers give five items, a header, a
    // separator and three names.
    submenu.items().clear();
    appkit::MenuItem header;
    header.title = headerText(static_cast<qsizetype>(transfers.size()));
    header.enabled = false;
    submenu.addItem(header);
    submenu.addSeparator();
    submenu.items().back().enabled = false;
    for (const common::Transfer& transfer : transfers) {
        appkit::MenuItem line;
        line.title = transfer.name;
        line.enabled = false;
        line.indentationLevel = 1;
        submenu.addItem(line);
    }
}

} // namespace tessra::sync_host
