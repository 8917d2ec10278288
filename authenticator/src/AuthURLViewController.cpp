/*
 * Fetches the one-time URL for a signed-in user and offers to copy it or open it in the browser.
 * instantiate supplies services and context, viewDidAppear starts the fetch, and the answer moves
 * state_ from loading to fetched or back to initial. updateViews turns that state into what is
 * visible, so a change of state_ must be followed by a call to it. A failure goes to the delegate
 * with its reason, and the delegate chooses the next screen.
 */
#include "tessra/authenticator/AuthURLViewController.h"

#include "tessra/authenticator/LocalizedStrings.h"
#include "tessra/authenticator/Logger.h"
#include "tessra/authenticator/StoryboardIdentifiers.h"

#include <tessra/appkit/LayoutRegistry.h>
#include <tessra/system/URLOpener.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace tessra::authenticator {

namespace texts = LocalizedStrings;

namespace {

logging::Logger urlViewLogger()
{
    return componentLogger(QStringLiteral("AuthURLViewController"));
}

} // namespace

// The layout has to be registered before the lookup. Services and context are set after
// construction because the registry's factory takes no arguments.
std::unique_ptr<AuthURLViewController> AuthURLViewController::instantiate(
    AuthenticatorServices& services, const classic_auth::AuthenticateContext& context)
{
    registerAuthenticatorLayout();
    auto view = appkit::LayoutRegistry::shared().instantiateViewController<AuthURLViewController>(
        StoryboardIdentifiers::authenticate(), layoutIdentifier);
    view->services_ = &services;
    view->context_ = context;
    return view;
}

AuthURLViewController::AuthURLViewController() = default;
AuthURLViewController::~AuthURLViewController() = default;

