/*
 * Checks the volume info panel in two ways: its usage line and member count directly, with no
 * client, then the whole panel against the fixture's service. The direct tests are tables of
 * cases, run through amountText() and the static count(). The fixture tests follow one path:
 * setVolume() chooses what is shown, updateViews() fills the labels and may send a request, and
 * memberCountShown reports that a count has reached the label. Since answers arrive through the
 * event loop, those tests wait on that signal before they read the members label.
 */
#include "BrowserFixture.h"

#include "tessra/classic_browser/VolumeInfoViewController.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>

namespace tessra::classic_browser {
namespace {

using namespace testing;
using classic_records::QRVVolume;
using classic_records::QRVVolumePermissions;
using foundation::Dictionary;
using foundation::Number;

// An empty optional leaves its field unset, so a case can tell a missing size from a size of 0.
QRVVolume volumeWithSizes(std::optional<qint64> amount, std::optional<qint64> used)
{
    QRVVolume volume;
    volume.nameWithoutPrefix = s("Plans");
    if (amount) {
        volume.spaceAmount = Number::integer(*amount);
    }
    if (used) {
        volume.spaceUsed = Number::integer(*used);
    }
    return volume;
}

// The share is used / amount, held at 100%: 1 GiB of 8 GiB gives 12.5%, while 3 GiB of 1 GiB would
// be 300% and reads 100.0%. A size that is missing, zero or negative, or a missing usage, gives an
// empty line.
TEST(VolumeInfoAmountTest, UsageLine)
{
    // The expected texts need a decimal point, so the default locale is fixed here and set to C at
    // the end. EXPECT failures do not leave the test, so that last line is still reached.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    const qint64 gib = 1024LL * 1024 * 1024;
    struct Case {
        const char* name;
        std::optional<qint64> amount;
        std::optional<qint64> used;
        const char* text;
    };
    for (const Case& test : std::vector<Case> {
             { "an eighth", 8 * gib, gib, "12.5% of 8 GB used" },
             { "over the limit", gib, 3 * gib, "100.0% of 1 GB used" },
             { "no usage", gib, std::nullopt, "" },
             { "no size", std::nullopt, 1, "" },
             { "size 0", 0, 0, "" },
             { "negative size", -5, 1, "" },
         }) {
        // Each case gets a new panel, so no volume carries over from the case before. A null
        // client is enough because the usage line comes from the volume alone.
        VolumeInfoViewController panel(nullptr);
        panel.setVolume(volumeWithSizes(test.amount, test.used));
        EXPECT_EQ(panel.amountText(), s(test.text)) << test.name;
    }
    VolumeInfoViewController empty(nullptr);
    EXPECT_EQ(empty.amountText(), s(""));
    QLocale::setDefault(QLocale::c());
}

// count() looks for the entry whose id is the one asked for, here 7, and returns its total_count.
// A list without that id gives 0 and logs nothing, whereas a malformed answer gives 0 and an
// error. An entry without an id ends the search even when entry 7 follows it, and a total given as
// the string "4" is not converted.
TEST(VolumeInfoCountTest, MemberCountFromAVolumeListAnswer)
{
    // The dictionary is copied within the same expression that parses it, while the temporary that
    // asDictionary() points into is still alive. Keeping the pointer for a later statement would
    // leave it dangling.
    const auto answer = [](const char* json) {
        return foundation::parseJson(QByteArray(json)).value().asDictionary() != nullptr
            ? *foundation::parseJson(QByteArray(json)).value().asDictionary()
            : Dictionary {};
    };
    struct Case {
        const char* json;
        qint64 count;
        const char* log; // error line, if any
    };
    LogCapture log;
    // The two cases that expect no error come first, so they are compared before any case has
    // logged one.
    for (const Case& test : std::vector<Case> {
             { R"({"volumes": {"entries": [{"id": 3, "volume_users": {"total_count": 1}}, {"id": 7, "volume_users": {"total_count": 4}}]}})", 4, nullptr },
             { R"({"volumes": {"entries": [{"id": 3, "volume_users": {"total_count": 1}}]}})", 0, nullptr },
             { R"({"volumes": {"entries": [{"name": "x"}, {"id": 7, "volume_users": {"total_count": 4}}]}})", 0, "invalid entry" },
             { R"({"volumes": {"entries": [7]}})", 0, "invalid entry" },
             { R"({"volumes": {"entries": [{"id": 7, "volume_users": {"total_count": "4"}}]}})", 0, "invalid volume users or total ccount" },
             { R"({"volumes": {"entries": [{"id": 7}]}})", 0, "invalid volume users or total ccount" },
             { R"({"volumes": []})", 0, "invalid payload or entries" },
             { R"({})", 0, "invalid payload or entries" },
         }) {
        EXPECT_EQ(VolumeInfoViewController::count(answer(test.json), 7), test.count) << test.json;
        const QStringList errors = log.texts(logging::Level::Error);
        // A null log field stands for no error at all; otherwise the newest error line must match.
        EXPECT_EQ(errors.isEmpty() ? QString() : errors.last(), test.log ? s(test.log) : QString()) << test.json;
        logging::LogSystem::shared().flush();
    }
}

class RecordingConnect : public QObject, public VolumeInfoViewControllerDelegate {
public:
    QStringList connected;
    void volumeInfoViewController(VolumeInfoViewController&, const QRVVolume& volume) override
    {
        // A volume without a name is recorded as an empty string, so the list still grows by one
        // for each call.
        connected.append(volume.nameWithoutPrefix.value_or(QString()));
    }
};

class VolumeInfoViewTest : public BrowserFixture {
protected:
    void SetUp() override
    {
        BrowserFixture::SetUp();
        auto& directory = service.directory();
        project = directory.addProject(alice, { .name = s("acme-Plans"), .nameWithoutPrefix = s("Plans") }).id;
        other = directory.addProject(alice, { .name = s("acme-Other"), .nameWithoutPrefix = s("Other") }).id;
        auto& bob = directory.addUser({ .enterpriseId = acme, .login = s("bob") });
        // Plans was added first, so it is the first of alice's volumes. Sharing it with bob gives
        // Plans two members and leaves Other with one, the counts the tests below expect.
        bob.volumes.append(directory.user(alice)->volumes.first());
        panel = std::make_unique<VolumeInfoViewController>(client.get());
        panel->setDelegate(&delegate);
        panel->view();
    }

