/*
 * Carries out the steps of a folder upload: listing the local tree, asking the service beforehand
 * about the total size, creating the remote folders and uploading the files one after another.
 * folderIDs_ links the steps: it maps a local folder path to its remote ID, and an empty ID marks
 * a folder still to be created. A step hands over through changeNextState() or changeState(),
 * which run the next action before they return. Suspension and termination raise isCancelled_; a
 * working step polls it and returns without changing the state. Failures are stored with
 * setError() before the terminating state is entered, because its action reads them.
 */
#include <tessra/classic_upload/FolderUploadJob.h>

#include "UploadLog.h"

#include <tessra/classic_upload/UploadError.h>
#include <tessra/classic_upload/UploadStates.h>

#include <tessra/classic_util/FileUtilities.h>
#include <tessra/foundation/Semaphore.h>
#include <tessra/zvwsdk/ZVWErrors.h>
#include <tessra/zvwsdk/ZVWRestClient.h>

#include <QScopeGuard>
#include <QStringDecoder>

#include <cerrno>
#include <map>
#include <set>

namespace tessra::classic_upload {

namespace fs = std::filesystem;

namespace {

const logging::Logger& logger()
{
    static const logging::Logger instance = uploadLogger(QStringLiteral("FolderUploadJob+Actions"));
    return instance;
}

QString thread()
{
    return QString::number(classic_util::threadNumber());
}

// True when the bytes are valid UTF-8. Stateless matters: a sequence cut off at the end, such as a
// lone 0xC3, counts as an error instead of being kept for a next call.
bool isUtf8(const std::string& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // decode() is lazy and converts only when its result becomes a QString. Without this variable,
    // hasError() would be asked before any byte was read.
    const QString decoded = decoder.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
    return !decoder.hasError();
}

// Invalid bytes turn into replacement characters, so two different paths could give the same text.
// The result also serves as key in folderIDs_, which is why scan() tests names with isUtf8()
// before it stores a folder.
QString displayPath(const fs::path& path)
{
    return QString::fromUtf8(path.native().data(), static_cast<qsizetype>(path.native().size()));
}

// Compares text, so both paths must be canonical already. The added slash keeps siblings apart:
// for base "/a/b", "/a/b/c" is inside, while "/a/bc" and "/a/b" itself are not. The root already
// ends in a slash and gets no second one.
bool isInside(const fs::path& base, const fs::path& target)
{
    const std::string& root = base.native();
    const std::string prefix = root == "/" ? root : root + '/';
    return target.native().starts_with(prefix);
}

// The last component and the rest of a path: "/" is its own name and parent;
// a trailing "/" does not count.
std::pair<QString, QString> nameAndParent(QString path)
{
    while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) {
        path.chop(1);
    }
    if (path == QStringLiteral("/")) {
        return { path, path };
    }
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0) {
        return { path, QString() };
    }
    // "/a/b" gives "b" and "/a"; for "/a" the slash is at 0 and the parent must be "/" rather than
    // an empty string.
    return { path.mid(slash + 1), slash == 0 ? QStringLiteral("/") : path.left(slash) };
}

std::shared_ptr<foundation::Progress> fileProgress(std::uint64_t size)
{
    auto progress = foundation::Progress::create(static_cast<std::int64_t>(size));
    progress->setKind(foundation::Progress::kindFile);
    progress->setFileOperationKind(foundation::Progress::fileOperationKindUploading);
    return progress;
}

// "item_exists_error" with the existing folder named in its info: its identifier.
std::optional<QString> existingFolder(const foundation::Error& failure)
{
    const auto info = failure.userInfo().value(zvwsdk::kServiceInfoKey);
    if (!info || info->asDictionary() == nullptr) {
        return std::nullopt;
    }
    // The type must be "folder": a file of the same name cannot take the folder's contents, so
    // that conflict yields no identifier and stays a failure for the caller.
    const foundation::Value* type = info->asDictionary()->find(QStringLiteral("type"));
    const foundation::Value* id = info->asDictionary()->find(QStringLiteral("id"));
    if (type == nullptr || type->asString() == nullptr || *type->asString() != QStringLiteral("folder") || id == nullptr
        || id->asString() == nullptr || id->asString()->isEmpty()) {
        return std::nullopt;
    }
    return *id->asString();
}

} // namespace

