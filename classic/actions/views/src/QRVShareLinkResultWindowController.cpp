/*
 * Shows the finished share links in a window: a table with one row per destination, a box with the
 * chosen options, and Done and Edit buttons. The owner sets the item mail and the password, then
 * calls updateViews, which refills box and table and widens the window to fit. Each row holds a
 * cell with copy and mail buttons that keeps its own destination and reports clicks to the
 * controller. Table, copy and mail build the address through one method, so they agree on the
 * link. Done and Edit go to the controller's delegate, which decides what happens to the window.
 */
#include <tessra/classic_actions_views/QRVShareLinkResultWindowController.h>

#include <tessra/appkit/Pasteboard.h>
#include <tessra/classic_texts/LocalizedStrings.h>
#include <tessra/classic_util/DateUtilities.h>
#include <tessra/logging/Logger.h>
#include <tessra/system/UserNotificationSender.h>
#include <tessra/zvwsdk/ZVWRestClient.h>

#include <QClipboard>
#include <QDesktopServices>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QScreen>
#include <QScrollBar>
#include <QTextDocument>
#include <QVBoxLayout>

#include <algorithm>

namespace tessra::classic_actions_views {

namespace LS = classic_texts::LocalizedStrings;
using classic_actions::QRVItemMailDestination;

namespace {

const logging::Logger& logger()
{
    static const logging::Logger instance(QStringLiteral("TessraOSX"), QStringLiteral("ShareLinkResult"));
    return instance;
}

// Lower bounds that fitWindowToLinks applies; on a screen narrower than this width, the screen
// wins.
constexpr int kMinimumWidth = 560;
constexpr int kMinimumHeight = 420;

QString onOff(bool on)
{
    return on ? QStringLiteral("ON") : QStringLiteral("OFF");
}

} // namespace

// The two buttons act as segments 0 and 1 of one control, and both end in segmentedControlAction
// with their number.
QRVShareLinkResultActionTableCellView::QRVShareLinkResultActionTableCellView(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(cellID());
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(2, 0, 2, 0);
    layout->setSpacing(0);
    m_copy = new QPushButton(LS::shareLinkResultButtonCopyTitle(), this);
    m_copy->setObjectName(QStringLiteral("copySegment"));
    m_mail = new QPushButton(QStringLiteral("✉"), this);
    m_mail->setObjectName(QStringLiteral("mailSegment"));
    layout->addWidget(m_copy);
    layout->addWidget(m_mail);
    connect(m_copy, &QPushButton::clicked, this, [this] { segmentedControlAction(0); });
    connect(m_mail, &QPushButton::clicked, this, [this] { segmentedControlAction(1); });
}

void QRVShareLinkResultActionTableCellView::segmentedControlAction(int segment)
{
    // A cell without a delegate ignores clicks; a segment number other than 0 or 1 is ignored as
    // well.
    if (m_delegate == nullptr) {
        return;
    }
    if (segment == 0) {
        m_delegate->shareLinkResultActionCellDidClickCopy(this);
    } else if (segment == 1) {
        m_delegate->shareLinkResultActionCellDidClickMail(this);
    }
}

// A null client selects the shared one. The default poster turns the outcome of a copy into a user
// notification; it is a stored function, so the way of reporting can be replaced without touching
// the copy code.
QRVShareLinkResultWindowController::QRVShareLinkResultWindowController(zvwsdk::ZVWRestClient* client, QObject* parent)
    : appkit::WindowController(parent)
    , m_client(client != nullptr ? *client : zvwsdk::ZVWRestClient::sharedClient())
    , m_poster([](const QString& linkName, bool copied) {
        system::UserNotificationSender::shared().post(
            copied ? LS::shareLinkNotifCopySucceededTitle() : LS::shareLinkNotifCopyFailedTitle(),
            copied ? LS::shareLinkNotifCopySucceededMessage(linkName) : LS::shareLinkNotifCopyFailedMessage(linkName));
    })
{
}

QRVShareLinkResultWindowController::~QRVShareLinkResultWindowController() = default;

std::unique_ptr<QRVShareLinkResultWindowController> QRVShareLinkResultWindowController::shareLinkResultWindowController()
{
    auto controller = std::make_unique<QRVShareLinkResultWindowController>();
    controller->setObjectName(QStringLiteral("QRVShareLinkResultWindowController"));
    return controller;
}

// Builds the widgets but leaves most texts to windowDidLoad. Each widget has the window or the
// option box as its parent, so the returned pointer owns them all and the members merely refer to
// them.
std::unique_ptr<QWidget> QRVShareLinkResultWindowController::loadWindow()
{
    auto window = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(window.get());
    m_titleLabel = new QLabel(window.get());
    m_titleLabel->setObjectName(QStringLiteral("titleLabel"));
    layout->addWidget(m_titleLabel);
    m_tableView = new QTableWidget(0, 4, window.get());
    m_tableView->setObjectName(QStringLiteral("tableView"));
    m_tableView->verticalHeader()->hide();
    m_tableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_tableView->setSelectionMode(QAbstractItemView::NoSelection);
    // The other columns as wide as their headers and texts; the links take the rest.
    QHeaderView* header = m_tableView->horizontalHeader();
    header->setSectionResizeMode(QHeaderView::ResizeToContents);
    header->setSectionResizeMode(LinkColumn, QHeaderView::Stretch);
    layout->addWidget(m_tableView, 1);
    m_optionBox = new QGroupBox(window.get());
    m_optionBox->setObjectName(QStringLiteral("optionBox"));
    auto* options = new QGridLayout(m_optionBox);
    // Adds one line to the option grid, caption in column 0 and value in column 1, and stores both
    // labels in the members passed by reference.
    const auto pair = [this, options](int row, QPointer<QLabel>& caption, QPointer<QLabel>& value) {
        caption = new QLabel(m_optionBox);
        value = new QLabel(m_optionBox);
        // A QLabel guesses the format by default, so a password that looks like markup would be
        // rendered instead of shown as typed.
        value->setTextFormat(Qt::PlainText);
        options->addWidget(caption, row, 0);
        options->addWidget(value, row, 1);
    };
    pair(0, m_notifyLabel, m_notifyValueLabel);
    pair(1, m_passwordSettingLabel, m_passwordSettingValueLabel);
    pair(2, m_passwordLabel, m_passwordValueLabel);
    pair(3, m_expirationLabel, m_expirationValueLabel);
    layout->addWidget(m_optionBox);
    // Created without a parent; addLayout below hands it to the window's layout.
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_editButton = new QPushButton(window.get());
    m_editButton->setObjectName(QStringLiteral("editButton"));
    m_doneButton = new QPushButton(window.get());
    m_doneButton->setObjectName(QStringLiteral("doneButton"));
    buttons->addWidget(m_editButton);
    buttons->addWidget(m_doneButton);
    layout->addLayout(buttons);
    connect(m_doneButton, &QPushButton::clicked, this, [this] { doneAction(); });
    connect(m_editButton, &QPushButton::clicked, this, [this] { editAction(); });
    return window;
}

void QRVShareLinkResultWindowController::windowDidLoad()
{
    window()->setWindowTitle(LS::shareLinkResultTitle());
    m_titleLabel->setText(LS::shareLinkResultTitle());
    m_optionBox->setTitle(LS::shareLinkResultOptionTitle());
    m_notifyLabel->setText(LS::shareLinkResultOptionNotifyTitle());
    m_passwordSettingLabel->setText(LS::shareLinkResultOptionPasswordSettingTitle());
    m_passwordLabel->setText(LS::shareLinkResultOptionPasswordTitle());
    m_expirationLabel->setText(LS::shareLinkResultOptionExpirationTitle());
    m_doneButton->setText(LS::shareLinkResultButtonDoneTitle());
    m_editButton->setText(LS::shareLinkResultButtonEditTitle());
    // The fourth column holds the buttons and therefore has an empty header.
    m_tableView->setHorizontalHeaderLabels({ LS::shareLinkResultTableviewColumnLinkName(),
        LS::shareLinkResultTableviewColumnLink(), LS::shareLinkResultTableviewColumnDownloadLimit(), QString() });
    // Hidden until updateOptionBox finds a password to show.
    m_passwordLabel->setHidden(true);
    m_passwordValueLabel->setHidden(true);
    updateViews();
}

void QRVShareLinkResultWindowController::updateViews()
{
    // The labels and the table are created in loadWindow, so the window is asked for before the
    // two steps below touch them.
    window();
    updateOptionBox();
    reloadTable();
}

void QRVShareLinkResultWindowController::updateOptionBox()
{
    m_notifyValueLabel->setText(onOff(m_itemMail.notify));
    m_passwordSettingValueLabel->setText(onOff(m_itemMail.hasPassword));
    // The password line needs both the flag and a known text. With hasPassword true and an empty
    // m_password, the setting reads ON but the password line stays hidden.
    const bool showPassword = m_itemMail.hasPassword && !m_password.isEmpty();
    m_passwordLabel->setHidden(!showPassword);
    m_passwordValueLabel->setHidden(!showPassword);
    m_passwordValueLabel->setText(showPassword ? m_password : QString());
    // A link without an expiry date shows the same OFF text as a switched-off option.
    m_expirationValueLabel->setText(
        m_itemMail.expiresAt ? classic_util::qrv_string_yyyyMMdd_slash(*m_itemMail.expiresAt) : onOff(false));
}

void QRVShareLinkResultWindowController::reloadTable()
{
    // Dropping all rows also drops their cell widgets, so nothing of an earlier item mail survives
    // a second call.
    m_tableView->setRowCount(0);
    for (int row = 0; row < static_cast<int>(m_itemMail.destinations.size()); ++row) {
        const QRVItemMailDestination& destination = m_itemMail.destinations.at(static_cast<std::size_t>(row));
        m_tableView->insertRow(row);
        auto* name = new QTableWidgetItem(destination.linkName.value_or(QString()));
        // Tooltips also guess at rich text. Converting the name first makes one like "<b>x</b>"
        // appear literally.
        name->setToolTip(Qt::convertFromPlainText(destination.linkName.value_or(QString())));
        m_tableView->setItem(row, LinkNameColumn, name);
        // This is the readable form for display; copy and mail use the fully encoded form of the
        // same URL.
        m_tableView->setItem(
            row, LinkColumn, new QTableWidgetItem(makeAccessURLWithItemMailDestination(destination).toString()));
        // A missing limit stays missing rather than becoming 0, so downloadLimitLabel can tell the
        // two apart.
        const std::optional<qint64> limit
            = destination.downloadLimit ? std::optional<qint64>(destination.downloadLimit->toInt64()) : std::nullopt;
        m_tableView->setItem(row, DownloadLimitColumn, new QTableWidgetItem(classic_actions::downloadLimitLabel(limit)));
        // The cell needs no parent here because setCellWidget gives it to the table. It carries
        // its destination, so a click can be answered without looking up the row.
        auto* action = new QRVShareLinkResultActionTableCellView;
        action->setDestination(destination);
        action->setDelegate(this);
        m_tableView->setCellWidget(row, ActionColumn, action);
    }
    // Has to follow the loop, because the widths are measured from the filled cells.
    fitWindowToLinks();
}

// Adds up the columns, the table's frame and scroll bar and the layout margins, then applies the
// limits. Columns of 700, chrome of 20 and margins of 9 on both sides ask for 738. Columns of 300
// ask for 338 and get 560. On a screen 500 wide the result is 500 in both cases.
void QRVShareLinkResultWindowController::fitWindowToLinks()
{
    // Wide enough that every address and header shows whole, within the screen.
    QHeaderView* header = m_tableView->horizontalHeader();
    // QTableView declares sizeHintForColumn protected, while the base class has it public, hence
    // the base pointer.
    const QAbstractItemView* cells = m_tableView;
    // Taking the larger of cell and header keeps the header readable even when the table has no
    // rows.
    int columns = std::max(cells->sizeHintForColumn(LinkColumn), header->sectionSizeHint(LinkColumn));
    for (const int column : { LinkNameColumn, DownloadLimitColumn, ActionColumn }) {
        columns += std::max(cells->sizeHintForColumn(column), header->sectionSizeHint(column));
    }
    QWidget* shown = window();
    const QMargins margins = shown->layout()->contentsMargins();
    // Room for the vertical scroll bar is reserved even while it is hidden, so its appearance does
    // not cut into the links.
    const int chrome = 2 * m_tableView->frameWidth() + m_tableView->verticalScrollBar()->sizeHint().width();
    int wanted = std::max(columns + chrome + margins.left() + margins.right(), kMinimumWidth);
    if (const QScreen* screen = shown->screen()) {
        wanted = std::min(wanted, screen->availableGeometry().width());
    }
    // On a narrow screen the minimum shrinks along with the wanted width; a fixed 560 would push
    // the window past the edge.
    shown->setMinimumWidth(std::min(wanted, kMinimumWidth));
    // The window only grows here. Shorter links on a later call leave a wider window, or one the
    // user enlarged, as it is.
    shown->resize(std::max(shown->width(), wanted), std::max(shown->height(), kMinimumHeight));
}

// Joins scheme, host and key into the download address. A key "a/b" ends up as "/dl/a%2Fb".
// Without settings, scheme and host are empty, and a missing key counts as an empty one.
QUrl QRVShareLinkResultWindowController::makeAccessURLWithItemMailDestination(
    const QRVItemMailDestination& destination) const
{
    const auto settings = m_client.settings();
    const QString scheme = settings ? settings->scheme() : QString();
    const QString host = settings ? settings->host() : QString();
    // One path segment whatever the key holds, so "/", "?" or "#" cannot
    // make it point elsewhere.
    const QString key = QString::fromLatin1(QUrl::toPercentEncoding(destination.accessKey.value_or(QString())));
    // All three texts go into one arg call, which fills the places in a single pass. The "%2"
    // inside an escape such as "%2F" is thus not taken for the host's place marker. Strict mode
    // keeps the parser from repairing the text on its own.
    return QUrl(QStringLiteral("%1://%2/dl/%3").arg(scheme, host, key), QUrl::StrictMode);
}

void QRVShareLinkResultWindowController::shareLinkResultActionCellDidClickCopy(QRVShareLinkResultActionTableCellView* cell)
{
    const QString address = makeAccessURLWithItemMailDestination(cell->destination()).toString(QUrl::FullyEncoded);
    const QString linkName = cell->destination().linkName.value_or(QString());
    appkit::Pasteboard& pasteboard = appkit::generalPasteboard();
    pasteboard.clearContents();
    pasteboard.setString(address);
    const QClipboard* clipboard = QGuiApplication::clipboard();
    // Success is judged by reading the clipboard back. If it holds anything but the address just
    // written, the copy counts as failed, is logged and is reported as such.
    if (clipboard != nullptr && clipboard->text() == address) {
        m_poster(linkName, true);
        return;
    }
    TESSRA_LOG_ERROR(logger(), "shareLinkResultActionCellDidClickCopy(_:)",
        QStringLiteral("[Share Link] failed to copy a link."));
    m_poster(linkName, false);
}

void QRVShareLinkResultWindowController::shareLinkResultActionCellDidClickMail(QRVShareLinkResultActionTableCellView* cell)
{
    const QString address = makeAccessURLWithItemMailDestination(cell->destination()).toString(QUrl::FullyEncoded);
    // The address is encoded a second time because it travels inside the query of another URL. A
    // "%2F" in it becomes "%252F", and once the mail program has decoded the body it reads "%2F"
    // again.
    QDesktopServices::openUrl(QUrl(QStringLiteral("mailto:?body=") + QString::fromLatin1(QUrl::toPercentEncoding(address))));
}

// Neither this method nor editAction closes the window; that is up to the delegate. Without one,
// the buttons have no effect.
void QRVShareLinkResultWindowController::doneAction()
{
    if (m_delegate != nullptr) {
        m_delegate->shareLinkResultWindowControllerDidClickDone(this);
    }
}

void QRVShareLinkResultWindowController::editAction()
{
    if (m_delegate != nullptr) {
        m_delegate->shareLinkResultWindowControllerDidClickEdit(this);
    }
}

} // namespace tessra::classic_actions_views