    // Only the number and name are set; permissions reach the panel separately, through
    // setPermissions().
    QRVVolume projectVolume(qint64 id, const char* name) const
    {
        QRVVolume volume;
        volume.identifier = Number::integer(id);
        volume.nameWithoutPrefix = s(name);
        return volume;
    }

    qint64 project = 0;
    qint64 other = 0;
    // Declared before the panel, so it is destroyed after it and the panel's delegate stays valid
    // for the panel's whole life.
    RecordingConnect delegate;
    std::unique_ptr<VolumeInfoViewController> panel;
};

TEST_F(VolumeInfoViewTest, LoadsEmptyWithTheConnectTitle)
{
    EXPECT_EQ(panel->connectButton()->text(), s("Connect"));
    EXPECT_TRUE(panel->volumeNameLabel()->text().isEmpty());
    EXPECT_EQ(panel->state(), VolumeInfoViewController::State::completed);
    panel->connect();
    EXPECT_TRUE(delegate.connected.isEmpty()) << "no volume, nothing to connect";
    panel->updateViews();
    EXPECT_EQ(service.requestLog().size(), 0);
}

TEST_F(VolumeInfoViewTest, MembersAreCountedForAProjectTheUserMayDownload)
{
    QSignalSpy shown(panel.get(), &VolumeInfoViewController::memberCountShown);
    QRVVolumePermissions downloading;
    downloading.canDownload = true;
    // Set once for both volumes: the later setVolume() calls keep these permissions.
    panel->setPermissions(downloading);
    panel->setVolume(projectVolume(project, "Plans"));
    panel->updateViews();
    EXPECT_EQ(panel->volumeNameLabel()->text(), s("Plans"));
    EXPECT_TRUE(panel->connectButton()->isEnabled());
    ASSERT_TRUE(processEventsUntil([&] { return shown.size() == 1; }));
    EXPECT_EQ(panel->volumeUsersLabel()->text(), s("2 Members"));
    panel->connect();
    EXPECT_EQ(delegate.connected, QStringList { "Plans" });

    // An answer for a volume no longer shown is dropped.
    service.faults().add("GET", s("/api/v1/volumes"), Fault::delayedAnswer(300ms).times(1));
    // This request for Plans takes the single delayed answer. The volume then changes to Other,
    // whose own request is answered without delay and so comes first.
    panel->updateViews();
    panel->setVolume(projectVolume(other, "Other"));
    panel->updateViews();
    ASSERT_TRUE(processEventsUntil([&] { return shown.size() == 2; }));
    // Lets the delayed Plans answer come in as well; the size checked next would be 3 if it had
    // been shown.
    ASSERT_TRUE(tessra::testing::processRequestsOf(*client));
    ASSERT_EQ(shown.size(), 2);
    EXPECT_EQ(shown.at(1).at(0).toLongLong(), 1);
    EXPECT_EQ(panel->volumeUsersLabel()->text(), s("1 Members"));

    // A failed request shows 0.
    service.faults().add("GET", s("/api/v1/volumes"), Fault::errorAnswer(500, s("internal_error")).times(1));
    // A failure also emits memberCountShown, so the wait below ends in this case too.
    panel->updateViews();
    ASSERT_TRUE(processEventsUntil([&] { return shown.size() == 3; }));
    EXPECT_EQ(panel->volumeUsersLabel()->text(), s("0 Members"));
}

// A home volume shows a fixed name instead of its own and can be connected without any
// permissions. A project without permissions gets the notice and a disabled button.
TEST_F(VolumeInfoViewTest, HomeVolumeAndMissingPermissionAskNothing)
{
    QRVVolume home;
    home.homeVolume = true;
    home.nameWithoutPrefix = s("alice");
    panel->setVolume(home);
    panel->updateViews();
    EXPECT_EQ(panel->volumeNameLabel()->text(), s("My Folder"));
    EXPECT_EQ(panel->volumeUsersLabel()->text(), s(""));
    EXPECT_TRUE(panel->connectButton()->isEnabled());

    panel->setVolume(projectVolume(project, "Plans"));
    panel->updateViews();
    EXPECT_EQ(panel->volumeUsersLabel()->text(), s("Permission is needed to access this volume."));
    EXPECT_FALSE(panel->connectButton()->isEnabled());
    // Requests are run to their end first, so that one sent late would still be counted.
    ASSERT_TRUE(tessra::testing::processRequestsOf(*client));
    EXPECT_EQ(requestsTo("/volumes"), 0);
}

} // namespace
} // namespace tessra::classic_browser
