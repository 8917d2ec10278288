/*
 * Tests the local cipher, the enciphered hosts file, the tool that makes it, and the digest
 * functions. The cipher is compared with the openssl command line, run as a child process with the
 * same key, so an error made alike in enciphering and deciphering would still show. The hosts
 * tests read a built file and its template from paths set at compile time. Failures are expected
 * as absent or empty results, in the digest tests together with a message on standard output.
 */
#include <tessra/classic_util/Digests.h>
#include <tessra/classic_util/LocalCipher.h>
#include <tessra/classic_util/LocalCipherKey.h>

#include <tessra/security/Digest.h>
#include <tessra/security/Encoding.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

using namespace tessra::classic_util;

namespace {

struct ProcessResult {
    // Stays at -1 unless a real exit code is stored.
    int exitCode = -1;
    QByteArray output;
};

// Absent means that the program did not start, crashed or took longer than 30 seconds. A non-zero
// exit code is still a result, so callers can tell a refusal from a program that never ran.
std::optional<ProcessResult> runProgram(const QString& program, const QStringList& arguments, const QByteArray& input)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted())
        return std::nullopt;
    process.write(input);
    // A program that reads its input to the end would otherwise wait for more until the timeout.
    process.closeWriteChannel();
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit)
        return std::nullopt;
    return ProcessResult { process.exitCode(), process.readAllStandardOutput() };
}

// `openssl enc -aes-128-ecb` with the local cipher's key: an independent implementation.
std::optional<QByteArray> openssl(bool decrypt, const QByteArray& input)
{
    // Absent also when the command is not installed, so a test that needs it checks for it first.
    const QString program = QStandardPaths::findExecutable(QStringLiteral("openssl"));
    if (program.isEmpty())
        return std::nullopt;
    // The key is passed as raw hex with -K, so openssl derives nothing from a password and -nosalt
    // keeps a salt header out of the output. ECB takes no initialization vector, so none is given.
    QStringList arguments { QStringLiteral("enc"), QStringLiteral("-aes-128-ecb"), QStringLiteral("-nosalt"),
        QStringLiteral("-K"), QString::fromLatin1(tessra::security::hexLower(localCipherKey())) };
    if (decrypt)
        arguments << QStringLiteral("-d");
    const auto result = runProgram(program, arguments, input);
    // openssl exits with an error on bad padding, so a failed deciphering is absent and its
    // partial output is dropped.
    if (!result || result->exitCode != 0)
        return std::nullopt;
    return result->output;
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    // An unreadable file looks like an empty one here, so a caller for whom that matters must
    // check for emptiness.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A high surrogate with no low one after it has no UTF-8 form, so this text cannot be turned into
// bytes.
const QString loneSurrogate = QString(QChar(0xD800)) + QStringLiteral("x");

} // namespace

TEST(LocalCipher, KeyIsTheFirstSixteenCharactersOfTheSetting)
{
    EXPECT_EQ(localCipherKey().size(), 16);
    // Sixteen bytes make an AES-128 key, whatever the names of the cipher functions say; the
    // second half of the 32-character setting is not used.
    EXPECT_EQ(localCipherKey(), QByteArrayView(localCipherKeyString).first(16));
    EXPECT_EQ(QByteArrayView(localCipherKeyString).size(), 32);
}