QString FolderUploadJob::cancelledLine() const
{
    return QStringLiteral("cancelled due to ") + state_.get()->name() + QStringLiteral(" state");
}

// Lists the tree first and judges the entries afterwards, then leaves folders in folderIDs_ and
// files in filesInUpdateFolder_. Entries that cannot be uploaded are noted with leaveOut() and do
// not stop the job; run() turns that list into an error once the other files are through.
void FolderUploadJob::scan()
{
    const ActionLines lines(logger(), "scan()");
    // The error is set first because changeState() runs terminate() before it returns.
    const auto fail = [this](int code, const fs::path& path) {
        setError(posixError(code, displayPath(path)));
        changeState(&FolderUploadTerminatingState::shared());
    };
    std::error_code error;
    // The canonical base makes the comparison with link targets in isInside() valid and gives the
    // keys of folderIDs_ one common form.
    const fs::path base = fs::canonical(baseFolderLocalURL_, error);
    if (error) {
        fail(error.value(), baseFolderLocalURL_);
        return;
    }
    if (!fs::is_directory(base, error)) {
        fail(error ? error.value() : ENOTDIR, base);
        return;
    }
    if (!isUtf8(base.native())) {
        fail(EILSEQ, base);
        return;
    }
    // A job suspended while scanning runs this step again on resumption, so results of the earlier
    // pass must go before new ones are added.
    folderIDs_->reset();
    {
        std::lock_guard lock(mutex_);
        filesInUpdateFolder_.clear();
        leftOut_.clear();
    }
    // The base is the one folder with a known ID at this point. It is where the recursion in
    // createFolderInRemote() ends.
    folderIDs_->set(displayPath(base), baseFolderID_);

    std::vector<FolderEntry> entries;
    bool cancelled = false;
    const FolderWalker& walker = environment_.walker != nullptr ? *environment_.walker : FolderWalker::standard();
    const FolderWalker::Outcome walked = walker.walk(base, [&](const FolderEntry& entry) {
        if (isCancelled_.load()) {
            cancelled = true;
            return false;
        }
        entries.push_back(entry);
        return true;
    });
    if (cancelled) {
        TESSRA_LOG_INFO(logger(), "scan()", cancelledLine());
        return;
    }
    // A folder that cannot be read ends the job before anything is sent:
    // the tree would otherwise be uploaded without it.
    if (walked.error) {
        fail(walked.error.value(), walked.failedPath.empty() ? base : walked.failedPath);
        return;
    }

    // Siblings whose names are equal under NFC would be one remote item.
    std::map<std::pair<std::string, QString>, int> siblings;
    // Counting needs a pass of its own, since a clash is known only when all siblings have been
    // seen. For example, "é" as one code point and as "e" plus a combining accent share one key
    // with count 2, and both are left out.
    for (const FolderEntry& entry : entries) {
        const std::string name = entry.path.filename().native();
        if (isUtf8(name)) {
            ++siblings[{ entry.path.parent_path().native(),
                QString::fromStdString(name).normalized(QString::NormalizationForm_C) }];
        }
    }
    std::vector<std::string> leftOutFolders;
    for (const FolderEntry& entry : entries) {
        if (isCancelled_.load()) {
            TESSRA_LOG_INFO(logger(), "scan()", cancelledLine());
            return;
        }
        const std::string& native = entry.path.native();
        // The stored prefixes end in a slash, so leaving out "/a/b" drops "/a/b/c" but keeps
        // "/a/bc". The left-out folder alone is reported, not its contents.
        const bool underLeftOut = std::any_of(leftOutFolders.begin(), leftOutFolders.end(),
            [&](const std::string& folder) { return native.starts_with(folder); });
        if (underLeftOut) {
            continue;
        }
        const auto leaveOutEntry = [&] {
            leaveOut(displayPath(entry.path));
            if (entry.type == fs::file_type::directory) {
                leftOutFolders.push_back(native + '/');
            }
        };
        const std::string name = entry.path.filename().native();
        // The encoding test has to come first: names that fail it were not counted above, and
        // converting them would alter them.
        if (!isUtf8(name)
            || siblings[{ entry.path.parent_path().native(),
                   QString::fromStdString(name).normalized(QString::NormalizationForm_C) }]
                > 1) {
            leaveOutEntry();
            continue;
        }
        // Tested after the name checks, so an unreadable status ends the job only for an entry
        // that would otherwise have been considered.
        if (entry.statusError) {
            fail(entry.statusError.value(), entry.path);
            return;
        }
        bool uploadable = false;
        if (entry.type == fs::file_type::directory) {
            // The empty ID tells create() that this folder is still missing on the remote side.
            folderIDs_->set(displayPath(entry.path), QString());
            continue;
        }
        if (entry.type == fs::file_type::regular) {
            uploadable = true;
        } else if (entry.type == fs::file_type::symlink) {
            // A link to a file of the tree uploads under its own name, in its
            // own folder; linked folders are not followed.
            const fs::path target = fs::canonical(entry.path, error);
            // A broken link makes canonical() fail and the chain stop there, so it is left out, as
            // are links to folders and links that lead out of the tree.
            uploadable = !error && isInside(base, target) && fs::is_regular_file(target, error) && !error;
        }
        if (!uploadable) {
            leaveOutEntry();
            continue;
        }
        auto record = File::create(QByteArray::fromStdString(native));
        if (!record.ok()) {
            setError(record.error());
            changeState(&FolderUploadTerminatingState::shared());
            return;
        }
        // createFileUploadJobs() looks up the remote parent through this cache, after create() has
        // filled in the IDs.
        record.value()->setFolderIDsCache(folderIDs_);
        std::lock_guard lock(mutex_);
        filesInUpdateFolder_.push_back(record.value());
    }
    changeNextState();
}

