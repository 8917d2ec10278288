/*
 * Collects the current user's volumes through four requests in a row: user, enterprise, groups,
 * users. Each success callback stores its answer and starts the next request; the volumes come
 * from the first answer but are handed over only after the last. A Run, shared by the callbacks,
 * carries them and the completion along, and a failed request ends the chain with an error. The
 * repository at the end is separate from the requests: it holds a full volume list and the part of
 * it that passes the filter.
 */
#include "tessra/classic_browser/ProjectsUseCase.h"

#include "BrowserLog.h"

#include <tessra/classic_records/QRVEnterprise.h>
#include <tessra/classic_texts/LocalizedStrings.h>
#include <tessra/zvwsdk/ZVWErrors.h>
#include <tessra/zvwsdk/ZVWRestClient.h>

namespace tessra::classic_browser {

using classic_records::QRVEnterprise;
using classic_records::QRVGroup;
using classic_records::QRVUser;
using classic_records::QRVVolume;
using foundation::Array;
using foundation::Dictionary;
using foundation::Error;
namespace L = classic_texts::LocalizedStrings;

// All or nothing: a single element that is no dictionary makes the result nullopt, while an empty
// array gives an empty vector.
std::optional<std::vector<Dictionary>> jsonDictionaries(const Array& array)
{
    std::vector<Dictionary> dictionaries;
    dictionaries.reserve(array.size());
    for (const foundation::Value& element : array) {
        const Dictionary* dictionary = element.asDictionary();
        if (dictionary == nullptr) {
            return std::nullopt;
        }
        dictionaries.push_back(*dictionary);
    }
    return dictionaries;
}

// What one run carries from step to step.
struct ProjectsUseCase::Run {
    // Points at the use case's m_self, which dies with it. A callback arriving later then gets
    // null from alive() and stops, without calling the completion.
    std::weak_ptr<ProjectsUseCase*> useCase;
    Completion completion;
    std::vector<QRVVolume> volumes;

