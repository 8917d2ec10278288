/*
 * Fills the fake service with a demo account: an enterprise, its owner and the items that user
 * sees. One `addTo` overload writes a minimal world into a directory alone; the other takes the
 * whole service and, when `content` is set, adds volumes, files, comments, properties, a shared
 * link and an address book. The work runs from the outside in, because later steps need the ids
 * that earlier ones returned. `DemoWorld` creates the folders and files, and ids collected on the
 * way become the activity events written last.
 */
#include "tessra/testing/DemoAccount.h"

#include "DemoFiles.h"
#include "tessra/testing/FakeService.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonObject>

namespace tessra::testing {

// Needs only the directory, so `welcome.txt` is added by its path, with no bytes given. The
// project folder comes before the user because the user's volume list names its id, and the event
// comes last because it quotes both.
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

namespace tessra::testing {

namespace {

// Writes all thirteen keys with the same value, so a refused permission is present as false, not
// left out.
QJsonObject allPermissions(bool granted)
{
    QJsonObject permissions;
    for (const char* key : { "can_comment", "can_copy", "can_delete", "can_download", "can_edit_contents",
             "can_edit_metadata", "can_invite", "can_move", "can_preview", "can_rename", "can_send_item_box",
             "can_share", "can_upload" }) {
        permissions.insert(QLatin1String(key), granted);
    }
    return permissions;
}

// Builds the demo world into one user's volumes.
class DemoWorld {
public:
    // Keeps references to both arguments, so the service and the user record must outlive this
    // object.
    DemoWorld(FakeService& service, const FakeUser& user)
        : m_service(service)
        , m_user(user)
    {
    }

    QString folder(const QString& parentId, const QString& name)
    {
        return m_service.directory().addChild(parentId, name, true, {}, QDateTime::currentDateTimeUtc());
    }

    QString file(const QString& parentId, const QString& name, QByteArray bytes)
    {
        const QString id = m_service.addDownloadableChild(parentId, name, FileContent { .bytes = std::move(bytes) });
        touch(id);
        return id;
    }

    // Only the path is handed over. The file is read again at each answer, so it has to stay in
    // place while the service runs.
    QString localFile(const QString& parentId, const QString& name, const QString& path)
    {
        const QString id = m_service.addDownloadableChild(parentId, name, FileContent { .localPath = path });
        touch(id);
        return id;
    }

    // A local folder's tree below `parentId`: folders and regular files;
    // links and other kinds are left out.
    void copyTree(const QString& parentId, const QString& path)
    {
        // Hidden entries are included. Leaving links out also keeps the recursion from running in
        // a circle, and sorting by name gives the same order of creation on each run. A folder
        // that is empty or cannot be read yields no entries and stays empty.
        const QFileInfoList entries = QDir(path).entryInfoList(
            QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Name);
        for (const QFileInfo& entry : entries) {
            if (entry.isDir()) {
                copyTree(folder(parentId, entry.fileName()), entry.filePath());
            } else if (entry.isFile()) {
                localFile(parentId, entry.fileName(), entry.filePath());
            }
        }
    }

    // Events a minute apart in the last hour, the last one the newest, so
    // that the activity list has one order.
    void event(const QString& action, const QString& itemId)
    {
        // An unknown id adds nothing and leaves the counter alone, so no minute is skipped. The
        // first event lies 3600 seconds before this object was made, the second 3540, the seventh
        // 3240; from the 62nd on they would lie after it.
        if (const FakeItem* item = m_service.directory().item(itemId)) {
            m_service.directory().addItemEvent(action, m_user, *item, QStringLiteral("web"), m_firstEvent.addSecs(60 * m_events++));
        }
    }

private:
    void touch(const QString& id)
    {
        if (FakeItem* item = m_service.directory().itemById(id)) {
            item->updatedAt = QDateTime::currentDateTimeUtc();
        }
    }

