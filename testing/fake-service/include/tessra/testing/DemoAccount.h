#pragma once

#include "tessra/testing/FakeDirectory.h"

#include <QString>

namespace tessra::testing {

// The one account that the fake service program offers: an enterprise with a
// project, a folder and a file, its owner, and one activity event.
struct DemoAccount {
    QString team = QStringLiteral("demo");
    QString login = QStringLiteral("demo");
    QString email = QStringLiteral("demo@demo.example");
    QString password = QStringLiteral("demo-password");
    bool deviceRestriction = false;
    QString storageType = QStringLiteral("BLOCK STORAGE");
    QString plan = QStringLiteral("business");
    qint64 productType = 1;

    struct Added {
        qint64 enterpriseId = 0;
        qint64 userId = 0;
    };
    Added addTo(FakeDirectory& directory) const;
};

} // namespace tessra::testing
