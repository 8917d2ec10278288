/*
 * Builds the form for creating a shared link, fills in its defaults and reacts to the user's
 * input. loadView creates and wires the widgets, and viewDidLoad then sets dates, title and
 * password popover from the host's data, so it must run second. The handlers share the widgets,
 * the default dates and the busy state, whose changes reach the widgets through the main queue.
 * Late answers and timers hold the window weakly and do nothing once it is gone. Form errors
 * become texts for an alert sheet, and recipients pass one common test wherever they enter.
 */
#include "tessra/sync_windows/CreateSharedLinkViewController.h"

#include "tessra/sync_windows/HostDelegate.h"
#include "tessra/sync_windows/RecipientCheck.h"
#include "tessra/sync_windows/SharedLinkLayout.h"
#include "tessra/sync_windows/SharedLinkResultViewController.h"
#include "CreateSharedLinkLog.h"

#include <tessra/appkit/AlertPresenter.h>
#include <tessra/appkit/LayoutRegistry.h>
#include <tessra/common/Log.h>
#include <tessra/common/SharedContainer.h>
#include <tessra/common/TessraBackend.h>
#include <tessra/classic_texts/LocalizedBundle.h>
#include <tessra/common/WebConnection.h>
#include <tessra/common/WebService.h>
#include <tessra/foundation/DispatchQueue.h>

#include <QButtonGroup>
#include <QCheckBox>
#include <QDateTimeEdit>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

