// Test entry point for code that needs a Qt event loop but no windows.
#include <QCoreApplication>
#include <gtest/gtest.h>
#include <openssl/crypto.h>

int main(int argc, char** argv)
{
    // Qt's network threads may still be closing TLS connections when main
    // returns; OpenSSL's exit-time cleanup would free what they use.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
    testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