std::unique_ptr<QWidget> AuthURLViewController::loadView()
{
    // The widgets are created with the view as parent, so Qt deletes them together with it.
    auto view = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(view.get());
    descriptionLabel_ = new QLabel(view.get());
    descriptionLabel_->setObjectName(QStringLiteral("descriptionLabel"));
    descriptionLabel_->setWordWrap(true);
    supplementaryLabel_ = new QLabel(view.get());
    supplementaryLabel_->setObjectName(QStringLiteral("supplementaryLabel"));
    supplementaryLabel_->setWordWrap(true);
    progressIndicator_ = new classic_auth_views::ProgressIndicator(view.get());
    progressIndicator_->setObjectName(QStringLiteral("progressIndicator"));
    copyButton_ = new QPushButton(view.get());
    copyButton_->setObjectName(QStringLiteral("copyButton"));
    openButton_ = new QPushButton(view.get());
    openButton_->setObjectName(QStringLiteral("openButton"));
    openButton_->setDefault(true);

    layout->addWidget(descriptionLabel_);
    layout->addWidget(supplementaryLabel_);
    layout->addWidget(progressIndicator_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(copyButton_);
    buttons->addWidget(openButton_);
    layout->addLayout(buttons);

    connect(copyButton_, &QPushButton::clicked, this, &AuthURLViewController::copyAction);
    connect(openButton_, &QPushButton::clicked, this, &AuthURLViewController::openAction);
    return view;
}

void AuthURLViewController::viewDidLoad()
{
    descriptionLabel_->setText(texts::deviceRestrictionAuthUrlLabelMain() + texts::deviceRestrictionAuthUrlLabelSub());
    supplementaryLabel_->setText(texts::deviceRestrictionAuthUrlLabelAttention());
    openButton_->setText(texts::deviceRestrictionAuthUrlButtonOpen());
    copyButton_->setText(texts::deviceRestrictionAuthUrlButtonCopy());
    // Needed here as well as in the fetch, which returns before touching the views when the
    // context or services are missing.
    updateViews();
}

// A fetch starts each time the view appears, so a screen shown again asks for a new URL.
void AuthURLViewController::viewDidAppear()
{
    fetchAuthenticationURL();
}

void AuthURLViewController::fetchAuthenticationURL()
{
    if (!context_ || !services_) {
        return;
    }
    // The secret is looked up by login and host and handed to the client only together with the
    // serial number. When either is missing the request still goes out, and a refusal reaches the
    // delegate, which may lead on to device registration.
    const device::DeviceSecretPtr secret
        = services_->deviceSecrets.find(context_->credential.login, std::nullopt, context_->hostname);
    if (secret) {
        if (const std::optional<QString> serialNumber = services_->systemInfo.ioServiceSerialNumber()) {
            services_->client.setDeviceSecret(secret->digest(), *serialNumber);
        }
    }
    state_ = State::loading;
    updateViews();
    // The screen can be replaced and deleted while the request runs, so the callback holds a
    // QPointer and does nothing once it is null.
    const QPointer<AuthURLViewController> weakSelf(this);
    DeviceAuthenticationURL::fetch(services_->urlClient, services_->client,
        [weakSelf](const Result<QString, classic_auth::DeviceAuthorizationError>& result) {
            AuthURLViewController* self = weakSelf.data();
            if (!self) {
                return;
            }
            if (const auto* url = std::get_if<QString>(&result)) {
                self->deviceAuthenticationURL_ = *url;
                self->state_ = State::fetched;
                self->updateViews();
                return;
            }
            self->state_ = State::initial;
            self->updateViews();
            // The delegate is null when another screen has taken over, and the failure then ends
            // here. Otherwise its call comes last, because it may replace this screen. context_
            // was tested before the request began, so it can be dereferenced.
            if (self->delegate_) {
                self->delegate_->authURLViewControllerDidFail(
                    *self, std::get<classic_auth::DeviceAuthorizationError>(result), *self->context_);
            }
        });
}

// In loading only the indicator shows, in fetched only the result views, and in initial neither.
void AuthURLViewController::updateViews()
{
    const bool loading = state_ == State::loading;
    progressIndicator_->setHidden(!loading);
    if (loading) {
        progressIndicator_->startAnimation();
    } else {
        progressIndicator_->stopAnimation();
    }
    setResultViewsVisible(state_ == State::fetched);
}

void AuthURLViewController::setResultViewsVisible(bool visible)
{
    descriptionLabel_->setVisible(visible);
    supplementaryLabel_->setVisible(visible);
    copyButton_->setVisible(visible);
    openButton_->setVisible(visible);
}

// Reports success only after the clipboard gives the same text back. The log lines tell the
// outcome but leave out the URL, which is a secret.
void AuthURLViewController::copyAction()
{
    if (!deviceAuthenticationURL_) {
        TESSRA_LOG_ERROR(urlViewLogger(), "copyAction(_:)",
            QStringLiteral("Could not construct a one time url for copying to pasteboard."));
        return;
    }
    QClipboard* const clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(*deviceAuthenticationURL_);
    // The clipboard belongs to the desktop; it took the text when it reads back.
    if (clipboard->text() != *deviceAuthenticationURL_) {
        TESSRA_LOG_ERROR(
            urlViewLogger(), "copyAction(_:)", QStringLiteral("Could not set a url string to general pasteboard."));
        return;
    }
    TESSRA_LOG_INFO(urlViewLogger(), "copyAction(_:)", QStringLiteral("Set a url string to general pasteboard."));
    if (services_) {
        services_->notifications.post(QStringLiteral("Authenticator"), QStringLiteral("URL をコピーしました。"));
    }
}

void AuthURLViewController::openAction()
{
    // Strict parsing rejects malformed text instead of repairing it, and a missing URL becomes an
    // empty QUrl, which is not valid. The scheme is tested on its own because a relative address
    // such as "login/start" parses as valid but does not say how to open it.
    const QUrl url = deviceAuthenticationURL_ ? QUrl(*deviceAuthenticationURL_, QUrl::StrictMode) : QUrl();
    if (!url.isValid() || url.isEmpty() || url.scheme().isEmpty()) {
        TESSRA_LOG_ERROR(urlViewLogger(), "openAction(_:)",
            QStringLiteral("Could not construct a one time url to open on the web browser."));
        return;
    }
    system::urlOpener().open(url);
}

} // namespace tessra::authenticator