namespace tessra::sync_windows {

namespace {

using create_shared_link::errorLine;
using create_shared_link::typeName;

// Gives 0 for a null pointer and also for a control without the property, since an invalid
// QVariant converts to 0.
int tagOf(const QObject* control)
{
    return control != nullptr ? control->property("tag").toInt() : 0;
}

// Returns the control with its own type, so a new widget can be tagged in the expression that
// creates it. The handlers switch on these tags.
template <class Control> Control* tagged(Control* control, int tag)
{
    control->setProperty("tag", tag);
    return control;
}

} // namespace

QString localizedDescription(CreateSharedLinkError error)
{
    switch (error) {
    case CreateSharedLinkError::invalidTitle:
        return QObject::tr("Title is empty or incorrect.");
    case CreateSharedLinkError::invalidEmail:
        return QObject::tr("Email is empty or incorrect.");
    case CreateSharedLinkError::invalidPassword:
        return QObject::tr("Password is empty or incorrect.");
    case CreateSharedLinkError::noDraftSharedLinkID:
        return QObject::tr("Could not create a draft of shared link.");
    // Shares the text after the switch, which also covers a value outside the enum. With no
    // default label, a compiler can warn about an enumerator that has no text.
    case CreateSharedLinkError::unexpected:
        break;
    }
    return QObject::tr("Unexpected.");
}

CreateSharedLinkViewController::CreateSharedLinkViewController(CreateSharedLinkDependencies dependencies)
    : m_dependencies(dependencies)
    , m_clock(dependencies.clock != nullptr ? *dependencies.clock : foundation::defaultClock())
    , m_logger(common::commonLogger(typeName))
{
}

CreateSharedLinkViewController::~CreateSharedLinkViewController()
{
    // The popover gives its content's view back before the content goes.
    m_passwordPopover.reset();
}

// Takes the time from the window's clock, so the default dates and title follow a clock passed in
// the dependencies.
QDateTime CreateSharedLinkViewController::now() const
{
    return QDateTime::fromMSecsSinceEpoch(
        std::chrono::duration_cast<std::chrono::milliseconds>(m_clock.now().time_since_epoch()).count());
}

// The widgets are owned by the returned view through Qt's parent links; the members are plain
// pointers and hold good as long as that view exists.
std::unique_ptr<QWidget> CreateSharedLinkViewController::loadView()
{
    auto view = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(view.get());
    auto* form = new QFormLayout;
    layout->addLayout(form);

    m_titleTextField = new QLineEdit(view.get());
    form->addRow(tr("Title"), m_titleTextField);

    m_itemsTableView = new SharedLinkItemsTableView(view.get());
    // The model is built on the window's own item list, so after a change of the list
    // reloadItemsTable must run for the rows to follow.
    m_itemsModel = new SharedLinkItemsModel(m_sharedLinkItems, m_itemsTableView);
    m_itemsTableView->setModel(m_itemsModel);
    m_itemsTableView->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    // Dropped files take the same way as a list of URLs passed by a caller, including the draft,
    // the duplicate test and the busy state.
    connect(m_itemsTableView, &SharedLinkItemsTableView::filesDropped, this,
        [this](const QList<QUrl>& files) { prepareNormalSharedLink(files); });
    m_addItemButton = new QToolButton(view.get());
    m_addItemButton->setText(QStringLiteral("+"));
    m_removeItemButton = new QToolButton(view.get());
    m_removeItemButton->setText(QStringLiteral("−"));
    m_removeItemButton->setEnabled(false); // enabled while rows are listed
    auto* items = new QVBoxLayout;
    items->addWidget(m_itemsTableView);
    auto* itemButtons = new QHBoxLayout;
    itemButtons->addWidget(m_addItemButton);
    itemButtons->addWidget(m_removeItemButton);
    itemButtons->addStretch();
    items->addLayout(itemButtons);
    form->addRow(tr("Items"), items);

    // One exclusive group: one method is on however it is chosen (a click, a
    // key, an assistive tool), and the tools see radio buttons.
    auto* methods = new QButtonGroup(view.get());
    methods->setExclusive(true);
    // The tags tell radioButtonClicked which method was chosen; a button added to the group
    // without one would fall into its default branch and change nothing.
    m_authEmailRadioButton = tagged(new QRadioButton(tr("Recipients' e-mail"), view.get()), emailTag);
    m_authPasswordRadioButton = tagged(new QRadioButton(tr("Password"), view.get()), passwordTag);
    m_authNothingRadioButton = tagged(new QRadioButton(tr("None"), view.get()), nothingTag);
    for (QRadioButton* button : { m_authEmailRadioButton, m_authPasswordRadioButton, m_authNothingRadioButton }) {
        methods->addButton(button);
    }
    m_emailTextField = new appkit::TokenField(view.get());
    m_passwordTextField = new QLineEdit(view.get());
    m_passwordTextField->setEchoMode(QLineEdit::Password);
    m_showPasswordButton = new QPushButton(tr("Show"), view.get());
    auto* password = new QHBoxLayout;
    password->addWidget(m_passwordTextField, 1);
    password->addWidget(m_showPasswordButton);
    form->addRow(m_authEmailRadioButton, m_emailTextField);
    form->addRow(m_authPasswordRadioButton, password);
    form->addRow(m_authNothingRadioButton, new QWidget(view.get()));

    m_enableStartedDateSwitch = tagged(new QCheckBox(tr("Start"), view.get()), startedDateTag);
    m_startedDatePicker = new QDateTimeEdit(view.get());
    m_startedDatePicker->setCalendarPopup(true);
    m_startedDatePicker->setDisplayFormat(QStringLiteral("yyyy-MM-dd HH:mm"));
    form->addRow(m_enableStartedDateSwitch, m_startedDatePicker);
    m_enableExpiredDateSwitch = tagged(new QCheckBox(tr("Expires"), view.get()), expiredDateTag);
    m_expiredDatePicker = new QDateTimeEdit(view.get());
    m_expiredDatePicker->setCalendarPopup(true);
    m_expiredDatePicker->setDisplayFormat(QStringLiteral("yyyy-MM-dd HH:mm"));
    form->addRow(m_enableExpiredDateSwitch, m_expiredDatePicker);
    m_enableNotificationSwitch = new QCheckBox(tr("Notify me when the link is opened"), view.get());
    form->addRow(QString(), m_enableNotificationSwitch);

    // The layout's initial state: e-mail authentication, no start date.
    m_authEmailRadioButton->setChecked(true);
    // The buttons are not connected yet, so checking the e-mail button ran no handler and the
    // dependent fields are set by hand. This must stay in step with the emailTag branch of
    // radioButtonClicked.
    m_passwordTextField->setEnabled(false);
    m_showPasswordButton->setEnabled(false);
    m_startedDatePicker->setEnabled(false);

    m_progressIndicator = new QProgressBar(view.get());
    m_progressIndicator->setTextVisible(false);
    m_progressIndicator->setRange(0, 1);
    // Hidden until the processing observer below shows it for the first piece of work.
    m_progressIndicator->hide();
    m_cancelButton = new QPushButton(tr("Cancel"), view.get());
    m_createButton = new QPushButton(tr("Create"), view.get());
    m_createButton->setDefault(true);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_progressIndicator);
    buttons->addStretch();
    buttons->addWidget(m_cancelButton);
    buttons->addWidget(m_createButton);
    layout->addLayout(buttons);

