/*
 * Shows a finished shared link in a read-only form and lets the user copy or share its parts.
 * configure() keeps the link and queues fill(), which writes the widgets on the main queue and
 * then emits configured(). The copy and share actions read their text back from the fields, not
 * from the stored link, so they hand out what the form displays. Copying goes through one
 * pasteboard helper, sharing through a small menu that passes addresses to the system's opener.
 * The window controller at the end supplies a dialog window and installs the view controller once
 * that window has loaded.
 */
#include "tessra/sync_windows/SharedLinkResultViewController.h"

#include <tessra/appkit/ModalResponse.h>
#include <tessra/appkit/Pasteboard.h>
#include <tessra/appkit/Sheet.h>
#include <tessra/common/Log.h>
#include <tessra/common/SharedContainer.h>
#include <tessra/common/TessraBackend.h>
#include <tessra/foundation/DispatchQueue.h>
#include <tessra/system/URLOpener.h>

#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QUrlQuery>
#include <QVBoxLayout>

namespace tessra::sync_windows {

namespace {

const QString typeName = QStringLiteral("SharedLinkResultViewController");

// The copy buttons' two looks: the icon's theme name and the spoken name.
void showCopyState(QAbstractButton& button, bool copied)
{
    const QString symbol = copied ? QStringLiteral("object-select-symbolic") : QStringLiteral("edit-copy-symbolic");
    const QString name = copied ? QObject::tr("Copied") : QObject::tr("Copy");
    // Symbolic icons are SVG: without an icon engine for them (or without the
    // theme) the icon draws nothing, and the button says its name instead.
    const QIcon icon = QIcon::fromTheme(symbol);
    // A theme may offer an icon that no engine can draw, so a non-null icon proves too little:
    // rendering a 16 by 16 pixmap is the real test.
    const bool drawable = !icon.isNull() && !icon.pixmap(QSize(16, 16)).isNull();
    button.setIcon(drawable ? icon : QIcon());
    button.setText(drawable ? QString() : name);
    // Set in both cases, so the current look can be read from the button even when text replaces
    // the icon.
    button.setProperty("symbolName", symbol);
    button.setAccessibleName(name);
}

QPushButton* copyButton(QWidget* parent)
{
    auto* button = new QPushButton(parent);
    showCopyState(*button, false);
    // showCopyState() leaves the tip alone, so it still reads "Copy" while the button shows the
    // copied look.
    button->setToolTip(QObject::tr("Copy"));
    return button;
}

// The page of an access key on the current backend; empty without a key or
// a known backend.
QString linkAddress(const std::optional<QString>& accessKey)
{
    if (!accessKey || accessKey->isEmpty()) {
        return {};
    }
    // The domain string in the shared defaults selects the backend. A string that names none ends
    // in an empty address.
    const std::optional<common::TessraBackend> backend
        = common::backendForRawValue(common::sharedContainerDefaults().domain());
    // Fully encoded text is plain ASCII, so the address survives pasting into programs that do not
    // encode it themselves.
    return backend ? common::sharedLinkURL(*backend, *accessKey).toString(QUrl::FullyEncoded) : QString();
}

} // namespace

// A null clock selects the default one. The clock is kept by pointer and not owned, so one that is
// passed in must outlive the controller.
SharedLinkResultViewController::SharedLinkResultViewController(foundation::Clock* clock)
    : m_logger(common::commonLogger(typeName))
    , m_clock(clock != nullptr ? clock : &foundation::defaultClock())
{
}

SharedLinkResultViewController::~SharedLinkResultViewController() = default;

// The widgets are children of the view, so the member pointers set here are valid only while that
// view lives. Nothing is filled in yet: the link's data arrives through fill().
std::unique_ptr<QWidget> SharedLinkResultViewController::loadView()
{
    auto view = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(view.get());
    auto* form = new QFormLayout;
    layout->addLayout(form);
    const auto readOnly = [&view] {
        auto* field = new QLineEdit(view.get());
        field->setReadOnly(true);
        return field;
    };

    m_titleTextField = readOnly();
    form->addRow(tr("Title"), m_titleTextField);

    m_downloadURLTextField = readOnly();
    m_copyDownloadButton = copyButton(view.get());
    m_shareDownloadButton = new QPushButton(tr("Share"), view.get());
    auto* download = new QHBoxLayout;
    // Stretch 1 gives the spare width to the address; the two buttons keep their natural size.
    download->addWidget(m_downloadURLTextField, 1);
    download->addWidget(m_copyDownloadButton);
    download->addWidget(m_shareDownloadButton);
    form->addRow(tr("Download"), download);

    m_previewURLTextField = readOnly();
    m_copyPreviewButton = copyButton(view.get());
    m_sharePreviewButton = new QPushButton(tr("Share"), view.get());
    auto* preview = new QHBoxLayout;
    preview->addWidget(m_previewURLTextField, 1);
    preview->addWidget(m_copyPreviewButton);
    preview->addWidget(m_sharePreviewButton);
    form->addRow(tr("Preview"), preview);

    m_authenticationMethodLabel = new QLabel(view.get());
    form->addRow(tr("Authentication"), m_authenticationMethodLabel);

    m_passwordTextField = readOnly();
    m_copyPasswordButton = copyButton(view.get());
    auto* password = new QHBoxLayout;
    password->addWidget(m_passwordTextField, 1);
    password->addWidget(m_copyPasswordButton);
    form->addRow(tr("Password"), password);

    m_emailTableView = new QTableWidget(0, 1, view.get());
    auto* header = new QTableWidgetItem(tr("Recipients"));
    // The header text is translated, so the column's fixed identifier is stored beside it in the
    // user role, where it reads the same in any language.
    header->setData(Qt::UserRole, QString::fromLatin1(emailColumn));
    m_emailTableView->setHorizontalHeaderItem(0, header);
    m_emailTableView->horizontalHeader()->setStretchLastSection(true);
    m_emailTableView->verticalHeader()->hide();
    m_emailTableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    form->addRow(tr("Recipients"), m_emailTableView);

    m_completeButton = new QPushButton(tr("Done"), view.get());
    m_completeButton->setDefault(true);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_completeButton);
    layout->addLayout(buttons);

