/*
 * Shows the sign-in requests of an in-process file-provider system on the main queue. The
 * constructor puts a callback into the system; present then makes a principal, joins it with the
 * request's context and keeps the presentation until it reports its end. The destructor takes the
 * callback out again.
 */
#include "tessra/testing/InProcessActionPresenter.h"

#include <tessra/foundation/DispatchQueue.h>

#include <algorithm>

namespace tessra::fileprovider {

InProcessActionPresenter::InProcessActionPresenter(InProcessSystem& system, PrincipalFactory factory)
    : system_(system)
    , factory_(std::move(factory))
{
    system_.setAuthenticationPresenter([self = QPointer<InProcessActionPresenter>(this)](
                                           std::shared_ptr<ActionExtensionContext> context, const foundation::Error& error) {
        // A request comes in on whichever thread the extension answered from, so the presenter is
        // looked at on the main queue. If it is gone by then, the request is cancelled so that the
        // waiting call still settles.
        foundation::mainQueue().async([self, context, error] {
            if (self)
                self->present(context, error);
            else
                context->cancelRequest(errors::cocoaError(errors::CocoaCode::UserCancelled));
        });
    });
}

InProcessActionPresenter::~InProcessActionPresenter() { system_.setAuthenticationPresenter(nullptr); }

std::vector<ActionExtensionPresentation*> InProcessActionPresenter::presentations() const
{
    std::vector<ActionExtensionPresentation*> shown;
    for (const auto& presentation : presentations_)
        shown.push_back(presentation.get());
    return shown;
}

void InProcessActionPresenter::present(std::shared_ptr<ActionExtensionContext> context, const foundation::Error& error)
{
    auto principal = factory_ ? factory_() : nullptr;
    if (!principal) {
        context->cancelRequest(errors::cocoaError(errors::CocoaCode::FeatureUnsupported));
        return;
    }
    auto presentation = std::make_unique<ActionExtensionPresentation>(std::move(principal), std::move(context));
    auto* shown = presentation.get();
    connect(shown, &ActionExtensionPresentation::ended, this, [this, shown] {
        const auto found = std::find_if(presentations_.begin(), presentations_.end(),
            [shown](const auto& presentation) { return presentation.get() == shown; });
        if (found != presentations_.end()) {
            // The presentation is still emitting ended here, so ownership is released and deletion
            // left to the event loop.
            found->release()->deleteLater();
            presentations_.erase(found);
        }
    });
    // Stored before the error is shown, so an end reported at once finds its entry.
    presentations_.push_back(std::move(presentation));
    shown->presentError(error);
}

} // namespace tessra::fileprovider
