// Extraction time of the tar reader against GNU tar on the same archives: one
// large file (256 MiB) and many small files (20,000). GNU tar restores no
// owners or modes (the reader restores neither, and as root tar would do both),
// and the runs repeat five times in a random order of the four, so that
// neither side always runs first or on the other's warm caches. Prints the
// ratio reader / GNU tar of the medians for each archive after the runs.
#include "tessra/unarchiver/StandardOperations.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Times two ways of unpacking a tar archive, the library's reader called in-process and a GNU tar
// child process, with Google Benchmark. Archives builds both test archives once, on first use, and
// supplies an empty destination for each iteration. A shared template runs either extraction
// function and keeps the set-up and clean-up of folders off the clock. RatioReporter collects the
// times by benchmark function name, and main looks them up by the same names to compare medians,
// so renaming a benchmark means changing main too.
constexpr qint64 bigFileSize = 256LL * 1024 * 1024;
constexpr int smallFileCount = 20000;

void runTool(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    // No time limit, as archives may take long to write. A tool that cannot be started also lands
    // here, with an empty stderr text in the message.
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        throw std::runtime_error(
            (program + " " + arguments.join(' ') + ": " + process.readAllStandardError()).toStdString());
    }
}

// Owns the scratch folder with the archives and all destinations; the QTemporaryDir deletes it
// when the object goes.
class Archives {
public:
    Archives()
    {
        const QString big = m_scratch.filePath("big");
        QDir().mkpath(big + "/top");
        QFile file(big + "/top/big.bin");
        file.open(QIODevice::WriteOnly);
        QByteArray block(1024 * 1024, '\0');
        for (qsizetype i = 0; i < block.size(); ++i) {
            // A repeating pattern of the values 0 to 250 instead of zeros: index 1 gives 131,
            // index 2 gives 262 % 251 = 11.
            block[i] = static_cast<char>((i * 131) % 251);
        }
        for (qint64 written = 0; written < bigFileSize; written += block.size()) {
            file.write(block);
        }
        // Closing flushes QFile's buffer; tar, a separate process, would otherwise pack a file
        // that may lack its end.
        file.close();
        runTool("tar", { "--format=ustar", "-cf", path("big"), "-C", big, "top" });
        // Only the archive is needed from here on, so the unpacked 256 MiB are freed.
        QDir(big).removeRecursively();

        const QString small = m_scratch.filePath("small");
        // 20,000 files in folders of 500 make 40 folders, f0 to f39.
        for (int folder = 0; folder < smallFileCount / 500; ++folder) {
            const QString folderPath = QString("%1/top/f%2").arg(small).arg(folder);
            QDir().mkpath(folderPath);
            for (int i = 0; i < 500; ++i) {
                QFile member(QString("%1/file%2.txt").arg(folderPath).arg(i));
                member.open(QIODevice::WriteOnly);
                // Sizes vary from 100 to below 3,100 bytes: file 0 has 100, file 1 has 137, and
                // file 82 wraps around to 100 + 3,034 % 3,000 = 134. Each file is flushed and
                // closed when `member` leaves scope, before tar runs.
                member.write(QByteArray(100 + (i * 37) % 3000, 'a' + i % 26));
            }
        }
        runTool("tar", { "--format=ustar", "-cf", path("small"), "-C", small, "top" });
        QDir(small).removeRecursively();
    }

    QString path(const QString& name) const { return m_scratch.filePath(name + ".tessrazip"); }

    // A fresh, empty destination folder.
    QString destination()
    {
        // The counter only goes up, so a name is not reused even if removing an earlier folder
        // failed.
        const QString folder = m_scratch.filePath(QString("out%1").arg(m_next++));
        QDir().mkpath(folder);
        return folder;
    }

private:
    QTemporaryDir m_scratch;
    int m_next = 0;
};

Archives& archives()
{
    // Built on the first call and not at program start, so a run that executes no benchmark does
    // not write the archives.
    static Archives instance;
    return instance;
}

