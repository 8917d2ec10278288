/*
 * Holds the process-wide table of translations and the plain lookups by key. The first call of
 * table() settles the choice: an installed table if there is one, else whatever loadLocalization()
 * finds in the Qt resources. After that install() is refused and later calls return the same
 * pointer. Choosing a table and reading a text are separate: localizedString() works on whichever
 * table it is given, and builtInText() reads the built-in catalog without consulting a table.
 */
#include <tessra/classic_texts/LocalizedBundle.h>
#include <tessra/classic_texts/LocalizedStrings.h>

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QLocale>
#include <QtDebug>

#include <mutex>

namespace tessra::classic_texts {

namespace {

struct SharedBundle {
    std::once_flag resolved;
    std::mutex installing;
    // Mirrors `resolved`, because a once_flag cannot be asked whether it has run. Read and written
    // under `installing`.
    bool isResolved = false;
    std::shared_ptr<const LocalizedTable> installed;
    std::shared_ptr<const LocalizedTable> table;
};

SharedBundle& shared()
{
    static SharedBundle bundle;
    return bundle;
}

QStringList candidateFolders(const QStringList& languages)
{
    QStringList folders;
    const auto add = [&](const QString& name) {
        if (!name.isEmpty() && !folders.contains(name))
            folders.append(name);
    };
    for (const QString& language : languages) {
        add(language);
        // Cuts at the first "-" or "_": "pt-BR" and "pt_BR" both give "pt". For "ja" it gives "ja"
        // again, which add() drops as a duplicate.
        add(language.section(u'-', 0, 0).section(u'_', 0, 0));
    }
    add(QStringLiteral("en"));
    add(QStringLiteral("Base"));
    return folders;
}

} // namespace

bool LocalizedBundle::install(std::shared_ptr<const LocalizedTable> table)
{
    SharedBundle& bundle = shared();
    const std::lock_guard lock(bundle.installing);
    if (bundle.isResolved)
        return false;
    bundle.installed = std::move(table);
    return true;
}

const LocalizedTable* LocalizedBundle::table()
{
    SharedBundle& bundle = shared();
    std::call_once(bundle.resolved, [&bundle] {
        // An install() on another thread either finishes before this lock and is picked up below,
        // or finds isResolved set and returns false.
        const std::lock_guard lock(bundle.installing);
        bundle.isResolved = true;
        if (bundle.installed) {
            bundle.table = std::move(bundle.installed);
        } else if (auto table = loadLocalization(QStringLiteral(":/localization"), QLocale().uiLanguages())) {
            bundle.table = std::make_shared<const StringsTable>(*std::move(table));
        }
    });
    // Read without the lock: `table` is written inside call_once alone, and the static bundle
    // keeps it alive for the callers.
    return bundle.table.get();
}

std::optional<StringsTable> LocalizedBundle::loadLocalization(const QString& directory, const QStringList& languages)
{
    for (const QString& folder : candidateFolders(languages)) {
        const QString path = QDir(directory).filePath(folder + QStringLiteral(".lproj/Localizable.strings"));
        if (!QFileInfo::exists(path))
            continue;
        auto loaded = StringsTable::load(path);
        if (auto* table = std::get_if<StringsTable>(&loaded))
            return std::move(*table);
        qWarning().noquote() << "Localizable table" << path
                             << "skipped:" << std::get<StringsParseError>(loaded).describe();
    }
    return std::nullopt;
}

QString localizedString(const LocalizedTable* table, const QString& key, const QString& defaultText)
{
    if (table) {
        if (auto text = table->entry(key))
            return *std::move(text);
    }
    return defaultText.isEmpty() ? key : defaultText;
}

std::optional<QString> builtInText(const QString& key)
{
    static const QHash<QString, QString> texts = [] {
        QHash<QString, QString> byKey;
        for (const CatalogEntry& entry : textCatalog())
            byKey.insert(QString::fromUtf8(entry.key), QString::fromUtf8(entry.defaultText));
        return byKey;
    }();
    const auto found = texts.constFind(key);
    return found == texts.constEnd() ? std::nullopt : std::optional<QString>(*found);
}

} // namespace tessra::classic_texts
