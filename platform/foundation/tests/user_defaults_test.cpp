/*
 * Exercises the settings store against real files: lookup order, typed values, damaged content,
 * file modes, threads, other processes and failed writes. The fixture redirects the XDG folders
 * first, and the stores that forDomain and forSuite then open keep an ini file below them. Setters
 * give no result, so a test learns of a failed write from synchronize(), and it often opens a
 * second store on the same file to see what was really saved. Values carry their kind as a prefix
 * in the file, such as int: or bool:, which several tests read or write directly.
 */
#include <tessra/foundation/AppGroup.h>
#include <tessra/foundation/UserDefaults.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <thread>

#include <sys/stat.h>

using namespace tessra::foundation;

namespace {

// Points the XDG folders at a fresh temporary folder for one test.
class UserDefaultsTest : public ::testing::Test {
protected:
    // Runs before each test body, so a store opened there finds its paths in the new folder. The
    // variables belong to the whole process, so tests of this fixture cannot run side by side in
    // threads.
    void SetUp() override
    {
        ASSERT_TRUE(home_.isValid());
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home_.filePath("config")));
        qputenv("XDG_DATA_HOME", QFile::encodeName(home_.filePath("data")));
    }

    // GoogleTest builds a new fixture object for each test, so each gets its own empty folder,
    // removed with its content when the object is destroyed.
    QTemporaryDir home_;
};

} // namespace

TEST_F(UserDefaultsTest, StoredValuesWinOverRegisteredDefaults)
{
    const auto defaults = UserDefaults::forDomain("com.harrowfield.Test");
    EXPECT_EQ(defaults->filePath(), home_.filePath("config/harrowfield/com.harrowfield.Test.ini"));
    defaults->registerDefaults({ { "enablesync", Value::boolean(true) }, { "LastHostname", Value("") } });
    EXPECT_TRUE(defaults->boolValue("enablesync"));
    EXPECT_EQ(defaults->string("LastHostname"), QString(""));

    defaults->setBool("enablesync", false);
    EXPECT_FALSE(defaults->boolValue("enablesync"));
    // Removing deletes only the stored false. The registered value was never overwritten, just
    // hidden, so no second registerDefaults is needed.
    defaults->remove("enablesync");
    EXPECT_TRUE(defaults->boolValue("enablesync")) << "the registered default shows through again";
    EXPECT_EQ(defaults->object("never set"), std::nullopt);
}

TEST_F(UserDefaultsTest, TypedValuesPersistAcrossInstances)
{
    {
        // The block ends the writer's life before the reader is opened, so the values read below
        // must have come from the file.
        const auto writer = UserDefaults::forDomain("com.harrowfield.Test");
        writer->setBool("flag", true);
        writer->setInteger("count", -12);
        writer->setReal("ratio", 0.1);
        // The equals sign, semicolon and line break have a meaning in ini files, so this text
        // survives only if it is escaped on writing and restored on reading.
        writer->setString("text", "a=b; c\nd");
        writer->setStringList("list", { "x", "y" });
        // The length has to be given: the first byte is zero, and without a length QByteArray
        // would take it as the end of the text and hold nothing.
        writer->setData("secret", QByteArray("\x00\xff", 2));
        writer->setObject("tree", Value(Dictionary { { "k", Value(Array { Value::integer(1) }) } }));
        ASSERT_TRUE(writer->synchronize().ok());
    }
    const auto reader = UserDefaults::forDomain("com.harrowfield.Test");
    EXPECT_TRUE(reader->boolValue("flag"));
    EXPECT_EQ(reader->integer("count"), -12);
    // Compared exactly, without a tolerance: the number's text form in the file must have enough
    // digits to give back the same double.
    EXPECT_EQ(reader->real("ratio"), 0.1);
    EXPECT_EQ(reader->string("text"), QString("a=b; c\nd"));
    EXPECT_EQ(reader->stringList("list"), QStringList({ "x", "y" }));
    EXPECT_EQ(reader->data("secret"), QByteArray("\x00\xff", 2));
    EXPECT_EQ(reader->dictionary("tree")->find("k")->asArray()->at(0), Value::integer(1));
    EXPECT_TRUE(reader->object("flag")->asNumber()->isBoolean());
}