    for (QRadioButton* button : { m_authEmailRadioButton, m_authPasswordRadioButton, m_authNothingRadioButton }) {
        // A click (mouse, key, an assistive tool's press) runs the choice, also
        // on the chosen one again; a change without a click (an assistive
        // tool's toggle) runs it once. A click toggles between press and release.
        connect(button, &QRadioButton::pressed, this, [this] { m_methodPressed = true; });
        connect(button, &QRadioButton::released, this, [this] { m_methodPressed = false; });
        connect(button, &QRadioButton::clicked, this, [this, button] { radioButtonClicked(button); });
        // Choosing one button also emits toggled for the one that goes off; testing on leaves that
        // one out, so the handler runs for the new choice alone.
        connect(button, &QRadioButton::toggled, this, [this, button](bool on) {
            if (on && !m_methodPressed) {
                radioButtonClicked(button);
            }
        });
    }
    for (QCheckBox* option : { m_enableStartedDateSwitch, m_enableExpiredDateSwitch, m_enableNotificationSwitch }) {
        // clicked is not emitted by setChecked, so setting the expiry switch in viewDidLoad does
        // not run the handler.
        connect(option, &QCheckBox::clicked, this, [this, option] { optionSwitchChanged(option); });
    }
    for (QDateTimeEdit* picker : { m_startedDatePicker, m_expiredDatePicker }) {
        connect(picker, &QDateTimeEdit::editingFinished, this, [this, picker] { datePickerChanged(picker); });
    }
    connect(m_showPasswordButton, &QPushButton::clicked, this, [this] { togglePasswordVisibility(); });
    connect(m_createButton, &QPushButton::clicked, this, [this] { createButtonClicked(); });
    connect(m_addItemButton, &QToolButton::clicked, this, [this] { segmentedControlAction(addSegment); });
    connect(m_removeItemButton, &QToolButton::clicked, this, [this] { segmentedControlAction(removeSegment); });
    connect(m_cancelButton, &QPushButton::clicked, this, [this] { cancelButtonClicked(); });

    // Nothing can be created twice while work runs.
    m_processingObservation = m_isProcessing.observe([this](bool, bool processing) {
        foundation::mainQueue().post([self = QPointer<CreateSharedLinkViewController>(this), processing] {
            if (self && self->m_createButton) {
                self->updateCreateButton();
                self->m_progressIndicator->setVisible(processing);
                // 0 to 0 shows activity without an amount; 0 to 1 is the resting state that
                // loadView also sets.
                self->m_progressIndicator->setRange(0, processing ? 0 : 1);
            }
        });
    });
    return view;
}