// Sends the parent, the name and the summed file sizes, then returns without waiting. The state
// changes later, from one of the two callbacks.
void FolderUploadJob::precheck()
{
    const ActionLines lines(logger(), "precheck()");
    if (isCancelled_.load()) {
        TESSRA_LOG_INFO(logger(), "precheck()", cancelledLine());
        return;
    }
    std::uint64_t total = 0;
    for (const auto& file : filesInUpdateFolder()) {
        total += file->size();
    }
    setRequestInFlight(true);
    // The replacement applies to this request alone; baseFolderID_ keeps its value, and that is
    // what scan() puts into folderIDs_.
    const QString parent = baseFolderID_ == QStringLiteral("01") ? QStringLiteral("0") : baseFolderID_;
    client().uploadPrecheckWithParentID(
        parent, name_, total,
        [weak = weak_from_this()] {
            if (const auto self = weak.lock()) {
                // Lowered before the hop, so a waiting suspend() can go on. The hop takes the next
                // step off callbackQueue_: create() blocks until callbacks on that queue have run
                // and must not occupy it.
                self->setRequestInFlight(false);
                self->hop([](FolderUploadJob& job) { job.changeNextState(); });
            }
        },
        [weak = weak_from_this()](const foundation::Error& failure) {
            if (const auto self = weak.lock()) {
                self->setRequestInFlight(false);
                self->hop([failure](FolderUploadJob& job) {
                    job.setError(UploadError::classify(failure).toError());
                    job.changeState(&FolderUploadTerminatingState::shared());
                });
            }
        },
        &callbackQueue_);
}

// Goes through the cached paths one at a time. Their order does not matter, as
// createFolderInRemote() makes missing parents first and skips paths that have an ID by then.
void FolderUploadJob::create()
{
    const ActionLines lines(logger(), "create()");
    if (isCancelled_.load()) {
        TESSRA_LOG_INFO(logger(), "create()", cancelledLine());
        return;
    }
    const QStringList paths = folderIDs_->paths();
    foundation::DispatchQueue localTaskQueue(QStringLiteral("FolderUploadJob.localTaskQueue"));
    for (const QString& path : paths) {
        if (isCancelled_.load()) {
            TESSRA_LOG_INFO(logger(), "create()", cancelledLine());
            return;
        }
        TESSRA_LOG_DEBUG(logger(), "create()",
            QStringLiteral("thread: ") + thread() + QStringLiteral(" start createChildFolderInRemote(") + path
                + QLatin1Char(')'));
        localTaskQueue.sync([this, &path] {
            if (auto failure = createFolderInRemote(path)) {
                setError(std::move(failure));
            }
        });
        // Also sees an error set from outside, such as a user's cancellation. The job is then in
        // the terminating state already, and changeState() ignores the repeated request.
        if (const auto failure = error()) {
            UPLOAD_LOG_ERROR(logger(), "create()", failure->localizedDescription());
            changeState(&FolderUploadTerminatingState::shared());
            return;
        }
        TESSRA_LOG_DEBUG(logger(), "create()",
            QStringLiteral("thread: ") + thread() + QStringLiteral(" ended createChildFolderInRemote(") + path
                + QLatin1Char(')'));
    }
    changeNextState();
}

