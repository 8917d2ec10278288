/*
 * Holds the options of an item mail: notification, password, automatic sending of that password,
 * and expiry date. The enterprise's settings decide the starting values and which options the user
 * may not switch off. viewDidLoad() sets the texts and the limits of the date picker, and
 * updateViews() then applies the defaults, which is why the view has to be loaded first. The
 * choices live in the widgets themselves: click handlers keep dependent controls in line,
 * validateSettings() checks the password, and settings() reads everything into a dictionary.
 */
#include <tessra/classic_actions_views/QRVItemMailSettingsViewController.h>

#include <tessra/classic_controls/QRVHelpPopoverViewController.h>
#include <tessra/classic_controls/TextFormatters.h>
#include <tessra/classic_records/QRVEnterprise.h>
#include <tessra/classic_texts/LocalizedStrings.h>
#include <tessra/classic_util/DateUtilities.h>
#include <tessra/classic_util/QRVPasswordGenerator.h>
#include <tessra/foundation/Clock.h>

#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace tessra::classic_actions_views {

namespace LS = classic_texts::LocalizedStrings;

namespace {

constexpr qint64 kDaySeconds = 86400;

} // namespace

// A null cache is allowed: enterpriseSettings() then falls back to the shared users manager.
QRVItemMailSettingsViewController::QRVItemMailSettingsViewController(
    const classic_records::QRVUsersManager* cache, QObject* parent)
    : appkit::ViewController(parent)
    , m_cache(cache)
{
}

QRVItemMailSettingsViewController::~QRVItemMailSettingsViewController()
{
    // The picker has this object as delegate since viewDidLoad() and must not call it once it is
    // gone. If the view was never loaded there is no picker to tell.
    if (m_expireDatePicker) {
        m_expireDatePicker->setDatePickerDelegate(nullptr);
    }
    m_delegate = nullptr;
}