    ProjectsUseCase* alive() const
    {
        const auto self = useCase.lock();
        return self ? *self : nullptr;
    }
    void complete(ProjectsResult result)
    {
        // Emptied before the call, so that a second complete() does nothing, even from inside the
        // completion. The explicit null is needed because a moved-from std::function has an
        // unspecified state.
        auto finish = std::move(completion);
        completion = nullptr;
        if (finish) {
            finish(std::move(result));
        }
    }
};

ProjectsUseCase::ProjectsUseCase(
    zvwsdk::ZVWRestClient* client, classic_records::QRVUsersManager* cache, classic_records::GroupsManager* groups)
    : m_client(client != nullptr ? *client : zvwsdk::ZVWRestClient::sharedClient())
    , m_cache(cache != nullptr ? *cache : classic_records::QRVUsersManager::sharedManager())
    , m_groups(groups != nullptr ? *groups : classic_records::GroupsManager::shared())
    , m_self(std::make_shared<ProjectsUseCase*>(this))
{
}

ProjectsUseCase::~ProjectsUseCase() = default;

// One handler serves all four requests. Whichever of the two errors it builds, the client's error
// is kept as the cause.
std::function<void(const Error&)> ProjectsUseCase::failure(std::shared_ptr<Run> run)
{
    return [run](const Error& error) {
        if (run->alive() == nullptr) {
            return;
        }
        // The client reports an answer without the expected object or list
        // as a bad answer: the records could not be had.
        if (error.domain() == zvwsdk::kURLErrorDomain && error.code() == zvwsdk::URLErrorBadServerResponse) {
            ProjectsUseCaseError decode = ProjectsUseCaseError::jsonDecode();
            decode.cause = error;
            run->complete(std::move(decode));
            return;
        }
        ProjectsUseCaseError alert = ProjectsUseCaseError::alert(
            zvwsdk::tessra_alertMessageWithDefaultMessage(error, L::sharedVolumesAlertGetVolumes()));
        alert.cause = error;
        run->complete(std::move(alert));
    };
}

void ProjectsUseCase::run(Completion completion)
{
    // Each call gets its own Run, so overlapping runs do not mix their volumes, although they
    // write to the same caches. The callbacks' shared pointers keep it alive between requests.
    auto run = std::make_shared<Run>(Run { m_self, std::move(completion), {} });
    m_client.currentUserWithFields(
        std::nullopt, { QStringLiteral("comment_count_only") },
        [run](const Dictionary& answer) {
            ProjectsUseCase* self = run->alive();
            if (self == nullptr) {
                return;
            }
            const QRVUser user = QRVUser::fromDictionary(answer);
            if (user.hasMyFolder()) {
                if (!user.cloudHome) {
                    TESSRA_LOG_WARNING(browserLogger(), "run(completion:)",
                        QStringLiteral("[ProjectFetcher][run(completion:)] Could not create the home volume beacase "
                                       "user.cloudHome is nil."));
                } else {
                    // The home volume must be pushed before the others:
                    // ProjectsViewModel::updateNodes() looks for it at the front of the list and
                    // nowhere else.
                    QRVVolume home;
                    home.homeVolume = true;
                    home.name = user.cloudHome;
                    home.nameWithoutPrefix = user.login.value_or(QString());
                    run->volumes.push_back(std::move(home));
                }
            }
            // A user without a volume list is no error; the run goes on with the home volume
            // alone, or with nothing.
            if (user.volumes) {
                run->volumes.insert(run->volumes.end(), user.volumes->begin(), user.volumes->end());
            }
            self->m_cache.setMe(user);
            TESSRA_LOG_DEBUG(browserLogger(), "run(completion:)", QStringLiteral("me: ") + user.description());
            self->requestEnterprise(run);
        },
        failure(run));
}

void ProjectsUseCase::requestEnterprise(std::shared_ptr<Run> run)
{
    m_client.currentEnterpriseWithSuccess(
        [run](const Dictionary& answer) {
            ProjectsUseCase* self = run->alive();
            if (self == nullptr) {
                return;
            }
            const QRVEnterprise enterprise = QRVEnterprise::fromDictionary(answer);
            self->m_cache.setCurrentEnterprise(enterprise);
            // An enterprise without an identifier gives a null string, and the groups are
            // requested all the same.
            const QString identifier
                = enterprise.identifier ? QString::number(enterprise.identifier->toInt64()) : QString();
            self->requestGroups(run, identifier);
        },
        failure(run));
}

void ProjectsUseCase::requestGroups(std::shared_ptr<Run> run, const QString& enterpriseID)
{
    m_client.groupsWithEnterpriseID(
        enterpriseID,
        [run](const Array& answer) {
            ProjectsUseCase* self = run->alive();
            if (self == nullptr) {
                return;
            }
            // A list with anything but dictionaries, or an empty one, keeps the groups held.
            if (jsonDictionaries(answer)) {
                // The check above only tests the elements; the groups are parsed from the original
                // array. Whatever comes of it, the chain goes on to the users.
                if (auto groups = QRVGroup::groupsWithEntries(answer)) {
                    self->m_groups.setGroups(std::move(*groups));
                }
            }
            self->requestUsers(run);
        },
        failure(run));
}

void ProjectsUseCase::requestUsers(std::shared_ptr<Run> run)
{
    m_client.usersWithSuccess(
        [run](const Array& answer) {
            ProjectsUseCase* self = run->alive();
            if (self == nullptr) {
                return;
            }
            auto users = QRVUser::usersWithEntries(answer);
            // Stricter than the groups step: no users means the run fails, the cached users stay
            // as they were, and the volumes gathered so far are not delivered.
            if (!users || users->empty()) {
                run->complete(ProjectsUseCaseError::jsonDecode());
                return;
            }
            self->m_cache.setUsers(std::move(*users));
            // The list is moved out of the Run, which is finished with this call.
            run->complete(std::move(run->volumes));
        },
        failure(run));
}

void ProjectsRepository::setVolumes(std::vector<QRVVolume> volumes)
{
    // The filter string outlives a new list and is applied to it at once.
    m_volumes = std::move(volumes);
    refilter();
}

void ProjectsRepository::setFilterString(QString filterString)
{
    m_filterString = std::move(filterString);
    refilter();
}

void ProjectsRepository::refilter()
{
    // An empty filter passes the whole list, including volumes without a display name.
    if (m_filterString.isEmpty()) {
        m_filtered = m_volumes;
        return;
    }
    // Lower case in composed form, so that a typed "é" finds a decomposed one.
    const QString needle = m_filterString.toLower().normalized(QString::NormalizationForm_C);
    m_filtered.clear();
    for (const QRVVolume& volume : m_volumes) {
        // A volume without a display name counts as empty text and so matches no filter typed. The
        // match may sit anywhere in the name, as "jec" in "Projects", and the list's order is
        // kept, which leaves a matching home volume in front.
        const QString shown = volume.displayName().value_or(QString()).toLower().normalized(QString::NormalizationForm_C);
        if (shown.contains(needle)) {
            m_filtered.push_back(volume);
        }
    }
}

} // namespace tessra::classic_browser