// Creates one remote folder and, by recursion, its missing parents, and stores the IDs in
// folderIDs_. An empty result means "no error", not "folder exists": a cancelled call returns the
// same, and the caller has to look at isCancelled_.
std::optional<foundation::Error> FolderUploadJob::createFolderInRemote(const QString& path)
{
    static const char* const function = "createFolderInRemote(_:)";
    const ActionLines lines(logger(), function);
    const auto debug = [](const QString& text) { TESSRA_LOG_DEBUG(logger(), function, text); };
    const auto unexpected = [] { return UploadError::unexpected(QStringLiteral("unexpected")).toError(); };
    debug(QStringLiteral("💬 thread: ") + thread() + QStringLiteral(" create folder: ") + path);
    if (isCancelled_.load()) {
        TESSRA_LOG_INFO(logger(), function, cancelledLine());
        return std::nullopt;
    }
    const std::optional<QString> cached = folderIDs_->get(path);
    // An unknown path has nothing to create, and a non-empty ID shows that the folder is done,
    // perhaps as the parent of an earlier path or before a suspension.
    if (!cached || !cached->isEmpty()) {
        debug(QStringLiteral("💬 thread: ") + thread() + QStringLiteral(" exists folder: ") + path);
        return std::nullopt;
    }
    debug(QStringLiteral("💬 thread: ") + thread() + QStringLiteral(" folder does not exists in chache: ") + path);
    const auto [name, parentPath] = nameAndParent(path);
    std::optional<QString> parentID = folderIDs_->get(parentPath);
    if (!parentID) {
        return unexpected();
    }
    if (parentID->isEmpty()) {
        // Only "/" is its own parent; without this test the recursion below would not end.
        if (parentPath == path) {
            return unexpected();
        }
        debug(QStringLiteral("💬 thread: ") + thread() + QStringLiteral(" parent folder does not exists (parent: ")
            + parentPath + QLatin1Char(')'));
        // With "/b" known, a call for "/b/x/y" first creates "/b/x" and then uses its new ID. When
        // the loop in create() reaches "/b/x", it finds the ID and sends nothing.
        if (auto failure = createFolderInRemote(parentPath)) {
            return failure;
        }
        parentID = folderIDs_->get(parentPath);
        if (!parentID) {
            return unexpected();
        }
    }
    debug(QStringLiteral("💬 thread: ") + thread() + QStringLiteral(" call web api folder: ") + path
        + QStringLiteral(" parentPath: ") + parentPath + QStringLiteral(" parentFolderID: ") + *parentID
        + QStringLiteral(" name: ") + name);
    // This check also covers a parent call that was cancelled: it reports no error but leaves the
    // parent ID empty, and no request may go out with that.
    if (isCancelled_.load()) {
        TESSRA_LOG_INFO(logger(), function, cancelledLine());
        return std::nullopt;
    }
    // Raised until the answer is stored, because suspend() waits for it. The ID of a folder
    // created during a suspension therefore reaches the cache, and the resumed step does not
    // create it again.
    setRequestInFlight(true);
    // Semaphore and error slot are shared with the callbacks, which therefore own what they write
    // to, whatever becomes of this stack frame.
    const auto semaphore = std::make_shared<foundation::Semaphore>(0);
    const auto slot = std::make_shared<std::optional<foundation::Error>>();
    const QString parent = *parentID;
    client().createFolderWithParentID(
        parent, name,
        [weak = weak_from_this(), semaphore, path](const QString& folderID) {
            if (const auto self = weak.lock()) {
                self->folderIDs_->set(path, folderID);
                TESSRA_LOG_DEBUG(logger(), function,
                    QStringLiteral("⭕️ create folder & store path: ") + path + QStringLiteral(" folderID: ") + folderID);
            }
            // Signalled last, so the waiting thread finds the ID stored, and outside the test on
            // the job, so the wait ends in either case.
            semaphore->signal();
        },
        [weak = weak_from_this(), semaphore, slot, path, parentPath, name, parent](const foundation::Error& failure) {
            if (const auto self = weak.lock()) {
                const auto code = failure.userInfo().value(zvwsdk::kServiceCodeKey);
                const bool exists = code && code->asString() != nullptr
                    && *code->asString() == QStringLiteral("item_exists_error");
                const std::optional<QString> existing = exists ? existingFolder(failure) : std::nullopt;
                if (existing) {
                    // The folder is there already: its contents go into it.
                    self->folderIDs_->set(path, *existing);
                    TESSRA_LOG_DEBUG(logger(), function,
                        QStringLiteral("💬 folder already exists in remote, attempt folder path: ") + path
                            + QStringLiteral(" parent: ") + parentPath + QStringLiteral(" name: ") + name
                            + QStringLiteral(" parentFolderID: ") + parent);
                } else {
                    UPLOAD_LOG_ERROR(logger(), function, failure.localizedDescription());
                    *slot = failure;
                }
            }
            semaphore->signal();
        },
        &callbackQueue_);
    // Turns the asynchronous request into a blocking call. The thread waiting here must not be the
    // one that serves callbackQueue_.
    semaphore->wait();
    setRequestInFlight(false);
    if (*slot) {
        return *slot;
    }
    debug(QStringLiteral("💬 thread: ") + thread() + QStringLiteral(" folder path: ") + path + QStringLiteral(" parent: ")
        + parentPath + QStringLiteral(" name: ") + name + QStringLiteral(" parentFolderID: ") + parent);
    return std::nullopt;
}

