/*
 * Lists a volume's members grouped by role, one header row per role, with a picture, name and
 * optional group label for each member. setVolume turns the volume into m_items, and updateViews
 * rebuilds a widget for each item, so indexes into m_items, m_rowViews and m_rowContainers must
 * stay in step. Each member cell first shows a placeholder picture, downloads the real one,
 * decodes it on a background queue and shows it on the main queue. A home volume has a placeholder
 * view laid over the table.
 */
#include "tessra/classic_browser/VolumeUsersViewController.h"

#include "BrowserLog.h"
#include "ProjectsResources.h"

#include <tessra/classic_browser/VolumeUserRole.h>
#include <tessra/classic_controls/QRVImageProcessing.h>
#include <tessra/classic_texts/LocalizedStrings.h>
#include <tessra/foundation/DispatchQueue.h>
#include <tessra/foundation/ElasticPool.h>
#include <tessra/zvwsdk/ZVWRestClient.h>

#include <QBuffer>
#include <QEvent>
#include <QHBoxLayout>
#include <QImageReader>
#include <QPixmap>

#include <memory>

namespace tessra::classic_browser {

using classic_records::QRVVolume;
using classic_records::QRVVolumeUser;
namespace L = classic_texts::LocalizedStrings;

namespace {

// Pictures are small; anything claiming more is refused before decoding.
constexpr int maximumPictureSide = 4096;

// Like the two helpers below, prefers the service passed in and falls back to the shared one,
// looked up at each use.
const classic_records::QRVUsersManager& accountsOf(const VolumeUsersServices& services)
{
    return services.accounts != nullptr ? *services.accounts : classic_records::QRVUsersManager::sharedManager();
}

const classic_records::GroupsManager& groupsOf(const VolumeUsersServices& services)
{
    return services.groups != nullptr ? *services.groups : classic_records::GroupsManager::shared();
}

zvwsdk::ZVWRestClient& clientOf(const VolumeUsersServices& services)
{
    return services.client != nullptr ? *services.client : zvwsdk::ZVWRestClient::sharedClient();
}

} // namespace

VolumeUserTableCellView::VolumeUserTableCellView(
    QString identifier, bool withGroupLabel, VolumeUsersServices services, QWidget* parent)
    : QWidget(parent)
    , m_identifier(std::move(identifier))
    , m_services(services)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 2, 8, 2);
    m_imageView = new QLabel(this);
    m_imageView->setFixedSize(32, 32);
    m_imageView->setScaledContents(true);
    layout->addWidget(m_imageView);
    m_textField = new QLabel(this);
    m_textField->setTextFormat(Qt::PlainText);
    layout->addWidget(m_textField, 1);
    // m_groupLabel stays null in cells made without it, which updateViews checks before writing.
    if (withGroupLabel) {
        m_groupLabel = new QLabel(this);
        m_groupLabel->setTextFormat(Qt::PlainText);
        layout->addWidget(m_groupLabel);
    }
}

// Setting nullopt only forgets the object: the texts and picture stay as they were, and a download
// under way can still arrive.
void VolumeUserTableCellView::setRepresentedObject(std::optional<RepresentedObject> object)
{
    m_representedObject = std::move(object);
    if (m_representedObject) {
        updateViews();
    }
}

void VolumeUserTableCellView::updateViews()
{
    // Needs a represented object; setRepresentedObject calls this only when there is one.
    const RepresentedObject& object = *m_representedObject;
    // Must come before downloadAvatarImage, which captures the new value. Pictures requested for
    // the previous object then fail the comparison.
    ++m_generation;
    // Shown until the download ends, and kept if it fails. Passing false keeps imageShown from
    // being emitted for it.
    setImage(classic_controls::imageNamed(QStringLiteral("avatar_placeholder")).pixmap(64, 64).toImage(), false);
    downloadAvatarImage(object);
    m_textField->setText(object.showHonorific ? object.userName + QLatin1Char(' ') + L::projectLabelHonorific()
                                              : object.userName);
    if (m_groupLabel) {
        // Stays empty when no group is wanted or the group is not found, which also clears a
        // previous name.
        QString groupName;
        if (object.showGroupIcon && object.groupID) {
            if (const auto group = groupsOf(m_services).groupByID(*object.groupID)) {
                groupName = group->commonName.value_or(QString());
            }
        }
        m_groupLabel->setText(groupName);
    }
}