    // With the controller as context object, these connections end when it is destroyed. The copy
    // lambdas pass their own button because copy() changes the look of its sender.
    connect(m_completeButton, &QPushButton::clicked, this, [this] { completeButtonClicked(); });
    connect(m_copyDownloadButton, &QPushButton::clicked, this, [this] { copyDownloadURL(m_copyDownloadButton); });
    connect(m_copyPreviewButton, &QPushButton::clicked, this, [this] { copyPreviewURL(m_copyPreviewButton); });
    connect(m_copyPasswordButton, &QPushButton::clicked, this, [this] { copyPassword(m_copyPasswordButton); });
    connect(m_shareDownloadButton, &QPushButton::clicked, this, [this] { shareDownloadURL(m_shareDownloadButton); });
    connect(m_sharePreviewButton, &QPushButton::clicked, this, [this] { sharePreviewURL(m_sharePreviewButton); });
    return view;
}

// The link is stored at once but the form changes later, so a caller that needs the filled widgets
// must wait for configured(). The queued block owns copies of both arguments, since the references
// may be gone by then, and does nothing if the controller was destroyed meanwhile.
void SharedLinkResultViewController::configure(const common::SharedLink& sharedLink, const QString& password)
{
    m_sharedLink = sharedLink;
    foundation::mainQueue().post([self = QPointer<SharedLinkResultViewController>(this), sharedLink, password] {
        if (self) {
            self->fill(sharedLink, password);
        }
    });
}

void SharedLinkResultViewController::fill(const common::SharedLink& link, const QString& password)
{
    // The fields below are created by loadView(), so the view has to exist before the first
    // setText().
    view();
    m_titleTextField->setText(link.title);
    m_downloadURLTextField->setText(linkAddress(link.downloadAccessKey));
    m_previewURLTextField->setText(linkAddress(link.previewAccessKey));
    m_authenticationMethodLabel->setText(common::title(link.authenticationMethod));
    // A password handed in for any other method is not shown: the field is disabled and emptied,
    // which also clears what an earlier fill() left there.
    const bool withPassword = common::index(link.authenticationMethod)
        == common::index(common::SharedLinkAuthenticationMethod::password);
    m_passwordTextField->setEnabled(withPassword);
    m_passwordTextField->setText(withPassword ? password : QString());

    // The row count comes first because setItem() ignores rows beyond it. Shrinking the count also
    // drops rows of a previous link. A recipient without an address still takes a row, with an
    // empty cell.
    m_emailTableView->setRowCount(static_cast<int>(link.authorizedRecipients.size()));
    int row = 0;
    for (const common::AuthorizedRecipient& recipient : link.authorizedRecipients) {
        m_emailTableView->setItem(row++, 0, new QTableWidgetItem(recipient.email.value_or(QString())));
    }
    Q_EMIT configured();
}

