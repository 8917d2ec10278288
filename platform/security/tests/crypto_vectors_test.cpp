// Published test vectors and the edge cases callers rely on.
#include "tessra/security/Cipher.h"
#include "tessra/security/Digest.h"
#include "tessra/security/Encoding.h"
#include "tessra/security/SecureRandom.h"

#include <gtest/gtest.h>

#include <array>
#include <set>

using namespace tessra::security;

namespace {

// QByteArray::fromHex skips characters that are not hex digits, so a mistyped vector gives shorter
// or different bytes, not an error.
QByteArray hex(const char* digits)
{
    return QByteArray::fromHex(digits);
}

// All values are hex text; key, plaintext and ciphertext are 16 bytes each once decoded.
struct CipherVector {
    const char* name;
    const char* key;
    const char* plaintextBlock;
    const char* ciphertextBlock;
};

// FIPS-197 appendix C.1 and NIST SP 800-38A F.1.1 (first two blocks).
constexpr std::array cipherVectors {
    CipherVector { "fips197", "000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
        "69c4e0d86a7b0430d8cdb78070b4c55a" },
    CipherVector { "sp800-38a-1", "2b7e151628aed2a6abf7158809cf4f3c", "6bc1bee22e409f96e93d7e117393172a",
        "3ad77bb40d7a3660a89ecaf32466ef97" },
    CipherVector { "sp800-38a-2", "2b7e151628aed2a6abf7158809cf4f3c", "ae2d8a571e03ac9c9eb76fac45af8e51",
        "f5d3d58503b9699de785895a96fdbaaf" },
};

// Sixteen ASCII characters used directly as the 16 key bytes; this is not hex text to be decoded.
const QByteArray kKey = QByteArrayLiteral("0123456789abcdef");

} // namespace

TEST(Aes128Ecb, MatchesPublishedVectorsBlockByBlock)
{
    for (const auto& vector : cipherVectors) {
        SCOPED_TRACE(vector.name);
        const auto key = hex(vector.key);
        const auto encrypted = aes128EcbEncrypt(key, hex(vector.plaintextBlock));
        ASSERT_TRUE(encrypted);
        // A whole block of plaintext gains a whole block of padding.
        ASSERT_EQ(encrypted->size(), 32);
        // The published ciphertext covers the bare block, so only the first 16 bytes can be
        // compared; the other 16 are the enciphered padding.
        EXPECT_EQ(encrypted->left(16).toHex(), QByteArray(vector.ciphertextBlock));
        EXPECT_EQ(aes128EcbDecrypt(key, *encrypted), hex(vector.plaintextBlock));
    }
}

TEST(Aes128Ecb, CiphertextLengthRoundsUpToTheNextBlock)
{
    // Padding always adds between 1 and 16 bytes. For 1000 bytes, 62 blocks hold 992, the
    // remaining 8 are filled up with 8 more, and the result is 1008.
    const std::array<std::pair<qsizetype, qsizetype>, 6> lengths { { { 0, 16 }, { 1, 16 }, { 15, 16 }, { 16, 32 },
        { 17, 32 }, { 1000, 1008 } } };
    for (const auto& [plainLength, cipherLength] : lengths) {
        SCOPED_TRACE(plainLength);
        const QByteArray plaintext(plainLength, 'x');
        const auto encrypted = aes128EcbEncrypt(kKey, plaintext);
        ASSERT_TRUE(encrypted);
        EXPECT_EQ(encrypted->size(), cipherLength);
        const auto decrypted = aes128EcbDecrypt(kKey, *encrypted);
        ASSERT_TRUE(decrypted);
        EXPECT_EQ(*decrypted, plaintext);
    }
}

TEST(Aes128Ecb, EmptyPlaintextRoundTripsAndIsNotAFailure)
{
    const auto encrypted = aes128EcbEncrypt(kKey, {});
    // The ciphertext is not empty here: it is a single block made of padding alone.
    ASSERT_TRUE(encrypted);
    const auto decrypted = aes128EcbDecrypt(kKey, *encrypted);
    ASSERT_TRUE(decrypted) << "empty plaintext must be told apart from failure";
    EXPECT_TRUE(decrypted->isEmpty());
}

