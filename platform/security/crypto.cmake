# Cryptography over OpenSSL 3 EVP: the cipher, digests, MACs, secure random and encodings.
add_library(tessra_crypto
    src/Cipher.cpp
    src/Digest.cpp
    src/SecureRandom.cpp
    src/Encoding.cpp)
add_library(tessra::crypto ALIAS tessra_crypto)
target_include_directories(tessra_crypto PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
target_link_libraries(tessra_crypto PUBLIC Qt6::Core PRIVATE OpenSSL::Crypto)

tessra_add_gtest(security_crypto_test
    LABEL platform
    MAIN core
    SOURCES tests/crypto_vectors_test.cpp tests/crypto_openssl_cli_test.cpp
    LIBS tessra::crypto Qt6::Core)