// Uploads the files in sequence and stops at the first failure. After a resumption it works on the
// existing file jobs: the interrupted one goes first, and files marked as uploaded are passed
// over.
void FolderUploadJob::run()
{
    const ActionLines lines(logger(), "run()");
    // Lowered on every way out, before "end".
    struct Lowering {
        FolderUploadJob& job;
        ~Lowering() { job.setRequestInFlight(false); }
    } const lowering { *this };
    if (isCancelled_.load()) {
        TESSRA_LOG_INFO(logger(), "run()", cancelledLine());
        return;
    }
    const std::vector<std::shared_ptr<File>> files = filesInUpdateFolder();
    std::uint64_t uploaded = 0;
    std::uint64_t total = 0;
    for (const auto& file : files) {
        total += file->size();
        // Files finished earlier count as done from the start. With 10 bytes uploaded out of 10
        // and 30, progress begins at 10 of 40.
        uploaded += file->isUploaded() ? file->size() : 0;
    }
    const auto progress = progress_.get();
    progress->setCompletedUnitCount(static_cast<std::int64_t>(uploaded));
    progress->setTotalUnitCount(static_cast<std::int64_t>(total));
    totalBytesExpected_.set(total);
    totalBytes_.set(0);
    totalCountsExpected_.set(files.size());
    totalCounts_.set(0);
    const std::vector<std::shared_ptr<FileUploadJob>> existing = fileUploadJobs();
    // The list is empty on a first run, and also when making the jobs was cancelled, so they are
    // then made anew.
    if (existing.empty()) {
        createFileUploadJobs();
    } else {
        for (const auto& job : existing) {
            const std::uint64_t size = job->file()->size();
            // resumeSuspended() has put a new object into progress_, so kept jobs need new
            // children attached to it.
            auto child = fileProgress(size);
            progress->addChild(child, static_cast<std::int64_t>(size));
            job->setProgress(std::move(child));
        }
    }
    // Stays raised during the whole loop. suspend() reaches the suspended state only after it
    // falls, and resumeWork() accepts no other running job, so two runs do not work on the same
    // file jobs.
    setRequestInFlight(true);

    const auto stopAt = [this](const std::shared_ptr<FileUploadJob>& job) {
        TESSRA_LOG_INFO(logger(), "run()", cancelledLine());
        // The file job is stopped in the same way as the folder: kept for resumption or given up.
        job->cancel(needsResume_.load());
    };
    if (const auto interrupted = currentFileUploadJob()) {
        if (!runFileJob(*interrupted)) {
            stopAt(interrupted);
            return;
        }
        recordOutcome(interrupted);
    }
    for (const auto& job : fileUploadJobs()) {
        {
            std::lock_guard lock(mutex_);
            // Remembered before the job starts, since a resumed run() picks up the interrupted
            // file from here.
            currentFileUploadJob_ = job;
        }
        if (isCancelled_.load()) {
            stopAt(job);
            return;
        }
        if (error()) {
            break;
        }
        if (job->file()->isUploaded()) {
            continue;
        }
        if (!runFileJob(*job)) {
            stopAt(job);
            return;
        }
        recordOutcome(job);
    }
    const QStringList missing = leftOut();
    // An earlier failure takes precedence. Otherwise left-out entries make the job end with an
    // error that names them, although the remaining files have been uploaded.
    if (!error() && !missing.isEmpty()) {
        setError(UploadError::unexpected(QStringLiteral("not uploaded: ") + missing.join(QStringLiteral(", "))).toError());
    }
    changeNextState();
}

