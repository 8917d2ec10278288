#pragma once

#include <tessra/classic_app/ReachabilityNotifier.h>

#include <QSet>

#include <memory>
#include <vector>

namespace tessra::classic_app::testing {

// A notifier whose answers the test gives.
class FakeReachabilityNotifier final : public ReachabilityNotifier {
public:
    explicit FakeReachabilityNotifier(bool reachable)
        : reachable_(reachable)
    {
    }
    void startNotifier() override { started_ = true; }
    void stopNotifier() override { started_ = false; }
    bool isReachable() const override { return reachable_; }
    bool started() const { return started_; }

    // A change of network: posts only while started, as the real one does.
    void report(bool reachable)
    {
        reachable_ = reachable;
        if (started_) {
            postChanged();
        }
    }
    // A change that was under way before the notifier was stopped.
    void reportAnyway(bool reachable)
    {
        reachable_ = reachable;
        postChanged();
    }

private:
    bool reachable_;
    bool started_ = false;
};

// Makes fake notifiers (kept alive by their service) and remembers them.
struct FakeReachabilityNotifiers {
    bool reachable = false;
    QSet<QString> refusedHosts;
    std::vector<FakeReachabilityNotifier*> made;
    FakeReachabilityNotifier* last() const { return made.empty() ? nullptr : made.back(); }

    ReachabilityNotifier::Factory factory()
    {
        return [this](const QString& host) -> std::unique_ptr<ReachabilityNotifier> {
            if (refusedHosts.contains(host)) {
                return nullptr;
            }
            auto notifier = std::make_unique<FakeReachabilityNotifier>(reachable);
            made.push_back(notifier.get());
            return notifier;
        };
    }
};

} // namespace tessra::classic_app::testing
