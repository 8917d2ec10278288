/*
 * Tracks whether a host can be reached and announces changes through the notification center.
 * Starting connects to the monitor's signal and asks once; each network change abandons the open
 * question and asks a new one, whose answer arrives later on the main loop. Only an answer that
 * differs from the last is stored and posted. The base class registers live objects so that a
 * sender pointer can be turned back into a notifier. None of this state is locked, so it belongs
 * to the main thread.
 */
#include "tessra/classic_app/ReachabilityNotifier.h"

#include <tessra/foundation/NotificationCenter.h>

#include <gio/gio.h>

#include <optional>
#include <unordered_set>

namespace tessra::classic_app {
namespace {

// The notifiers alive now: a sender is only trusted as one while it is.
std::unordered_set<const void*>& liveNotifiers()
{
    static std::unordered_set<const void*> notifiers;
    return notifiers;
}

// GIO's default monitor signals on the default main context, which is Qt's
// main loop; each network change asks again whether the host has a route.
class GioReachabilityNotifier final : public ReachabilityNotifier {
public:
    // Takes over the caller's reference to the address; the destructor drops it.
    explicit GioReachabilityNotifier(GSocketConnectable* address)
        : monitor_(g_network_monitor_get_default())
        , address_(address)
    {
    }

    ~GioReachabilityNotifier() override
    {
        // Must come first: it cuts off both the signal and the open question, which would
        // otherwise call into a destroyed object.
        stopNotifier();
        g_object_unref(address_);
    }

    void startNotifier() override
    {
        // A second handler would overwrite the first one's id, and the first could then no longer
        // be disconnected.
        if (handler_ != 0) {
            return;
        }
        handler_ = g_signal_connect(monitor_, "network-changed", G_CALLBACK(&GioReachabilityNotifier::onNetworkChanged), this);
        check();
    }

    void stopNotifier() override
    {
        if (handler_ != 0) {
            g_signal_handler_disconnect(monitor_, handler_);
            handler_ = 0;
        }
        abandonCheck();
    }

    // False until the first answer; after a stop, still the last known answer.
    bool isReachable() const override { return reachable_.value_or(false); }

private:
    // One question in flight; its owner is cleared when it is abandoned.
    struct Check {
        GioReachabilityNotifier* owner;
        GCancellable* cancellable;
    };

    static void onNetworkChanged(GNetworkMonitor*, gboolean, gpointer self)
    {
        static_cast<GioReachabilityNotifier*>(self)->check();
    }

    static void onAnswer(GObject* source, GAsyncResult* result, gpointer data)
    {
        auto* pending = static_cast<Check*>(data);
        GError* error = nullptr;
        // A failed query also yields FALSE, so an error other than cancellation counts as
        // unreachable.
        const bool reachable = g_network_monitor_can_reach_finish(G_NETWORK_MONITOR(source), result, &error) != FALSE;
        const bool cancelled = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
        if (error) {
            g_error_free(error);
        }
        GioReachabilityNotifier* owner = pending->owner;
        g_object_unref(pending->cancellable);
        delete pending;
        // Both tests are needed: a query that had already finished when it was abandoned may come
        // back without the cancelled error, but its owner is cleared.
        if (!owner || cancelled) {
            return;
        }
        // Cleared before answer(), because an observer may stop or restart the notifier and would
        // then reach the Check just freed.
        owner->pending_ = nullptr;
        owner->answer(reachable);
    }

    void check()
    {
        abandonCheck();
        pending_ = new Check { this, g_cancellable_new() };
        g_network_monitor_can_reach_async(monitor_, address_, pending_->cancellable, &GioReachabilityNotifier::onAnswer, pending_);
    }

    void abandonCheck()
    {
        if (pending_) {
            // The Check isn't deleted here, as GIO still calls back with it after a cancel;
            // onAnswer frees it.
            pending_->owner = nullptr;
            g_cancellable_cancel(pending_->cancellable);
            pending_ = nullptr;
        }
    }

    void answer(bool reachable)
    {
        // An empty optional equals neither value, so the first answer is posted even when it is
        // false.
        if (reachable_ == reachable) {
            return;
        }
        reachable_ = reachable;
        postChanged();
    }

    GNetworkMonitor* monitor_; // GIO's, not ours
    GSocketConnectable* address_;
    gulong handler_ = 0;
    Check* pending_ = nullptr; // freed by its answer
    std::optional<bool> reachable_;
};

} // namespace

ReachabilityNotifier::ReachabilityNotifier()
{
    liveNotifiers().insert(this);
}

ReachabilityNotifier::~ReachabilityNotifier()
{
    liveNotifiers().erase(this);
}

ReachabilityNotifier* ReachabilityNotifier::fromSender(const void* sender)
{
    if (!sender || !liveNotifiers().contains(sender)) {
        return nullptr;
    }
    // The set holds, and postChanged sends, the address of this base class, so the cast from void
    // gives back the same type.
    return static_cast<ReachabilityNotifier*>(const_cast<void*>(sender));
}

void ReachabilityNotifier::postChanged() const
{
    foundation::NotificationCenter::defaultCenter().post(changedNotification, this);
}

// A blank name or one that can't be parsed gives null, which callers must test for. "host:8080"
// keeps its port, while plain "host" gets 443.
ReachabilityNotifier::Factory ReachabilityNotifier::gioFactory()
{
    return [](const QString& hostname) -> std::unique_ptr<ReachabilityNotifier> {
        if (hostname.trimmed().isEmpty()) {
            return nullptr;
        }
        // "host" or "host:port"; the web host answers on HTTPS.
        GSocketConnectable* address = g_network_address_parse(hostname.toUtf8().constData(), 443, nullptr);
        if (!address) {
            return nullptr;
        }
        return std::make_unique<GioReachabilityNotifier>(address);
    };
}

} // namespace tessra::classic_app