// Returns false when the folder job was cancelled, true when the file job has an outcome. True
// does not mean success: a file job suspended with an error also returns it, and recordOutcome()
// tells the cases apart.
bool FolderUploadJob::runFileJob(FileUploadJob& job)
{
    // The folder's row says what its current file's says of the service.
    const foundation::ObservationToken busy = job.serviceBusy().observe([this](const bool&, const bool& now) {
        // Set only on a real change, so observers are not notified of equal values.
        if (serviceBusy_.get() != now) {
            serviceBusy_.set(now);
        }
    });
    const auto notBusy = qScopeGuard([this] {
        if (serviceBusy_.get()) {
            serviceBusy_.set(false);
        }
    });
    job.waitUntilTerminated(*this);
    // The wait also ends on the file job's own suspension (one that this job
    // asked for before a quick resumption, or a spent retry budget): a file
    // counts only once its job has ended.
    while (!isCancelled_.load() && !job.isTerminated()) {
        if (job.isSuspended()) {
            if (job.error()) {
                return true;
            }
            // Suspended without an error means an earlier stop overtaken by a resumption, so the
            // job is waited for again.
            job.waitUntilTerminated(*this);
            continue;
        }
        clock_.sleepFor(std::chrono::milliseconds(100));
    }
    return !isCancelled_.load();
}

// Success needs both a terminated job and no error. Anything else becomes the folder's error,
// which makes run() leave its loop.
void FolderUploadJob::recordOutcome(const std::shared_ptr<FileUploadJob>& job)
{
    const auto failure = job->error();
    if (job->isTerminated() && !failure) {
        const std::uint64_t size = job->file()->size();
        // A job continued after its last part (at the completion) sends no
        // bytes, so its progress is made whole here.
        if (const auto progress = job->progress().get()) {
            progress->setCompletedUnitCount(progress->totalUnitCount());
        }
        // This mark makes later runs, and createFileUploadJobs(), skip the file.
        job->file()->setUploaded(true);
        totalBytes_.update([size](std::uint64_t value) { return value + size; });
        totalCounts_.update([](std::uint64_t value) { return value + 1; });
        return;
    }
    const foundation::Error recorded
        = failure ? *failure : UploadError::unexpected(QStringLiteral("file upload has not ended")).toError();
    TESSRA_LOG_DEBUG(logger(), "run()", QStringLiteral("❌️ file upload error: ") + recorded.localizedDescription());
    setError(recorded);
}