// Pins down the defining trait of ECB: blocks are enciphered independently, so repetition in the
// plaintext shows in the ciphertext. The third block differs because it holds padding bytes
// instead of 'A'.
TEST(Aes128Ecb, EqualBlocksGiveEqualCiphertextBlocks)
{
    const auto encrypted = aes128EcbEncrypt(kKey, QByteArray(32, 'A'));
    ASSERT_TRUE(encrypted);
    EXPECT_EQ(encrypted->mid(0, 16), encrypted->mid(16, 16));
    EXPECT_NE(encrypted->mid(0, 16), encrypted->mid(32, 16));
}

TEST(Aes128Ecb, BadInputIsAFailureValue)
{
    // The ten bytes of text fit in one block with six bytes of padding, so damage to this
    // ciphertext necessarily hits the block that carries the padding.
    const auto good = *aes128EcbEncrypt(kKey, QByteArrayLiteral("login name"));
    QByteArray wrongLastByte = good;
    // XOR with a nonzero value is certain to change the byte. One changed ciphertext byte
    // scrambles the whole deciphered block, including its padding. Key and text are fixed, so the
    // outcome is the same on every run.
    wrongLastByte[wrongLastByte.size() - 1] = static_cast<char>(wrongLastByte.back() ^ 0x5a);

    // A ciphertext whose last block deciphers to padding byte 0x00 (a block of zeros enciphered raw).
    QByteArray zeroPadded = *aes128EcbEncrypt(kKey, QByteArray(16, '\0'));
    // Encrypting 16 zero bytes gives 32 bytes; cutting off the second block removes the real
    // padding and leaves a block that deciphers to zeros.
    zeroPadded.truncate(16);

    // The cases cover three kinds of refusal: a ciphertext length that is zero or not a multiple
    // of 16, padding that does not check out, and a key that is not 16 bytes long.
    const struct {
        const char* name;
        QByteArray key;
        QByteArray ciphertext;
    } cases[] = {
        { "empty ciphertext", kKey, {} },
        { "length 15", kKey, good.left(15) },
        { "length 17", kKey, good + 'x' },
        { "corrupted last block", kKey, wrongLastByte },
        { "padding byte zero", kKey, zeroPadded },
        { "wrong key", QByteArrayLiteral("fedcba9876543210"), good },
        { "short key", kKey.left(15), good },
        { "long key", kKey + kKey, good },
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const auto decrypted = aes128EcbDecrypt(testCase.key, testCase.ciphertext);
        // A wrong key can by chance produce valid padding (about 1 in 256); this key does not.
        EXPECT_FALSE(decrypted);
    }
    EXPECT_FALSE(aes128EcbEncrypt(kKey.left(15), QByteArrayLiteral("x")));
    // The doubled key has 32 bytes, a valid length for AES-256, yet it must be refused because
    // these functions are fixed to 128-bit keys.
    EXPECT_FALSE(aes128EcbEncrypt(kKey + kKey, QByteArrayLiteral("x")));
}