// Needs the widgets from loadView. Without a host or its manager it stops after the log line, so
// the defaults are not filled in and the password popover stays null, which its methods test for.
void CreateSharedLinkViewController::viewDidLoad()
{
    HostDelegate* host = hostDelegate();
    m_manager = host != nullptr ? host->manager() : nullptr;
    if (!m_manager) {
        TESSRA_LOG_ERROR(m_logger, "viewDidLoad()", QStringLiteral("No manager"));
        return;
    }
    const QDateTime current = now();
    // The host needs no test here, as a manager could only have come from one.
    const std::optional<common::ZVWEnterprise> enterprise = host->enterprise();
    const std::optional<qint64> days = enterprise ? enterprise->shareLinkExpirationDays : std::nullopt;
    // A missing limit and a limit of 0 count alike. With a limit of 14 days the switch is on and
    // the picker shows now plus 14 days; without one the switch is off and defaultValidityDays
    // gives the date.
    const bool enterpriseLimit = days && *days > 0;
    // Kept as a member because optionSwitchChanged puts it back into the picker. The expiry keeps
    // the current minutes, while the start default below is cut to the hour.
    m_defaultExpiredDate = current.addDays(enterpriseLimit ? *days : defaultValidityDays);
    m_enableExpiredDateSwitch->setChecked(enterpriseLimit);
    m_expiredDatePicker->setEnabled(enterpriseLimit);
    m_expiredDatePicker->setDateTime(*m_defaultExpiredDate);

    m_defaultStartedDate = truncatedToHour(current);
    m_startedDatePicker->setDateTime(*m_defaultStartedDate);

    m_titleTextField->setText(defaultTitle(current));

    // From here the field asks this window about its recipients, through shouldAddObjects,
    // representedObjectForEditingString and didEndEditing.
    m_emailTextField->setDelegate(this);
    m_emailTextField->setTokenizingCharacters(QStringLiteral(", "));

    m_passwordPopover = std::make_unique<appkit::Popover>();
    // The popover and the result sheet are this window's own parts: they are
    // there whoever made the window.
    registerSharedLinkLayout();
    m_passwordPopoverContent = appkit::LayoutRegistry::shared().instantiateViewController(
        QString::fromLatin1(sharedLinkLayoutName), QStringLiteral("PasswordPopoverViewController"));
    // The popover gets a plain pointer while m_passwordPopoverContent keeps the ownership, so the
    // popover has to go first; the destructor sees to that.
    m_passwordPopover->setContentViewController(m_passwordPopoverContent.get());
}

// The date is appended directly after the localized prefix, which therefore has to bring its own
// trailing space.
QString CreateSharedLinkViewController::defaultTitle(const QDateTime& now)
{
    // The user's own calendar day: the title is text, no date the service reads.
    const QString prefix = QStringLiteral("File link ");
    return classic_texts::localizedString(classic_texts::LocalizedBundle::table(), prefix, prefix)
        + now.toLocalTime().toString(QStringLiteral("yyyy-MM-dd"));
}

// Brings the fields in line with the chosen method. It works for a click, where the button is
// already checked, and for a direct call with an unchecked one.
void CreateSharedLinkViewController::radioButtonClicked(QAbstractButton* sender)
{
    // The group turns the others off; a direct call turns the sender on
    // (and comes back once through toggled).
    if (!sender->isChecked()) {
        // Checking the button emits toggled, which calls this method again with the button on.
        // Returning here keeps the branch below from running twice.
        sender->setChecked(true);
        return;
    }
    switch (tagOf(sender)) {
    case emailTag:
        m_emailTextField->setEnabled(true);
        m_passwordTextField->setEnabled(false);
        // The password is cleared when another method is chosen, while entered recipients stay in
        // their disabled field and are there again on return.
        m_passwordTextField->clear();
        m_showPasswordButton->setEnabled(false);
        break;
    case passwordTag: {
        m_emailTextField->setEnabled(false);
        m_showPasswordButton->setEnabled(true);
        QPointer<CreateSharedLinkViewController> self(this);
        // The field is enabled when the answer comes, together with the password that replaces its
        // text. A failed request gives an empty string, so the user can still type a password.
        fetchPasswordFromBackend([self](const QString& password) {
            if (self) {
                self->m_passwordTextField->setEnabled(true);
                self->m_passwordTextField->setText(password);
                Q_EMIT self->defaultPasswordApplied();
            }
        });
        break;
    }
    case nothingTag:
        m_emailTextField->setEnabled(false);
        m_passwordTextField->setEnabled(false);
        m_passwordTextField->clear();
        m_showPasswordButton->setEnabled(false);
        break;
    default:
        break;
    }
}