void SharedLinkResultViewController::completeButtonClicked()
{
    QWidget* window = viewWindow();
    // The window is looked up at click time, and only one attached to a parent as a sheet is ended
    // here, with OK as its answer.
    if (window != nullptr && appkit::sheetParent(*window) != nullptr) {
        appkit::endSheet(*window, appkit::ModalResponse::OK);
    }
}

void SharedLinkResultViewController::copyDownloadURL(QAbstractButton* sender)
{
    copy(m_downloadURLTextField->text(), sender);
}

void SharedLinkResultViewController::copyPreviewURL(QAbstractButton* sender)
{
    copy(m_previewURLTextField->text(), sender);
}

void SharedLinkResultViewController::copyPassword(QAbstractButton* sender)
{
    copy(m_passwordTextField->text(), sender);
}

// Puts the text on the general pasteboard, then shows the copied look on the sender for
// copiedTime. A null sender is allowed: the text is copied without any feedback.
void SharedLinkResultViewController::copy(const QString& text, QAbstractButton* sender)
{
    appkit::Pasteboard& pasteboard = appkit::generalPasteboard();
    pasteboard.clearContents();
    pasteboard.setString(text);
    if (sender == nullptr) {
        return;
    }
    showCopyState(*sender, true);
    // The button can disappear with the view before the time is up, hence the guarded pointer.
    // Using m_clock lets whoever supplied the clock decide when the look changes back.
    foundation::mainQueue().asyncAfter(
        copiedTime,
        [button = QPointer<QAbstractButton>(sender)] {
            if (button) {
                showCopyState(*button, false);
            }
        },
        *m_clock);
}

void SharedLinkResultViewController::shareDownloadURL(QWidget* sender)
{
    share(m_downloadURLTextField->text(), sender);
}

void SharedLinkResultViewController::sharePreviewURL(QWidget* sender)
{
    share(m_previewURLTextField->text(), sender);
}

void SharedLinkResultViewController::share(const QString& text, QWidget* sender)
{
    // popup() returns while the menu is still open, so a member has to own it. The next share
    // replaces the menu and destroys the old one.
    m_shareMenu = std::make_unique<QMenu>();
    QAction* mail = m_shareMenu->addAction(tr("Send by E-mail"));
    QAction* browser = m_shareMenu->addAction(tr("Open in Browser"));
    const QUrl address(text, QUrl::StrictMode);
    browser->setEnabled(!text.isEmpty() && address.isValid());
    mail->setEnabled(!text.isEmpty());
    connect(mail, &QAction::triggered, this, [text] {
        QUrl message(QStringLiteral("mailto:"));
        QUrlQuery query;
        // The text is encoded before it enters the query, otherwise its own separators would split
        // the body: "a&b" goes in as "a%26b". An escape already present is encoded again, "%20" to
        // "%2520", so decoding the body gives back the address exactly as displayed.
        query.addQueryItem(QStringLiteral("body"), QString::fromLatin1(QUrl::toPercentEncoding(text)));
        message.setQuery(query);
        system::urlOpener().open(message);
    });
    connect(browser, &QAction::triggered, this, [address] { system::urlOpener().open(address); });
    if (sender != nullptr) {
        // The point (0, height) is the sender's lower left corner, so the menu opens directly
        // beneath the button. Without a sender the menu is built but not opened.
        m_shareMenu->popup(sender->mapToGlobal(QPoint(0, sender->height())));
    }
}

SharedLinkResultViewController* SharedLinkResultWindowController::resultViewController() const
{
    // Null until windowDidLoad() has installed the content, so callers must check the result.
    return qobject_cast<SharedLinkResultViewController*>(contentViewController());
}

std::unique_ptr<QWidget> SharedLinkResultWindowController::loadWindow()
{
    auto window = std::make_unique<QWidget>(nullptr, Qt::Dialog);
    window->setObjectName(QStringLiteral("SharedLinkResultWindow"));
    window->setWindowTitle(QObject::tr("Shared link"));
    return window;
}

void SharedLinkResultWindowController::windowDidLoad()
{
    // No clock is passed, so the copied look is timed by the default clock.
    setContentViewController(std::make_unique<SharedLinkResultViewController>());
}

} // namespace tessra::sync_windows
