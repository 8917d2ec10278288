// Cross-checks against the openssl command line, an independent implementation.
#include "tessra/security/Cipher.h"
#include "tessra/security/Digest.h"
#include "tessra/security/Encoding.h"
#include "tessra/security/SecureRandom.h"

#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <optional>

using namespace tessra::security;

namespace {

// Feeds the input to the tool and returns its raw standard output. A missing program, a failed
// start, a timeout, a crash and a nonzero exit code all give nullopt, so empty output from a
// successful run stays distinct from failure.
std::optional<QByteArray> runOpenssl(const QStringList& arguments, const QByteArray& input)
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("openssl"));
    if (program.isEmpty())
        return std::nullopt;
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted())
        return std::nullopt;
    process.write(input);
    // The tool reads until end of input; without closing the channel it would wait for more until
    // the timeout.
    process.closeWriteChannel();
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;
    return process.readAllStandardOutput();
}

class OpensslCommandLine : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Fails instead of skipping, so a machine without the tool cannot report a pass for checks
        // that did not run.
        if (QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty())
            GTEST_FAIL() << "the openssl command line (Debian package openssl) is required";
    }

    static QStringList aesArguments(const QByteArray& key, bool decrypt)
    {
        // -K takes the raw key as hex digits, so no password derivation is involved and both sides
        // use the same 16 bytes. Padding is left at the tool's default, PKCS#7.
        QStringList arguments { QStringLiteral("enc"), QStringLiteral("-aes-128-ecb"), QStringLiteral("-K"),
            QString::fromLatin1(hexLower(key)), QStringLiteral("-nosalt") };
        if (decrypt)
            arguments << QStringLiteral("-d");
        return arguments;
    }
};

} // namespace

TEST_F(OpensslCommandLine, AesAgreesInBothDirections)
{
    const auto key = *randomBytes(aes128KeyLength);
    // The lengths sit on and around the 16-byte block edges, where padding changes: 15 gains one
    // byte, 16 gains a whole block.
    for (const qsizetype length : { 0, 1, 15, 16, 17, 31, 32, 4097 }) {
        SCOPED_TRACE(length);
        const auto plaintext = *randomBytes(length);

        const auto ours = aes128EcbEncrypt(key, plaintext);
        ASSERT_TRUE(ours);
        const auto theirs = runOpenssl(aesArguments(key, false), plaintext);
        ASSERT_TRUE(theirs);
        // Comparing the complete output covers the padding block too, not just the plaintext
        // blocks.
        EXPECT_EQ(*ours, *theirs);

        const auto decryptedByThem = runOpenssl(aesArguments(key, true), *ours);
        ASSERT_TRUE(decryptedByThem);
        EXPECT_EQ(*decryptedByThem, plaintext);
        EXPECT_EQ(aes128EcbDecrypt(key, *theirs), plaintext);
    }
}

TEST_F(OpensslCommandLine, DigestsAndHmacAgree)
{
    // 100000 bytes are 1562 full 64-byte hash blocks plus 32 bytes, so both the block loop and the
    // final partial block are exercised.
    const auto data = *randomBytes(100000);
    const struct {
        const char* option;
        DigestAlgorithm algorithm;
    } algorithms[] = { { "-md5", DigestAlgorithm::Md5 }, { "-sha1", DigestAlgorithm::Sha1 },
        { "-sha256", DigestAlgorithm::Sha256 } };
    for (const auto& algorithm : algorithms) {
        SCOPED_TRACE(algorithm.option);
        const auto theirs = runOpenssl(
            { QStringLiteral("dgst"), QString::fromLatin1(algorithm.option), QStringLiteral("-binary") }, data);
        ASSERT_TRUE(theirs);
        EXPECT_EQ(digest(algorithm.algorithm, data), *theirs);
    }

    // At 40 bytes the key is shorter than SHA-256's 64-byte block, so HMAC pads it instead of
    // hashing it first. It is passed as hex because random bytes may include zeros, which a
    // command argument cannot carry.
    const auto key = *randomBytes(40);
    const auto theirs
        = runOpenssl({ QStringLiteral("dgst"), QStringLiteral("-sha256"), QStringLiteral("-mac"),
                         QStringLiteral("HMAC"), QStringLiteral("-macopt"),
                         QStringLiteral("hexkey:") + QString::fromLatin1(hexLower(key)), QStringLiteral("-binary") },
            data);
    ASSERT_TRUE(theirs);
    EXPECT_EQ(hmacSha256(key, data), *theirs);
}

TEST_F(OpensslCommandLine, Base64Agrees)
{
    // 1000 bytes are 333 groups of three plus one byte, so the 1336 characters end in "==".
    const auto data = *randomBytes(1000);
    // -A keeps the output on one line; by default the tool breaks it into lines, which
    // base64Encode does not.
    const auto theirs = runOpenssl({ QStringLiteral("base64"), QStringLiteral("-A") }, data);
    ASSERT_TRUE(theirs);
    EXPECT_EQ(base64Encode(data), theirs->trimmed());
}
