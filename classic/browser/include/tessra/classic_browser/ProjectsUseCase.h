#pragma once

#include <tessra/classic_records/QRVUser.h>
#include <tessra/classic_records/QRVUsersManager.h>
#include <tessra/classic_records/QRVVolume.h>
#include <tessra/foundation/Error.h>
#include <tessra/foundation/Value.h>

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace tessra::zvwsdk {
class ZVWRestClient;
}

namespace tessra::classic_browser {

struct ProjectsUseCaseError {
    enum class Kind { alert, cancel, jsonDecode };
    Kind kind = Kind::alert;
    QString message; // the text to show, for alert
    // The backend's error behind it, when there was one (a window asks it
    // whether it was a device-authorisation refusal).
    std::optional<foundation::Error> cause = {};

    static ProjectsUseCaseError alert(QString message) { return { Kind::alert, std::move(message) }; }
    static ProjectsUseCaseError jsonDecode() { return { Kind::jsonDecode, {} }; }
};

// The volumes to show (the home volume first, when one was made), or why not.
using ProjectsResult = std::variant<std::vector<classic_records::QRVVolume>, ProjectsUseCaseError>;

// The array as dictionaries, or none when any element is not one.
std::optional<std::vector<foundation::Dictionary>> jsonDictionaries(const foundation::Array& array);

// Refreshes the account cache in four requests, one after the other (the
// user, the enterprise, its groups, its users) and hands back the volumes of
// the projects window. A run whose use case is gone stops silently: its
// completion is never called.
class ProjectsUseCase {
public:
    using Completion = std::function<void(ProjectsResult)>;

    // Defaults: the shared client, account cache and groups.
    explicit ProjectsUseCase(zvwsdk::ZVWRestClient* client = nullptr, classic_records::QRVUsersManager* cache = nullptr,
        classic_records::GroupsManager* groups = nullptr);
    ~ProjectsUseCase();
    ProjectsUseCase(const ProjectsUseCase&) = delete;
    ProjectsUseCase& operator=(const ProjectsUseCase&) = delete;

    // Returns at once; the completion runs in the client's callbacks (the
    // main queue).
    void run(Completion completion);

private:
    struct Run;
    void requestEnterprise(std::shared_ptr<Run> run);
    void requestGroups(std::shared_ptr<Run> run, const QString& enterpriseID);
    void requestUsers(std::shared_ptr<Run> run);
    std::function<void(const foundation::Error&)> failure(std::shared_ptr<Run> run);

    zvwsdk::ZVWRestClient& m_client;
    classic_records::QRVUsersManager& m_cache;
    classic_records::GroupsManager& m_groups;
    std::shared_ptr<ProjectsUseCase*> m_self; // the runs' weak handle on the use case
};

// The fetched volumes and the ones that match the filter text. Main thread.
class ProjectsRepository {
public:
    const std::vector<classic_records::QRVVolume>& filtered() const { return m_filtered; }
    const std::vector<classic_records::QRVVolume>& volumes() const { return m_volumes; }
    const QString& filterString() const { return m_filterString; }

    void setVolumes(std::vector<classic_records::QRVVolume> volumes);
    void setFilterString(QString filterString);

private:
    void refilter();

    std::vector<classic_records::QRVVolume> m_filtered;
    std::vector<classic_records::QRVVolume> m_volumes;
    QString m_filterString;
};

} // namespace tessra::classic_browser
