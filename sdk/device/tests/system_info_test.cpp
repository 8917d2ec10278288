/*
 * Checks the machine readings, the device description made from them and the decoding of a
 * registration answer. The fixture replaces each source that SystemInfo has with a file in a
 * temporary folder or a fixed function, so results do not depend on the computer running the
 * tests. LogCapture shows whether a missing serial number was reported. The decoding tests need no
 * fixture, as they work on JSON text alone.
 */
#include <tessra/testing/LogCapture.h>
#include "tessra/device/SystemInfo.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

namespace tessra::device {
namespace {

using tessra::testing::LogCapture;

class SystemInfoTest : public ::testing::Test {
protected:
    // The file closes when the QFile goes out of scope, so its content is on disk before a
    // SystemInfo reads the returned path.
    QString write(const char* name, const QByteArray& content)
    {
        const QString path = dir.filePath(QString::fromLatin1(name));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        return path;
    }
    // Without a product the path points to a file that does not exist, so the model identifier is
    // empty and not that of the real machine. Tests override single functions on the returned
    // value.
    SystemInfoSources sources(QString serial, QString machineId, QString product = {})
    {
        SystemInfoSources result;
        result.productSerialPath = std::move(serial);
        result.machineIdPath = std::move(machineId);
        result.productNamePath = product.isEmpty() ? dir.filePath("missing") : std::move(product);
        result.hostName = [] { return QStringLiteral("studio"); };
        result.userFullName = [] { return QStringLiteral("Ada Lovelace"); };
        result.productVersion = [] { return QStringLiteral("14.2"); };
        return result;
    }

