/*
 * Encrypts and decrypts byte strings with AES-128 in ECB mode through OpenSSL's EVP interface. The
 * two public functions differ in the direction they pass to one shared routine, which checks the
 * sizes, creates a context for that call, and runs the update and final steps. Output is returned
 * after the final step has succeeded, so a failure part-way gives no partial text.
 */
#include "tessra/security/Cipher.h"

#include <openssl/evp.h>

#include <limits>
#include <memory>

namespace tessra::security {
namespace {

struct CipherContextDeleter {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter>;

// The numbers are passed as the enc argument of EVP_CipherInit_ex, so they must stay 0 and 1.
enum class Direction { Decrypt = 0, Encrypt = 1 };

std::optional<QByteArray> runAes128Ecb(Direction direction, QByteArrayView key, QByteArrayView input)
{
    if (key.size() != aes128KeyLength)
        return std::nullopt;
    // Padding adds at least one byte, so even an empty plaintext encrypts to 16 bytes and an empty
    // ciphertext cannot be valid.
    if (direction == Direction::Decrypt && (input.isEmpty() || input.size() % aesBlockLength != 0))
        return std::nullopt;
    // EVP lengths are int; the values this serves are small, but refuse rather than truncate.
    if (input.size() > std::numeric_limits<int>::max() - aesBlockLength)
        return std::nullopt;

    const CipherContext context(EVP_CIPHER_CTX_new());
    if (!context)
        return std::nullopt;
    const auto* keyBytes = reinterpret_cast<const unsigned char*>(key.data());
    if (EVP_CipherInit_ex(context.get(), EVP_aes_128_ecb(), nullptr, keyBytes, nullptr, static_cast<int>(direction))
        != 1)
        return std::nullopt;
    // PKCS#7 padding is EVP's default; set it explicitly since the format depends on it.
    EVP_CIPHER_CTX_set_padding(context.get(), 1);

    // The extra block leaves room for the padding: 20 bytes encrypt to 32 in a 36-byte buffer, and
    // 32 bytes to 48 in 48.
    QByteArray output(input.size() + aesBlockLength, Qt::Uninitialized);
    auto* outputBytes = reinterpret_cast<unsigned char*>(output.data());
    int written = 0;
    if (EVP_CipherUpdate(context.get(), outputBytes, &written, reinterpret_cast<const unsigned char*>(input.data()),
            static_cast<int>(input.size()))
        != 1)
        return std::nullopt;
    int finalWritten = 0;
    if (EVP_CipherFinal_ex(context.get(), outputBytes + written, &finalWritten) != 1)
        return std::nullopt;
    output.truncate(written + finalWritten);
    return output;
}

} // namespace

std::optional<QByteArray> aes128EcbEncrypt(QByteArrayView key, QByteArrayView plaintext)
{
    return runAes128Ecb(Direction::Encrypt, key, plaintext);
}

std::optional<QByteArray> aes128EcbDecrypt(QByteArrayView key, QByteArrayView ciphertext)
{
    return runAes128Ecb(Direction::Decrypt, key, ciphertext);
}

} // namespace tessra::security
