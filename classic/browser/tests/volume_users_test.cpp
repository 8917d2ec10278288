/*
 * Checks how a volume's members become table rows, and how the cells fetch and draw their
 * pictures. makeItems() turns the member list into section rows and member rows, and the
 * controller serves these through viewAtRow(). A cell then loads a group icon or an avatar through
 * the client, so picture checks run the event loop until the answer is in. The user and group
 * managers filled in SetUp() decide which of the two pictures a row gets. The last test goes past
 * the views and checks the client's request paths.
 */
#include "BrowserFixture.h"

#include "tessra/classic_browser/VolumeUsersViewController.h"

#include <QBuffer>
#include <QImage>
#include <QSignalSpy>

namespace tessra::classic_browser {
namespace {

using namespace testing;
using classic_records::GroupsManager;
using classic_records::QRVGroup;
using classic_records::QRVUser;
using classic_records::QRVUsersManager;
using classic_records::QRVVolume;
using classic_records::QRVVolumeUser;
using foundation::Number;

// The login goes only into the last segment of the avatar URL. The record gets no login of its
// own, yet the avatar is later requested under /users/olga/avatar.
QRVVolumeUser member(qint64 membership, qint64 role, qint64 userID, const char* name, const char* login)
{
    QRVVolumeUser user;
    user.identifier = Number::integer(membership);
    user.role = Number::integer(role);
    user.userID = Number::integer(userID);
    user.name = s(name);
    user.avatarURL = s("https://service.example/avatars/") + s(login);
    return user;
}

// The list is out of order on purpose for the sorting checks. Roles -1 and 9 have no section, so
// five of the seven members are shown; with four section titles that makes the 9 rows expected
// below.
QRVVolume teamProject()
{
    QRVVolume volume;
    volume.identifier = Number::integer(7);
    volume.name = s("Plans");
    volume.volumeUsers = std::vector<QRVVolumeUser> {
        member(30, 0, 103, "Olga", "olga"),
        member(12, 3, 104, "Vera", "vera"),
        member(11, 0, 101, "Otto", "otto"),
        member(40, 4, 105, "Pia", "pia"),
        member(41, 5, 106, "Uwe", "uwe"),
        member(50, -1, 107, "Nobody", "nobody"),
        member(51, 9, 108, "Stranger", "stranger"),
    };
    return volume;
}

// The square is filled to its corners with opaque red, so a transparent corner in a result can
// only come from the rounding.
QByteArray pngBytes(int side)
{
    QImage image(side, side, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Section titles get a "# " prefix so that they cannot be mistaken for members; a row with neither
// kind of view gives "?".
QString rowText(VolumeUsersViewController& controller, int row)
{
    QWidget* view = controller.viewAtRow(row);
    if (auto* label = qobject_cast<QLabel*>(view)) {
        return s("# ") + label->text();
    }
    if (auto* cell = qobject_cast<VolumeUserTableCellView*>(view)) {
        return cell->textField()->text();
    }
    return s("?");
}

// Sections do not follow the role numbers: Uploader (5) comes before Previewer (4). Within a
// section the membership number decides, so Otto (11) precedes Olga (30) although the list has
// Olga first. A role without members gets no title.
TEST(VolumeUsersRowsTest, SectionsByRoleInListOrderMembersByMembershipNumber)
{
    const auto items = VolumeUsersViewController::makeItems(teamProject());
    QStringList shown;
    for (const auto& row : items) {
        if (const auto* group = std::get_if<VolumeUsersViewController::GroupRow>(&row)) {
            shown.append(s("# ") + group->title);
        } else {
            shown.append(std::get<QRVVolumeUser>(row).name.value_or(s("?")));
        }
    }
    EXPECT_EQ(shown,
        (QStringList { s("# Owner"), s("Otto"), s("Olga"), s("# Viewer"), s("Vera"), s("# Uploader"), s("Uwe"),
            s("# Previewer"), s("Pia") }));
    EXPECT_TRUE(VolumeUsersViewController::makeItems(QRVVolume {}).empty());
}

class VolumeUsersTest : public BrowserFixture {
protected:
    void SetUp() override
    {
        BrowserFixture::SetUp();
        auto& directory = service.directory();
        sales = directory.addGroup({ .enterpriseId = acme, .name = s("sales"), .commonName = s("Sales") }).id;
        directory.setGroupIcon(sales, pngBytes(64));
        directory.setAvatar(s("otto"), pngBytes(40));
        // Olga's avatar is delivered but cannot be decoded, which differs from the members who
        // have no avatar at all.
        directory.setAvatar(s("olga"), QByteArray("not an image"));
        QRVUser otto;
        otto.identifier = Number::integer(101);
        otto.groupID = Number::integer(sales);
        QRVUser olga;
        olga.identifier = Number::integer(103);
        // Otto is known with a group and Olga without one; the other members are not in the
        // manager, which covers all three lookups.
        accounts.setUsers(std::vector<QRVUser> { otto, olga });
        QRVGroup group;
        group.identifier = Number::integer(sales);
        group.commonName = s("Sales");
        groups.setGroups({ group });
        made = std::make_unique<VolumeUsersViewController>(VolumeUsersServices { client.get(), &accounts, &groups });
        made->view()->resize(300, 400);
    }

    // Gives null for a section row, whose view is not a member cell.
    VolumeUserTableCellView* cellAt(int row)
    {
        return qobject_cast<VolumeUserTableCellView*>(made->viewAtRow(row));
    }

    qint64 sales = 0;
    QRVUsersManager accounts;
    GroupsManager groups;
    // Declared last, so it is destroyed before the two managers it holds pointers to.
    std::unique_ptr<VolumeUsersViewController> made;
};

// Rows are Owner 0, Otto 1, Olga 2, Viewer 3, Vera 4, Uploader 5, Uwe 6, Previewer 7 and Pia 8.
// Both display options are set before the volume, so the rows are built with them.
TEST_F(VolumeUsersTest, MemberRowsWithHonorificGroupIconsAndAvatars)
{
    VolumeUsersViewController& controller = *made;
    LogCapture log;
    controller.setNeedsToShowHonorific(true);
    controller.setNeedsToShowGroupIcon(true);
    controller.setVolume(teamProject());
    ASSERT_EQ(controller.numberOfRows(), 9);
    int groupRows = 0;
    for (int row = 0; row < controller.numberOfRows(); ++row) {
        groupRows += controller.isGroupRow(row) ? 1 : 0;
        EXPECT_EQ(controller.heightOfRow(row), controller.isGroupRow(row) ? 20 : 36);
    }
    EXPECT_EQ(groupRows, 4);
    EXPECT_EQ(rowText(controller, 0), s("# Owner"));
    EXPECT_EQ(rowText(controller, 1), s("Otto ")); // the English honorific is empty

    // Otto's group: the icon and its name; Olga has none: the avatar by login.
    VolumeUserTableCellView* otto = cellAt(1);
    VolumeUserTableCellView* olga = cellAt(2);
    ASSERT_NE(otto, nullptr);
    ASSERT_NE(olga, nullptr);
    EXPECT_EQ(otto->identifier(), s("userProfileWithGroupLabel"));
    EXPECT_EQ(otto->groupLabel()->text(), s("Sales"));
    EXPECT_EQ(olga->identifier(), s("userProfile"));
    EXPECT_EQ(olga->groupLabel(), nullptr);
    ASSERT_TRUE(processEventsUntil([&] { return otto->showsDownloadedImage(); }));
    const auto iconRequests = service.requestLog().matching("GET", s("/api/v1/groups/%1/icon").arg(sales));
    // ASSERT stops the test here if nothing matched, because front() on an empty list is
    // undefined.
    ASSERT_EQ(iconRequests.size(), 1);
    EXPECT_EQ(iconRequests.front().query.queryItemValue(s("s")), s("64"));
    EXPECT_EQ(iconRequests.front().query.queryItemValue(s("pixel_ratio")), s("2"));
    // Olga's answer is no image: the placeholder stays, nothing logged.
    ASSERT_TRUE(processEventsUntil([&] { return requestsTo("/users/olga/avatar") == 1; }));
    // The log shows only that the request reached the service. The answer must be handled too
    // before the placeholder check means anything.
    ASSERT_TRUE(tessra::testing::processRequestsOf(*client));
    EXPECT_FALSE(olga->showsDownloadedImage());
    // Vera (row 4) is unknown to the cache: her avatar is asked and missing.
    ASSERT_TRUE(processEventsUntil([&] { return log.texts(logging::Level::Error).size() >= 3; }));
    EXPECT_TRUE(log.texts(logging::Level::Error).front().startsWith(
        s("[VolumeUserTableCellView][downloadAvatarImage(with:)] error: ")));
    EXPECT_FALSE(cellAt(4)->showsDownloadedImage());
}

// A home volume still gets its items, but numberOfRows() reports 0 while the placeholder is up.
// Setting a project on the same controller brings the rows back.
TEST_F(VolumeUsersTest, ThePersonalFolderShowsThePlaceholderUntilAProjectIsChosen)
{
    VolumeUsersViewController& controller = *made;
    QRVVolume myFolder;
    myFolder.homeVolume = true;
    myFolder.volumeUsers = teamProject().volumeUsers;
    controller.setVolume(myFolder);
    EXPECT_TRUE(controller.home());
    EXPECT_FALSE(controller.items().empty()); // built, not shown
    EXPECT_EQ(controller.numberOfRows(), 0);
    EXPECT_TRUE(controller.isHomePlaceholderShown());

    controller.setVolume(teamProject());
    EXPECT_FALSE(controller.isHomePlaceholderShown());
    EXPECT_EQ(controller.numberOfRows(), 9);
    EXPECT_EQ(rowText(controller, 1), s("Otto")); // no honorific asked
    EXPECT_EQ(cellAt(1)->identifier(), s("userProfile")); // no group icons asked
}

TEST(VolumeUserCellTest, RoundImageRefusesWhatIsNoPicture)
{
    // The bytes start with a valid GIF signature, so recognising the format is not enough;
    // decoding has to succeed.
    EXPECT_FALSE(VolumeUserTableCellView::makeRoundImage(QByteArray("GIF89a broken")).has_value());
    EXPECT_FALSE(VolumeUserTableCellView::makeRoundImage(QByteArray()).has_value());
    const auto round = VolumeUserTableCellView::makeRoundImage(pngBytes(20));
    ASSERT_TRUE(round.has_value());
    EXPECT_EQ(round->size(), QSize(20, 20));
    // In a 20 x 20 image the circle has radius 10, and the corner pixel's centre lies about 13.4
    // from the middle, well outside it.
    EXPECT_EQ(round->pixelColor(0, 0).alpha(), 0); // the corner is cut away
    EXPECT_EQ(round->pixelColor(10, 10), QColor(Qt::red));
}

} // namespace
} // namespace tessra::classic_browser

namespace tessra::classic_browser {
namespace {

// The slashes in the login must be sent as %2F. Sent raw, ann/../x y could be folded into the path
// of another login, "x y".
TEST_F(VolumeUsersTest, ALoginTravelsAsOnePathSegment)
{
    service.directory().setAvatar(s("ann/../x y"), pngBytes(8));
    QByteArray received;
    client->avatarImageWithLogin(
        s("ann/../x y"), [&](const QByteArray& bytes) { received = bytes; }, [](const foundation::Error&) { });
    ASSERT_TRUE(processEventsUntil([&] { return !received.isEmpty(); }));
    // The log is searched by the decoded path, so only encodedPath shows how the login was sent.
    const auto requests = service.requestLog().matching("GET", s("/api/v1/users/ann/../x y/avatar"));
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests.front().encodedPath, s("/api/v1/users/ann%2F..%2Fx%20y/avatar"));

    // A group identifier that is no decimal number is refused before sending.
    bool refused = false;
    client->groupIconWithID(
        s("1/../2"), {}, [](const QByteArray&) { }, [&](const foundation::Error&) { refused = true; });
    ASSERT_TRUE(processEventsUntil([&] { return refused; }));
}

} // namespace
} // namespace tessra::classic_browser
