// Reading a file whose contents are not on this computer yet: the reader
// follows the download as it arrives, and whatever goes wrong on the way
// (a connection cut, bytes that do not match the service's digest) fails the
// read without leaving a partial or wrong copy behind, or losing an older one.
#include "MountFixture.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QPointer>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>

using namespace tessra;
using namespace std::chrono_literals;
using tessra::file_provider_daemon::testing::MountFixture;
using tessra::testing::FileContent;

namespace {

QString s(const char* text)
{
    return QString::fromUtf8(text);
}

QString sha1Hex(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex());
}

// A web server of the test's own for one file: its first answer sends the
// first `held` bytes and waits for `cut()`, which closes the connection;
// later answers send what they are asked for (Range and If-Range included).
class HeldContents : public QObject {
public:
    HeldContents(QByteArray contents, qint64 held)
        : contents_(std::move(contents))
        , held_(held)
    {
        server_.listen(QHostAddress::LocalHost);
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    QUrl url() const { return QUrl(s("http://127.0.0.1:%1/contents").arg(server_.serverPort())); }
    int answers() const { return answers_; }
    bool holding() const { return !holding_.isNull(); }
    void cut()
    {
        if (holding_)
            holding_->abort();
    }

private:
    void read(QTcpSocket* socket)
    {
        QByteArray& head = heads_[socket];
        head += socket->readAll();
        if (!head.contains("\r\n\r\n"))
            return;
        qint64 first = 0;
        for (const QByteArray& line : head.split('\n')) {
            if (line.toLower().startsWith("range: bytes="))
                first = line.mid(13).split('-').value(0).trimmed().toLongLong();
        }
        heads_.remove(socket);
        const bool ranged = first > 0;
        QByteArray answer = ranged ? "HTTP/1.1 206 Partial Content\r\n" : "HTTP/1.1 200 OK\r\n";
        answer += "Content-Length: " + QByteArray::number(contents_.size() - first) + "\r\nETag: \"v1\"\r\n"
            + "Accept-Ranges: bytes\r\nConnection: close\r\n";
        if (ranged)
            answer += "Content-Range: bytes " + QByteArray::number(first) + '-' + QByteArray::number(contents_.size() - 1)
                + '/' + QByteArray::number(contents_.size()) + "\r\n";
        answer += "\r\n";
        if (answers_++ == 0) {
            socket->write(answer + contents_.left(held_));
            holding_ = socket;
            return;
        }
        socket->write(answer + contents_.mid(first));
        socket->disconnectFromHost();
    }

    QTcpServer server_;
    QByteArray contents_;
    qint64 held_;
    int answers_ = 0;
    QPointer<QTcpSocket> holding_;
    QHash<QTcpSocket*, QByteArray> heads_;
};

using ColdReads = MountFixture;

// The first bytes read before the rest arrived, by two readers of one
// download; the connection cut midway fails the read that waits for the
// rest; the next read continues the download and gets the whole file.
TEST_F(ColdReads, ReadersFollowTheDownloadAndACutFailsTheReadThatWaits)
{
    QByteArray contents;
    for (qint64 i = 0; contents.size() < (4 << 20); ++i)
        contents += QByteArray::number(i * 7919) + '\n';
    HeldContents web(contents, 1 << 20);
    const QString file = service.directory().addChild(project.itemId, s("big.bin"), false, contents);
    ASSERT_TRUE(service.setFileContent(file, FileContent { .outsideURL = web.url(), .sha1 = sha1Hex(contents) }));
    QFile expected(workFolder() + s("/expected"));
    ASSERT_TRUE(expected.open(QIODevice::WriteOnly) && expected.write(contents) == contents.size());
    expected.close();
    ASSERT_TRUE(addDomain());

    EXPECT_TRUE(run(s("(cat \"$M/Plans/big.bin\" > \"$W/read\" 2> \"$W/error\"; echo $? > \"$W/status.tmp\"; "
                      "mv \"$W/status.tmp\" \"$W/status\") > /dev/null 2>&1 &")));
    EXPECT_TRUE(waitFor([&] { return QFileInfo(workFolder() + s("/read")).size() > 0; }, s("the first reader's first bytes")));
    // A bound for the old way only, where the open waits for the whole download.
    EXPECT_TRUE(run(s("timeout 60 head -c 4096 \"$M/Plans/big.bin\" | cmp - \"$W/expected\" -n 4096")));
    EXPECT_EQ(web.answers(), 1) << "the second reader shares the first one's download";
    ASSERT_TRUE(web.holding());
    web.cut();
    ASSERT_TRUE(waitFor([&] { return QFile::exists(workFolder() + s("/status")); }, s("the second reader's end")));
    // What it read before the cut is the file's beginning, and only that.
    EXPECT_TRUE(run(s("test \"$(cat \"$W/status\")\" != 0 && grep -q 'Input/output error' \"$W/error\" "
                      "&& N=$(stat -c %s \"$W/read\") && test $N -lt $(stat -c %s \"$W/expected\") "
                      "&& cmp -n $N \"$W/read\" \"$W/expected\"")));
    EXPECT_TRUE(run(s("cmp \"$M/Plans/big.bin\" \"$W/expected\"")));
    EXPECT_EQ(web.answers(), 2);
}

// A file longer than one answer's share comes by several connections at
// once, in ranges of the version the first answer gave; the reader gets every
// byte in order, and only once they all match the digest does it see the end.
TEST_F(ColdReads, ALongFileComesInRangesBesideTheFirstAnswerAndReadsWhole)
{
    QByteArray block(1 << 20, Qt::Uninitialized);
    for (qsizetype i = 0; i < block.size(); ++i)
        block[i] = char((i * 131) % 251);
    QByteArray contents;
    for (int mebibyte = 0; mebibyte < 100; ++mebibyte)
        contents += QByteArray::number(mebibyte).rightJustified(8, '0') + block.mid(8);
    const QString file = service.directory().addChild(project.itemId, s("long.bin"), false, contents);
    QFile expected(workFolder() + s("/expected"));
    ASSERT_TRUE(expected.open(QIODevice::WriteOnly) && expected.write(contents) == contents.size());
    expected.close();
    ASSERT_TRUE(addDomain());

    EXPECT_TRUE(run(s("cmp \"$M/Plans/long.bin\" \"$W/expected\"")));
    const auto etag = service.contentETag(file);
    ASSERT_TRUE(etag.has_value());
    int whole = 0;
    int ranged = 0;
    for (const auto& request : service.requestLog().all()) {
        if (request.method != "GET" || !request.path.startsWith(s("/storage/files/") + file))
            continue;
        const auto range = request.header("range");
        if (!range) {
            ++whole;
            continue;
        }
        EXPECT_TRUE(QRegularExpression(s("^bytes=\\d+-\\d+$")).match(QString::fromLatin1(*range)).hasMatch()) << range->constData();
        EXPECT_EQ(request.header("if-range").value_or(QByteArray()), *etag);
        ++ranged;
    }
    EXPECT_EQ(whole, 1);
    EXPECT_GE(ranged, 3);
}

// A new version whose bytes do not match the service's digest replaces
// nothing: the read fails, the older copy stays on this computer until
// contents that match arrive, which then take its place.
TEST_F(ColdReads, ANewVersionThatDoesNotMatchItsDigestLeavesTheOlderCopyInPlace)
{
    const QString file = service.directory().addChild(project.itemId, s("v.txt"), false, "first version 5d1c");
    ASSERT_TRUE(addDomain());
    EXPECT_TRUE(run(s("test \"$(cat \"$M/Plans/v.txt\")\" = 'first version 5d1c'")));
    const QString kept = s("grep -rlsF 'first version 5d1c' --exclude-dir=home --exclude-dir=work \"$W/..\"");
    ASSERT_TRUE(run(kept));

    tessra::testing::FakeItem* item = service.directory().itemById(file);
    ASSERT_NE(item, nullptr);
    item->updatedAt = QDateTime::currentDateTimeUtc().addSecs(60);
    ASSERT_TRUE(service.setFileContent(file, FileContent { .bytes = "second version 9e2b", .sha1 = sha1Hex("another") }));
    service.directory().addItemEvent(s("modify"), *service.directory().user(alice), *item, s("web"));
    ASSERT_TRUE(synchronise());
    EXPECT_TRUE(waitFor([&] { return shell(s("test $(stat -c %s \"$M/Plans/v.txt\") = 19")).status == 0; },
        s("the new version's size")));
    EXPECT_TRUE(run(s("! cat \"$M/Plans/v.txt\"")));
    EXPECT_TRUE(run(kept));

    ASSERT_TRUE(service.setFileContent(file, FileContent { .bytes = "second version 9e2b" }));
    EXPECT_TRUE(run(s("test \"$(cat \"$M/Plans/v.txt\")\" = 'second version 9e2b'")));
    EXPECT_TRUE(run(s("! ") + kept));
}

// A program that opened the file before a new version arrived still reads
// the older bytes through its descriptor; what it reads lands in the
// kernel's pages of the file, and the next reader must not be given them.
TEST_F(ColdReads, AReaderOfTheOlderVersionLeavesNoPagesOfItForTheNextReader)
{
    const QString file = service.directory().addChild(project.itemId, s("v.txt"), false, "older bytes 5d1c");
    ASSERT_TRUE(addDomain());
    EXPECT_TRUE(run(s("test \"$(cat \"$M/Plans/v.txt\")\" = 'older bytes 5d1c'")));

    // Opened now, read once told to.
    QString failure;
    std::optional<tessra::testing::BackgroundChild> reader = tessra::testing::BackgroundChild::start(s("/bin/sh"),
        { s("-c"), s("exec 3<\"$1/Plans/v.txt\"; touch \"$2/opened\"; while [ ! -e \"$2/go\" ]; do sleep 0.02; done; "
                     "cat <&3 > \"$2/read-before\"; touch \"$2/done\""),
            s("reader"), mountPoint(), workFolder() },
        workFolder(), QProcessEnvironment::systemEnvironment(), &failure);
    ASSERT_TRUE(reader) << failure.toStdString();
    ASSERT_TRUE(waitFor([&] { return QFile::exists(workFolder() + s("/opened")); }, s("the reader's open")));

    tessra::testing::FakeItem* item = service.directory().itemById(file);
    ASSERT_NE(item, nullptr);
    const QDateTime newer = QDateTime::currentDateTimeUtc().addSecs(60);
    item->updatedAt = newer;
    ASSERT_TRUE(service.setFileContent(file, FileContent { .bytes = "newer bytes 9e2b" }));
    service.directory().addItemEvent(s("modify"), *service.directory().user(alice), *item, s("web"));
    ASSERT_TRUE(synchronise());
    const QString newerTime = QString::number(newer.toSecsSinceEpoch());
    ASSERT_TRUE(waitFor([&] { return shell(s("test $(stat -c %Y \"$M/Plans/v.txt\") = ") + newerTime).status == 0; },
        s("the new version's time")));

    QFile(workFolder() + s("/go")).open(QIODevice::WriteOnly);
    ASSERT_TRUE(waitFor([&] { return QFile::exists(workFolder() + s("/done")); }, s("the older reader's read")));
    QFile before(workFolder() + s("/read-before"));
    ASSERT_TRUE(before.open(QIODevice::ReadOnly));
    EXPECT_EQ(before.readAll(), "older bytes 5d1c");

    for (const char* reader : { "first", "second" })
        EXPECT_EQ(shell(s("cat \"$M/Plans/v.txt\"")).output, "newer bytes 9e2b") << "the " << reader << " reader after it";
}

} // namespace