// Makes a job for each file not yet uploaded, with the remote ID of its parent folder. A file
// whose job cannot be made is left out and the others go on.
void FolderUploadJob::createFileUploadJobs()
{
    static const char* const function = "createFileUploadJobs()";
    std::vector<std::shared_ptr<File>> files = filesInUpdateFolder();
    sortByPath(files);
    std::vector<std::shared_ptr<FileUploadJob>> made;
    // The step can run again after a cancellation; without the test the same path would be listed
    // twice.
    const auto leaveOutOnce = [this](const QString& path) {
        if (!leftOut().contains(path)) {
            leaveOut(path);
        }
    };
    for (const auto& file : files) {
        if (file->isUploaded()) {
            continue;
        }
        if (isCancelled_.load()) {
            TESSRA_LOG_INFO(logger(), function, cancelledLine());
            std::lock_guard lock(mutex_);
            // An empty list makes the resumed run() start this step over instead of working with a
            // partial one.
            fileUploadJobs_.clear();
            return;
        }
        const std::shared_ptr<FolderIDsCache> cache = file->folderIDsCache().lock();
        const QString parentPath = nameAndParent(file->path()).second;
        const std::optional<QString> folderID = cache ? cache->get(parentPath) : std::nullopt;
        if (!folderID) {
            UPLOAD_LOG_ERROR(logger(), function, QStringLiteral("❌️ not found path: ") + file->path());
            leaveOutOnce(file->path());
            continue;
        }
        TESSRA_LOG_DEBUG(logger(), function,
            QStringLiteral("📅 file to be uploaded path: ") + file->path() + QStringLiteral(" in ") + parentPath
                + QStringLiteral(" (") + *folderID + QLatin1Char(')'));
        auto job = FileUploadJob::create(file, *folderID, environment_.files);
        if (!job.ok()) {
            UPLOAD_LOG_ERROR(logger(), function, job.error().localizedDescription());
            leaveOutOnce(file->path());
            continue;
        }
        // The child weighs as much as its file, so the children and the bytes already uploaded add
        // up to the total set in run().
        progress_.get()->addChild(job.value()->progress().get(), static_cast<std::int64_t>(file->size()));
        made.push_back(job.value());
    }
    std::lock_guard lock(mutex_);
    fileUploadJobs_ = std::move(made);
}

// Stops the working step and waits for it before the job counts as suspended. The state left
// behind is stored so that resumeSuspended() can enter it again.
void FolderUploadJob::suspend(const TransferState* previous)
{
    const ActionLines lines(logger(), "suspend(_:)");
    if (const auto failure = error()) {
        UPLOAD_LOG_ERROR(logger(), "suspend(_:)", failure->localizedDescription());
    }
    // Must precede the wait: run() lowers the request flag early only because it sees this one.
    isCancelled_.store(true);
    cancelledState_.store(previous);
    // One line when the wait begins, not one per turn: a long answer would fill the log.
    if (requestInFlight()) {
        TESSRA_LOG_DEBUG(logger(), "suspend(_:)", QStringLiteral("🕐 wait until request completed"));
    }
    while (requestInFlight()) {
        clock_.sleepFor(std::chrono::milliseconds(100));
    }
    // A failure that ended the job meanwhile keeps it ended.
    changeState(&FolderUploadSuspendedState::shared());
    if (isSuspended()) {
        TESSRA_LOG_DEBUG(logger(), "suspend(_:)", QStringLiteral("✅️ suspended"));
    }
}

void FolderUploadJob::terminate()
{
    const ActionLines lines(logger(), "terminate()");
    if (const auto failure = error()) {
        UPLOAD_LOG_ERROR(logger(), "terminate()", failure->localizedDescription());
    }
    isCancelled_.store(true);
    // Termination is final, so no state to return to is kept.
    cancelledState_.store(nullptr);
    // A started file job that has not ended (parked by a suspension or by a
    // spent retry budget, not only the current one) would keep its upload open.
    for (const auto& job : fileUploadJobs()) {
        if (job->isReady() && !job->isTerminated()) {
            job->cancel(false);
        }
    }
    changeState(&FolderUploadTerminatedState::shared());
}

void FolderUploadJob::resumeSuspended()
{
    const ActionLines lines(logger(), "resume(_:)");
    // Taken and cleared in one step, so one suspension can be resumed once only. Without a saved
    // state there is nowhere to return to, and the job ends.
    const TransferState* saved = cancelledState_.exchange(nullptr);
    if (saved == nullptr) {
        UPLOAD_LOG_ERROR(logger(), "resume(_:)", QStringLiteral("unexpected cancelled state"));
        changeState(&FolderUploadTerminatingState::shared());
        return;
    }
    setError(std::nullopt);
    // Cleared before the saved state is entered; otherwise its step would see the flag at once and
    // return. A job suspended while creating folders runs create() again from here.
    isCancelled_.store(false);
    auto progress = foundation::Progress::create();
    progress->setKind(foundation::Progress::kindFile);
    progress->setFileOperationKind(foundation::Progress::fileOperationKindUploading);
    progress_.set(std::move(progress));
    changeState(saved);
}

} // namespace tessra::classic_upload