TEST(LocalCipher, LengthsAndRoundTrips)
{
    // Padding adds 1 to 16 bytes, so the length is the next multiple of 16 above the UTF-8 length:
    // 0 bytes give 16, and 16 bytes give 32. Bytes count, not characters: the Japanese text has 8
    // characters but 20 bytes, hence 32.
    const struct {
        QString text;
        qsizetype cipherLength;
    } cases[] = {
        { QString(), 16 },
        { QStringLiteral("a"), 16 },
        { QString(16, u'x'), 32 },
        { QString(17, u'x'), 32 },
        { QStringLiteral("user@example.com"), 32 },
        { QStringLiteral("山田 太郎 ’…"), 32 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const auto ciphertext = dataWithAES256Encrypt(c.text);
        ASSERT_TRUE(ciphertext);
        EXPECT_EQ(ciphertext->size(), c.cipherLength);
        // The text and byte overloads must agree, which holds only if the text is enciphered as
        // UTF-8.
        EXPECT_EQ(dataWithAES256Encrypt(QByteArrayView(c.text.toUtf8())), ciphertext);
        // The empty text must come back as present and empty, which differs from the absent result
        // of a failure.
        EXPECT_EQ(stringWithAES256Decrypt(*ciphertext), c.text);
    }
}

// In ECB mode each block is enciphered by itself, with no chaining to the one before. 32 equal
// bytes are two equal blocks plus one block of padding, 48 bytes in all, and the first two come
// out the same.
TEST(LocalCipher, EqualBlocksGiveEqualCiphertext)
{
    const auto ciphertext = dataWithAES256Encrypt(QByteArrayView(QByteArray(32, 'z')));
    ASSERT_TRUE(ciphertext);
    ASSERT_EQ(ciphertext->size(), 48);
    EXPECT_EQ(ciphertext->mid(0, 16), ciphertext->mid(16, 16));
}

TEST(LocalCipher, FailuresAreAbsent)
{
    // The first block of a 16-byte plaintext's ciphertext alone: its last byte ('A')
    // is no valid padding.
    const auto full = *dataWithAES256Encrypt(QByteArrayView(QByteArray(16, 'A')));
    // The byte overload enciphers anything. These three bytes decipher correctly, and only the
    // conversion to text fails.
    const auto nonUtf8 = *dataWithAES256Encrypt(QByteArrayView("\xff\xfe\x80", 3));
    // Valid ciphertext is a whole number of 16-byte blocks and at least one, since even an empty
    // text gives a block. Lengths 0, 15 and 17 therefore fail before the padding is looked at.
    const struct {
        const char* name;
        QByteArray ciphertext;
    } cases[] = {
        { "empty", QByteArray() },
        { "15 bytes", full.left(15) },
        { "17 bytes", full.left(17) },
        { "bad padding", full.left(16) },
        { "plaintext not UTF-8", nonUtf8 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(stringWithAES256Decrypt(c.ciphertext), std::nullopt);
    }
    // The text is refused rather than enciphered with replacement characters, which would decipher
    // to something else.
    EXPECT_EQ(dataWithAES256Encrypt(QStringView(loneSurrogate)), std::nullopt);
}

TEST(LocalCipher, AgreesWithOpensslCommandLine)
{
    // A missing command fails the test instead of skipping it, so the comparison cannot drop out
    // unnoticed.
    ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty())
        << "the openssl command line (Debian package openssl) is required";
    for (const QString& text :
        { QString(), QStringLiteral("login"), QString(16, u'q'), QStringLiteral("ログイン名 with ASCII, 33 bytes+") }) {
        SCOPED_TRACE(text.toStdString());
        const auto ours = dataWithAES256Encrypt(text);
        ASSERT_TRUE(ours);
        // Equal ciphertext is a fair demand because nothing random goes in: the same key and text
        // give the same bytes. The next check goes the other way, with openssl reading what this
        // code wrote.
        EXPECT_EQ(openssl(false, text.toUtf8()), ours);
        EXPECT_EQ(openssl(true, *ours), text.toUtf8());
    }
}

TEST(HostsFile, BuiltFileDeciphersToTheTemplate)
{
    const QByteArray cipherText = readFile(QStringLiteral(HOSTS_DAT_PATH));
    const QByteArray templateText = readFile(QStringLiteral(HOSTS_TEMPLATE_PATH));
    // Two unreadable files would both give empty bytes; this makes sure there is something to
    // compare.
    ASSERT_FALSE(templateText.isEmpty());
    // Deciphered first by openssl and then by this code, so a failure shows whether the file or
    // the local deciphering is at odds with the template.
    EXPECT_EQ(openssl(true, cipherText), templateText);
    const auto deciphered = stringWithAES256Decrypt(cipherText);
    ASSERT_TRUE(deciphered);
    EXPECT_EQ(deciphered->toUtf8(), templateText);
}

TEST(HostsFile, TemplateHasTheReadersShape)
{
    // Text that does not parse gives an empty object, which the next assertion then catches.
    const QJsonObject configuration = QJsonDocument::fromJson(readFile(QStringLiteral(HOSTS_TEMPLATE_PATH))).object();
    ASSERT_TRUE(configuration.value(QStringLiteral("alias")).isObject());
    int hosts = 0;
    // Every top-level key other than "alias" is taken as a host and must hold an object.
    for (auto entry = configuration.begin(); entry != configuration.end(); ++entry) {
        if (entry.key() == QStringLiteral("alias"))
            continue;
        SCOPED_TRACE(entry.key().toStdString());
        ASSERT_TRUE(entry.value().isObject());
        ++hosts;
        const QJsonObject host = entry.value().toObject();
        // The port values are strings in this file, not numbers. A missing key gives an undefined
        // value, so it fails the same test as a wrong type.
        for (const char* key : { "scheme", "host", "client_id", "client_secret", "stone_host_port", "stone_sport",
                 "stone_health_check_port" })
            EXPECT_TRUE(host.value(QLatin1String(key)).isString()) << key;
        for (const char* key : { "allow_invalid_ssl_certificate", "stone_health_check" })
            EXPECT_TRUE(host.value(QLatin1String(key)).isBool()) << key;
    }
    EXPECT_GE(hosts, 1);
    const QJsonObject aliases = configuration.value(QStringLiteral("alias")).toObject();
    // Each alias must hold the name of a top-level entry. A name that is not there looks up as
    // undefined, which is no object.
    for (auto alias = aliases.begin(); alias != aliases.end(); ++alias)
        EXPECT_TRUE(configuration.value(alias.value().toString()).isObject()) << alias.key().toStdString();
}

TEST(HostsFile, ToolRefusesWhatIsNotAJsonObject)
{
    QTemporaryDir directory;
    ASSERT_TRUE(directory.isValid());
    const struct {
        const char* name;
        std::optional<QByteArray> content; // none: no input file
    } cases[] = {
        { "missing", std::nullopt },
        { "not JSON", QByteArray("{\"localhost\": ") },
        { "array", QByteArray("[{}]") },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString input = directory.filePath(QString::fromLatin1(c.name) + QStringLiteral(".json"));
        const QString output = directory.filePath(QString::fromLatin1(c.name) + QStringLiteral(".dat"));
        // For the first case nothing is written, so the tool gets the path of a file that does not
        // exist.
        if (c.content) {
            // Local to this block, so the content is flushed and the file closed before the tool
            // reads it.
            QFile file(input);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(*c.content);
        }
        const auto result = runProgram(QStringLiteral(ENCIPHER_HOSTS_TOOL), { input, output }, {});
        // A tool that crashed or could not be started must not pass for one that refused its
        // input.
        ASSERT_TRUE(result);
        EXPECT_NE(result->exitCode, 0);
        // A refusal must leave no output file behind, not even an empty or partial one.
        EXPECT_FALSE(QFile::exists(output));
    }
}

TEST(Digests, Md5AndHexByteStrings)
{
    // The digest is taken over the UTF-8 bytes. The empty text has a digest of its own, so an
    // empty result can stand for failure.
    const struct {
        QString text;
        const char* md5;
    } cases[] = {
        { QString(), "d41d8cd98f00b204e9800998ecf8427e" },
        { QStringLiteral("abc"), "900150983cd24fb0d6963f7d28e17f72" },
        { QStringLiteral("日本"), "4dbed2e657457884e67137d3514119b3" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(MD5(c.text), QLatin1String(c.md5)) << c.text.toStdString();

    // Capturing has to start before the call, because the function prints its message while it
    // runs.
    testing::internal::CaptureStdout();
    EXPECT_EQ(MD5(loneSurrogate), QString());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[String.MD5] Could not create data.\n");

    // The length is given because the first byte is zero and would end a C string. Each byte gives
    // two lowercase digits, with a leading zero where needed.
    EXPECT_EQ(hexByteStrings(QByteArrayView("\x00\x0a\xff", 3)),
        (QStringList { QStringLiteral("00"), QStringLiteral("0a"), QStringLiteral("ff") }));
    EXPECT_TRUE(hexByteStrings({}).isEmpty());
}

TEST(Digests, Sha1OfFiles)
{
    QTemporaryDir directory;
    ASSERT_TRUE(directory.isValid());
    // Empty, and longer than one read piece with a ragged end.
    for (const qsizetype length : { qsizetype(0), qsizetype(9 * 1024 * 1024 + 3) }) {
        SCOPED_TRACE(length);
        QByteArray content(length, Qt::Uninitialized);
        // i * 7 alone repeats every 256 bytes; the slow second term makes neighbouring stretches
        // of 4096 bytes differ, so a piece read twice or skipped is likely to change the digest.
        for (qsizetype i = 0; i < length; ++i)
            content[i] = static_cast<char>(i * 7 + i / 4096);
        const QString path = directory.filePath(QStringLiteral("file-%1").arg(length));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        // The file object is still in scope, so it must be closed here to flush the last bytes
        // before the digest reads them.
        file.close();
        EXPECT_EQ(sha1Digest(QUrl::fromLocalFile(path)), tessra::security::sha1(content));
    }

    testing::internal::CaptureStdout();
    EXPECT_EQ(sha1Digest(QUrl(QStringLiteral("https://example.com/file"))), std::nullopt);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "not file URL\n");

    testing::internal::CaptureStdout();
    EXPECT_EQ(sha1Digest(QUrl::fromLocalFile(directory.filePath(QStringLiteral("missing")))), std::nullopt);
    // Only some output is required here, whereas the case above fixes the exact words.
    EXPECT_FALSE(testing::internal::GetCapturedStdout().empty());
}