void VolumeUserTableCellView::downloadAvatarImage(const RepresentedObject& object)
{
    // Made and read on the main thread; only carried through the decoding.
    auto target = std::make_shared<QPointer<VolumeUserTableCellView>>(this);
    const quint64 generation = m_generation;
    auto success = [target, generation](const QByteArray& bytes) {
        // An empty body leaves the placeholder in place.
        if (target->isNull() || bytes.isEmpty()) {
            return;
        }
        // Decoding happens away from the main thread; the result is posted back because widgets
        // may only be touched there.
        foundation::globalQueue().post([target, generation, bytes] {
            std::optional<QImage> image = makeRoundImage(bytes);
            if (!image) {
                return;
            }
            foundation::mainQueue().post([target, generation, image = std::move(*image)] {
                VolumeUserTableCellView* cell = target->data();
                // A picture for an earlier member of this cell is dropped.
                if (cell != nullptr && cell->m_generation == generation) {
                    cell->setImage(image, true);
                }
            });
        });
    };
    auto failure = [](const foundation::Error& error) {
        TESSRA_LOG_ERROR(browserLogger(), "downloadAvatarImage(with:)",
            QStringLiteral("[VolumeUserTableCellView][downloadAvatarImage(with:)] error: ") + error.description());
    };
    zvwsdk::ZVWRestClient& client = clientOf(m_services);
    // With the group flag set but no group known, the member's own avatar is fetched instead.
    if (object.showGroupIcon && object.groupID) {
        client.groupIconWithID(QString::number(*object.groupID),
            { { QStringLiteral("s"), QStringLiteral("64") }, { QStringLiteral("pixel_ratio"), QStringLiteral("2") } },
            std::move(success), std::move(failure));
    } else {
        client.avatarImageWithLogin(object.login, std::move(success), std::move(failure));
    }
}

// Runs on the background queue, so it works with QImage and touches no widget. Returns nullopt for
// data that cannot be read, measured or cropped.
std::optional<QImage> VolumeUserTableCellView::makeRoundImage(const QByteArray& bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    QImageReader reader(&buffer);
    // Asks for the size before the pixels are decoded. A side of 4096 passes and 4097 is refused,
    // as is a picture whose format does not report a size.
    const QSize size = reader.size();
    if (!size.isValid() || size.width() > maximumPictureSide || size.height() > maximumPictureSide) {
        return std::nullopt;
    }
    QImage image;
    if (!reader.read(&image) || image.isNull()) {
        return std::nullopt;
    }
    // Half the width is passed as a fraction: 64 gives 32.0 and 65 gives 32.5.
    QImage cropped = classic_controls::QRVImageProcessing::imageByCroppingImage(image, image.width() / 2.0);
    if (cropped.isNull()) {
        return std::nullopt;
    }
    return cropped;
}

void VolumeUserTableCellView::setImage(const QImage& image, bool downloaded)
{
    m_imageView->setPixmap(QPixmap::fromImage(image));
    m_showsDownloadedImage = downloaded;
    // Only a downloaded picture is signalled, so a listener is not woken by the placeholder.
    if (downloaded) {
        Q_EMIT imageShown();
    }
}

VolumeUsersViewController::VolumeUsersViewController(VolumeUsersServices services, QObject* parent)
    : ViewController(parent)
    , m_services(services)
{
    // Done on construction, ahead of the first cell this controller builds and its request for the
    // placeholder picture.
    ensureProjectsResources();
}

VolumeUsersViewController::~VolumeUsersViewController() = default;

std::unique_ptr<QWidget> VolumeUsersViewController::loadView()
{
    auto view = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(view.get());
    layout->setContentsMargins(0, 0, 0, 0);
    m_tableView = new QScrollArea(view.get());
    m_tableView->setWidgetResizable(true);
    m_rows = new QWidget;
    m_rowsLayout = new QVBoxLayout(m_rows);
    m_rowsLayout->setContentsMargins(0, 0, 0, 0);
    m_rowsLayout->setSpacing(0);
    // The stretch stays behind the rows and takes the spare height, so a short list sits at the
    // top.
    m_rowsLayout->addStretch(1);
    m_tableView->setWidget(m_rows);
    // Lets eventFilter see the table's resizes and keep the home placeholder the same size.
    m_tableView->installEventFilter(this);
    layout->addWidget(m_tableView);
    // Kept with the controller's view while it is not over the table.
    m_homePlaceholderView = new VolumeHomePlaceholderView(view.get());
    m_homePlaceholderView->hide();
    return view;
}

