#include "tessra/testing/DemoAccount.h"

#include <QDateTime>
#include <QJsonObject>

namespace tessra::testing {

DemoAccount::Added DemoAccount::addTo(FakeDirectory& directory) const
{
    const auto& enterprise = directory.addEnterprise({ .account = team,
        .name = QStringLiteral("Demo Enterprise"),
        .domain = team + QStringLiteral(".example"),
        .storageType = storageType,
        .plan = plan,
        .tessraType = productType,
        .deviceRestriction = deviceRestriction });
    const QString projectId = directory.addFolder(enterprise.id, QStringLiteral("/Demo Project"));
    directory.addFolder(enterprise.id, QStringLiteral("/Demo Project/Documents"));
    directory.addFile(enterprise.id, QStringLiteral("/Demo Project/Documents/welcome.txt"));
    const auto& user = directory.addUser({ .enterpriseId = enterprise.id,
        .login = login,
        .email = email,
        .password = password,
        .name = QStringLiteral("Demo User"),
        .role = QStringLiteral("owner"),
        .cloudHome = QStringLiteral("My Folder"),
        .volumes = { { .name = QStringLiteral("Demo Project"), .itemId = projectId } } });
    directory.addEvent(enterprise.id,
        QJsonObject { { QStringLiteral("action_id"), QStringLiteral("1") },
            { QStringLiteral("action"), QStringLiteral("create") },
            { QStringLiteral("performed_at"), QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs) },
            { QStringLiteral("access"), QJsonObject { { QStringLiteral("app"), QStringLiteral("web") } } },
            { QStringLiteral("account"),
                QJsonObject { { QStringLiteral("enterprise_id"), enterprise.id },
                    { QStringLiteral("user"),
                        QJsonObject { { QStringLiteral("id"), user.id }, { QStringLiteral("name"), user.name } } } } },
            { QStringLiteral("target"),
                QJsonObject { { QStringLiteral("item"),
                                  QJsonObject { { QStringLiteral("id"), projectId },
                                      { QStringLiteral("path"), QStringLiteral("/Demo Project") },
                                      { QStringLiteral("project_name"), QStringLiteral("Demo Project") },
                                      { QStringLiteral("scheme"), QStringLiteral("tessra") },
                                      { QStringLiteral("type"), QStringLiteral("folder") } } },
                    { QStringLiteral("to_item"), QJsonValue::Null } } } });
    return { enterprise.id, user.id };
}

} // namespace tessra::testing
