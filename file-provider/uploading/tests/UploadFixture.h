#pragma once

#include "CommonFixture.h"
#include "LogCapture.h"

#include <tessra/foundation/DispatchQueue.h>
#include <tessra/foundation/Task.h>
#include <tessra/network/TransferSession.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <exception>
#include <optional>

namespace tessra::file_provider::uploading::testing {

using common::testing::s;
using namespace std::chrono_literals;

// The fake service with alice signed in, owner of the project "Docs" (its
// root folder `docs`) that holds the file "old.txt" (`oldFile`); the
// connection, a transfer session and a queue for the part transfers.
class UploadFixture : public common::testing::CommonFixture {
protected:
    void SetUp() override
    {
        CommonFixture::SetUp();
        signIn(alice, s("alice"));
        auto& directory = service.directory();
        const auto& volume = directory.addProject(
            alice, { .name = s("Docs"), .permissions = QJsonObject { { s("can_upload"), true } } });
        docs = volume.itemId;
        oldFile = directory.addChild(docs, s("old.txt"), false, "old contents");
    }

    // Runs the task that `make` starts to its end while the main thread
    // serves the fake.
    template <class Make> auto run(Make make, std::chrono::milliseconds timeout = 60s)
    {
        auto handle = foundation::spawn(std::move(make));
        EXPECT_TRUE(tessra::testing::processEventsUntil([&] { return handle.isFinished(); }, timeout));
        return handle.wait();
    }

    // The error the task ended with, none when it succeeded.
    template <class Make> std::optional<foundation::Error> failure(Make make)
    {
        try {
            run(std::move(make));
        } catch (const foundation::TaskError& error) {
            return error.error();
        }
        return std::nullopt;
    }

    // The requests of the log whose path holds `part`, as "METHOD path".
    QStringList requests(const QString& part = s("/multipart_uploads"))
    {
        QStringList lines;
        for (const auto& request : service.requestLog().all()) {
            if (request.path.contains(part)) {
                lines.append(QString::fromLatin1(request.method) + QLatin1Char(' ') + request.path);
            }
        }
        return lines;
    }

    static QJsonObject json(const QByteArray& body) { return QJsonDocument::fromJson(body).object(); }

    QString docs;
    QString oldFile;
    network::TransferSession session;
    foundation::DispatchQueue queue { s("UploadFixture") };
    logging::Logger logger { s("test"), s("Extension") };
    LogCapture logs;
};

} // namespace tessra::file_provider::uploading::testing
