// The replica's store of listing pages (100 folders of 1,000 new items, in
// pages of 200, each page one transaction: the look-up of the page's names,
// then its rows) against SQLite alone writing the very same
// rows into the very same tables, one prepared insert per row, in the same
// run and alternating. SQLite's side checkpoints nothing (the replica's
// checkpoints run on a thread of their own), so it is the floor of what
// these rows cost. Prints the time per item of each and their ratio.
#include <tessra/fileprovider_replica/ReplicaStore.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QUuid>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <vector>

using namespace tessra::fileprovider;

namespace {

// These multiply out to 500 pages and 100,000 items, so each side commits 500 transactions of 200
// rows per round.
constexpr int folders = 100;
constexpr int pagesPerFolder = 5;
constexpr int itemsPerPage = 200;
using Clock = std::chrono::steady_clock;

// The two vectors run in parallel: encoded[n] is the encoding of items[n]. Both timed functions
// index them with the same n, so they must keep equal length and order.
struct StoredPage {
    ItemIdentifier folder;
    std::vector<ReplicaItem> items;
    std::vector<EncodedItem> encoded;
};

// What the fake service's listing of the fill brings, as the engine makes it.
std::vector<StoredPage> makePages()
{
    std::vector<StoredPage> pages;
    // One counter numbers folders and items alike, so no identifier repeats in the fill. The first
    // folder is 1000, its items are 1001 to 2000, and the second folder is 2001.
    int next = 1000;
    for (int f = 0; f < folders; ++f) {
        const ItemIdentifier folder(QString::number(next++));
        for (int p = 0; p < pagesPerFolder; ++p) {
            StoredPage page { folder, {}, {} };
            for (int n = 0; n < itemsPerPage; ++n) {
                ReplicaItem item;
                item.identifier = ItemIdentifier(QString::number(next++));
                item.parent = folder;
                // The number runs on across the pages of a folder, so names are unique within it:
                // entry 7 of page 2 is 2 * 200 + 7 = 407, giving file-0407.txt. Other folders
                // reuse the same names.
                item.filename = item.localName = QString("file-%1.txt").arg(p * itemsPerPage + n, 4, 10, QLatin1Char('0'));
                item.size = 1;
                item.version = { QByteArray(8, '\0'), QByteArray(8, '\0') };
                item.modified = 1'700'000'000'000;
                item.contentFile = QUuid::createUuid().toString(QUuid::WithoutBraces);
                item.attributes.insert("user.tessra.linkable", "false");
                // Encoding must come before the move on the next line, which empties the item. It
                // also happens here, outside both clocks, so neither side's time includes it.
                page.encoded.push_back(ReplicaStore::encode(item));
                page.items.push_back(std::move(item));
            }
            pages.push_back(std::move(page));
        }
    }
    return pages;
}

// Stores every page through the replica and returns the seconds taken. The path should name a
// fresh database, because a page with any name already taken is not added.
double replicaSeconds(const QString& path, const std::vector<StoredPage>& pages)
{
    auto opened = ReplicaStore::open(path);
    if (!opened.ok())
        throw std::runtime_error("the replica cannot be opened");
    auto store = std::move(opened).value();
    // Opening the store, with the making of its tables, is finished before the clock starts, as it
    // is on the SQLite side.
    const auto start = Clock::now();
    for (const StoredPage& page : pages) {
        const auto stored = store->transaction([&] {
            std::vector<QByteArray> names;
            std::vector<const ReplicaItem*> items;
            std::vector<const EncodedItem*> encoded;
            // The names go in page order, so entry n of the answer from freeNames() is about
            // page.items[n].
            for (const EncodedItem& texts : page.encoded)
                names.push_back(texts.localName);
            const auto free = store->freeNames(page.folder, names);
            if (!free)
                return false;
            for (std::size_t n = 0; n < page.items.size(); ++n) {
                if ((*free)[n]) {
                    // Only pointers are gathered. They point into the caller's pages, which stay
                    // unchanged for the whole call, so no item is copied inside the timed part.
                    items.push_back(&page.items[n]);
                    encoded.push_back(&page.encoded[n]);
                }
            }
            // The order of the two tests matters: addNewItems() runs only when all 200 names were
            // free, so a page with one taken name adds no rows at all. The count it returns must
            // then match too.
            return items.size() == page.items.size() && store->addNewItems(items, encoded) == items.size();
        });
        if (!stored.ok())
            throw std::runtime_error("a page was not stored");
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double sqliteSeconds(const QString& path, const std::vector<StoredPage>& pages)
{
    // The same tables and indexes, made by the replica itself.
    if (!ReplicaStore::open(path).ok())
        throw std::runtime_error("the replica cannot be opened");
    // The store opened in the check above was a temporary and is gone by now; what it leaves is
    // the file with its tables, which this plain connection reopens.
    sqlite3* database = nullptr;
    if (sqlite3_open(path.toUtf8().constData(), &database) != SQLITE_OK)
        throw std::runtime_error("sqlite cannot open the replica");
    const auto exec = [database](const char* sql) {
        if (sqlite3_exec(database, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(database));
    };
    // A negative cache size is counted in KiB, so this is 64 MiB.
    exec("PRAGMA cache_size=-65536");
    exec("PRAGMA journal_mode=WAL");
    // In WAL mode, NORMAL lets a commit return without syncing the log; syncing is left to
    // checkpoints.
    exec("PRAGMA synchronous=NORMAL");
    exec("PRAGMA wal_autocheckpoint=0");
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(database,
        "INSERT INTO items (identifier, parent, filename, local_name, kind, size, content_version, metadata_version, "
        "capabilities, modified, symlink_target, content_file, materialised, dirty, local_only, listed, deleting, "
        "attributes, local_mode, local_modified, local_modified_version) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21)",
        -1, &insert, nullptr);
    // SQLITE_STATIC makes SQLite keep the pointer and take no copy, so the bytes must outlive the
    // step. They belong to the pages, which outlast the statement. Indexes count from 1, as in ?1.
    const auto text = [insert](int index, const QByteArray& bytes) {
        sqlite3_bind_text(insert, index, bytes.constData(), int(bytes.size()), SQLITE_STATIC);
    };
    const auto blob = [insert](int index, const QByteArray& bytes) {
        sqlite3_bind_blob(insert, index, bytes.constData(), int(bytes.size()), SQLITE_STATIC);
    };
    const auto start = Clock::now();
    for (const StoredPage& page : pages) {
        exec("BEGIN IMMEDIATE");
        for (std::size_t n = 0; n < page.items.size(); ++n) {
            const ReplicaItem& item = page.items[n];
            const EncodedItem& encoded = page.encoded[n];
            text(1, encoded.identifier);
            text(2, encoded.parent);
            text(3, encoded.filename);
            text(4, encoded.localName);
            sqlite3_bind_int64(insert, 5, int(item.kind));
            sqlite3_bind_int64(insert, 6, item.size);
            blob(7, item.version.contentVersion);
            blob(8, item.version.metadataVersion);
            sqlite3_bind_int64(insert, 9, item.capabilities.toInt());
            sqlite3_bind_int64(insert, 10, item.modified);
            text(11, encoded.symlinkTarget);
            text(12, encoded.contentFile);
            // Columns 13 to 17 are the flags materialised, dirty, local_only, listed and deleting,
            // all zero for a new item.
            for (int column = 13; column <= 17; ++column)
                sqlite3_bind_int64(insert, column, 0);
            text(18, encoded.attributes);
            sqlite3_bind_null(insert, 19);
            sqlite3_bind_null(insert, 20);
            blob(21, item.localModifiedVersion);
            if (sqlite3_step(insert) != SQLITE_DONE)
                throw std::runtime_error(sqlite3_errmsg(database));
            // A statement that has run must be reset before it can be bound and stepped again.
            // Reset keeps the old bindings, but the next turn binds all 21 columns anew.
            sqlite3_reset(insert);
        }
        exec("COMMIT");
    }
    // The time is taken before the close, because closing the last connection to a WAL database
    // checkpoints it, and that work is not part of the inserts.
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    sqlite3_finalize(insert);
    sqlite3_close(database);
    return seconds;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    try {
        const std::vector<StoredPage> pages = makePages();
        const double items = double(folders) * pagesPerFolder * itemsPerPage;
        // With three rounds the replica goes first in rounds 0 and 2, and SQLite in round 1.
        constexpr int rounds = 3;
        std::vector<double> ours, theirs;
        for (int round = 0; round < rounds; ++round) {
            // A new directory per round gives both sides an empty database each time; it is
            // deleted with its files when the round ends.
            QTemporaryDir scratch;
            // Alternating which goes first.
            if (round % 2 == 0) {
                ours.push_back(replicaSeconds(scratch.filePath("replica.db"), pages));
                theirs.push_back(sqliteSeconds(scratch.filePath("sqlite.db"), pages));
            } else {
                theirs.push_back(sqliteSeconds(scratch.filePath("sqlite.db"), pages));
                ours.push_back(replicaSeconds(scratch.filePath("replica.db"), pages));
            }
        }
        // The fastest round is used because other load on the machine can only add time. Each
        // vector holds one entry per round, so neither is empty here.
        const double best = *std::min_element(ours.begin(), ours.end());
        const double floor = *std::min_element(theirs.begin(), theirs.end());
        std::printf("pages of %d new items, %d in all (best of %d): replica %.2f us per item, SQLite alone %.2f us per "
                    "item, ratio %.2f\n",
            itemsPerPage, int(items), rounds, best / items * 1e6, floor / items * 1e6, best / floor);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "replica_page_bench: %s\n", failure.what());
        return 1;
    }
    return 0;
}