TEST_F(UserDefaultsTest, WrongTypesAndDamagedFilesGiveTheDefaults)
{
    const auto defaults = UserDefaults::forDomain("com.harrowfield.Test");
    EXPECT_TRUE(defaults->synchronize().ok()) << "a missing file is an empty domain";

    QDir().mkpath(QFileInfo(defaults->filePath()).path());
    QFile file(defaults->filePath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Each line is wrong or unusual in its own way: digits that are no number, bad Base64, no kind
    // prefix, a string that looks like a number, a mixed array, and a line that is no entry. The
    // last one is sound and shows that the damage before it does not stop the reading.
    file.write("[General]\n"
               "badint=int:abc\n"
               "baddata=data:!!!\n"
               "handwritten=hello\n"
               "text=string:5\n"
               "mixed=\"json:[\\\"a\\\",1]\"\n"
               "garbage line without equals\n"
               "two=int:2\n");
    file.close();

    // The store was opened, and even synchronized, before the file existed. The reads below still
    // see its content, so an instance must look at the file again.
    defaults->registerDefaults({ { "badint", Value::integer(7) } });
    EXPECT_EQ(defaults->integer("badint"), 7) << "an unreadable value reads as missing";
    EXPECT_EQ(defaults->data("baddata"), std::nullopt);
    EXPECT_EQ(defaults->string("handwritten"), QString("hello"));
    // The kind prefix decides, not the look of the text: a string holding 5 is not converted, so
    // it reads as the integer 0 and the boolean false.
    EXPECT_EQ(defaults->integer("text"), 0);
    EXPECT_FALSE(defaults->boolValue("text"));
    EXPECT_EQ(defaults->data("text"), std::nullopt);
    // stringList needs strings throughout and gives nothing for ["a", 1] rather than a shortened
    // list; array takes elements of mixed kinds.
    EXPECT_EQ(defaults->stringList("mixed"), std::nullopt);
    EXPECT_TRUE(defaults->array("mixed").has_value());
    EXPECT_TRUE(defaults->boolValue("two")) << "numbers and booleans are one kind";
}

TEST_F(UserDefaultsTest, SuitesLiveInTheAppGroupContainerForOtherProcesses)
{
    const QString group = "group.com.harrowfield.Tessra";
    // Unlike forDomain, this returns a Result, because a group name can be refused, as the loop at
    // the end of the test shows.
    Result<std::unique_ptr<UserDefaults>> suite = UserDefaults::forSuite(group);
    ASSERT_TRUE(suite.ok()) << suite.error().localizedDescription().toStdString();
    suite.value()->setBool("IsUploadEnabled", true);

    const QString container = home_.filePath("data/" + group);
    EXPECT_EQ(AppGroupContainer::path(group).value(), container);
    struct stat info { };
    ASSERT_EQ(::stat(QFile::encodeName(container).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_TRUE(suite.value()->filePath().startsWith(container + "/"));

    // Another process reads the same file.
    QProcess python;
    const QString interpreter = QFile::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    // The path goes in as an argument of its own, with no shell to split it. configparser
    // lower-cases option names both when reading and when looking up, so the mixed-case key is
    // found, and it prints the raw text with its kind prefix.
    python.start(interpreter,
        { "-c",
            "import configparser, sys\n"
            "c = configparser.ConfigParser()\n"
            "c.read(sys.argv[1])\n"
            "print(c['General']['IsUploadEnabled'])\n",
            suite.value()->filePath() });
    ASSERT_TRUE(python.waitForFinished(30000));
    EXPECT_EQ(python.readAllStandardOutput().trimmed(), "bool:true") << python.readAllStandardError().toStdString();

    // A second handle sees changes made through the first.
    const auto other = std::move(UserDefaults::forSuite(group).value());
    // The other store was opened while the value was still true, so it reads false only if it
    // notices a change made after its opening.
    suite.value()->setBool("IsUploadEnabled", false);
    EXPECT_FALSE(other->boolValue("IsUploadEnabled"));

    // The group name becomes a folder name below the data folder, so separators and a leading dot
    // are refused; "../evil" would otherwise lead out of that folder.
    for (const QString bad : { "", "../evil", ".hidden", "a/b" }) {
        EXPECT_FALSE(UserDefaults::forSuite(bad).ok()) << bad.toStdString();
    }
}

TEST_F(UserDefaultsTest, SettingsAreTheOwnersAlone)
{
    // The mask 07777 also covers the set-user-ID, set-group-ID and sticky bits, so a stray one
    // fails the comparison. A path that cannot be read gives 0, which matches none of the expected
    // modes.
    const auto mode = [](const QString& path) {
        struct stat status = {};
        return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode & 07777 : 0u;
    };
    // With this mask plainly created files get 0644 and folders 0755. The narrower modes below
    // must then come from the store itself and not from a strict umask of whoever runs the tests.
    // The old mask is put back before the first check.
    const mode_t previous = ::umask(022);
    const std::unique_ptr<UserDefaults> standard = UserDefaults::forDomain("com.harrowfield.TessraOSX");
    standard->setString("LastHostname", "localhost");
    const auto suite = std::move(UserDefaults::forSuite("group.com.harrowfield.Tessra").value());
    suite->setBool("IsUploadEnabled", true);
    ::umask(previous);
    EXPECT_EQ(mode(home_.filePath("config/harrowfield")), 0700u);
    EXPECT_EQ(mode(standard->filePath()), 0600u);
    EXPECT_EQ(mode(QFileInfo(suite->filePath()).path()), 0700u) << "the suite's Preferences folder";
    EXPECT_EQ(mode(suite->filePath()), 0600u);

    // Files and folders an earlier version left wider are narrowed at the next write.
    ASSERT_EQ(::chmod(QFile::encodeName(home_.filePath("config/harrowfield")).constData(), 0755), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(standard->filePath()).constData(), 0644), 0);
    // The key was never stored, yet the removal still narrows both modes, and the value written
    // earlier has to survive it.
    standard->remove("Nothing");
    EXPECT_EQ(mode(home_.filePath("config/harrowfield")), 0700u);
    EXPECT_EQ(mode(standard->filePath()), 0600u);
    EXPECT_EQ(standard->string("LastHostname"), "localhost");
}

TEST_F(UserDefaultsTest, ConcurrentWritersLoseNothing)
{
    const auto defaults = UserDefaults::forDomain("com.harrowfield.Test");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) {
                // Threads write separate keys, k0_0 to k3_19, 80 in all, into one shared store. A
                // write that saved an outdated copy of the file would drop another thread's key.
                // Each thread also reads its neighbour's keys, thread 3 those of thread 0 as (3 +
                // 1) % 4 is 0; that result is ignored because the key may not be written yet.
                defaults->setInteger(QStringLiteral("k%1_%2").arg(t).arg(i), i);
                (void)defaults->integer(QStringLiteral("k%1_%2").arg((t + 1) % 4).arg(i));
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (int t = 0; t < 4; ++t) {
        for (int i = 0; i < 20; ++i) {
            EXPECT_EQ(defaults->integer(QStringLiteral("k%1_%2").arg(t).arg(i)), i);
        }
    }
}

TEST_F(UserDefaultsTest, ALostWriteIsReportedBySynchronize)
{
    // The domain's folder cannot be made: a plain file stands where it should be.
    QDir().mkpath(home_.filePath("config"));
    QFile blocker(home_.filePath("config/harrowfield"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    const auto defaults = UserDefaults::forDomain("com.harrowfield.Test");
    defaults->setBool("enablesync", true);
    // The value that failed to reach the disk is not kept in memory either, so the read falls back
    // to false.
    EXPECT_FALSE(defaults->boolValue("enablesync"));
    EXPECT_FALSE(defaults->synchronize().ok()) << "the write above never reached the disk";

    // Once the folder can be made, a write succeeds and clears the report.
    ASSERT_TRUE(QFile::remove(blocker.fileName()));
    defaults->setBool("enablesync", true);
    EXPECT_TRUE(defaults->synchronize().ok());
    EXPECT_TRUE(defaults->boolValue("enablesync"));
}

// Setting what the file already holds writes nothing (no sync to wait for);
// any other value, also one of another kind that reads alike, is written.
TEST_F(UserDefaultsTest, SettingTheStoredValueAgainLeavesTheFileAlone)
{
    const auto defaults = UserDefaults::forDomain("com.harrowfield.Test");
    defaults->setString("LastHostname", "a, b = c");
    defaults->setInteger("count", 1);
    // A file swapped for a new one has another inode number, while one left alone keeps it.
    // Comparing the numbers therefore shows whether a write took place, even when the content
    // would look the same.
    const auto inode = [&] {
        struct stat status {};
        EXPECT_EQ(::stat(QFile::encodeName(defaults->filePath()).constData(), &status), 0);
        return status.st_ino;
    };
    const auto written = inode();
    defaults->setString("LastHostname", "a, b = c");
    defaults->setInteger("count", 1);
    EXPECT_EQ(inode(), written) << "the file was not replaced";
    EXPECT_TRUE(defaults->synchronize().ok());

    // As numbers true and 1 are equal, so the check for an unchanged value has to compare the kind
    // as well, or this write would be skipped and the integer would stay.
    defaults->setBool("count", true);
    EXPECT_NE(inode(), written);
    EXPECT_TRUE(defaults->object("count")->asNumber()->isBoolean()) << "the new kind was stored";
    const auto rewritten = inode();
    defaults->setString("LastHostname", "a, b = d");
    EXPECT_NE(inode(), rewritten);
    EXPECT_EQ(UserDefaults::forDomain("com.harrowfield.Test")->string("LastHostname"), QString("a, b = d"));
}
