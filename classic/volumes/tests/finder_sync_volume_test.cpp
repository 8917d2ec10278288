#include "tessra/classic_volumes/QRVFinderSyncVolume.h"

#include <tessra/classic_records/QRVEnterprise.h>
#include <tessra/classic_records/QRVUser.h>
#include <tessra/classic_records/QRVVolume.h>

#include <QRegularExpression>

#include <gtest/gtest.h>

namespace tessra::classic_volumes {
namespace {

using classic_records::QRVEnterpriseSettings;
using classic_records::QRVUser;
using classic_records::QRVVolume;
using foundation::Dictionary;
using foundation::KeyedArchiver;
using foundation::KeyedUnarchiver;
using foundation::Number;

Dictionary json(const char* text)
{
    const foundation::Result<foundation::Value> value = foundation::parseJson(QByteArray(text));
    return value.ok() && value->isDictionary() ? *value->asDictionary() : Dictionary();
}

// "が" precomposed, and as "か" with the combining voiced sound mark.
const QString precomposed = QString::fromUtf8("営業が");
const QString decomposed = QString::fromUtf8("営業か\u3099");

TEST(QRVFinderSyncVolumeTest, ProjectVolumeWithoutPermissions)
{
    QRVVolume volume;
    volume.identifier = Number::integer(7);
    volume.name = precomposed;
    const QRVFinderSyncVolume record(volume);
    EXPECT_EQ(record.identifier->toInt64(), 7);
    EXPECT_EQ(record.name, precomposed);
    EXPECT_EQ(record.nameByNFD, decomposed);
    EXPECT_EQ(record.nameWithoutPrefix, QString()) << "a missing name is the empty text, not none";
    EXPECT_EQ(record.nameWithoutPrefixByNFD, QString());
    EXPECT_FALSE(record.canComment || record.canCreateSharableLink || record.canEditMetadata || record.canSendItemMail);
    EXPECT_TRUE(record.canSendDirectFileDelivery && record.canViewOnWeb);

    volume.name.reset();
    EXPECT_EQ(QRVFinderSyncVolume(volume).name, QString());
    EXPECT_EQ(QRVFinderSyncVolume(volume).nameByNFD, QString());
}

TEST(QRVFinderSyncVolumeTest, PersonalFolderKeepsItsNamesAndFollowsShareLinkSetting)
{
    QRVUser user;
    user.cloudHome = precomposed;
    user.login = QStringLiteral("ann");
    const QRVFinderSyncVolume home(user, nullptr);
    EXPECT_EQ(home.identifier->toInt64(), 0);
    EXPECT_EQ(home.nameByNFD, precomposed) << "the personal folder's names are not decomposed";
    EXPECT_EQ(home.nameWithoutPrefixByNFD, QStringLiteral("ann"));
    EXPECT_FALSE(home.canCreateSharableLink);
    EXPECT_TRUE(home.canComment && home.canEditMetadata && home.canSendItemMail && home.canSendDirectFileDelivery
        && home.canViewOnWeb);

    const QRVEnterpriseSettings settings
        = QRVEnterpriseSettings::fromDictionary(json(R"({"share_link": {"create_share_link": true}})"));
    EXPECT_TRUE(QRVFinderSyncVolume(user, &settings).canCreateSharableLink);
}

TEST(QRVFinderSyncVolumeTest, ArchiveRoundTripAndMissingOrMistypedKeys)
{
    QRVFinderSyncVolume record;
    record.identifier = Number::integer(12);
    record.name = precomposed;
    record.nameByNFD = decomposed;
    record.nameWithoutPrefix = QStringLiteral("Sales");
    record.nameWithoutPrefixByNFD = QStringLiteral("Sales");
    record.canComment = record.canEditMetadata = record.canViewOnWeb = true;
    const auto decoded
        = KeyedUnarchiver(KeyedArchiver::archiveRecord(record), { "QRVFinderSyncVolume" }).decodeRootRecord<QRVFinderSyncVolume>();
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded.value(), record);

    // A record of the same class written with fewer keys, and with a number where a name belongs.
    struct Older {
        static QString archiveClassName() { return QStringLiteral("QRVFinderSyncVolume"); }
        void encode(foundation::KeyedEncoder& encoder) const
        {
            encoder.encodeNumber("name", Number::integer(5));
            encoder.encodeString("identifier", QStringLiteral("7"));
            encoder.encodeBool("canComment", true);
        }
    };
    const auto older
        = KeyedUnarchiver(KeyedArchiver::archiveRecord(Older {}), { "QRVFinderSyncVolume" }).decodeRootRecord<QRVFinderSyncVolume>();
    ASSERT_TRUE(older);
    EXPECT_EQ(older.value().name, std::nullopt) << "a mistyped object is absent";
    EXPECT_EQ(older.value().identifier, std::nullopt);
    EXPECT_TRUE(older.value().canComment);
    EXPECT_FALSE(older.value().canViewOnWeb) << "a missing Boolean reads false";

    EXPECT_FALSE(KeyedUnarchiver(KeyedArchiver::archiveRecord(record), {}).decodeRootRecord<QRVFinderSyncVolume>());
}

TEST(QRVFinderSyncVolumeTest, DescriptionAndCopies)
{
    QRVFinderSyncVolume record;
    record.identifier = Number::integer(7);
    record.name = QStringLiteral("Sales");
    record.canComment = true;
    const QRegularExpression layout(QStringLiteral(
        "^<QRVFinderSyncVolume 0x[0-9a-f]+:\\{identifier=7; name=Sales; canComment=YES; canCreateSharableLink=NO; "
        "canEditMetadata=NO; canSendDirectFileDelivery=NO; canSendItemMail=NO; canViewOnWeb=NO; \\}>$"));
    EXPECT_TRUE(layout.match(record.description()).hasMatch()) << record.description().toStdString();

    QRVFinderSyncVolume copy = record;
    copy.name = QStringLiteral("Other");
    EXPECT_EQ(record.name, QStringLiteral("Sales"));
}

} // namespace
} // namespace tessra::classic_volumes