// Enables the picker with its switch and puts the default date back on each change, so turning a
// switch off and on again drops a date chosen in between.
void CreateSharedLinkViewController::optionSwitchChanged(QAbstractButton* sender)
{
    const auto reset = [sender](QDateTimeEdit* picker, const std::optional<QDateTime>& date) {
        picker->setEnabled(sender->isChecked());
        // No default exists until viewDidLoad has set one; the picker then keeps its date and just
        // its enabled state changes.
        if (date) {
            picker->setDateTime(*date);
        }
    };
    switch (tagOf(sender)) {
    case startedDateTag:
        reset(m_startedDatePicker, m_defaultStartedDate);
        break;
    case expiredDateTag:
        reset(m_expiredDatePicker, m_defaultExpiredDate);
        break;
    default:
        break; // the notification switch is read when the link is made
    }
}

// Runs when editing ends and leaves whole hours: 14:37 becomes 14:00. Setting the date from code
// does not emit editingFinished, so this does not call itself again.
void CreateSharedLinkViewController::datePickerChanged(QDateTimeEdit* sender)
{
    sender->setDateTime(truncatedToHour(sender->dateTime()));
}

// Cuts in local time, so 09:47:12 gives 09:00:00 on the user's clock even where the zone is not a
// whole number of hours from UTC. An invalid date gives the current time, minutes included.
QDateTime CreateSharedLinkViewController::truncatedToHour(const QDateTime& date)
{
    const QDateTime local = date.toLocalTime();
    const QDateTime truncated(local.date(), QTime(local.time().hour(), 0), Qt::LocalTime);
    return truncated.isValid() ? truncated : QDateTime::currentDateTime();
}

// The popover exists once viewDidLoad has got past its manager check; before that a click does
// nothing.
void CreateSharedLinkViewController::togglePasswordVisibility()
{
    if (!m_passwordPopover) {
        return;
    }
    if (m_passwordPopover->isShown()) {
        m_passwordPopover->close();
    } else {
        showPasswordPopover();
    }
}

void CreateSharedLinkViewController::showPasswordPopover()
{
    if (!m_passwordPopover) {
        return;
    }
    // The popover's field is found by its tag and gets a copy of the password as it is now. Later
    // changes in the form do not reach it until it is shown again.
    if (appkit::ViewController* content = m_passwordPopover->contentViewController()) {
        for (auto* field : content->view()->findChildren<QLineEdit*>()) {
            if (tagOf(field) == passwordPopoverFieldTag) {
                field->setText(m_passwordTextField->text());
                break;
            }
        }
    }
    m_passwordPopover->show(*m_showPasswordButton, appkit::PopoverEdge::Right);
    // The button stays off while the popover is up, so one timer runs per showing; the same timer
    // closes the popover and turns the button on again.
    m_showPasswordButton->setEnabled(false);
    QPointer<CreateSharedLinkViewController> self(this);
    // The wait is measured on the window's clock, so a clock passed in the dependencies also
    // controls when the password disappears.
    foundation::mainQueue().asyncAfter(
        passwordPopoverTime,
        [self] {
            if (self) {
                self->m_passwordPopover->close();
                self->m_showPasswordButton->setEnabled(true);
            }
        },
        m_clock);
}

