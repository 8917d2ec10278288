// Test entry point for widget code: a QApplication on the offscreen platform,
// so tests never need a display.
#include <QApplication>
#include <gtest/gtest.h>
#include <openssl/crypto.h>

int main(int argc, char** argv)
{
    // Qt's network threads may still be closing TLS connections when main
    // returns; OpenSSL's exit-time cleanup would free what they use.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
    testing::InitGoogleTest(&argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
