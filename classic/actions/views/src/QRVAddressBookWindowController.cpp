/*
 * Runs a window for picking addresses, either from the embedded address book view or from the
 * contacts of the desktop, and hands the choice to a delegate. Two segment buttons switch between
 * the pages of a stacked widget. As delegate of the embedded view controller it turns load
 * messages into a progress view or an alert, and moves the search field to the filter of the list
 * now shown. Choosing does not close the window; that takes a call to dismiss.
 */
#include <tessra/classic_actions_views/QRVAddressBookWindowController.h>

#include <tessra/classic_controls/AlertAdditions.h>
#include <tessra/classic_controls/BackendErrorTraits.h>
#include <tessra/classic_texts/LocalizedStrings.h>
#include <tessra/foundation/DispatchQueue.h>
#include <tessra/logging/Logger.h>

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace tessra::classic_actions_views {

namespace LS = classic_texts::LocalizedStrings;
using classic_records::QRVAddress;

namespace {

const logging::Logger& windowLogger()
{
    static const logging::Logger logger(QStringLiteral("TessraOSX"), QStringLiteral("QRVAddressBookWindowController"));
    return logger;
}

} // namespace

// Without a contacts source the one for the desktop is made. The two array controllers are set on
// the models here, but reach the tables only in windowDidLoad, since the tables do not exist
// before the view is loaded.
QRVAddressBookWindowController::QRVAddressBookWindowController(zvwsdk::ZVWRestClient* client,
    classic_actions::QRVAddressesManager* addressCache, classic_records::QRVUsersManager* accountCache,
    std::shared_ptr<DesktopContactsSource> contacts, QObject* parent)
    : appkit::WindowController(parent)
    , m_addressBookViewController(
          std::make_unique<QRVAddressBookViewController>(client, addressCache, accountCache))
    , m_contacts(contacts ? std::move(contacts) : classic_actions_contacts::makeDesktopContactsSource())
    , m_addressesArrayController(new QRVAddressArrayController(this))
    , m_addressGroupsArrayController(new QRVAddressArrayController(this))
{
    m_addressesArrayController->setSourceModel(m_addressBookViewController->addressModel());
    m_addressGroupsArrayController->setSourceModel(m_addressBookViewController->addressGroupModel());
}

// Cuts the ties while all members still exist: after this body they are destroyed one by one, and
// neither a keystroke in the search field nor a message from the view controller should arrive in
// between.
QRVAddressBookWindowController::~QRVAddressBookWindowController()
{
    m_delegate = nullptr;
    QObject::disconnect(m_searchBinding);
    m_addressBookViewController->setDelegate(nullptr);
    endSheet();
}

std::unique_ptr<QRVAddressBookWindowController> QRVAddressBookWindowController::addressBookWindowController()
{
    auto controller = std::make_unique<QRVAddressBookWindowController>();
    controller->setObjectName(QStringLiteral("QRVAddressBookWindowController"));
    return controller;
}

std::unique_ptr<QWidget> QRVAddressBookWindowController::loadWindow()
{
    auto window = std::make_unique<QWidget>();
    window->setObjectName(QStringLiteral("QRVAddressBookWindow"));
    window->resize(640, 420);
    auto* layout = new QVBoxLayout(window.get());
    auto* segments = new QHBoxLayout;
    m_segmentedControl = new QButtonGroup(window.get());
    m_segmentedControl->setExclusive(true);
    const QString labels[] = { LS::addressBookWindowSegmentedControlLabelTessra(),
        LS::addressBookWindowSegmentedControlLabelOsx() };
    segments->addStretch();
    // The button ids 0 and 1 are the segment numbers used by selectedSegment and
    // segmentedControlAction. Segment 0 starts checked and matches the page added first below,
    // which a stacked widget shows by default.
    for (int segment = 0; segment < 2; ++segment) {
        auto* button = new QPushButton(labels[segment], window.get());
        button->setCheckable(true);
        button->setChecked(segment == 0);
        m_segmentedControl->addButton(button, segment);
        segments->addWidget(button);
    }
    segments->addStretch();
    layout->addLayout(segments);

    m_placeholderView = new QStackedWidget(window.get());
    m_placeholderView->setObjectName(QStringLiteral("placeholderView"));
    m_placeholderView->addWidget(m_addressBookViewController->view());
    m_contactsPage = new QWidget(m_placeholderView);
    auto* contactsLayout = new QVBoxLayout(m_contactsPage);
    m_contactsUnavailableLabel = new QLabel(LS::addressBookContactsUnavailable(), m_contactsPage);
    m_contactsUnavailableLabel->setAlignment(Qt::AlignCenter);
    m_contactsUnavailableLabel->hide();
    contactsLayout->addWidget(m_contactsUnavailableLabel);
    m_contactsErrorLabel = new QLabel(m_contactsPage);
    m_contactsErrorLabel->setObjectName(QStringLiteral("contactsErrorLabel"));
    m_contactsErrorLabel->setTextFormat(Qt::PlainText);
    m_contactsErrorLabel->setAlignment(Qt::AlignCenter);
    m_contactsErrorLabel->setWordWrap(true);
    m_contactsErrorLabel->hide();
    contactsLayout->addWidget(m_contactsErrorLabel);
    m_peoplePickerView = new QListWidget(m_contactsPage);
    m_peoplePickerView->setObjectName(QStringLiteral("peoplePickerView"));
    // One person at a time, so that nothing chosen is dropped.
    m_peoplePickerView->setSelectionMode(QAbstractItemView::SingleSelection);
    contactsLayout->addWidget(m_peoplePickerView, 1);
    m_placeholderView->addWidget(m_contactsPage);
    layout->addWidget(m_placeholderView, 1);
    // A child of the stack but not one of its pages, so it can lie over the current page without
    // changing which page is current.
    m_progressView = new classic_controls::QRVLoadingView(m_placeholderView);
    m_progressView->setupConstraintsOnView(*m_placeholderView);
    m_progressView->hide();

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    m_cancelButton = new QPushButton(LS::cancel(), window.get());
    m_selectButton = new QPushButton(LS::addressBookWindowButtonSelect(), window.get());
    m_selectButton->setDefault(true);
    buttons->addWidget(m_cancelButton);
    buttons->addWidget(m_selectButton);
    layout->addLayout(buttons);

    connect(m_selectButton, &QPushButton::clicked, this, &QRVAddressBookWindowController::selectAction);
    connect(m_cancelButton, &QPushButton::clicked, this, &QRVAddressBookWindowController::cancelAction);
    // idClicked is sent for clicks only, so the setChecked call in segmentedControlAction does not
    // start the action again.
    connect(m_segmentedControl, &QButtonGroup::idClicked, this, &QRVAddressBookWindowController::segmentedControlAction);
    return window;
}

void QRVAddressBookWindowController::windowDidLoad()
{
    // From here on the tables show filtered rows, and the row numbers of a selection are those of
    // the filter, which selectedAddresses maps back.
    m_addressBookViewController->addressTableView()->setModel(m_addressesArrayController);
    m_addressBookViewController->addressGroupsTableView()->setModel(m_addressGroupsArrayController);
    // Users and address book share one filter and one set of keys, so this also fits the address
    // book list shown at first.
    changeFilterPredicateWithContentType(AddressBookContentType::users);
    // The delegate has to be set before reloadContent, which may start a load at once; set later,
    // it would miss the start and show no progress.
    m_addressBookViewController->setDelegate(this);
    m_addressBookViewController->reloadContent();
}

void QRVAddressBookWindowController::beginSheet(QWidget& parent)
{
    QWidget* sheet = window();
    // setParent hides the widget, and a new modality takes effect only when a window is shown, so
    // show() has to come last.
    sheet->setParent(&parent, Qt::Sheet);
    sheet->setWindowModality(Qt::WindowModal);
    sheet->show();
}

void QRVAddressBookWindowController::endSheet()
{
    // window() would build the window if there is none; the check keeps endSheet, which the
    // destructor also runs, from making one just to hide it.
    if (!isWindowLoaded()) {
        return;
    }
    QWidget* sheet = window();
    sheet->hide();
    // Back to a window of its own: the mail window may go first.
    if (sheet->parentWidget() != nullptr) {
        // A parent widget deletes its children, while loadWindow hands this window out as a
        // unique_ptr. Left under the parent, it would have two owners.
        sheet->setParent(nullptr, Qt::Window);
    }
}

bool QRVAddressBookWindowController::isSheetShown() const
{
    // window() is not const because it can load. The test before it makes sure that nothing is
    // loaded here, so the cast changes no state.
    return isWindowLoaded() && const_cast<QRVAddressBookWindowController*>(this)->window()->isVisible();
}

int QRVAddressBookWindowController::selectedSegment() const
{
    return m_segmentedControl ? m_segmentedControl->checkedId() : 0;
}

void QRVAddressBookWindowController::segmentedControlAction(int segment)
{
    // The action can also be called from code, before the window exists and without a click, so it
    // loads the window and checks the button itself.
    window();
    if (QAbstractButton* button = m_segmentedControl->button(segment)) {
        button->setChecked(true);
    }
    if (segment == 1) {
        showOSXAddressBookView();
    } else {
        showTessraAddressBookView();
    }
}

void QRVAddressBookWindowController::showOSXAddressBookView()
{
    // The flag is set before the answer comes. Switching back and forth while waiting must not
    // send a second request, because showContacts only appends and would list each person twice.
    if (!m_contactsLoaded) {
        // Read once per window, without blocking: the list fills in when the answer comes.
        m_contactsLoaded = true;
        m_contactsLoading = true;
        const QPointer<QRVAddressBookWindowController> weak(this);
        m_contacts->loadContacts([weak](const foundation::Result<DesktopContactsSource::Contacts>& people) {
            if (weak) {
                weak->showContacts(people);
            }
        });
    }
    m_placeholderView->setCurrentWidget(m_contactsPage);
}

void QRVAddressBookWindowController::showContacts(const foundation::Result<DesktopContactsSource::Contacts>& people)
{
    m_contactsLoading = false;
    window();
    // On failure the general notice and the reason from the error appear together, and the list
    // gets no rows.
    m_contactsUnavailableLabel->setVisible(!people.ok());
    m_contactsErrorLabel->setVisible(!people.ok());
    if (!people.ok()) {
        TESSRA_LOG_ERROR(windowLogger(), "showOSXAddressBookView",
            QStringLiteral("[QRVAddressBookWindowController] desktop contacts: %1").arg(people.error().localizedDescription()));
        m_contactsErrorLabel->setText(people.error().localizedDescription());
        return;
    }
    for (const DesktopContactsSource::Contact& person : people.value()) {
        auto* row = new QListWidgetItem(
            person.name.isEmpty() ? person.email : QStringLiteral("%1 <%2>").arg(person.name, person.email),
            m_peoplePickerView);
        // The row shows name and email together, or only the email for a person without a name.
        // The bare email is kept apart, so selectAction need not cut it out of the text.
        row->setData(Qt::UserRole, person.email);
    }
}

void QRVAddressBookWindowController::showTessraAddressBookView()
{
    m_placeholderView->setCurrentWidget(m_addressBookViewController->view());
}

// Tells the delegate even when nothing is selected, with nullopt as the result. A desktop contact
// yields a list of one address with only its email filled in; the address book can yield several
// when groups are chosen.
void QRVAddressBookWindowController::selectAction()
{
    std::optional<std::vector<QRVAddress>> result;
    if (selectedSegment() != 0) {
        const QList<QListWidgetItem*> picked = m_peoplePickerView->selectedItems();
        if (!picked.isEmpty()) {
            QRVAddress address;
            address.email = picked.first()->data(Qt::UserRole).toString();
            result = std::vector<QRVAddress> { address };
        }
    } else {
        result = m_addressBookViewController->selectedAddresses();
    }
    if (m_delegate != nullptr) {
        m_delegate->addressBookWindowControllerDidSelectAddresses(this, result);
    }
}

// With a delegate set, closing is left to it; only a window without one dismisses itself.
void QRVAddressBookWindowController::cancelAction()
{
    if (m_delegate != nullptr) {
        m_delegate->addressBookWindowControllerDidCancel(this);
        return;
    }
    dismiss();
}

// Posted instead of done at once, so a delegate may call it while the click on a button of this
// very window is still being handled. The controller may be gone by the time the block runs, hence
// the weak pointer.
void QRVAddressBookWindowController::dismiss()
{
    const QPointer<QRVAddressBookWindowController> weak(this);
    foundation::mainQueue().post([weak] {
        if (weak) {
            weak->endSheet();
            weak->close();
        }
    });
}

// Posted like hideProgressView and to the same queue, so a load that ends at once still has its
// hide queued behind its show.
void QRVAddressBookWindowController::showProgressView()
{
    const QPointer<QRVAddressBookWindowController> weak(this);
    foundation::mainQueue().post([weak] {
        if (weak && weak->m_progressView) {
            weak->m_addressBookViewController->view()->hide();
            weak->m_progressView->show();
            // The pages are siblings of the progress view, so it has to be raised to lie above
            // them.
            weak->m_progressView->raise();
            weak->m_progressView->setAnimated(true);
        }
    });
}

void QRVAddressBookWindowController::hideProgressView()
{
    const QPointer<QRVAddressBookWindowController> weak(this);
    foundation::mainQueue().post([weak] {
        if (weak && weak->m_progressView) {
            weak->m_progressView->setAnimated(false);
            weak->m_progressView->hide();
            weak->m_addressBookViewController->view()->show();
        }
    });
}

void QRVAddressBookWindowController::addressBookViewControllerWillStartLoading(QRVAddressBookViewController*)
{
    showProgressView();
}

void QRVAddressBookWindowController::addressBookViewControllerDidFinishLoading(QRVAddressBookViewController*)
{
    hideProgressView();
}

void QRVAddressBookWindowController::addressBookViewControllerDidFailLoading(
    QRVAddressBookViewController*, const foundation::Error& error)
{
    hideProgressView();
    // These errors get no alert here, so the user is not told twice; a device authorization error
    // is logged as well. The progress view is already on its way out in both cases.
    if (classic_controls::isToldByTheApplication(error)) {
        if (classic_controls::isDeviceAuthorizationError(error)) {
            TESSRA_LOG_ERROR(windowLogger(), "addressBookViewControllerDidFailLoading:withError:",
                QStringLiteral("[QRVAddressBookWindowController] DeviceAuthorizationError."));
        }
        return;
    }
    classic_controls::presentAlertSheetWithWindow(
        classic_controls::standardAlertMessage(error.localizedDescription(), appkit::AlertStyle::Informational),
        window());
}

void QRVAddressBookWindowController::addressBookViewControllerDidChangeContentType(
    QRVAddressBookViewController*, AddressBookContentType type)
{
    changeFilterPredicateWithContentType(type);
}

// One search field serves two filters, so each change of list moves the binding to the filter in
// use. Both address lists map to the same filter; only groups differ.
void QRVAddressBookWindowController::changeFilterPredicateWithContentType(AddressBookContentType type)
{
    QRVAddressArrayController* chosen
        = type == AddressBookContentType::groups ? m_addressGroupsArrayController : m_addressesArrayController;
    chosen->setFilterKeys(type == AddressBookContentType::groups ? QRVAddressArrayController::groupKeys()
                                                                 : QRVAddressArrayController::addressKeys());
    chosen->clearFilter();
    // Without this each switch would add another connection, and typing would also filter the list
    // that is no longer shown.
    QObject::disconnect(m_searchBinding);
    QLineEdit* field = m_addressBookViewController->searchField();
    m_searchBinding = connect(field, &QLineEdit::textChanged, chosen, &QRVAddressArrayController::setFilterValue);
    // The field keeps its text across a switch and textChanged fires only on edits, so the text is
    // applied by hand: "ann" typed for addresses filters the groups as soon as they appear.
    chosen->setFilterValue(field->text());
}

} // namespace tessra::classic_actions_views
