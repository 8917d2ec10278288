// Entry point of the mount tests: each run moves into a network namespace and
// a session of its own first (scripts/with-own-network), so that the fake
// service can listen where the program's local backend is while other runs
// do the same beside it. Listing the tests needs neither.
#include <QCoreApplication>

#include <gtest/gtest.h>
#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <vector>

int main(int argc, char** argv)
{
    bool listing = false;
    for (int i = 1; i < argc; ++i)
        listing = listing || std::strcmp(argv[i], "--gtest_list_tests") == 0;
    const char* own = std::getenv("TESSRA_OWN_NETWORK");
    if (!listing && (!own || std::strcmp(own, "1") != 0)) {
        std::vector<char*> arguments { const_cast<char*>(TESSRA_WITH_OWN_NETWORK) };
        for (int i = 0; i < argc; ++i)
            arguments.push_back(argv[i]);
        arguments.push_back(nullptr);
        ::execv(TESSRA_WITH_OWN_NETWORK, arguments.data());
        return 127;
    }
    // Qt's network threads may still be closing TLS connections when main
    // returns; OpenSSL's exit-time cleanup would free what they use.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
    testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
