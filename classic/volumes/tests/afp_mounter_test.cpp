#include <tessra/testing/LogCapture.h>

#include <tessra/classic_auth/ClassicKeychain.h>
#include <tessra/classic_auth/StringCipher.h>
#include <tessra/classic_auth/UserSecretInfo.h>
#include <tessra/classic_records/QRVUsersManager.h>
#include <tessra/classic_volumes/AFPMounter.h>
#include <tessra/classic_volumes/LocalVolumeService.h>
#include <tessra/classic_volumes/QRVStoneExecutor.h>
#include <tessra/foundation/UserDefaults.h>
#include <tessra/security/MemoryKeychain.h>

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tessra;
using namespace tessra::classic_volumes;
using tessra::testing::LogCapture;
using classic_records::QRVUser;
using classic_records::QRVVolume;
using classic_records::QRVVolumeUser;
using foundation::Number;

namespace {

constexpr qint64 kMe = 7;

QRVVolume volumeOf(const QString& name, const QString& withoutPrefix, qint64 memberId, qint64 role)
{
    QRVVolume volume;
    volume.identifier = Number::integer(1);
    volume.name = name;
    volume.nameWithoutPrefix = withoutPrefix;
    QRVVolumeUser member;
    member.userID = Number::integer(memberId);
    member.role = Number::integer(role);
    volume.volumeUsers = std::vector<QRVVolumeUser> { member };
    return volume;
}

StoneExecutorSettings missingStone(const QString& path)
{
    StoneExecutorSettings settings;
    settings.stone = path;
    return settings;
}

class AFPAddress : public ::testing::Test {
protected:
    void SetUp() override { signIn("alice", "home1"); }
    void TearDown() override { classic_records::QRVUsersManager::sharedManager().setMe(std::nullopt); }

    void signIn(const std::optional<QString>& login, const std::optional<QString>& cloudHome)
    {
        QRVUser me;
        me.identifier = Number::integer(kMe);
        me.login = login;
        me.cloudHome = cloudHome;
        classic_records::QRVUsersManager::sharedManager().setMe(me);
    }
    std::optional<QString> address(const QRVVolume& volume)
    {
        const AFPURLResult result = mounter.constructAFPURL(volume, 10548);
        if (const QUrl* url = std::get_if<QUrl>(&result)) {
            return url->toString(QUrl::FullyEncoded);
        }
        return "error " + mountErrorName(std::get<MountError>(result));
    }

    QTemporaryDir dir;
    foundation::UserDefaults defaults { dir.filePath("defaults.ini") };
    security::MemoryKeychain keychain { classic_auth::classicAccessGroup };
    classic_auth::LocalStringCipher cipher;
    classic_auth::UserSecretStore secrets { defaults, keychain, cipher };
    QRVStoneExecutor executor { missingStone(dir.filePath("no-stone")) };
    LocalVolumeService volumes;
    AFPMounter mounter { secrets, executor, volumes };
};

} // namespace

TEST_F(AFPAddress, BuildsTheVolumePathThroughTheRelay)
{
    secrets.save("alice", "pw");
    struct Case {
        QRVVolume volume;
        QString path;
    };
    const Case cases[] = {
        { volumeOf("x Plans", "Plans", kMe, 0), "home1/Plans" },
        { volumeOf("Team Plans", "Plans", kMe, 1), "Team%20Plans" }, // a member, not the owner
        { volumeOf("100%", "", 99, 0), "100%25" },
        { volumeOf("a/b?c", "", 99, 0), "a/b?c" },
        { volumeOf(QString(QChar(0x304C)), "", 99, 0), "%E3%81%8B%E3%82%99" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        EXPECT_EQ(address(c.volume), "afp://alice:pw@localhost:10548/" + c.path);
    }
}

TEST_F(AFPAddress, EncodesPasswordAndLoginAndNeverLogsThePassword)
{
    LogCapture log;
    const QRVVolume volume = volumeOf("V", "", 99, 0);
    secrets.save("alice", "Ab1:@/?#% z");
    EXPECT_EQ(address(volume), "afp://alice:Ab1%3A%40%2F%3F%23%25%20z@localhost:10548/V");
    signIn("bob@example.com:x", "home1");
    secrets.save("bob@example.com:x", "pw");
    const std::optional<QString> withAt = address(volume);
    EXPECT_EQ(withAt, "afp://bob%40example.com%3Ax:pw@localhost:10548/V");
    EXPECT_EQ(QUrl(*withAt).host(), "localhost");
    signIn(std::nullopt, "home1");
    EXPECT_EQ(address(volume), "afp://:pw@localhost:10548/V");
    EXPECT_FALSE(log.anyContains("Ab1"));
    EXPECT_TRUE(log.anyContains(" | AFP URL: afp://alice@localhost:10548/V"));
}

TEST_F(AFPAddress, ReportsTheFirstFault)
{
    LogCapture log;
    const QRVVolume own = volumeOf("x P", "P", kMe, 0);
    EXPECT_EQ(address(own), "error notAuthorized"); // signed in, nothing stored
    secrets.save("alice", "pw");
    classic_records::QRVUsersManager::sharedManager().setMe(std::nullopt);
    EXPECT_EQ(address(own), "error notAuthorized");
    EXPECT_EQ(log.count(logging::Level::Error, "[Mounter] constructAFPURL(with:securePort:) | not authorized."), 2);

    signIn("alice", std::nullopt);
    EXPECT_EQ(address(own), "error invalidCloudHome");
    EXPECT_EQ(address(volumeOf("other", "", 99, 0)), "afp://alice:pw@localhost:10548/other");
    signIn("alice", "home1");
    EXPECT_EQ(address(volumeOf(QString("bad") + QChar(0xD800), "", 99, 0)), "error failedToPrepareAFPURL");
}

TEST_F(AFPAddress, LaunchStoneFailsWithoutTheRelay)
{
    LogCapture log;
    EXPECT_EQ(mounter.launchStone(), MountError::failedToLaunchStone);
    EXPECT_EQ(log.count(logging::Level::Info, "[Mounter] launchStone() | stone is not running"), 1);
}
