/*
 * Holds the parts common to download jobs: the readable name of a state code, and a job's name and
 * error, which m_mutex guards so that one thread may set them while another reads.
 */
#include <tessra/classic_download/DownloadJob.h>

#include <array>

namespace tessra::classic_download {

QString downloadJobStateName(qint64 code)
{
    static const std::array<const char*, 8> names { "initial", "preparing", "running", "canceling", "suspended",
        "completed", "resuming", "verifying" };
    // The code is the index into names: 4 gives "suspended", while -1 and 8 are outside the range
    // and give "unknown".
    if (code < 0 || code >= static_cast<qint64>(names.size())) {
        return QStringLiteral("unknown");
    }
    return QString::fromLatin1(names[static_cast<std::size_t>(code)]);
}

DownloadJob::DownloadJob(QString id, QString name, qint64 totalCount)
    : m_id(std::move(id))
    , m_name(std::move(name))
    , m_totalCount(totalCount)
{
}

QString DownloadJob::name() const
{
    std::lock_guard lock(m_mutex);
    return m_name;
}

std::optional<foundation::Error> DownloadJob::error() const
{
    std::lock_guard lock(m_mutex);
    return m_error;
}

void DownloadJob::setName(QString name)
{
    std::lock_guard lock(m_mutex);
    m_name = std::move(name);
}

void DownloadJob::setError(std::optional<foundation::Error> error)
{
    std::lock_guard lock(m_mutex);
    m_error = std::move(error);
}

} // namespace tessra::classic_download
