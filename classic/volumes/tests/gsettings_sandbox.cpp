// GSettings picks its backend and reads its schemas once per process, at first
// use. Settling both before any test runs lets the suites that write settings
// run in any order in one process, and keeps them away from the user's own
// settings: values live in memory only, and the desktop's schema, which the
// machine may lack, is compiled for the tests.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace {

class GSettingsSandbox : public ::testing::Environment {
public:
    void SetUp() override
    {
        m_folder = std::make_unique<QTemporaryDir>();
        const QString schemas = m_folder->filePath("schemas");
        ASSERT_TRUE(QDir().mkpath(schemas));
        QFile schema(QDir(schemas).filePath("org.gnome.shell.extensions.ding.gschema.xml"));
        ASSERT_TRUE(schema.open(QIODevice::WriteOnly));
        schema.write(R"(<schemalist>
  <schema id="org.gnome.shell.extensions.ding" path="/org/gnome/shell/extensions/ding/">
    <key name="show-network-volumes" type="b"><default>false</default></key>
  </schema>
</schemalist>
)");
        schema.close();
        QProcess compile;
        compile.start("glib-compile-schemas", { schemas });
        ASSERT_TRUE(compile.waitForFinished(30000) && compile.exitCode() == 0)
            << "glib-compile-schemas is needed: " << compile.readAllStandardError().toStdString();
        qputenv("GSETTINGS_SCHEMA_DIR", schemas.toUtf8());
        qputenv("GSETTINGS_BACKEND", "memory");
    }

private:
    std::unique_ptr<QTemporaryDir> m_folder;
};

[[maybe_unused]] ::testing::Environment* const sandbox = ::testing::AddGlobalTestEnvironment(new GSettingsSandbox);

} // namespace