// Fetches the default password anew at each call. Any failure is logged and gives done an empty
// string, so callers need no error path; once the window is gone, done is not called after a
// reply.
void CreateSharedLinkViewController::fetchPasswordFromBackend(std::function<void(const QString&)> done)
{
    const QString function = QStringLiteral("fetchPasswordFromBackend()");
    const std::optional<common::TessraBackend> backend
        = common::backendForRawValue(common::sharedContainerDefaults().domain());
    if (!backend) {
        TESSRA_LOG_ERROR(m_logger, function, errorLine(function, common::tessraBackendError().localizedDescription()));
        // Posted rather than called directly, so the caller gets its answer after this method has
        // returned, just as with a reply from the service.
        foundation::mainQueue().post([done = std::move(done)] { done(QString()); });
        return;
    }
    const common::WebConnection connection(common::baseURL(*backend), m_dependencies.oauth);
    QPointer<CreateSharedLinkViewController> self(this);
    connection.makeAPICall(common::WebService::GetDefaultPasswordOfSharedLinkParameter {}, std::nullopt, true,
        foundation::mainQueue(), [self, done = std::move(done), function](foundation::Result<QString> answer) {
            if (!self) {
                return;
            }
            if (!answer.ok()) {
                // The description names the failure, never the password.
                TESSRA_LOG_ERROR(
                    self->m_logger, function, errorLine(function, answer.error().localizedDescription()));
                done(QString());
                return;
            }
            done(answer.value());
        });
}

// Reports the first problem in the order title, then the field of the chosen method, or nullopt
// when the form can be used. Fields of the other methods are not looked at, so leftover or missing
// text there does no harm, and the method without authentication needs nothing but a title.
std::optional<CreateSharedLinkError> CreateSharedLinkViewController::validateForm() const
{
    if (m_titleTextField->text().isEmpty()) {
        return CreateSharedLinkError::invalidTitle;
    }
    if (m_authEmailRadioButton->isChecked() && m_emailTextField->value().isEmpty()) {
        return CreateSharedLinkError::invalidEmail;
    }
    if (m_authPasswordRadioButton->isChecked() && m_passwordTextField->text().isEmpty()) {
        return CreateSharedLinkError::invalidPassword;
    }
    return std::nullopt;
}

void CreateSharedLinkViewController::showErrorSheet(CreateSharedLinkError error)
{
    QPointer<CreateSharedLinkViewController> self(this);
    // The window is looked up when the posted work runs; if the view has left its window by then,
    // there is nothing to attach the sheet to and the error is not shown.
    foundation::mainQueue().post([self, error] {
        if (!self || self->viewWindow() == nullptr) {
            return;
        }
        appkit::alertPresenter().beginSheet(
            appkit::Alert::standard(localizedDescription(error), appkit::AlertStyle::Critical), self->viewWindow());
    });
}

bool CreateSharedLinkViewController::isAcceptedRecipient(const QString& text)
{
    // The namespace is needed: an unqualified call would find this method first and recurse
    // without end.
    return sync_windows::isAcceptedRecipient(text);
}

// Filters recipients before they become tokens. The accepted ones keep their order, and an empty
// result means none of the proposed texts is added.
QStringList CreateSharedLinkViewController::shouldAddObjects(appkit::TokenField&, const QStringList& proposed, int)
{
    QStringList kept;
    for (const QString& object : proposed) {
        if (isAcceptedRecipient(object)) {
            kept.append(object);
        }
    }
    return kept;
}

std::optional<QString> CreateSharedLinkViewController::representedObjectForEditingString(
    appkit::TokenField&, const QString& text)
{
    // The text is taken over unchanged when accepted; nullopt says that it stands for no
    // recipient.
    return isAcceptedRecipient(text) ? std::optional<QString>(text) : std::nullopt;
}

// Tests the whole value once more when editing ends, so a token that got in without passing
// shouldAddObjects is dropped too. With one accepted and one refused token, the first remains.
void CreateSharedLinkViewController::didEndEditing(appkit::TokenField& field)
{
    QStringList kept;
    for (const QString& token : field.value()) {
        if (isAcceptedRecipient(token)) {
            kept.append(token);
        }
    }
    // The value is written back just when something was dropped, so a field with accepted tokens
    // alone is left untouched.
    if (kept != field.value()) {
        field.setValue(kept);
    }
}

} // namespace tessra::sync_windows
