// A 50,000-item search result arranged by name and shown in the results
// view (offscreen), against GNU `sort -f` of the same names in the same run.
// Prints both times (best of five) and the ratio view / sort (goal: at most 1.0).
#include "BenchSupport.h"

#include <tessra/classic_browser/SearchResultsViewController.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

using namespace tessra;

namespace {

constexpr int itemCount = 50'000;
constexpr int rounds = 5;

// Builds a name from the index alone, so every run sorts the same list. The index is part of the
// name, which keeps all names distinct even where stem and number coincide.
QString nameOf(int index)
{
    // Mixed case and shared prefixes, as file names have.
    static const char* const stems[] = { "Report", "photo", "IMG_", "budget", "Draft", "scan", "Plan", "notes" };
    // The unsigned product wraps at 32 bits and scatters neighbouring indexes. Index 1 gives
    // 2654435761, whose remainder by 8 is 1 and by 100,000 is 35761, so its name is
    // photo35761-1.jpg.
    const quint32 mixed = static_cast<quint32>(index) * 2654435761U;
    return QString::fromLatin1(stems[mixed % 8]) + QString::number(mixed % 100'000) + QLatin1Char('-')
        + QString::number(index) + QStringLiteral(".jpg");
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    QTemporaryDir folder;
    std::vector<classic_records::QRVItem> items;
    QByteArray lines;
    for (int i = 0; i < itemCount; ++i) {
        classic_records::QRVItem item;
        item.identifier = QString::number(i);
        item.name = nameOf(i);
        item.type = QStringLiteral("file");
        items.push_back(item);
        // One name per line, in the same unsorted order as the items, so both sides start from the
        // same input.
        lines += item.name->toUtf8() + '\n';
    }
    const QString namesPath = folder.filePath(QStringLiteral("names.txt"));
    QFile names(namesPath);
    if (!names.open(QIODevice::WriteOnly) || names.write(lines) != lines.size()) {
        bench::fail("cannot write the names");
    }
    // Closing flushes the names to disk before sort opens the file.
    names.close();

    foundation::UserDefaults defaults(folder.filePath(QStringLiteral("defaults.ini")));
    classic_browser::SearchResultsViewController view(classic_browser::SearchResultsServices { .defaults = &defaults });
    view.view()->resize(600, 800);
    const classic_browser::SearchResult result(itemCount, QStringLiteral("jpg"), items);

    double ours = 1e9;
    double peer = 1e9;
    for (int round = 0; round < rounds; ++round) {
        // The view is emptied before the timer starts, so each round fills it from nothing and the
        // clearing is not counted.
        view.setSearchResult(std::nullopt);
        view.reloadSearchResult();
        QElapsedTimer timer;
        timer.start();
        view.setSearchResult(result);
        view.reloadSearchResult();
        ours = std::min(ours, timer.nsecsElapsed() / 1e9);
        // Checked after the time is taken: all items must be arranged, and the first row must have
        // a cell.
        if (view.arrangedItems().size() != static_cast<std::size_t>(itemCount) || view.cellAtRow(0) == nullptr) {
            bench::fail("the view did not show the result");
        }

        QProcess sort;
        // The sorted output is thrown away, so sort pays for no output file. Its time does include
        // starting the process and reading the names.
        sort.setStandardOutputFile(QProcess::nullDevice());
        timer.restart();
        sort.start(QStringLiteral("sort"), { QStringLiteral("-f"), namesPath });
        if (!sort.waitForFinished(60'000) || sort.exitCode() != 0) {
            bench::fail("sort -f failed");
        }
        peer = std::min(peer, timer.nsecsElapsed() / 1e9);
    }
    std::printf("search results view, %d items by name: %.4f s\n", itemCount, ours);
    std::printf("sort -f, same names: %.4f s\n", peer);
    std::printf("ratio view / sort: %.2f (goal <= 1.0)\n", ours / peer);
    return 0;
}
