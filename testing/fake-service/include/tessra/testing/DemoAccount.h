#pragma once

#include "tessra/testing/FakeDirectory.h"

#include <QString>

namespace tessra::testing {

class FakeService;

// The one account that the fake service program offers: an enterprise with
// its owner. Bare, it has one project with a folder and a file and one
// activity event; with `content` it is the demo world of docs/service-api.md
// ("The demo account"): My Folder and two projects with real files,
// comments, a shared link, metadata and events that lead to them.
struct DemoAccount {
    QString team = QStringLiteral("demo");
    QString login = QStringLiteral("demo");
    QString email = QStringLiteral("demo@demo.example");
    QString password = QStringLiteral("demo-password");
    bool deviceRestriction = false;
    QString storageType = QStringLiteral("OBJECT STORAGE");
    QString plan = QStringLiteral("business");
    qint64 productType = 0;
    bool content = false;
    // With `content`: a local folder served as My Folder's tree instead of
    // the built-in one, and a folder holding "clip.mp4" and its HLS stream
    // ("index.m3u8" with its segments) for the demo video (none when empty).
    QString myFolderSource {};
    QString videoFolder {};

    struct Added {
        qint64 enterpriseId = 0;
        qint64 userId = 0;
    };
    // The bare account.
    Added addTo(FakeDirectory& directory) const;
    // The bare account, or the demo world with `content`.
    Added addTo(FakeService& service) const;
};

} // namespace tessra::testing