namespace {

// The input is a QByteArray, not a C string, so that long repeated messages can be built at run
// time; the expected digest is lower-case hex.
struct DigestVector {
    DigestAlgorithm algorithm;
    QByteArray input;
    const char* expected;
};

QByteArray repeated(const QByteArray& piece, int times)
{
    return piece.repeated(times);
}

// Shared by the one-shot and streaming tests, so both are held to the same results. Each call
// builds the list anew, including the message of a million bytes.
std::vector<DigestVector> digestVectors()
{
    return {
        // RFC 1321 test suite
        { DigestAlgorithm::Md5, "", "d41d8cd98f00b204e9800998ecf8427e" },
        { DigestAlgorithm::Md5, "a", "0cc175b9c0f1b6a831c399e269772661" },
        { DigestAlgorithm::Md5, "abc", "900150983cd24fb0d6963f7d28e17f72" },
        { DigestAlgorithm::Md5, "message digest", "f96b697d7cb7938d525a2f31aaf161d0" },
        { DigestAlgorithm::Md5, "abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b" },
        { DigestAlgorithm::Md5, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
            "d174ab98d277d9f5a5611c2c9f419d9f" },
        { DigestAlgorithm::Md5, repeated("1234567890", 8), "57edf4a22be3c955ac49da2e2107b67a" },
        // RFC 3174 test cases
        { DigestAlgorithm::Sha1, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709" },
        { DigestAlgorithm::Sha1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d" },
        { DigestAlgorithm::Sha1, "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
            "84983e441c3bd26ebaae4aa1f95129e5e54670f1" },
        { DigestAlgorithm::Sha1, repeated("a", 1000000), "34aa973cd4c4daa4f61eeb2bdbad27316534016f" },
        { DigestAlgorithm::Sha1, repeated("01234567", 80), "dea356a2cddd90c7a7ecedc5ebb563934f460452" },
        // FIPS 180-2 examples
        { DigestAlgorithm::Sha256, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855" },
        { DigestAlgorithm::Sha256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad" },
        { DigestAlgorithm::Sha256, "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1" },
    };
}

} // namespace

TEST(Digest, OneShotMatchesPublishedVectors)
{
    for (const auto& vector : digestVectors()) {
        // The expected digest serves as the label because it is unique in the list, while inputs
        // such as "" and "abc" occur under several algorithms.
        SCOPED_TRACE(vector.expected);
        const auto result = digest(vector.algorithm, vector.input);
        // Checks the raw length against digestLength before the hex comparison, so that function
        // is tested for each algorithm as well.
        EXPECT_EQ(result.size(), digestLength(vector.algorithm));
        EXPECT_EQ(hexLower(result), QByteArray(vector.expected));
    }
    // The named shortcuts are checked separately, since nothing above would notice one of them
    // being tied to the wrong algorithm.
    EXPECT_EQ(hexLower(md5("abc")), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(hexLower(sha1("abc")), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(hexLower(sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Digest, StreamingInUnevenPiecesMatchesOneShot)
{
    for (const auto& vector : digestVectors()) {
        SCOPED_TRACE(vector.expected);
        StreamingDigest streaming(vector.algorithm);
        qsizetype offset = 0;
        // Steps grow as 1, 4, 13, 40, 121 and so on, so pieces start at offsets unrelated to the
        // 64-byte hash block. An 80-byte input is fed as 1, 4, 13, 40 and a last piece of 22,
        // which crosses the block edge at 64.
        for (qsizetype step = 1; offset < vector.input.size(); step = step * 3 + 1) {
            // mid() cuts the last piece at the end of the input, so offset may overshoot the size
            // without harm. For an empty input the loop does not run at all.
            ASSERT_TRUE(streaming.update(vector.input.mid(offset, step)));
            offset += step;
        }
        ASSERT_TRUE(streaming.update({})); // an empty piece changes nothing
        EXPECT_EQ(hexLower(streaming.finish()), QByteArray(vector.expected));
    }
}

// The second finish() gives the MD5 of empty input, which shows that "abc" is forgotten. The
// update after it then gives the digest of "a" alone, not of "abca", so one object can be reused
// without being rebuilt.
TEST(Digest, FinishStartsAFreshComputation)
{
    StreamingDigest streaming(DigestAlgorithm::Md5);
    streaming.update("abc");
    EXPECT_EQ(hexLower(streaming.finish()), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(hexLower(streaming.finish()), "d41d8cd98f00b204e9800998ecf8427e");
    streaming.update("a");
    EXPECT_EQ(hexLower(streaming.finish()), "0cc175b9c0f1b6a831c399e269772661");
}

TEST(Hmac, Sha256MatchesRfc4231)
{
    // The key lengths matter: 20 and 4 bytes are padded up to SHA-256's 64-byte block, while the
    // 131-byte key of case 6 is hashed first. Case 3 adds bytes above 0x7f in both key and data.
    const struct {
        const char* name;
        QByteArray key;
        QByteArray data;
        const char* expected;
    } vectors[] = {
        { "case 1", QByteArray(20, '\x0b'), "Hi There",
            "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7" },
        { "case 2", "Jefe", "what do ya want for nothing?",
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843" },
        { "case 3", QByteArray(20, '\xaa'), QByteArray(50, '\xdd'),
            "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe" },
        { "case 6", QByteArray(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
            "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54" },
    };
    for (const auto& vector : vectors) {
        SCOPED_TRACE(vector.name);
        EXPECT_EQ(hexLower(hmacSha256(vector.key, vector.data)), QByteArray(vector.expected));
    }
    // An empty key is accepted and still gives a full 32-byte result.
    EXPECT_EQ(hmacSha256({}, "data").size(), 32);
}

TEST(Encoding, HexIsLowerCaseTwoDigitsPerByte)
{
    // The length is given explicitly because the first byte is zero, and a C string would end
    // there. The 0x0a byte checks that a leading zero digit is kept.
    EXPECT_EQ(hexLower(QByteArray("\x00\x0a\xff", 3)), "000aff");
    EXPECT_EQ(hexLower({}), "");
}

TEST(Encoding, Base64RoundTripsWithPadding)
{
    // One byte left over gives "==", two give "=", and a full group of three gives no padding. The
    // bytes fb ff split into the 6-bit values 62, 63 and 60, so "+/8=" uses the two characters in
    // which the standard alphabet differs from the URL-safe one.
    const struct {
        QByteArray plain;
        QByteArray encoded;
    } cases[] = {
        { "", "" },
        { "f", "Zg==" },
        { "fo", "Zm8=" },
        { "foo", "Zm9v" },
        { "foobar", "Zm9vYmFy" },
        { QByteArray("\xfb\xff", 2), "+/8=" },
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.encoded.constData());
        EXPECT_EQ(base64Encode(testCase.plain), testCase.encoded);
        EXPECT_EQ(base64Decode(testCase.encoded), testCase.plain);
    }
    // The Content-MD5 of an empty part.
    EXPECT_EQ(base64Encode(md5({})), "1B2M2Y8AsgTpgAmY7PhCfg==");
    // No line breaks, however long the input.
    EXPECT_FALSE(base64Encode(QByteArray(1000, 'x')).contains('\n'));
}

TEST(Encoding, Base64DecodeFailureIsDistinguishable)
{
    // "Zg", "Zm9", "Zm9v!", "Zm 9v" and "Zm9v\n" are stopped by the check for whole groups of
    // four. "Z===", "Zg=a" and "-_8=" are four characters long, pass that check, and must be
    // refused by Qt's strict decoding.
    for (const char* bad : { "Zg", "Zm9", "Zm9v!", "Zm 9v", "Z===", "Zg=a", "Zm9v\n", "-_8=" }) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(base64Decode(QByteArray(bad)));
    }
}

TEST(SecureRandom, BytesHaveTheAskedLengthAndDiffer)
{
    // Zero bytes is a valid request that gives an empty array, while a negative count gives no
    // value.
    EXPECT_EQ(randomBytes(0), QByteArray());
    EXPECT_FALSE(randomBytes(-1));
    const auto first = randomBytes(32);
    const auto second = randomBytes(32);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->size(), 32);
    // Two independent 32-byte results are equal with probability 2^-256, so a match would mean the
    // output repeats.
    EXPECT_NE(*first, *second);
}

TEST(SecureRandom, IntegersStayInRangeAndCoverIt)
{
    EXPECT_FALSE(randomBelow(0));
    // With bound 1 the remainder can only be 0. The next line takes the same path: for lowest 7
    // and highest 7 the span is 0, so randomBelow(1) gives offset 0.
    EXPECT_EQ(randomBelow(1), 0u);
    EXPECT_EQ(randomInRange(7, 7), 7);
    EXPECT_FALSE(randomInRange(2, 1));

    std::set<std::int64_t> seen;
    for (int draw = 0; draw < 2000; ++draw) {
        // The span is 4, so an offset from 0 to 4 is drawn and added to -2. The negative lower end
        // tests the unsigned wrap-around in that addition.
        const auto value = randomInRange(-2, 2);
        ASSERT_TRUE(value);
        ASSERT_GE(*value, -2);
        ASSERT_LE(*value, 2);
        seen.insert(*value);
    }
    // Both ends must turn up, not just the middle. Missing one of five values in 2000 fair draws
    // has a chance of about 0.8^2000, too small to make the test unstable.
    EXPECT_EQ(seen.size(), 5u);

    const auto jitter = randomInRange(0, 1000);
    ASSERT_TRUE(jitter);
    EXPECT_LE(*jitter, 1000);
    // The whole 64-bit range is allowed and needs no rejection.
    EXPECT_TRUE(randomInRange(std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()));
}

TEST(SecureRandom, RandomBelowIsNotBiased)
{
    // With bound 3 * 2^62, a plain modulo of a 64-bit word would map the top quarter of
    // words onto [0, bound / 3), making that third come up half of the time.
    const std::uint64_t bound = (std::uint64_t { 3 } << 62);
    // Here 2^64 mod bound is 2^62, so randomBelow redraws the words below 2^62. The 3 * 2^62 words
    // that remain map one to one onto the results, and each third is equally likely.
    int below = 0;
    constexpr int draws = 4000;
    for (int draw = 0; draw < draws; ++draw)
        below += *randomBelow(bound) < (bound / 3) ? 1 : 0;
    // Fair draws give about 1333 with a standard deviation near 30, and the accepted band is 1333
    // plus or minus 333. A biased version would give about 2000, well outside it, while a fair one
    // stays some eleven deviations from the edge.
    EXPECT_NEAR(below, draws / 3, draws / 12);
}