// Passing nullopt clears only the stored volume; the rows already shown stay, since no update
// follows.
void VolumeUsersViewController::setVolume(std::optional<QRVVolume> volume)
{
    m_volume = std::move(volume);
    if (!m_volume) {
        return;
    }
    m_home = m_volume->homeVolume;
    m_items = makeItems(*m_volume);
    updateViews();
}

// Flattens the members into rows in the order of memberListRoleOrder. Two editors and one viewer
// give five rows: a header and two members, then a header and one member.
std::vector<VolumeUsersViewController::Row> VolumeUsersViewController::makeItems(const QRVVolume& volume)
{
    const std::vector<classic_records::SortDescriptor> order { { QStringLiteral("identifier"), true } };
    std::vector<Row> rows;
    for (VolumeUserRole role : memberListRoleOrder) {
        const auto members = volume.volumeUsersWithRole(rawValue(role), order);
        // A role nobody holds adds no row, so no header stands without members.
        if (!members || members->empty()) {
            continue;
        }
        rows.emplace_back(GroupRow { localizedName(role) });
        for (const QRVVolumeUser& member : *members) {
            rows.emplace_back(member);
        }
    }
    return rows;
}

// Out-of-range rows answer false, so callers need not check the index first.
bool VolumeUsersViewController::isGroupRow(int row) const
{
    return row >= 0 && static_cast<std::size_t>(row) < m_items.size()
        && std::holds_alternative<GroupRow>(m_items[static_cast<std::size_t>(row)]);
}

void VolumeUsersViewController::updateViews()
{
    // Loads the view if needed; the layout and placeholder used below come from loadView.
    view();
    // Reload: every row's cell is made again.
    for (const QPointer<VolumeUserTableRowView>& row : m_rowContainers) {
        // Deleting a widget also takes it out of its layout, which leaves the stretch at index 0
        // for the rows inserted below. A container that is already gone reads as null, and
        // deleting null does nothing.
        delete row.data(); // with its cell
    }
    m_rowViews.clear();
    m_rowContainers.clear();
    for (int row = 0; row < numberOfRows(); ++row) {
        std::unique_ptr<QWidget> cell = makeView(row, isGroupRow(row) ? std::nullopt : std::optional(QStringLiteral("user")));
        if (!cell) {
            // An empty widget stands in for a missing cell, so that row numbers keep matching
            // m_items.
            cell = std::make_unique<QWidget>();
        }
        auto* rowView = new VolumeUserTableRowView;
        auto* rowLayout = new QVBoxLayout(rowView);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        rowView->setFixedHeight(heightOfRow(row));
        rowLayout->addWidget(cell.get());
        // Inserted at its own index and therefore ahead of the stretch.
        m_rowsLayout->insertWidget(row, rowView);
        // addWidget has already given the cell to the row container, so release only ends the
        // unique_ptr's claim. Without it the cell would be deleted at the end of the pass.
        m_rowViews.emplace_back(cell.release());
        m_rowContainers.emplace_back(rowView);
    }
    if (m_home) {
        // Changing the parent hides a widget in Qt, hence the show() below; raise() puts it above
        // the table's own children.
        m_homePlaceholderView->setParent(m_tableView);
        m_homePlaceholderView->setGeometry(m_tableView->rect());
        m_homePlaceholderView->show();
        m_homePlaceholderView->raise();
    } else if (m_homePlaceholderView->parentWidget() == m_tableView) {
        // Moved back under the controller's view, so that its parent again tells that it is not
        // over the table.
        m_homePlaceholderView->hide();
        m_homePlaceholderView->setParent(view());
    }
}

bool VolumeUsersViewController::isHomePlaceholderShown() const
{
    // Uses isHidden and not isVisible, so the answer is right even before the window itself is on
    // screen.
    return !m_homePlaceholderView.isNull() && m_homePlaceholderView->parentWidget() == m_tableView
        && !m_homePlaceholderView->isHidden();
}

