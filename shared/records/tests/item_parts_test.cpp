/*
 * Checks the small records that make up an item, the item collection and the nodes of a folder
 * listing. JSON goes through fromDictionary, and the tests then examine fields, masked
 * descriptions and, for nodes, the warnings logged on refusal. Parts tolerate missing data,
 * whereas a node needs a known type to exist.
 */
#include "RecordsTestSupport.h"

#include <tessra/classic_records/QRVItem.h>
#include <tessra/classic_records/QRVItemParts.h>

namespace tessra::classic_records {
namespace {

using testing::json;
using testing::jsonArray;
using testing::WarningCapture;
using testing::withoutAddresses;

TEST(QRVItemPartsTest, KeyRules)
{
    // The uploader's name is taken from "user_name", and a plain "name" key has no effect.
    const QRVItemUploader uploader
        = QRVItemUploader::fromDictionary(json(R"({"name": "ignored", "user_name": "Hana", "login": "h",
            "account_id": 2, "id": 3, "avatar_url": "u"})"));
    EXPECT_EQ(uploader.name, "Hana");
    EXPECT_EQ(withoutAddresses(uploader.description()),
        "<QRVItemUploader ADDR:{id=3; accountID=2; login=h; name=Hana; avatarURL=u; }>");

    // The two flags are read from camel-case keys, so "is_volume" is ignored, while the avatar
    // keys use underscores. The description leaves the avatar fields out.
    const QRVPath path = QRVPath::fromDictionary(json(R"({"is_volume": true, "isArchive": true, "id": "p",
        "name": "n", "type": "folder", "avatar_name": "a", "avatar_url": "u"})"));
    EXPECT_FALSE(path.isVolume);
    EXPECT_TRUE(path.isArchive);
    EXPECT_EQ(path.avatarName, "a");
    EXPECT_EQ(withoutAddresses(path.description()),
        "<QRVPath ADDR:{identifier=p; name=n; type=folder; isVolume=NO; isArchive=YES;  }>");
    // A numeric 1 is accepted as true.
    EXPECT_TRUE(QRVPath::fromDictionary(json(R"({"isVolume": 1})")).isVolume);

    // An absent dictionary gives a record with unset fields, unlike the collection below, which
    // gives none.
    const QRVParentItem parent = QRVParentItem::fromDictionary(std::nullopt);
    EXPECT_EQ(
        withoutAddresses(parent.description()), "<QRVParentItem ADDR:{identifier=(null); name=(null); type=(null); }>");

    const QRVItemExtra extra = QRVItemExtra::fromDictionary(json(R"({"audio_channels": 2, "audio_codec": "aac",
        "width": 640, "height": 480, "subtitles": ["en", "ja"], "timecode": "00:00"})"));
    EXPECT_EQ(extra.audioChannels->toInt64(), 2);
    EXPECT_EQ(extra.subtitles->size(), 2);
    EXPECT_TRUE(
        withoutAddresses(extra.description()).startsWith("<QRVItemExtra ADDR:{audioChannels=2; audioCodec=aac;"));
    // Lists inside a description spread over several lines, with four spaces before each element.
    EXPECT_TRUE(extra.description().contains("subtitles=(\n    en,\n    ja\n); timecode=00:00;"));
}

TEST(QRVItemCollectionTest, EntriesRules)
{
    EXPECT_FALSE(QRVItemCollection::fromDictionary(std::nullopt));
    const auto empty = QRVItemCollection::fromDictionary(json(R"({"entries": [], "total_count": 0})"));
    ASSERT_TRUE(empty && empty->entries);
    EXPECT_TRUE(empty->entries->empty());
    // The entries stay absent when the key is missing, even though the total says 3.
    EXPECT_FALSE(QRVItemCollection::fromDictionary(json(R"({"total_count": 3})"))->entries);
    const auto two = QRVItemCollection::fromDictionary(json(R"({"entries": [{"id": "a"}, {"id": "b"}]})"));
    ASSERT_EQ(two->entries->size(), 2u);
    EXPECT_EQ((*two->entries)[1].identifier, "b");
    EXPECT_EQ(withoutAddresses(empty->description()),
        "<QRVItemCollection ADDR:{totalCount=0; entries= {\nentries= { (\n)\n}>");
}

TEST(QRVNodeTest, TypeRules)
{
    struct Case {
        const char* json;
        std::optional<unsigned> type; // absent: refused
        const char* warning;
    };
    // Type names are case-sensitive, and a missing type is reported as "(null)".
    for (const Case& c : std::vector<Case> {
             { R"({"type": "file"})", 0u, nullptr },
             { R"({"type": "folder", "volume": true})", 1u, nullptr },
             { R"({"type": "Folder"})", std::nullopt, "Unsupported type: Folder" },
             { R"({"name": "x"})", std::nullopt, "Unsupported type: (null)" },
         }) {
        SCOPED_TRACE(c.json);
        // A fresh capture for each row keeps one row's warning out of the next row's check.
        WarningCapture capture;
        const std::optional<QRVNode> node = QRVNode::fromDictionary(json(c.json));
        EXPECT_EQ(node ? std::optional(node->type) : std::nullopt, c.type);
        EXPECT_EQ(capture.warnings(), c.warning ? QStringList { c.warning } : QStringList {});
    }
    EXPECT_FALSE(QRVNode::fromDictionary(std::nullopt));
}

TEST(QRVNodeTest, ListingSkipsRefusedEntries)
{
    WarningCapture capture;
    EXPECT_TRUE(QRVNode::nodesWithEntries(std::nullopt).empty());
    // Of four entries, the "link" node and the number 5 are refused with one warning each. The
    // other two keep their order.
    const std::vector<QRVNode> nodes = QRVNode::nodesWithEntries(jsonArray(R"([
        {"id": "1", "type": "file"}, {"id": "2", "type": "link"}, 5,
        {"id": "3", "name": ".git", "type": "folder", "my_permissions": {"can_upload": true}}])"));
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_EQ(nodes[0].identifier, "1");
    EXPECT_EQ(nodes[1].identifier, "3");
    // The display name loses the leading dot of ".git".
    EXPECT_EQ(nodes[1].displayName(), "git");
    EXPECT_TRUE(nodes[1].myPermissions->canUpload);
    EXPECT_EQ(capture.warnings().size(), 2);
    // The type is printed as its code, here 0 for a file.
    EXPECT_TRUE(
        withoutAddresses(nodes[0].description())
            .startsWith("<QRVNode ADDR:{identifier=1; name=(null); type=0; volume=NO; myPermissions=(null); }>"));
}

} // namespace
} // namespace tessra::classic_records
