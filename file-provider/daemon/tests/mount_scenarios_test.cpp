// The mount driven with ordinary tools against the fake service: each
// scenario runs its commands, then every change must have reached the
// service byte for byte, and nothing the user removed may linger there.
#include "MountFixture.h"

#include <QFile>

#include <vector>

using namespace tessra;
using namespace std::chrono_literals;
using tessra::file_provider_daemon::testing::MountFixture;

namespace {

QString s(const char* text)
{
    return QString::fromUtf8(text);
}

enum class Restart { None, Orderly, Crash };

struct Scenario {
    const char* name;
    const char* script; // $M the mount point, $W a scratch folder beside it
    // Service path ← the file in $W whose bytes it must hold.
    std::vector<std::pair<const char*, const char*>> expected;
    std::vector<const char*> absent {}; // service paths that must hold no file
    Restart restart = Restart::None;    // after the script, before `then`
    const char* then = nullptr;         // commands after the restart
};

void PrintTo(const Scenario& scenario, std::ostream* out)
{
    *out << scenario.name;
}

const std::vector<Scenario> scenarios = {
    { .name = "copy",
        .script = "printf 'first words' > \"$W/a.txt\" && cp \"$W/a.txt\" \"$M/Plans/a.txt\"",
        .expected = { { "Plans/a.txt", "a.txt" } } },
};

class MountScenarios : public MountFixture, public ::testing::WithParamInterface<Scenario> {
protected:
    QByteArray workBytes(const char* name) const
    {
        QFile file(workFolder() + u'/' + s(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(no such file in $W)");
    }
};

TEST_P(MountScenarios, EveryChangeReachesTheService)
{
    const Scenario& scenario = GetParam();
    ASSERT_TRUE(addDomain());
    ASSERT_TRUE(run(s(scenario.script)));
    switch (scenario.restart) {
    case Restart::None:
        break;
    case Restart::Orderly:
        ASSERT_TRUE(stopProgram());
        ASSERT_TRUE(startProgram());
        ASSERT_TRUE(waitForMount());
        break;
    case Restart::Crash:
        killProgram();
        ASSERT_TRUE(startProgram());
        ASSERT_TRUE(waitForMount());
        break;
    }
    if (scenario.then) {
        ASSERT_TRUE(run(s(scenario.then)));
    }
    ASSERT_TRUE(waitForChangesHandedOver());
    for (const auto& [path, reference] : scenario.expected) {
        EXPECT_TRUE(waitForServiceBytes(s(path), workBytes(reference)));
    }
    for (const char* path : scenario.absent) {
        EXPECT_FALSE(serviceBytes(s(path))) << path << " is still on the service";
    }
}

INSTANTIATE_TEST_SUITE_P(Mount, MountScenarios, ::testing::ValuesIn(scenarios),
    [](const ::testing::TestParamInfo<Scenario>& info) { return std::string(info.param.name); });

} // namespace