void extractWithReader(const QString& archive, const QString& destination)
{
    const OperationSet ops = tessra::unarchiver::standardOperationSet();
    // Named variables, because the pointers passed below must stay valid until the extraction has
    // ended.
    const QByteArray archivePath = QFile::encodeName(archive);
    const QByteArray destinationPath = QFile::encodeName(destination);
    TarExtraction* extraction = tarStartExtraction(archivePath.constData(), destinationPath.constData(), &ops);
    if (!extraction) {
        throw std::runtime_error("the archive cannot be opened");
    }
    int32_t result = 0;
    do {
        // Each call handles one item and returns 0 while there may be more. The loop therefore
        // also stops on an error, and only tarEndOfArchive counts as success below.
        result = tarExtractItem2(extraction, nullptr, nullptr);
    } while (result == 0);
    // Ended before the result is checked, so that a failed extraction releases its state as well.
    tarEndExtraction(extraction);
    if (result != tarEndOfArchive) {
        throw std::runtime_error("extraction failed with " + std::to_string(result));
    }
}

void extractWithGnuTar(const QString& archive, const QString& destination)
{
    // The measured time includes starting the tar process, which the reader's side does not have.
    runTool("tar", { "--no-same-owner", "--no-same-permissions", "-xf", archive, "-C", destination });
}

template <void (*extract)(const QString&, const QString&)>
void benchmarkExtraction(benchmark::State& state, const char* archiveName)
{
    // Fetched before the loop, so that building the archives on the first call is not timed.
    const QString archive = archives().path(archiveName);
    for (auto _ : state) {
        state.PauseTiming();
        const QString destination = archives().destination();
        state.ResumeTiming();
        extract(archive, destination);
        state.PauseTiming();
        QDir(destination).removeRecursively();
        state.ResumeTiming();
    }
    // Counts the archive's size, headers and padding included, for the throughput column.
    state.SetBytesProcessed(state.iterations() * QFileInfo(archive).size());
}

void BM_ReaderBigFile(benchmark::State& state)
{
    benchmarkExtraction<extractWithReader>(state, "big");
}
void BM_GnuTarBigFile(benchmark::State& state)
{
    benchmarkExtraction<extractWithGnuTar>(state, "big");
}
void BM_ReaderSmallFiles(benchmark::State& state)
{
    benchmarkExtraction<extractWithReader>(state, "small");
}
void BM_GnuTarSmallFiles(benchmark::State& state)
{
    benchmarkExtraction<extractWithGnuTar>(state, "small");
}

// Wall-clock time is needed because GNU tar works in a child process, whose CPU time the
// benchmark's own counter does not see.
BENCHMARK(BM_ReaderBigFile)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_GnuTarBigFile)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_ReaderSmallFiles)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_GnuTarSmallFiles)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// Keeps each run's real time per iteration so main can print the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter()
        : ConsoleReporter(OO_Tabular)
    {
    }
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            // With repetitions the library also reports aggregates such as mean and stddev; those
            // would distort the medians if they were stored.
            if (run.run_type == Run::RT_Iteration) {
                // The bare function name is the key, since the full name also carries suffixes for
                // options such as the minimum time.
                times[run.run_name.function_name].push_back(run.GetAdjustedRealTime());
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, std::vector<double>> times;
};

// Takes a copy, so sorting leaves the stored times in run order. The list must not be empty. Five
// values give the third; an even count gives the upper middle one, so 1, 2, 3, 4 yields 3.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    // Repeated and interleaved unless the command line says otherwise.
    std::vector<char*> arguments(argv, argv + argc);
    std::string repetitions = "--benchmark_repetitions=5";
    std::string interleaving = "--benchmark_enable_random_interleaving=true";
    // Placed right after the program name and ahead of the user's own flags: the last occurrence
    // of a flag wins, so the command line can override both.
    arguments.insert(arguments.begin() + 1, { repetitions.data(), interleaving.data() });
    int count = static_cast<int>(arguments.size());
    benchmark::Initialize(&count, arguments.data());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto ratio = [&](const char* reader, const char* tar) {
        // A filter may have left out either side. Without this check, operator[] would create an
        // empty list and median() would read past its end.
        if (reporter.times.count(reader) && reporter.times.count(tar)) {
            // Skipping 9 characters drops "BM_Reader" and leaves "BigFile" or "SmallFiles" as the
            // label.
            std::printf("%-12s reader / GNU tar = %.2f (medians of %zu runs each)\n", reader + 9,
                median(reporter.times[reader]) / median(reporter.times[tar]), reporter.times[reader].size());
        }
    };
    ratio("BM_ReaderBigFile", "BM_GnuTarBigFile");
    ratio("BM_ReaderSmallFiles", "BM_GnuTarSmallFiles");
    benchmark::Shutdown();
    return 0;
}
