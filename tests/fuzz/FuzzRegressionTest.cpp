/*
 * Replays stored inputs through the registered fuzz targets as ordinary tests, and checks that the
 * folders agree with the registry. Target names tie it together: a target's source file, its seed
 * and regression folders and its options file all carry the same name. The parameterized test uses
 * that name to find the inputs, then runs the target on each file's bytes.
 */
#include "fuzz/FuzzTarget.h"
#include "tests/support/TestHelpers.h"

#include <QDir>
#include <QFile>
#include <QSet>

#include <gtest/gtest.h>

using namespace kestrelink;

namespace kestrelink::fuzz {
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Target.
void PrintTo(const Target& target, std::ostream* out) { *out << target.name; }
} // namespace kestrelink::fuzz

namespace {

QDir regressionsDir() { return QDir(test::sourceDir() + QStringLiteral("/tests/fuzz-regressions")); }
QDir seedsDir() { return QDir(test::sourceDir() + QStringLiteral("/fuzz/corpus")); }

QSet<QString> registeredNames()
{
    QSet<QString> names;
    for (const fuzz::Target& target : fuzz::targets())
        names.insert(QString::fromLatin1(target.name));
    return names;
}

QSet<QString> subfolders(const QDir& dir)
{
    const QStringList list = dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    return {list.begin(), list.end()};
}

class FuzzRegressions : public ::testing::TestWithParam<fuzz::Target> {};

} // namespace

TEST(FuzzTargets, EachFileRegistersItsTargetAndEverySeedFindingAndOptionNamesOne)
{
    const QStringList files = QDir(test::sourceDir() + QStringLiteral("/fuzz/targets"))
                                  .entryList({QStringLiteral("*.cpp")}, QDir::Files);
    QSet<QString> stems;
    // Cuts ".cpp", so "abc.cpp" becomes "abc".
    for (const QString& file : files)
        stems.insert(file.chopped(4));
    EXPECT_EQ(registeredNames(), stems) << "a target's name is its file's name";
    // The sets above hide duplicates: targets a, a and b give a set of two but a list of three,
    // which fails here.
    EXPECT_EQ(qsizetype(fuzz::targets().size()), stems.size()) << "no name twice";
    const QStringList options = QDir(test::sourceDir() + QStringLiteral("/fuzz/options")).entryList(QDir::Files);
    for (const QString& name : subfolders(regressionsDir()) + subfolders(seedsDir()) + QSet<QString>(options.begin(), options.end()))
        EXPECT_TRUE(registeredNames().contains(name)) << qPrintable(name) << " names no target";
}

TEST_P(FuzzRegressions, SeedsAndKeptFindingsKeepEveryProperty)
{
    const fuzz::Target target = GetParam();
    const QString name = QString::fromLatin1(target.name);
    QStringList inputs;
    for (const QDir& base : {seedsDir(), regressionsDir()}) {
        // A folder that does not exist lists no files, so a target without kept findings adds
        // nothing here.
        const QDir dir(base.filePath(name));
        for (const QString& file : dir.entryList(QDir::Files, QDir::Name))
            inputs.append(dir.filePath(file));
    }
    // Without this, a target with no inputs would pass by running nothing.
    ASSERT_FALSE(inputs.isEmpty()) << "every target has seeds";
    for (const QString& path : inputs) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << qPrintable(path);
        const QByteArray bytes = file.readAll();
        // A new Check for each input keeps one failure from marking the inputs after it.
        fuzz::Check check;
        target.run(bytes, check);
        EXPECT_TRUE(check.passed()) << qPrintable(QDir(test::sourceDir()).relativeFilePath(path)) << ": "
                                    << qPrintable(check.failure());
    }
}

// The target's name becomes part of the test's name, so it must be unique and use only characters
// GoogleTest accepts there.
INSTANTIATE_TEST_SUITE_P(EveryTarget, FuzzRegressions, ::testing::ValuesIn(fuzz::targets()),
                         [](const ::testing::TestParamInfo<fuzz::Target>& info) { return std::string(info.param.name); });
