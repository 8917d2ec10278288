# The local cipher's key string: one build setting for the classic client and the
# authenticator, which read the same enciphered files. Only its first 16
# characters form the AES key; the setting still has to be all 32.
set(TESSRA_LOCAL_CIPHER_KEY "tessra-dev-local-cipher-key-0001"
    CACHE STRING "Key string of the local cipher: exactly 32 printable ASCII characters")

string(LENGTH "${TESSRA_LOCAL_CIPHER_KEY}" localCipherKeyLength)
if(NOT localCipherKeyLength EQUAL 32 OR NOT "${TESSRA_LOCAL_CIPHER_KEY}" MATCHES "^[ -~]+$")
    message(FATAL_ERROR
        "TESSRA_LOCAL_CIPHER_KEY must be exactly 32 printable ASCII characters (it has ${localCipherKeyLength})")
endif()

# Written as hexadecimal escapes, so that quotes, backslashes and semicolons in
# the key reach the compiler unchanged.
string(HEX "${TESSRA_LOCAL_CIPHER_KEY}" localCipherKeyHex)
string(REGEX REPLACE "(..)" "\\\\x\\1" LOCAL_CIPHER_KEY_ESCAPED "${localCipherKeyHex}")
set(LOCAL_CIPHER_KEY_HEADER ${CMAKE_CURRENT_BINARY_DIR}/generated/include/tessra/classic_util/LocalCipherKey.h)
configure_file(${CMAKE_CURRENT_LIST_DIR}/LocalCipherKey.h.in ${LOCAL_CIPHER_KEY_HEADER} @ONLY)
unset(localCipherKeyHex)
unset(localCipherKeyLength)
