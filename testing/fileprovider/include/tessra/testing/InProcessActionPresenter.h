#pragma once

#include "tessra/testing/InProcessSystem.h"

#include <tessra/fileprovider_ui/ActionExtensionPresentation.h>

#include <functional>
#include <memory>
#include <vector>

namespace tessra::fileprovider {

using PrincipalFactory = std::function<std::unique_ptr<ActionExtensionViewController>()>;

// Shows the in-process system's sign-in requests with a principal made by
// `factory`, on the main queue, while it lives.
class InProcessActionPresenter : public QObject {
    Q_OBJECT

public:
    InProcessActionPresenter(InProcessSystem& system, PrincipalFactory factory);
    ~InProcessActionPresenter() override;

    // The requests being shown, oldest first.
    std::vector<ActionExtensionPresentation*> presentations() const;

private:
    void present(std::shared_ptr<ActionExtensionContext> context, const foundation::Error& error);

    InProcessSystem& system_;
    PrincipalFactory factory_;
    std::vector<std::unique_ptr<ActionExtensionPresentation>> presentations_;
};

} // namespace tessra::fileprovider
