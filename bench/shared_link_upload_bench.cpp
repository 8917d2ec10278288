// 1 GiB into a draft shared link through SharedLinkItem::upload (64 MiB
// parts, four at a time) to the fake service's part store on loopback, and
// in the same run the same parts with `curl --parallel --parallel-max 4` to
// the same store. The fake runs in a child process (this program with
// --serve), because its store keeps every part in memory; the memory figure
// is the upload's own peak growth. Prints the times, the ratio and the
// memory; the upload also reads each part once for its Content-MD5, which
// curl is handed ready-made.
#include "BenchSupport.h"

#include <tessra/common/KeychainManager.h>
#include <tessra/common/MultipartUploader.h>
#include <tessra/common/OAuthManager.h>
#include <tessra/common/SharedContainer.h>
#include <tessra/common/SharedLinkParameters.h>
#include <tessra/common/TessraBackend.h>
#include <tessra/common/WebConnection.h>
#include <tessra/foundation/DispatchQueue.h>
#include <tessra/foundation/UserDefaults.h>
#include <tessra/security/MemoryKeychain.h>
#include <tessra/security/SharedKeychainItems.h>
#include <tessra/sync_windows/SharedLinkItem.h>
#include <tessra/testing/FakeService.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTextStream>

#include <cstdio>
#include <iostream>
#include <string>

using namespace tessra;
using namespace tessra::bench;

namespace {

// 1 GiB unless the first argument names another size in MiB (to see that
// the memory does not follow the size).
qint64 fileSize = 1024 * MiB;
// Used to cut curl's part files. It has to agree with the part size of the upload, and the report
// below spells out 64 MiB as fixed text.
constexpr qint64 partSize = 64 * MiB;
constexpr int rounds = 3;

// The child: the fake service, one user with a draft; answers "presign
// <key>" with a part address and "clear" by forgetting the stored parts.
int serve()
{
    testing::FakeService service;
    QString error;
    if (!service.start(testing::FakeService::Options {}, &error)) {
        std::fprintf(stderr, "fake service: %s\n", qPrintable(error));
        return 1;
    }
    auto& directory = service.directory();
    const qint64 acme = directory.addEnterprise({ .account = "acme", .name = "Acme" }).id;
    const qint64 alice = directory.addUser({ .enterpriseId = acme, .login = "alice", .password = "pw" }).id;
    const QJsonObject hello { { "port", service.port() }, { "token", service.issueAccessToken(alice) },
        { "clientId", service.fileProviderClientId() }, { "clientSecret", service.fileProviderClientSecret() } };
    // This greeting is the first line on standard output, and the parent reads it before sending
    // any command. std::endl flushes it, without which it could sit in the buffer while the parent
    // waits.
    std::cout << QJsonDocument(hello).toJson(QJsonDocument::Compact).toStdString() << std::endl;
    // Commands are read from the event loop, so the service can go on serving requests between
    // them. One activation reads one line, which works because the parent waits for each reply
    // before it sends the next command; a second line already buffered in std::cin would not wake
    // the notifier.
    QSocketNotifier input(0, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        std::string line;
        // End of input counts as "quit", so the child also ends when the parent goes away without
        // saying so.
        if (!std::getline(std::cin, line) || line == "quit") {
            QCoreApplication::quit();
            return;
        }
        const QString command = QString::fromStdString(line);
        // The prefix is eight characters long with its space, so "presign curl-0-1" yields the key
        // curl-0-1.
        if (command.startsWith("presign ")) {
            std::cout << service.presignedPartURL(command.mid(8)).toString(QUrl::FullyEncoded).toStdString() << std::endl;
        } else if (command == "clear") {
            service.dropStoredParts();
            std::cout << "cleared" << std::endl;
        }
    });
    return QCoreApplication::exec();
}