bool VolumeUsersViewController::eventFilter(QObject* watched, QEvent* event)
{
    // Watches the table only; the placeholder is over it exactly while it is its child.
    if (event->type() == QEvent::Resize && m_homePlaceholderView && m_homePlaceholderView->parentWidget() == watched) {
        // The placeholder is in no layout, so its geometry has to be copied by hand at each
        // resize.
        m_homePlaceholderView->setGeometry(m_homePlaceholderView->parentWidget()->rect());
    }
    // The event is passed on, so the table still handles its own resize.
    return ViewController::eventFilter(watched, event);
}

// Null for a row out of range and for a container that has been destroyed since the last reload;
// viewAtRow behaves the same for cells.
VolumeUserTableRowView* VolumeUsersViewController::rowViewAtRow(int row) const
{
    if (row < 0 || static_cast<std::size_t>(row) >= m_rowContainers.size()) {
        return nullptr;
    }
    return m_rowContainers[static_cast<std::size_t>(row)].data();
}

QWidget* VolumeUsersViewController::viewAtRow(int row) const
{
    if (row < 0 || static_cast<std::size_t>(row) >= m_rowViews.size()) {
        return nullptr;
    }
    return m_rowViews[static_cast<std::size_t>(row)].data();
}

std::unique_ptr<QWidget> VolumeUsersViewController::makeView(int row, const std::optional<QString>& column)
{
    if (isGroupRow(row)) {
        return sectionHeaderCell(row);
    }
    // A missing column also differs from "user", so a member row asked for without one gets no
    // cell.
    if (column != QStringLiteral("user")) {
        TESSRA_LOG_DEBUG(browserLogger(), "tableView(_:viewFor:row:)",
            QStringLiteral("[VolumeUsersViewController][tableView(_:viewFor:row:)] tableColumn.id is not \"user\"."));
        return nullptr;
    }
    return userCell(row);
}

// Indexes m_items without a range check, so the row must be valid; makeView ensures this by
// calling isGroupRow first.
std::unique_ptr<QWidget> VolumeUsersViewController::sectionHeaderCell(int row)
{
    const auto* group = std::get_if<GroupRow>(&m_items[static_cast<std::size_t>(row)]);
    if (group == nullptr || group->title.isNull()) {
        TESSRA_LOG_DEBUG(browserLogger(), "sectionHeaderCell(at:on:)",
            QStringLiteral("[VolumeUsersViewController][sectionHeaderCell(at:on:)] cell or title is nil."));
        return nullptr;
    }
    auto cell = std::make_unique<QLabel>(group->title);
    cell->setObjectName(QStringLiteral("sectionHeader"));
    cell->setTextFormat(Qt::PlainText);
    cell->setContentsMargins(8, 0, 8, 0);
    QFont font = cell->font();
    font.setBold(true);
    cell->setFont(font);
    return cell;
}

// Joins two sources: the member record gives the name, login and ID, and the accounts manager
// gives the group. Unlike the header method it checks the row range itself.
std::unique_ptr<QWidget> VolumeUsersViewController::userCell(int row)
{
    const auto* member = row >= 0 && static_cast<std::size_t>(row) < m_items.size()
        ? std::get_if<QRVVolumeUser>(&m_items[static_cast<std::size_t>(row)])
        : nullptr;
    if (member == nullptr) {
        TESSRA_LOG_DEBUG(browserLogger(), "userCell(at:on:)",
            QStringLiteral("[VolumeUsersViewController][userCell(at:on:)] volumeUser is not QRVVolumeUser."));
        return nullptr;
    }
    const auto user = accountsOf(m_services).userWithID(member->userID);
    // The label needs the flag, a known account and a group on that account; otherwise the cell is
    // built without one.
    const bool withGroup = m_needsToShowGroupIcon && user && user->groupID;
    auto cell = std::make_unique<VolumeUserTableCellView>(
        withGroup ? QStringLiteral("userProfileWithGroupLabel") : QStringLiteral("userProfile"), withGroup, m_services);
    VolumeUserTableCellView::RepresentedObject object;
    object.userID = member->userID ? member->userID->toInt64() : 0;
    object.userName = member->name.value_or(QString());
    object.login = member->login().value_or(QString());
    if (user && user->groupID) {
        object.groupID = user->groupID->toInt64();
    }
    object.showGroupIcon = m_needsToShowGroupIcon;
    object.showHonorific = m_needsToShowHonorific;
    // Has to come last: it copies the filled object into the cell and starts the picture download
    // from its fields.
    cell->setRepresentedObject(object);
    return cell;
}

} // namespace tessra::classic_browser