    FakeService& m_service;
    const FakeUser& m_user;
    const QDateTime m_firstEvent = QDateTime::currentDateTimeUtc().addSecs(-3600);
    int m_events = 0;
};

} // namespace

// Creates the account in the order enterprise, user, volumes, items, and hands back the first two
// ids at the end. Projects are added through `addProject` here, where the directory overload lists
// one in the user it adds.
DemoAccount::Added DemoAccount::addTo(FakeService& service) const
{
    // Without `content` the smaller world of the other overload is all there is; `myFolderSource`
    // and `videoFolder` are then not looked at.
    if (!content) {
        return addTo(service.directory());
    }
    FakeDirectory& directory = service.directory();
    const auto& enterprise = directory.addEnterprise({ .account = team,
        .name = QStringLiteral("Demo Enterprise"),
        .domain = team + QStringLiteral(".example"),
        .storageType = storageType,
        .plan = plan,
        .tessraType = productType,
        .deviceRestriction = deviceRestriction });
    const qint64 enterpriseId = enterprise.id;
    const FakeUser& user = directory.addUser({ .enterpriseId = enterpriseId,
        .login = login,
        .email = email,
        .password = password,
        .name = QStringLiteral("Demo User"),
        .role = QStringLiteral("owner"),
        .cloudHome = QStringLiteral("My Folder") });
    const qint64 userId = user.id;
    // The reference leads to the directory's own record, so the permissions set through it take
    // effect there.
    FakeVolume& myFolder = directory.myFolder(userId);
    myFolder.permissions = allPermissions(true);
    const QString mine = myFolder.itemId;
    FakeVolume open;
    open.name = QStringLiteral("Demo Project");
    open.permissions = allPermissions(true);
    const FakeVolume& project = directory.addProject(userId, open);
    const QString projectRoot = project.itemId;
    const qint64 projectId = project.id;
    FakeVolume closed;
    closed.name = QStringLiteral("Restricted Project");
    closed.myRole = 3;
    closed.permissions = allPermissions(false);
    const QString restrictedRoot = directory.addProject(userId, closed).itemId;
    // The user record the sign-in answers lists the projects beside My Folder.
    DemoWorld world(service, *directory.user(userId));

    // My Folder: a local folder, or a small tree of every kind of file.
    QStringList events;
    // A copied folder replaces the generated tree entirely and leaves `events` empty, so only the
    // four project events at the end are written.
    if (!myFolderSource.isEmpty()) {
        world.copyTree(mine, myFolderSource);
    } else {
        // Only ids streamed into `events` get an activity entry later, in this order.
        events << world.file(mine, QStringLiteral("Welcome.txt"),
            "Welcome to the Tessra demo.\nEverything here lives in the fake service and is gone when it ends.\n");
        const QString notes = world.folder(mine, QStringLiteral("Notes"));
        world.file(notes, QStringLiteral("Idées pour l'été – ünïcödé.txt"), QStringLiteral("Café, crème brûlée, naïve façade.\n").toUtf8());
        world.file(notes, QStringLiteral("meeting notes 2025.txt"), "1. Budget\n2. Roadmap\n3. Demo day\n");
        const QString photos = world.folder(mine, QStringLiteral("Photos"));
        const QByteArray sunset = demo_files::picture(320, 200, 0xFF7A1C, 0x3B1E6E);
        const QString sunsetId = world.file(photos, QStringLiteral("sunset.png"), sunset);
        // 64 and 40 are a fifth of the picture's 320 and 200, so the thumbnail keeps its
        // proportions.
        directory.setThumbnail(sunsetId, QStringLiteral("png"), demo_files::picture(64, 40, 0xFF7A1C, 0x3B1E6E));
        directory.setThumbnail(sunsetId, QStringLiteral("jpg"), demo_files::picture(64, 40, 0xFF7A1C, 0x3B1E6E));
        events << sunsetId;
        const QString reports = world.folder(mine, QStringLiteral("Reports"));
        events << world.file(reports, QStringLiteral("Quarterly report.pdf"), demo_files::document("Tessra demo: quarterly report"));
        const QString archives = world.folder(mine, QStringLiteral("Archives"));
        world.file(archives, QStringLiteral("demo photos.tessrazip"),
            // Members at the top: the extraction's own folder is already named after the archive.
            demo_files::archive({ { QStringLiteral("sunset.png"), sunset },
                { QStringLiteral("readme.txt"), "Extracted from the demo archive.\n" } }));
        // The empty case is tested first: QDir takes an empty path as the working directory, and a
        // `clip.mp4` lying there would be picked up by chance.
        if (!videoFolder.isEmpty() && QFileInfo::exists(QDir(videoFolder).filePath(QStringLiteral("clip.mp4")))) {
            const QString videos = world.folder(mine, QStringLiteral("Videos"));
            const QString clip = world.localFile(videos, QStringLiteral("demo clip.mp4"), QDir(videoFolder).filePath(QStringLiteral("clip.mp4")));
            // Status and channel keep their defaults, "cached" and "main", so the HLS playlist is
            // served from this folder and belongs beside the clip.
            service.setStream(clip, FakeStream { .folder = videoFolder });
        }
        const QString many = world.folder(mine, QStringLiteral("Many files"));
        // Numbers are padded to three digits so that sorting by name gives the counting order: 7
        // becomes `entry 007.txt`, holding "7" and a newline, and the last is `entry 300.txt`.
        for (int i = 1; i <= 300; ++i) {
            world.file(many, QStringLiteral("entry %1.txt").arg(i, 3, 10, QLatin1Char('0')), QByteArray::number(i) + '\n');
        }
    }

    // The project the demo user may read and write.
    const QString documents = world.folder(projectRoot, QStringLiteral("Documents"));
    const QString welcome = world.file(documents, QStringLiteral("welcome.txt"), "Welcome to the Demo Project.\n");
    // From here on `plan` is this file's id and hides the `plan` given to the enterprise above.
    const QString plan = world.file(documents, QStringLiteral("Projektplan für Q3.txt"), QStringLiteral("Planung: März bis Mai.\n").toUtf8());
    const QString design = world.folder(projectRoot, QStringLiteral("Design"));
    const QByteArray logo = demo_files::picture(128, 128, 0x1C7AFF, 0x1EE6A0);
    const QString logoId = world.file(design, QStringLiteral("logo.png"), logo);
    directory.setThumbnail(logoId, QStringLiteral("png"), demo_files::picture(48, 48, 0x1C7AFF, 0x1EE6A0));
    directory.setThumbnail(logoId, QStringLiteral("jpg"), demo_files::picture(48, 48, 0x1C7AFF, 0x1EE6A0));
    const QString manual = world.file(projectRoot, QStringLiteral("Demo manual.pdf"), demo_files::document("Tessra demo manual"));

    // Comments on one file; tags and properties on another; a shared link.
    const FakeComment& first = directory.addComment(
        { .itemId = welcome, .userId = userId, .message = QStringLiteral("Please read this first.") });
    // Naming the first comment as parent makes this one a reply, so that comment has to exist
    // already.
    directory.addComment({ .itemId = welcome, .userId = userId, .message = QStringLiteral("Done, thanks!"), .parentId = first.id });
    // The pointer leads to the stored item, so tags and property values set through it need no
    // further call to save them.
    FakeItem* manualItem = directory.itemById(manual);
    manualItem->tags = QStringList { QStringLiteral("manual"), QStringLiteral("demo") };
    const FakePropertyType& owner = directory.addPropertyType(
        { .volumeId = projectId, .type = QStringLiteral("string"), .name = QStringLiteral("Owner") });
    const FakePropertyType& pages = directory.addPropertyType(
        { .volumeId = projectId, .type = QStringLiteral("integer"), .name = QStringLiteral("Pages") });
    directory.addPropertyType({ .volumeId = projectId, .type = QStringLiteral("date"), .name = QStringLiteral("Review date") });
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Filled by position: own id, type id, item id, type name, value and two times. Type id and
    // type name come from the same property type, and the value has to suit it: text for "string",
    // the number 1 for "integer".
    manualItem->propertyValues.append(FakePropertyValue { directory.newIdentifier(), owner.id, manual,
        owner.type, QStringLiteral("Demo User"), now, now });
    manualItem->propertyValues.append(FakePropertyValue { directory.newIdentifier(), pages.id, manual,
        pages.type, 1, now, now });
    FakeSharedLink link;
    link.enterpriseId = enterpriseId;
    link.userId = userId;
    // A link starts as a draft and its page opens only once it is finished, so the flag is cleared
    // here and both keys are set by hand. They are fixed texts, the same on each run.
    link.draft = false;
    link.accessKey = QStringLiteral("demo-manual");
    link.previewAccessKey = QStringLiteral("demo-manual-preview");
    link.title = QStringLiteral("Demo manual");
    link.itemIds = QStringList { manual };
    service.addSharedLink(std::move(link));

    // The address book the delivery windows pick recipients from.
    const qint64 anna = directory.addAddress({ .enterpriseId = enterpriseId, .company = QStringLiteral("Northwind Design"),
                                    .department = QStringLiteral("Studio"), .familyName = QStringLiteral("Berger"),
                                    .firstName = QStringLiteral("Anna"), .email = QStringLiteral("anna.berger@northwind.example") })
                            .id;
    const qint64 jose = directory.addAddress({ .enterpriseId = enterpriseId, .company = QStringLiteral("Northwind Design"),
                                    .post = QStringLiteral("Art director"), .familyName = QStringLiteral("Núñez"),
                                    .firstName = QStringLiteral("José"), .email = QStringLiteral("jose.nunez@northwind.example") })
                            .id;
    directory.addAddress({ .enterpriseId = enterpriseId, .company = QStringLiteral("Printing & Co."),
        .familyName = QStringLiteral("Okafor"), .firstName = QStringLiteral("Chidi"),
        .email = QStringLiteral("orders@printing.example") });
    // The group refers to the first two addresses by id, which is why only theirs were kept; the
    // third stays outside it.
    directory.addAddressGroup({ .enterpriseId = enterpriseId, .name = QStringLiteral("Design agency"), .addressIds = { anna, jose } });

    // The project without permissions: its files show, but cannot be opened.
    world.file(restrictedRoot, QStringLiteral("Budget 2025.txt"), "Confidential.\n");

    // Recent events, each leading to one of these items.
    for (const QString& id : events) {
        world.event(QStringLiteral("create"), id);
    }
    // The calls run from oldest to newest. After the generated tree three events are already
    // written, so this one falls 3 minutes after the first and the last, on `welcome`, 6 minutes
    // after it. After a copied folder this is the first.
    world.event(QStringLiteral("create"), logoId);
    world.event(QStringLiteral("modify"), plan);
    world.event(QStringLiteral("update_tags"), manual);
    world.event(QStringLiteral("create"), welcome);
    return { enterpriseId, userId };
}

} // namespace tessra::testing