    QTemporaryDir dir;
    LogCapture log;
};

TEST_F(SystemInfoTest, SerialComesTrimmedFromTheBoardElseDerivedFromTheMachineId)
{
    const QString machineId = write("machine-id", "0123456789abcdef0123456789abcdef\n");
    const SystemInfo board(sources(write("serial", "  C02XK1ABJG5H \n"), machineId));
    EXPECT_EQ(board.ioServiceSerialNumber(), "C02XK1ABJG5H");

    // Unreadable (here: absent) or blank board serial: never the machine id
    // itself, but the same identifier on every run. The value is what
    // `systemd-id128 machine-id --app-specific=<application id>` prints.
    const QString derived = QStringLiteral("8e4439b069c94246aa9b77030f781f42");
    EXPECT_EQ(SystemInfo(sources(dir.filePath("absent"), machineId)).ioServiceSerialNumber(), derived);
    EXPECT_EQ(SystemInfo(sources(write("blank", " \n"), machineId)).ioServiceSerialNumber(), derived);
    // Falling back to the derived id is a normal outcome, so none of the three reads above may log
    // the error.
    EXPECT_EQ(log.count(logging::Level::Error,
                  "[SystemInfo.ioServiceSerialNumber] Could not get kIOPlatformSerialNumberKey."),
        0);
}

// The ids are hashed as bytes, so upper and lower case digits give the same result, while another
// application id gives a different one.
TEST_F(SystemInfoTest, MachineAppSpecificIdNeedsTwo128BitIds)
{
    const QString app = QString::fromLatin1(deviceIdentifierApplicationId);
    EXPECT_EQ(machineAppSpecificId("0123456789ABCDEF0123456789ABCDEF", app), "8e4439b069c94246aa9b77030f781f42");
    EXPECT_NE(machineAppSpecificId("0123456789abcdef0123456789abcdef", "fbc080913e7abd19554f714ea9e9f7b2"),
        "8e4439b069c94246aa9b77030f781f42");
    // Too short, the right length but ending in "g", and empty: each is refused instead of being
    // hashed as far as it goes.
    for (const char* bad : { "0123456789abcdef", "0123456789abcdef0123456789abcdeg", "" }) {
        EXPECT_EQ(machineAppSpecificId(bad, app), std::nullopt) << bad;
    }
    // A malformed machine id gives no identifier rather than its own text.
    const SystemInfo info(sources(dir.filePath("absent"), write("short-id", "0123456789abcdef\n")));
    EXPECT_EQ(info.ioServiceSerialNumber(), std::nullopt);
}

// An empty machine id file counts the same as a missing one. One failed call logs exactly one
// error.
TEST_F(SystemInfoTest, NoSerialAtAllIsNoneAndLogged)
{
    const SystemInfo info(sources(dir.filePath("absent"), write("empty-id", "")));
    EXPECT_EQ(info.ioServiceSerialNumber(), std::nullopt);
    EXPECT_EQ(log.count(logging::Level::Error,
                  "[SystemInfo.ioServiceSerialNumber] Could not get kIOPlatformSerialNumberKey."),
        1);
}

// Short versions are filled up with zeros, a fourth number is dropped, "04" loses its zero, and
// text without leading digits gives "0.0.0".
TEST_F(SystemInfoTest, VersionAlwaysHasThreeNumbers)
{
    for (const auto& [product, expected] :
        std::vector<std::pair<QString, QString>> { { "14.2", "14.2.0" }, { "12", "12.0.0" }, { "22.04.3", "22.4.3" },
            { "1.2.3.4", "1.2.3" }, { "rolling", "0.0.0" }, { "", "0.0.0" } }) {
        SystemInfoSources source = sources({}, {});
        source.productVersion = [product] { return product; };
        EXPECT_EQ(SystemInfo(source).osVersion(), expected) << product.toStdString();
    }
}

TEST_F(SystemInfoTest, DeviceInfoDescribesTheMachine)
{
    // Both serial sources are absent, which does not matter here: make() takes the uuid from its
    // caller and does not ask for the serial number. The newline after the model is trimmed before
    // the lookup.
    const SystemInfo mac(sources(dir.filePath("absent"), dir.filePath("absent"), write("product", "MacBookPro15,2\n")));
    const DeviceInfo info = DeviceInfo::make("SERIAL-1", mac);
    EXPECT_EQ(info.description, "studio, Ada Lovelace");
    EXPECT_EQ(info.detail, "MacBook Pro (13-inch, 2018, Four Thunderbolt 3 ports)");
    EXPECT_EQ(info.os, "macOS");
    EXPECT_EQ(info.version, "14.2.0");
    EXPECT_EQ(info.uuid, "SERIAL-1");

    // A model outside the catalogue appears as its identifier, and an empty full name leaves the
    // comma and space after the host name.
    SystemInfoSources other = sources({}, {}, write("product2", "MacBookPro18,3"));
    other.userFullName = [] { return QString(); };
    const DeviceInfo unknown = DeviceInfo::make("S", SystemInfo(other));
    EXPECT_EQ(unknown.detail, "MacBookPro18,3");
    EXPECT_EQ(unknown.description, "studio, ");
}

// value() needs text that parses, so the samples, the bad ones included, are well-formed JSON and
// a failure comes from decode() itself.
TEST(ZVWUserDeviceTest, DecodesTheRegistrationAnswer)
{
    const auto decode
        = [](const char* json) { return ZVWUserDevice::decode(foundation::parseJson(QByteArray(json)).value()); };
    // The unknown key "extra" is ignored. 86400 seconds are one day, counted from 1 January 2001
    // UTC, hence the 2nd; counted as Unix time the date would fall in 1970.
    const foundation::Result<ZVWUserDevice> full = decode(
        R"({"user_id": 7, "digest": "d1g", "uuid": "S", "description": "desk", "permitted_at": 86400, "extra": [1]})");
    ASSERT_TRUE(full.ok());
    EXPECT_EQ(full->userID, 7);
    EXPECT_EQ(full->digest, "d1g");
    EXPECT_EQ(full->deviceDescription, "desk");
    EXPECT_EQ(full->permittedAt, QDateTime(QDate(2001, 1, 2), QTime(0, 0), QTimeZone::utc()));
    EXPECT_FALSE(full->description().contains("d1g"));

    // For the two optional fields null means the same as a missing key: decoding succeeds and the
    // field stays unset.
    const foundation::Result<ZVWUserDevice> nulls
        = decode(R"({"user_id": 7, "digest": "d", "uuid": "S", "description": null, "permitted_at": null})");
    ASSERT_TRUE(nulls.ok());
    EXPECT_EQ(nulls->deviceDescription, std::nullopt);
    EXPECT_EQ(nulls->permittedAt, std::nullopt);
    EXPECT_TRUE(decode(R"({"user_id": 7, "digest": "d", "uuid": "S"})").ok());

    // Each sample breaks one rule: a required key is missing, a value has the wrong type, or the
    // answer is an array. The boolean user_id matters most, as it could otherwise pass for a
    // number.
    for (const char* bad : { R"({"digest": "d", "uuid": "S"})", R"({"user_id": 7, "uuid": "S"})",
             R"({"user_id": 7, "digest": "d"})", R"({"user_id": "7", "digest": "d", "uuid": "S"})",
             R"({"user_id": true, "digest": "d", "uuid": "S"})", R"({"user_id": 7, "digest": 1, "uuid": "S"})",
             R"({"user_id": 7, "digest": "d", "uuid": "S", "description": 3})",
             R"({"user_id": 7, "digest": "d", "uuid": "S", "permitted_at": "2020-01-01"})", R"([1])" }) {
        EXPECT_FALSE(decode(bad).ok()) << bad;
    }
}

} // namespace
} // namespace tessra::device
