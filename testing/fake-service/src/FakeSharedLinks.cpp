/*
 * Keeps shared links in memory by numeric id and renders a link as a JSON object. add() assigns
 * ids and takes ownership. link() and byAccessKey() return pointers to the stored objects, so such
 * a pointer is good until its link is removed or the same id is added again. Whether a link is
 * finished decides both its status text and whether its access keys find it.
 */
#include "tessra/testing/FakeSharedLinks.h"

#include <QJsonArray>

namespace tessra::testing {

namespace {

// The conversion to UTC keeps the text independent of the machine's time zone: 14:00 at UTC+2 is
// written as 12:00:00.000Z.
QJsonValue dateOrNull(const std::optional<QDateTime>& date)
{
    return date ? QJsonValue(date->toUTC().toString(Qt::ISODateWithMs)) : QJsonValue(QJsonValue::Null);
}

QJsonValue textOrNull(const QString& text)
{
    return text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
}

} // namespace

QJsonObject FakeSharedLink::toJson() const
{
    QJsonArray recipientList;
    for (const FakeLinkRecipient& recipient : recipients) {
        recipientList.append(QJsonObject { { QStringLiteral("id"), recipient.id }, { QStringLiteral("email"), recipient.email } });
    }
    QJsonArray fileList;
    for (const FakeSharedLinkFile& file : files) {
        fileList.append(QJsonObject { { QStringLiteral("id"), file.id }, { QStringLiteral("name"), file.name },
            { QStringLiteral("size"), static_cast<qint64>(file.contents.size()) } });
    }
    return QJsonObject {
        { QStringLiteral("id"), id },
        { QStringLiteral("status"), finished ? QStringLiteral("finished") : QStringLiteral("draft") },
        { QStringLiteral("title"), textOrNull(title) },
        { QStringLiteral("authentication_method"), authenticationMethod },
        { QStringLiteral("authorized_recipients"), recipientList },
        { QStringLiteral("started_at"), dateOrNull(startedAt) },
        { QStringLiteral("expired_at"), dateOrNull(expiredAt) },
        { QStringLiteral("enable_notification"), enableNotification },
        { QStringLiteral("download_limit"), downloadLimit },
        { QStringLiteral("download_access_key"), textOrNull(downloadAccessKey) },
        { QStringLiteral("preview_access_key"), textOrNull(previewAccessKey) },
        { QStringLiteral("item_ids"), QJsonArray::fromStringList(itemIds) },
        { QStringLiteral("files"), fileList },
    };
}

// An id of 0 asks for the next free one. A given id pushes the counter past itself: with the
// counter at 5, adding id 9 moves it to 10, so the next link without an id gets 10. Adding an id
// that exists replaces and destroys the earlier link.
FakeSharedLink& FakeSharedLinks::add(FakeSharedLink link)
{
    if (link.id == 0) {
        link.id = m_nextId;
    }
    m_nextId = std::max(m_nextId, link.id + 1);
    auto& slot = m_links[link.id];
    slot = std::make_unique<FakeSharedLink>(std::move(link));
    return *slot;
}

FakeSharedLink* FakeSharedLinks::link(qint64 id)
{
    const auto found = m_links.find(id);
    return found != m_links.end() ? found->second.get() : nullptr;
}

const FakeSharedLink* FakeSharedLinks::link(qint64 id) const
{
    const auto found = m_links.find(id);
    return found != m_links.end() ? found->second.get() : nullptr;
}

const FakeSharedLink* FakeSharedLinks::byAccessKey(const QString& key) const
{
    // Links without a key hold an empty string, which an empty search key would match.
    if (key.isEmpty()) {
        return nullptr;
    }
    for (const auto& [id, link] : m_links) {
        // A draft is skipped even when its key matches.
        if (link->finished && (link->downloadAccessKey == key || link->previewAccessKey == key)) {
            return link.get();
        }
    }
    return nullptr;
}

bool FakeSharedLinks::remove(qint64 id)
{
    return m_links.erase(id) > 0;
}

} // namespace tessra::testing
