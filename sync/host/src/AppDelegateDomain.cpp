// The account's domain: registration, take-down, sign-in completion and the
// classic client's hand-over. One job runs at a time.
#include "tessra/sync_host/AppDelegate.h"

#include "tessra/sync_host/HostTexts.h"

#include "tessra/sync_host/DomainTakeDown.h"

#include <tessra/appkit/AlertPresenter.h>
#include <tessra/common/TessraBackend.h>
#include <tessra/common/TessraError.h>
#include <tessra/common/WebConnection.h>
#include <tessra/common/WebService.h>
#include <tessra/foundation/DispatchQueue.h>

namespace tessra::sync_host {

using fileprovider::DomainRemovalMode;
using foundation::Result;

// Starts the job inside this call when the queue is idle, otherwise leaves it in line. The queue
// has no lock, so calls belong on the main thread; logout, which may come from elsewhere, posts
// itself there first. A job has to call its finished callback on every path, or the jobs behind it
// never start.
void AppDelegate::enqueue(Job job)
{
    jobs_.push_back(std::move(job));
    if (!jobRunning_) {
        runNextJob();
    }
}

void AppDelegate::runNextJob()
{
    if (jobs_.empty()) {
        // The flag stays true from the moment a job ends until this later turn finds the queue
        // empty. A job enqueued in that gap therefore waits its turn and does not start beside the
        // next one.
        jobRunning_ = false;
        return;
    }
    // Set before the job is called, since the job may enqueue another while it runs. With A
    // running, B enqueued by A just joins the queue and starts on the turn posted after A has
    // finished.
    jobRunning_ = true;
    // Moved out before the pop, so the job outlives its place in the queue. It is destroyed when
    // this method returns, often before its work is done, so its callbacks must hold copies of
    // what they need.
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    const std::weak_ptr<AppDelegate*> weak = self_;
    auto finished = std::make_shared<bool>(false);
    job([weak, finished] {
        // A second call from the same job is ignored; otherwise it would post another turn and two
        // jobs could run at once.
        if (*finished) {
            return;
        }
        *finished = true;
        // The next job starts on a later turn, never inside the one ending.
        foundation::mainQueue().post([weak] {
            if (auto self = weak.lock(); self && *self) {
                (*self)->runNextJob();
            }
        });
    });
}

void AppDelegate::showCriticalAlert(const QString& message, const QString& informative)
{
    appkit::Alert alert;
    alert.messageText = message;
    alert.informativeText = informative;
    alert.style = appkit::AlertStyle::Critical;
    appkit::alertPresenter().runModal(alert);
}

void AppDelegate::launchFileProviderExtension(
    const QString& identifier, std::function<void(Result<fileprovider::Domain>)> done)
{
    enqueue([this, identifier, done](std::function<void()> finished) {
        // The caller's callback runs before finished, so it still belongs to this job: whatever it
        // enqueues starts after this one has ended.
        launchDomainNow(identifier, [done, finished](Result<fileprovider::Domain> result) {
            if (done) {
                done(std::move(result));
            }
            finished();
        });
    });
}

// Does the work without queueing, for code that is already inside a job. The steps run strictly in
// turn: drop a different current domain, remove the others, add this one, ask for its path, open
// the folder, report through done.
void AppDelegate::launchDomainNow(const QString& identifier, std::function<void(Result<fileprovider::Domain>)> done)
{
    constexpr const char* operation = "launchFileProviderExtension(with:)";
    const std::weak_ptr<AppDelegate*> weak = self_;
    const auto alive = [weak]() -> AppDelegate* {
        auto self = weak.lock();
        return self ? *self : nullptr;
    };
    // Every answer of the system comes back to the main thread.
    const auto onMain = [](auto next) {
        // Wraps a callback for whatever result type it is given. The inner lambda is mutable
        // because it moves its own copy of the result into next. Without this hop, domain_ and
        // manager_ could be touched from another thread.
        return [next](auto result) {
            foundation::mainQueue().post([next, result]() mutable { next(std::move(result)); });
        };
    };
    const auto fail = [alive, done, operation](const foundation::Error& error) {
        if (AppDelegate* self = alive()) {
            // Domain and code form the fingerprint, so reports of the same error are grouped even
            // when their descriptions differ.
            self->deps_.crashReporter.capture({ .level = system::CrashLevel::Error,
                .message = error.description(),
                .fingerprint = { error.domain(), QString::number(error.code()) } });
            self->error(operation, QStringLiteral("Add domain: ") + error.description());
        }
        // Outside the test for the delegate, so the caller gets its answer, and the job its end,
        // even when nobody is left to log.
        done(error);
    };
    const auto addNew = [this, alive, identifier, done, fail, onMain, operation] {
        fileprovider::Domain domain(identifier, QStringLiteral("Tessra"));
        domain.setSupportsStringSearchRequest(true);
        // Set before the system has agreed to anything. A failure further down leaves these
        // members as they are, so another try with the same identifier comes straight back to
        // addNew.
        domain_ = domain;
        ++domainNumber_;
        manager_ = fileprovider::Manager::forDomain(domain);
        // The domains of other environments go; this one's stays with its
        // replica and unsent changes (the file-provider program keeps each
        // replica to the account it was made for).
        removeOtherDomains(identifier,
            onMain([alive, domain, done, fail, onMain, operation](Result<void> removed) {
                if (!removed) {
                    fail(removed.error());
                    return;
                }
                // Starts only after the other domains have gone; a failed removal ends the launch
                // before anything is added.
                fileprovider::Manager::addDomain(
                    domain, onMain([alive, domain, done, fail, onMain, operation](Result<void> added) {
                        if (!added) {
                            fail(added.error());
                            return;
                        }
                        AppDelegate* self = alive();
                        // Holding the shared pointer keeps the manager alive through the request
                        // below. If there is none, the domain is reported as added and the folder
                        // is simply not opened.
                        const std::shared_ptr<fileprovider::Manager> manager = self ? self->manager_ : nullptr;
                        const auto finish = [alive, domain, done, operation] {
                            if (AppDelegate* owner = alive()) {
                                owner->info(operation, QStringLiteral("Add domain: ") + domain.identifier());
                            }
                            done(domain);
                        };
                        if (!manager) {
                            finish();
                            return;
                        }
                        manager->userVisiblePath(fileprovider::ItemIdentifier::rootContainer(),
                            onMain([alive, fail, finish](Result<QString> root) {
                                // The domain is registered by now, yet a failure to find its path
                                // is still reported as a failed launch.
                                if (!root) {
                                    fail(root.error());
                                    return;
                                }
                                if (AppDelegate* owner = alive(); owner && owner->deps_.folders) {
                                    owner->deps_.folders->open(QUrl::fromLocalFile(root.value()));
                                }
                                finish();
                            }));
                    }));
            }));
    };
    // Signing in again for the same domain keeps it; adding it again brings it up to date.
    if (!domain_ || domain_->identifier() == identifier) {
        addNew();
        return;
    }
    // Another identifier means another domain: with "a" current and "b" wanted, "a" is removed
    // first and addNew runs from the answer. If the removal fails, nothing is added and domain_
    // still names "a".
    info(operation, QStringLiteral("Remove domain %1").arg(domainNumber_));
    fileprovider::Manager::removeDomain(
        *domain_, DomainRemovalMode::RemoveAll, onMain([done, addNew](Result<std::optional<QString>> removed) {
            if (!removed) {
                done(removed.error());
                return;
            }
            addNew();
        }));
}

namespace {

// Removes the domains one after the other; the first failure ends it.
void removeEach(std::vector<fileprovider::Domain> domains, std::function<void(Result<void>)> done)
{
    // Also the end of the chain: each successful removal calls this function again with one domain
    // fewer, until the list is empty and done gets success.
    if (domains.empty()) {
        done({});
        return;
    }
    // Copied before pop_back destroys the original. Working from the back means that a list of "a"
    // and "c" loses "c" first.
    const fileprovider::Domain domain = domains.back();
    domains.pop_back();
    // The rest of the list and done travel inside the callback, which is mutable so that it can
    // move them on to the next round. The next removal is not requested until this one has
    // succeeded.
    fileprovider::Manager::removeDomain(domain, DomainRemovalMode::PreserveDirtyUserData,
        [domains = std::move(domains), done = std::move(done)](Result<std::optional<QString>> removed) mutable {
            if (!removed) {
                done(removed.error());
                return;
            }
            removeEach(std::move(domains), std::move(done));
        });
}

} // namespace

void AppDelegate::removeOtherDomains(const QString& kept, std::function<void(Result<void>)> done)
{
    fileprovider::Manager::allDomains([kept, done](Result<std::vector<fileprovider::Domain>> listed) {
        if (!listed) {
            done(listed.error());
            return;
        }
        // With "a", "b" and "c" registered and "b" kept, this becomes "a" and "c". If nothing else
        // is registered the list stays empty, and removeEach reports success without removing
        // anything.
        std::vector<fileprovider::Domain> others;
        for (const fileprovider::Domain& domain : listed.value()) {
            if (domain.identifier() != kept) {
                others.push_back(domain);
            }
        }
        removeEach(std::move(others), done);
    });
}

// The queued form of takeDownNow. A job that needs a take-down, such as the one in logout, must
// call takeDownNow itself: waiting here for a second job would block both, as that one cannot
// start before the first has finished.
void AppDelegate::terminateFileProviderExtension(DomainRemovalMode mode, std::function<void()> done)
{
    enqueue([this, mode, done](std::function<void()> finished) {
        takeDownNow(mode, [done, finished] {
            if (done) {
                done();
            }
            finished();
        });
    });
}

void AppDelegate::takeDownNow(DomainRemovalMode mode, std::function<void()> done)
{
    // The menu item and the monitor go first, even if it turns out below that no domain is
    // registered. In that case done runs before this method returns.
    statusMenu_.accountMenuItem().hidden = true;
    deps_.ports.stopActivityLogMonitor();
    if (!domain_ || !manager_) {
        done();
        return;
    }
    const std::weak_ptr<AppDelegate*> weak = self_;
    DomainTakeDown::run(
        *domain_, *manager_, mode,
        [weak, done](Result<std::optional<QString>> removed) {
            auto self = weak.lock();
            if (self && *self) {
                AppDelegate& delegate = **self;
                // After a failed removal domain_ stays set and the transfer tracking goes on, so a
                // later take-down can try the same domain again. After a successful one the reset
                // makes the next take-down return early and the next launch go straight to addNew.
                if (!removed) {
                    delegate.error("terminateFileProviderExtension(withMode:)", removed.error().localizedDescription());
                } else {
                    delegate.domain_.reset();
                    delegate.deps_.ports.stopTransferStatusTracking();
                    // Files with unsent changes are never deleted: the user learns where they went.
                    if (removed.value() && delegate.deps_.notifyUser) {
                        delegate.deps_.notifyUser(hostText(QStringLiteral("Unsent changes were kept")),
                            hostText(QStringLiteral("Files with changes not yet uploaded were moved to %1"))
                                .arg(*removed.value()));
                    }
                }
            }
            // Runs after success, after failure and without a delegate, since the sign-out and the
            // queue both wait for it. It does not say whether the domain has gone.
            done();
        },
        deps_.clock, DomainTakeDown::defaultPatience,
        DomainTakeDown::Steps { .reason = DomainTakeDown::terminatingReason, .signalWorkingSet = true });
}

void AppDelegate::terminateAndExit(DomainRemovalMode mode)
{
    const std::weak_ptr<AppDelegate*> weak = self_;
    if (mode == DomainRemovalMode::PreserveDirtyUserData) {
        // A quit (the classic client's, an update's) keeps the domain: the
        // file-provider program goes on serving the folder and sending what
        // is unsent. Only a sign-out takes it down.
        enqueue([weak](std::function<void()> finished) {
            // Queued like other work, so the quit waits for a running registration or sign-out to
            // finish and does not cut it off halfway.
            if (auto self = weak.lock(); self && *self) {
                (*self)->statusMenu_.accountMenuItem().hidden = true;
                (*self)->deps_.ports.stopActivityLogMonitor();
                (*self)->exitProcess(0);
            }
            finished();
        });
        return;
    }
    // The exit is the take-down's callback, so the process ends after the removal has been
    // answered, whether or not it succeeded.
    terminateFileProviderExtension(mode, [weak] {
        if (auto self = weak.lock(); self && *self) {
            (*self)->exitProcess(0);
        }
    });
}

// Completes the launch check and the classic client's start alike. As a job, it cannot overlap
// with a sign-out or another registration.
void AppDelegate::didFinishAuthentication(common::ZVWEnterprise enterprise)
{
    enqueue([this, enterprise](std::function<void()> finished) { completeSignInNow(enterprise, finished); });
}

void AppDelegate::completeSignInNow(common::ZVWEnterprise enterprise, std::function<void()> finished)
{
    constexpr const char* operation = "didFinishAuthentication(enterprise:)";
    const std::weak_ptr<AppDelegate*> weak = self_;
    // The one way out for errors in this sign-in: it logs, alerts and then ends the job. Paths
    // that do not go through it have to call finished themselves.
    const auto failed = [weak, finished, operation](const foundation::Error& error) {
        if (auto self = weak.lock(); self && *self) {
            (*self)->error(operation, error.localizedDescription());
            (*self)->showCriticalAlert(error.localizedDescription());
        }
        finished();
    };
    if (authenticationWindowController_) {
        // The sign-in is done: this close is no reason to quit.
        closingAuthenticationWindowForCompletion_ = true;
        // The flag is true just for the length of this call, so a later close by the user is not
        // mistaken for a completed sign-in.
        authenticationWindowController_->close();
        closingAuthenticationWindowForCompletion_ = false;
    }
    // The same stored string serves twice: it selects the backend here and becomes the identifier
    // of the file-provider domain further down. A value that matches no backend ends the sign-in
    // before any request.
    const QString identifier = deps_.sharedDefaults.domain();
    const std::optional<common::TessraBackend> backend = common::backendForRawValue(identifier);
    if (!backend) {
        failed(common::tessraBackendError());
        return;
    }
    common::WebConnection(common::baseURL(*backend), &deps_.oauth)
        .makeAPICall(common::WebService::AuthenticatedUserParameter {}, std::nullopt, true, foundation::mainQueue(),
            [weak, enterprise, identifier, failed, finished](Result<foundation::Dictionary> user) {
                auto self = weak.lock();
                if (!self || !*self) {
                    finished();
                    return;
                }
                if (!user) {
                    failed(user.error());
                    return;
                }
                AppDelegate& delegate = **self;
                // Nothing of the signed-in state is set until the user's data has arrived, so a
                // failed request leaves these values as they were.
                delegate.deps_.sharedDefaults.setCurrentUser(user.value());
                delegate.enterprise_ = enterprise;
                delegate.deps_.ports.startTransferStatusTracking();
                delegate.isLogin_.set(true);
                delegate.updateAccountMenuItems(enterprise, user.value());
                // Called directly, not through launchFileProviderExtension: this is already a job,
                // and a queued launch would wait for it to finish while it waited for the launch.
                delegate.launchDomainNow(identifier, [weak, failed, finished](Result<fileprovider::Domain> domain) {
                    if (!domain) {
                        failed(domain.error());
                        return;
                    }
                    // The monitor needs the registered domain, so it starts last, after the launch
                    // has delivered one.
                    if (auto owner = weak.lock(); owner && *owner) {
                        (*owner)->deps_.ports.startActivityLogMonitor(domain.value());
                    }
                    finished();
                });
            });
}

// Returns the message first and the informative text second. The order of the tests matters:
// device restriction, then two-factor kinds, then the backend's code. An invalidOnetimeToken, if
// not device restricted, gets the two-factor message even when its code is the one for failed
// authentication.
std::pair<QString, QString> AppDelegate::dependentLaunchAlertTexts(const foundation::Error& error)
{
    using common::TessraErrorCase;
    const QString notSupported = hostText(QStringLiteral("This method of login is not supported."));
    const QString waitAndRetry = hostText(QStringLiteral("Please wait a few minutes and try again."));
    const std::optional<common::TessraError> tessra = common::TessraError::from(error);
    if (!tessra) {
        return { error.localizedDescription(), waitAndRetry };
    }
    if (tessra->isDeviceRestricted()) {
        return { hostText(QStringLiteral("Device restrictions are set.")), notSupported };
    }
    switch (tessra->kind) {
    case TessraErrorCase::twoStepVerificationNotSet:
    case TessraErrorCase::twoFactorRequired:
    case TessraErrorCase::onetimePasswordIssued:
    case TessraErrorCase::invalidOnetimeToken:
        return { hostText(QStringLiteral("Two factor authentication requested.")), notSupported };
    default:
        break;
    }
    if (tessra->backendCode() == common::authenticationFailedBackendCode) {
        return { hostText(QStringLiteral("Authentication failed.")),
            hostText(QStringLiteral("Incorrect combination of information entered.")) };
    }
    return { error.localizedDescription(), waitAndRetry };
}

void AppDelegate::launchByClassicTessra()
{
    constexpr const char* operation = "launchByClassicTessra()";
    // Unlike the launch check, this path does not try to renew an expired token; it ends the host.
    if (deps_.oauth.isExpired()) {
        error(operation, QStringLiteral("Token is invalid"));
        const std::weak_ptr<AppDelegate*> weak = self_;
        foundation::mainQueue().post([weak] {
            if (auto self = weak.lock(); self && *self) {
                (*self)->showCriticalAlert(hostText(QStringLiteral("Certification expiration date has passed")),
                    hostText(QStringLiteral("Please restart the application and try again.")));
            }
        });
        // An expired token is no reason to drop the user's unsent edits.
        terminateAndExit(DomainRemovalMode::PreserveDirtyUserData);
        return;
    }
    const std::weak_ptr<AppDelegate*> weak = self_;
    // Logs and alerts but does not quit, so the host goes on running after a failed request.
    const auto failed = [weak, operation](const foundation::Error& failure) {
        auto self = weak.lock();
        if (!self || !*self) {
            return;
        }
        (*self)->error(operation, failure.localizedDescription());
        const auto [message, informative] = dependentLaunchAlertTexts(failure);
        (*self)->showCriticalAlert(message, informative);
    };
    const std::optional<common::TessraBackend> backend = common::backendForRawValue(deps_.sharedDefaults.domain());
    if (!backend) {
        foundation::mainQueue().post([failed] { failed(common::tessraBackendError()); });
        return;
    }
    // The classic client's start brings no enterprise with it, so it is requested here and then
    // handed to the same completion as any other sign-in.
    common::WebConnection(common::baseURL(*backend), &deps_.oauth)
        .makeAPICall(common::WebService::CurrentEnterpriseParameter {}, std::nullopt, true, foundation::mainQueue(),
            [weak, failed](Result<common::ZVWEnterprise> enterprise) {
                if (!enterprise) {
                    failed(enterprise.error());
                    return;
                }
                if (auto self = weak.lock(); self && *self) {
                    (*self)->didFinishAuthentication(enterprise.value());
                }
            });
}

void AppDelegate::logout(bool showSignIn)
{
    constexpr const char* operation = "logout(_:)";
    info(operation);
    const std::weak_ptr<AppDelegate*> weak = self_;
    // From any thread; the work starts on a later turn of the main queue.
    foundation::mainQueue().post([weak, showSignIn, operation] {
        auto self = weak.lock();
        if (!self || !*self) {
            return;
        }
        (*self)->enqueue([weak, showSignIn, operation](std::function<void()> finished) {
            // Looked up again because the job may have waited behind others, and the delegate may
            // have gone meanwhile.
            auto self = weak.lock();
            if (!self || !*self) {
                finished();
                return;
            }
            (*self)->isLogin_.set(false);
            // Nothing the account opened acts for it any longer, and no request carries its token.
            (*self)->closeAccountWindows();
            (*self)->deps_.oauth.forgetCredential();
            (*self)->takeDownNow(DomainRemovalMode::RemoveAll, [weak, showSignIn, finished, operation] {
                auto owner = weak.lock();
                if (!owner || !*owner) {
                    finished();
                    return;
                }
                // Reached after a failed removal too, so the account's data is cleared even if its
                // domain is still registered.
                AppDelegate& delegate = **owner;
                delegate.deps_.authenticator.setContext(std::nullopt);
                // Again: a credential read back while the domain went is dropped too.
                delegate.deps_.oauth.forgetCredential();
                // A failing deletion is logged; the rest of the sign-out still runs.
                if (const Result<void> deleted = delegate.deps_.keychain.deletePasswords(); !deleted) {
                    delegate.error(operation, deleted.error().localizedDescription());
                }
                // Tested apart from the passwords, so a failure there does not keep the
                // credentials from being deleted.
                if (const Result<void> deleted = delegate.deps_.keychain.deleteCredentials(); !deleted) {
                    delegate.error(operation, deleted.error().localizedDescription());
                }
                // With no account stored, signInAgain refuses from here on. The stored domain is
                // not cleared here.
                delegate.deps_.sharedDefaults.setAccount(std::nullopt);
                delegate.deps_.sharedDefaults.setCurrentUser(std::nullopt);
                delegate.deps_.sharedDefaults.setDeviceIdentifier(std::nullopt);
                // takeDownNow stops the tracking only after a successful removal; this covers a
                // sign-out with no domain or a failed removal.
                delegate.deps_.ports.stopTransferStatusTracking();
                // The logs name the account's files and searches; they go with its local copies.
                if (delegate.deps_.removeLogs) {
                    delegate.info(operation, QStringLiteral("Removing the logs"));
                    delegate.deps_.removeLogs();
                }
                if (showSignIn) {
                    delegate.showAuthenticationWindow(AuthenticationWindowPage::signIn);
                }
                finished();
            });
        });
    });
}

// Renews the sign-in of the current account without going through the queue or touching its
// domain. done gets nullopt on success, otherwise a text to show.
void AppDelegate::signInAgain(const QString& domain, const QString& user, const QString& password,
    std::function<void(std::optional<QString>)> done)
{
    const std::optional<QString> account = deps_.sharedDefaults.account();
    if (!account || account->isEmpty()) {
        done(hostText(QStringLiteral("Nobody is signed in to Tessra: sign in from Tessra itself.")));
        return;
    }
    // Only the account the files belong to: another one would get them.
    if (domain != deps_.sharedDefaults.domain() || user != *account) {
        // Both values go into one arg call, which fills %1 and %2 in a single pass, so a percent
        // sign in the account name is not taken for a placeholder.
        done(hostText(QStringLiteral("Sign in as %1 on %2.")).arg(*account, deps_.sharedDefaults.domain()));
        return;
    }
    // The enterprise comes from the current context, as the caller does not supply it; without a
    // context the request goes out with none.
    const std::optional<QString> enterprise
        = deps_.authenticator.context() ? deps_.authenticator.context()->enterprise : std::nullopt;
    info("signInAgain", QStringLiteral("for the file provider"));
    deps_.authenticator.authenticate(user, password, enterprise, std::nullopt,
        [done = std::move(done)](foundation::Result<void> result) {
            if (result) {
                done(std::nullopt);
            } else {
                done(result.error().localizedDescription());
            }
        });
}

} // namespace tessra::sync_host