// All expiry dates are counted from this clock. It is read anew on each call, so two calls in a
// row may differ by some milliseconds.
QDateTime QRVItemMailSettingsViewController::now() const
{
    const auto since = foundation::defaultClock().now().time_since_epoch();
    return QDateTime::fromMSecsSinceEpoch(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

// Empty both when there is no current enterprise and when that enterprise has no settings.
// itemMailSettings() passes this on, and the callers take an empty result as "no rules set".
std::optional<classic_records::QRVEnterpriseSettings> QRVItemMailSettingsViewController::enterpriseSettings() const
{
    const auto enterprise
        = (m_cache != nullptr ? *m_cache : classic_records::QRVUsersManager::sharedManager()).currentEnterprise();
    return enterprise ? enterprise->settings : std::nullopt;
}

std::optional<classic_records::QRVEnterpriseItemMailSettings> QRVItemMailSettingsViewController::itemMailSettings() const
{
    const auto settings = enterpriseSettings();
    return settings ? settings->itemMail : std::nullopt;
}

std::unique_ptr<QWidget> QRVItemMailSettingsViewController::loadView()
{
    auto view = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(view.get());
    // Creates a box and appends it to the vertical layout at once, so the order of the calls is
    // the order on screen. The boxes stay without text until viewDidLoad().
    const auto checkBox = [&view, layout](const char* name) {
        auto* box = new QCheckBox(view.get());
        box->setObjectName(QLatin1String(name));
        layout->addWidget(box);
        return box;
    };
    m_notifyCheckBox = checkBox("notifyCheckBox");
    // The "?" stands beside the box it explains, as small as its mark.
    auto* notifyRow = new QHBoxLayout;
    // The helper has already placed the box in the vertical layout, and it has to leave that
    // before it can join the row with the help button.
    layout->removeWidget(m_notifyCheckBox);
    notifyRow->addWidget(m_notifyCheckBox);
    m_helpButton = new QPushButton(QStringLiteral("?"), view.get());
    m_helpButton->setObjectName(QStringLiteral("helpButton"));
    // helpButtonAction() reads this tag to choose the help text; 0 stands for the notification
    // option.
    m_helpButton->setProperty("tag", 0);
    const int side = m_helpButton->sizeHint().height();
    m_helpButton->setFixedSize(side, side);
    m_helpButton->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    notifyRow->addWidget(m_helpButton);
    notifyRow->addStretch(1);
    layout->addLayout(notifyRow);
    m_passwordCheckBox = checkBox("passwordCheckBox");
    m_passwordTextField = new QLineEdit(view.get());
    m_passwordTextField->setObjectName(QStringLiteral("passwordTextField"));
    // The text field is the validator's parent and frees it, as a line edit does not take
    // ownership of its validator.
    m_passwordTextField->setValidator(new classic_controls::OnlyPasswordValueFormatter(m_passwordTextField));
    layout->addWidget(m_passwordTextField);
    m_passwordDescriptionLabel = new QLabel(view.get());
    m_passwordDescriptionLabel->setObjectName(QStringLiteral("passwordDescriptionLabel"));
    m_passwordDescriptionLabel->setWordWrap(true);
    layout->addWidget(m_passwordDescriptionLabel);
    m_autoSendPasswordCheckBox = checkBox("autoSendPasswordCheckBox");
    m_expireDateCheckBox = checkBox("expireDateCheckBox");
    m_expireDatePicker = new classic_controls::QPDDatePicker(view.get());
    m_expireDatePicker->setObjectName(QStringLiteral("expireDatePicker"));
    layout->addWidget(m_expireDatePicker);
    m_expireDateStatusLabel = new QLabel(view.get());
    m_expireDateStatusLabel->setObjectName(QStringLiteral("expireDateStatusLabel"));
    layout->addWidget(m_expireDateStatusLabel);

    // clicked, unlike toggled, does not fire on setChecked(). The set-up code can therefore change
    // the boxes without running these handlers.
    connect(m_passwordCheckBox, &QCheckBox::clicked, this, [this] { passwordCheckBoxAction(); });
    connect(m_autoSendPasswordCheckBox, &QCheckBox::clicked, this, [this] { autoSendPasswordCheckBoxAction(); });
    connect(m_expireDateCheckBox, &QCheckBox::clicked, this, [this] { expireDateCheckBoxAction(); });
    connect(m_helpButton, &QPushButton::clicked, this, [this] { helpButtonAction(m_helpButton); });
    return view;
}

// Gives the controls their texts and a starting state that updateViews() refines afterwards. All
// dates here come from one reading of the clock, so the limits and the chosen date fit together
// exactly.
void QRVItemMailSettingsViewController::viewDidLoad()
{
    const QDateTime current = now();
    m_notifyCheckBox->setChecked(false);
    m_notifyCheckBox->setText(LS::itemMailCheckBoxNotifyTitle());
    m_notifyCheckBox->setToolTip(LS::itemMailCheckBoxNotifyTooltip());
    // Locked for now; setUpPasswordViews() unlocks it unless the enterprise demands a password.
    m_passwordCheckBox->setEnabled(false);
    m_passwordCheckBox->setText(LS::itemMailCheckBoxPasswordTitle());
    m_passwordCheckBox->setChecked(true);
    m_passwordTextField->setPlaceholderText(LS::itemMailTextfieldPasswordPlaceholder());
    m_passwordDescriptionLabel->setText(LS::itemMailLabelPasswordDescription());
    m_autoSendPasswordCheckBox->setText(LS::itemMailCheckBoxAutoSendPasswordTitle());
    m_expireDateCheckBox->setText(LS::itemMailCheckBoxExpireDateTitle());
    m_expireDateCheckBox->setChecked(true);
    m_expireDateStatusLabel->setHidden(true);
    m_expireDateStatusLabel->clear();
    // Without an administrator's limit the earliest expiry is one day ahead and the suggestion is
    // two months ahead.
    m_expireDatePicker->setMinimumDateTime(current.addSecs(kDaySeconds));
    m_expireDatePicker->setDateTime(current.addMonths(2));
    m_expireDatePicker->setDatePickerDelegate(this);

    const auto itemMail = itemMailSettings();
    if (itemMail && itemMail->expiresAtRequired) {
        // A required expiry date cannot be switched off; the status label is shown to say why.
        m_expireDateCheckBox->setEnabled(false);
        m_expireDateCheckBox->setChecked(true);
        m_expireDateStatusLabel->setHidden(false);
        if (itemMail->maxLimit) {
            const qint64 maxLimit = itemMail->maxLimit->toInt64();
            // A limit of -1 means that a date is required but no latest day is set, so the picker
            // keeps the range and date from above.
            if (maxLimit == -1) {
                m_expireDateStatusLabel->setText(LS::itemMailLabelExpireDateRequiredByAdmin());
            } else {
                const QDateTime latest = current.addDays(maxLimit);
                // The one-day minimum from above is lowered first, because the latest day can lie
                // before it: with a maxLimit of 0 it equals the current time. With a maxLimit of
                // 30 the picker runs from now to 30 days ahead and starts on that last day.
                m_expireDatePicker->setMinimumDateTime(current);
                m_expireDatePicker->setMaximumDateTime(latest);
                m_expireDatePicker->setDateTime(latest);
                m_expireDateStatusLabel->setText(LS::itemMailLabelExpireDateLimitedByAdmin(
                    latest.toLocalTime().toString(QStringLiteral("yyyy/MM/dd HH:mm")), maxLimit));
            }
        }
    }
}

void QRVItemMailSettingsViewController::updateViews()
{
    view();
    setUpNotifyView();
    updatePasswordDescriptionLabel();
    // A share link offers no automatic sending, so the box and the text explaining the password
    // are hidden whatever the enterprise allows.
    if (m_shareLinkMode) {
        m_passwordDescriptionLabel->setHidden(true);
        m_autoSendPasswordCheckBox->setHidden(true);
    }
    // Last: their expiry date starts from the limits view() has set.
    setUpPasswordViews();
}

void QRVItemMailSettingsViewController::setUpNotifyView()
{
    const auto itemMail = itemMailSettings();
    // On unless the settings say otherwise, also when there are none. This replaces the unchecked
    // state from viewDidLoad().
    m_notifyCheckBox->setChecked(!(itemMail && itemMail->notifyDefaultOff));
}

// Resets the password and expiry options to the enterprise's defaults. It makes a new password on
// every call, so a password or date the user has entered is replaced when updateViews() runs
// again.
void QRVItemMailSettingsViewController::setUpPasswordViews()
{
    const auto itemMail = itemMailSettings();
    const bool required = itemMail && itemMail->passwordRequired;
    const bool offered = itemMail && itemMail->autoSendPassword;
    m_passwordCheckBox->setText(required ? LS::itemMailLabelPasswordRequired() : LS::itemMailCheckBoxPasswordTitle());
    m_passwordCheckBox->setChecked(true);
    // A required password leaves the box checked and locked, so passwordCheckBoxAction() cannot be
    // reached by a click.
    m_passwordCheckBox->setEnabled(!required);
    m_passwordTextField->setEnabled(true);
    autoSendPasswordCheckBoxHidden(!offered);
    // If no password could be generated the field starts empty, and validateSettings() refuses
    // that while the box is checked.
    m_passwordTextField->setText(classic_util::QRVPasswordGenerator::generate().value_or(QString()));
    const auto settings = enterpriseSettings();
    // A default day counts when settings exist, expiry is not unlimited and a number of days is
    // given. Testing itemMail here is also what makes reading expirationDays below valid.
    const bool defaultDay = settings && !settings->isItemMailUnlimitExpirationDays() && itemMail && itemMail->expirationDays;
    if (itemMail && itemMail->expiresAtRequired) {
        // Always on and editable; without a default day it starts at the
        // latest day allowed, which the set-up above has chosen.
        m_expireDateCheckBox->setChecked(true);
        m_expireDatePicker->setEnabled(true);
        if (defaultDay) {
            const QDateTime wanted = now().addSecs(itemMail->expirationDays->toInt64() * kDaySeconds);
            const QDateTime latest = m_expireDatePicker->maximumDateTime();
            // The default must not pass the administrator's limit: 30 default days with a limit of
            // 14 give the date 14 days ahead. Equal numbers are capped as well, since now() has
            // moved on since the limit was set.
            m_expireDatePicker->setDateTime(wanted > latest ? latest : wanted);
        }
    } else if (!defaultDay) {
        // Neither required nor given a default, so the mail starts without an expiry date.
        m_expireDateCheckBox->setChecked(false);
    } else {
        // 7 days add 604800 seconds. The box is not touched here and keeps its state, which is
        // checked after viewDidLoad().
        m_expireDatePicker->setDateTime(now().addSecs(itemMail->expirationDays->toInt64() * kDaySeconds));
    }
}

// Hiding the box also unchecks it, so settings() does not report automatic sending where it is not
// offered. In share link mode it is hidden and its other states are left alone.
void QRVItemMailSettingsViewController::autoSendPasswordCheckBoxHidden(bool hidden)
{
    if (m_shareLinkMode) {
        m_autoSendPasswordCheckBox->setHidden(true);
        return;
    }
    m_autoSendPasswordCheckBox->setHidden(hidden);
    m_autoSendPasswordCheckBox->setEnabled(!hidden);
    m_autoSendPasswordCheckBox->setChecked(!hidden);
    // The height is fixed at 0 along with hiding, and set back to the full height when the box is
    // shown.
    m_autoSendHeight = hidden ? 0 : autoSendPasswordCheckBoxShownHeight;
    m_autoSendPasswordCheckBox->setFixedHeight(m_autoSendHeight);
}

// Automatic sending takes precedence over the plain password text; with both boxes off there is
// nothing to explain. Handlers that change either box call this last, so it sees the final state.
void QRVItemMailSettingsViewController::updatePasswordDescriptionLabel()
{
    if (m_autoSendPasswordCheckBox->isChecked()) {
        m_passwordDescriptionLabel->setText(LS::itemMailCheckBoxAutoSendPasswordTooltip());
    } else if (m_passwordCheckBox->isChecked()) {
        m_passwordDescriptionLabel->setText(LS::itemMailLabelPasswordDescription());
    } else {
        m_passwordDescriptionLabel->clear();
    }
}

void QRVItemMailSettingsViewController::passwordCheckBoxAction()
{
    const bool on = m_passwordCheckBox->isChecked();
    m_passwordTextField->setEnabled(on);
    // isHidden() tells whether the box was hidden on purpose, whereas isVisible() would also be
    // false while the window is not shown yet. A hidden box must not be checked here, or
    // settings() would report it. Turning the password on again also checks automatic sending,
    // even if the user had cleared it before.
    if (!m_autoSendPasswordCheckBox->isHidden()) {
        m_autoSendPasswordCheckBox->setEnabled(on);
        m_autoSendPasswordCheckBox->setChecked(on);
    }
    updatePasswordDescriptionLabel();
}

void QRVItemMailSettingsViewController::autoSendPasswordCheckBoxAction()
{
    updatePasswordDescriptionLabel();
}

void QRVItemMailSettingsViewController::expireDateCheckBoxAction()
{
    m_expireDatePicker->setEnabled(m_expireDateCheckBox->isChecked());
}

// Asked by the picker before it opens its calendar; refused while the mail has no expiry date.
bool QRVItemMailSettingsViewController::datePickerShouldShowPopover(classic_controls::QPDDatePicker&)
{
    return m_expireDateCheckBox && m_expireDateCheckBox->isChecked();
}

void QRVItemMailSettingsViewController::helpButtonAction(QPushButton* button)
{
    // A second click on the button closes the open help instead of opening another one.
    if (m_popover && m_popover->isShown()) {
        m_popover->close();
        return;
    }
    const bool notifyHelp = button != nullptr && button->property("tag").toInt() == 0;
    m_helpController = classic_controls::QRVHelpPopoverViewController::instantiate();
    m_helpController->setHelpTitle(notifyHelp ? m_notifyCheckBox->text() : QString());
    m_helpController->setHelpMessage(notifyHelp ? m_notifyCheckBox->toolTip() : QString());
    m_popover = std::make_unique<appkit::Popover>();
    // The popover is given a bare pointer, so m_helpController keeps owning the content and has to
    // stay alive while the popover shows it.
    m_popover->setContentViewController(m_helpController.get());
    m_popover->setContentSize(m_helpController->contentSize());
    if (button != nullptr) {
        m_popover->show(*button, appkit::PopoverEdge::Right);
    }
    m_helpController->updateViews();
}

// The keys password and auto_send are left out when the password box is off, even if the disabled
// field still holds text. expires_at is always present: the picker's date as a string, or an empty
// Value when no expiry is wanted. No check happens here, so validateSettings() should be asked
// first.
foundation::Dictionary QRVItemMailSettingsViewController::settings() const
{
    foundation::Dictionary::Storage values;
    values.emplace(QStringLiteral("notify"), foundation::Value(foundation::Number::boolean(m_notifyCheckBox->isChecked())));
    if (m_passwordCheckBox->isChecked()) {
        values.emplace(QStringLiteral("password"), foundation::Value(m_passwordTextField->text()));
        values.emplace(QStringLiteral("auto_send"),
            foundation::Value(foundation::Number::boolean(m_autoSendPasswordCheckBox->isChecked())));
    }
    values.emplace(QStringLiteral("expires_at"),
        m_expireDateCheckBox->isChecked()
            ? foundation::Value(classic_util::qrv_string_yyyyMMdd_hyphen(m_expireDatePicker->dateTime()))
            : foundation::Value());
    return foundation::Dictionary(std::move(values));
}

// The one invalid state is a checked password box with an empty field. The delegate is told so
// that it can react, and the result is false even without a delegate.
bool QRVItemMailSettingsViewController::validateSettings()
{
    if (m_passwordCheckBox->isChecked() && m_passwordTextField->text().isEmpty()) {
        if (m_delegate != nullptr) {
            m_delegate->itemMailSettingsViewControllerValidateErrorEmptyPassword(this);
        }
        return false;
    }
    return true;
}

} // namespace tessra::classic_actions_views