// Runs the service's process and talks to it in lines, one reply per command. The first line is
// the greeting, which must be taken with line() before the first ask(), or every reply would be
// read one step late.
class Child {
public:
    explicit Child(const QString& program)
    {
        // Only the error channel goes to the terminal; standard output stays readable here, as it
        // carries the replies.
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(program, { "--serve" });
        if (!m_process.waitForStarted(10000)) {
            fail("cannot start the fake service's process");
        }
    }
    ~Child()
    {
        // Asks the child to leave and gives it ten seconds. If it is still running after that, the
        // destructor of QProcess kills it.
        m_process.write("quit\n");
        m_process.waitForFinished(10000);
    }
    QByteArray line()
    {
        // A reply may arrive in pieces, so this waits until a whole line is there. The limit of 60
        // seconds applies to each wait for more data, not to the line as a whole.
        while (!m_process.canReadLine()) {
            if (!m_process.waitForReadyRead(60000)) {
                fail("the fake service's process does not answer");
            }
        }
        return m_process.readLine().trimmed();
    }
    // Use it only with commands that print a reply; after any other it would wait until the limit.
    QByteArray ask(const QByteArray& command)
    {
        m_process.write(command + '\n');
        return line();
    }

private:
    QProcess m_process;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    // Must come before the size is parsed, since "--serve" read as a number is 0 and would end in
    // the usage message.
    if (argc > 1 && QByteArray(argv[1]) == "--serve") {
        return serve();
    }
    if (argc > 1) {
        // toLongLong() gives 0 for text that is not a number, so the test below refuses that along
        // with zero and negative sizes.
        fileSize = QByteArray(argv[1]).toLongLong() * MiB;
        if (fileSize <= 0) {
            std::fprintf(stderr, "usage: shared_link_upload_bench [size in MiB]\n");
            return 2;
        }
    }
    try {
        QTemporaryDir scratch;
        const QString big = scratch.filePath("big.bin");
        writeFile(big, fileSize, 23);
        struct Part {
            QString file;
            QByteArray md5;
        };
        std::vector<Part> parts;
        {
            QFile source(big);
            source.open(QIODevice::ReadOnly);
            // The last part takes what is left: 1024 MiB makes 16 full parts, while 100 MiB makes
            // one of 64 and one of 36. File numbers start at 1.
            for (qint64 offset = 0, index = 1; offset < fileSize; offset += partSize, ++index) {
                const QByteArray bytes = source.read(std::min(partSize, fileSize - offset));
                const QString file = scratch.filePath(QString("part%1.bin").arg(index));
                QFile out(file);
                out.open(QIODevice::WriteOnly);
                out.write(bytes);
                // Content-MD5 carries the 16 raw digest bytes in base64, not the usual hexadecimal
                // form.
                parts.push_back({ file, QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toBase64() });
            }
        }

        Child child(QCoreApplication::applicationFilePath());
        const QJsonObject hello = QJsonDocument::fromJson(child.line()).object();
        const QString host = "127.0.0.1:" + QString::number(hello.value("port").toInt());

        // The File Provider client signed in against the fake.
        common::ScopedBackendOverride backend(common::TessraBackend::local,
            common::BackendEndpoint { host, "http", hello.value("clientId").toString(), hello.value("clientSecret").toString() });
        // The same prefix goes to the keychain's access group and to the KeychainManager, so both
        // refer to the same group.
        const QString prefix = "BENCHPREFIX.";
        security::MemoryKeychain keychain(security::SharedKeychain::accessGroup(prefix));
        common::SharedContainerDefaults defaults(std::make_unique<foundation::UserDefaults>(scratch.filePath("shared.ini")));
        defaults.setDomain(host);
        common::ScopedSharedContainerDefaults scopedDefaults(defaults);
        common::KeychainManager keychainManager(keychain, prefix);
        common::OAuthManager oauth(keychainManager, defaults, scratch.path());
        if (!keychainManager
                 .save(common::Credential(hello.value("token").toString(), "unused",
                           QDateTime::currentDateTimeUtc().addSecs(3600), "alice"),
                     host)
                 .ok()) {
            fail("cannot store the credential");
        }
        // The manager was made before the credential was saved, so it has to load it now, ahead of
        // the first call that needs signing in.
        oauth.reloadCredential();
        const common::WebConnection connection(common::baseURL(common::TessraBackend::local), &oauth);
        auto created = foundation::spawn([&]() {
            return connection.makeAPICall(common::WebService::CreateDraftSharedLinkParameter {},
                common::WebService::CreateDraftSharedLinkParameter::bodyData().value(), true);
        });
        // Blocks until the draft exists. The service answers from its own process, so it does not
        // depend on this thread's event loop. All rounds upload into this one draft.
        const qint64 draft = created.wait().id;

        double curl = 1e9;
        double upload = 1e9;
        qint64 peakGrowth = 0;
        for (int round = 0; round < rounds; ++round) {
            QFile config(scratch.filePath("curl.config"));
            config.open(QIODevice::WriteOnly | QIODevice::Truncate);
            for (std::size_t i = 0; i < parts.size(); ++i) {
                // Keys differ by round and part, such as curl-0-1 and curl-2-16. The addresses are
                // fetched before the clock starts.
                const QByteArray url = child.ask(QString("presign curl-%1-%2").arg(round).arg(i + 1).toUtf8());
                config.write("url = \"" + url + "\"\nupload-file = \"" + parts[i].file.toUtf8() + "\"\nheader = \"Content-MD5: "
                    + parts[i].md5 + "\"\noutput = \"/dev/null\"\n");
                // In a curl config, "next" begins a new transfer with its own options, so each
                // part keeps its own file and Content-MD5 header. It stands between transfers and
                // not after the last.
                if (i + 1 < parts.size()) {
                    config.write("next\n");
                }
            }
            config.close();
            curl = std::min(curl, seconds([&] {
                QProcess process;
                process.setProcessChannelMode(QProcess::ForwardedChannels);
                // --fail turns an HTTP error status into a non-zero exit code, so a refused part
                // is caught by the check below.
                process.start("curl", { "--parallel", "--parallel-max", "4", "--no-progress-meter", "-sS", "--fail", "-K", config.fileName() });
                if (!process.waitForFinished(-1) || process.exitCode() != 0) {
                    fail("curl failed");
                }
            }));
            // Frees the parts that curl stored, so the child does not hold them in memory while
            // the upload is measured.
            child.ask("clear");

            ::sync();
            // The peak is reset before the baseline is read, so VmHWM later covers this upload and
            // not the preparation or an earlier round.
            resetPeakMemory();
            const qint64 before = statusField("VmRSS:");
            const auto item = sync_windows::SharedLinkItem::create(std::nullopt, QUrl::fromLocalFile(big), false, &oauth);
            std::optional<QString> failure;
            upload = std::min(upload, seconds([&] {
                // The upload runs as a task while this thread keeps processing events until it
                // finishes.
                auto handle = foundation::spawn([&]() { return item->upload(draft); });
                while (!handle.isFinished()) {
                    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
                }
                // The task has ended, so wait() returns at once or throws its error. The message
                // is kept and reported only after the measurement.
                try {
                    handle.wait();
                } catch (const foundation::TaskError& error) {
                    failure = error.error().localizedDescription();
                }
            }));
            // The growth is the peak resident size minus the size just before: 40 MiB at the start
            // and a peak of 300 MiB give 260. The largest round counts, whereas the times keep the
            // smallest.
            peakGrowth = std::max(peakGrowth, statusField("VmHWM:") - before);
            if (failure) {
                fail("the upload failed: " + *failure);
            }
            // The posted file leaves the draft, and its parts the store.
            auto removed = foundation::spawn([&]() {
                return common::SharedLinkUploadService(connection).removePostedItem(draft, item->postedItem()->id);
            });
            // The removal must finish before the next round, so that it finds the draft without
            // this file. It comes after the failure check because it uses the posted item's id,
            // which a failed upload may not have.
            removed.wait();
            child.ask("clear");
        }
        std::printf("best of %d rounds, %lld MiB in %lld parts of 64 MiB, four at a time, the fake's part store on loopback:\n",
            rounds, static_cast<long long>(fileSize / MiB), static_cast<long long>(parts.size()));
        // The rate is size over time: 1024 MiB in 2 s prints as 512 MiB/s.
        std::printf("  curl --parallel-max 4     %.2f s  %.0f MiB/s\n", curl, fileSize / curl / MiB);
        std::printf("  SharedLinkItem::upload    %.2f s  %.0f MiB/s  time ratio to curl %.2f\n", upload,
            fileSize / upload / MiB, upload / curl);
        std::printf("  upload's peak memory growth %.1f MiB\n", peakGrowth / double(MiB));
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "shared_link_upload_bench: %s\n", failure.what());
        return 1;
    }
    return 0;
}
