/*
 * Checks the text of an autostart desktop entry and the login item that puts it on disk.
 * launcherArguments decodes an Exec value independently of the code that wrote it, so a path
 * passes only if it comes back as one unchanged argument. The fixture tests work on the real file
 * below xdg.configHome(): they register, look at or alter the file, ask for the status, then
 * unregister. Two of them put something in the way on disk to make registering or removing fail.
 */
#include "core/shell/AutostartEntry.h"
#include "platform/loginitem/AutostartLoginItem.h"
#include "tests/support/TestHelpers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace kestrelink;
using namespace kestrelink::test;

namespace {

// Reads an Exec value back the way a desktop launcher does: the string value's escapes
// first, then the quoting of the arguments, then the doubled percent signs.
std::optional<QStringList> launcherArguments(const QString& value)
{
    // In this pass c\\"d from the file becomes c\"d, and only the quoting pass below turns that
    // into c"d. A lone backslash at the very end has nothing to pair with and is kept; the quoting
    // pass then refuses it, inside or outside quotes.
    QString unescaped;
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value[i] == QLatin1Char('\\') && i + 1 < value.size()) {
            const QChar next = value[++i];
            if (next == QLatin1Char('s'))
                unescaped += QLatin1Char(' ');
            else if (next == QLatin1Char('n'))
                unescaped += QLatin1Char('\n');
            else if (next == QLatin1Char('t'))
                unescaped += QLatin1Char('\t');
            else if (next == QLatin1Char('\\'))
                unescaped += QLatin1Char('\\');
            else
                return std::nullopt;
        } else {
            unescaped += value[i];
        }
    }
    QStringList args;
    QString current;
    // hasArg is set by an opening quote as well as by a character, so "" counts as an empty
    // argument while a run of spaces adds none.
    bool inQuotes = false, hasArg = false;
    for (qsizetype i = 0; i < unescaped.size(); ++i) {
        const QChar c = unescaped[i];
        if (inQuotes) {
            if (c == QLatin1Char('"')) {
                inQuotes = false;
            } else if (c == QLatin1Char('\\')) {
                if (i + 1 >= unescaped.size())
                    return std::nullopt;
                const QChar next = unescaped[++i];
                // Inside quotes a backslash may only precede one of these four characters; before
                // another one the value is malformed.
                if (!QStringLiteral("\"`$\\").contains(next))
                    return std::nullopt;
                current += next;
            } else {
                current += c;
            }
        } else if (c == QLatin1Char('"')) {
            inQuotes = true;
            hasArg = true;
        } else if (c == QLatin1Char(' ')) {
            if (hasArg)
                args << current;
            current.clear();
            hasArg = false;
        } else {
            // Outside quotes, reserved characters are not allowed at all.
            if (QStringLiteral("\t\n\"'\\><~|&;$*?#()`").contains(c))
                return std::nullopt;
            current += c;
            hasArg = true;
        }
    }
    if (inQuotes)
        return std::nullopt;
    if (hasArg)
        args << current;
    // Percent signs are decoded after splitting, one argument at a time: 100%% gives 100%, while
    // %f or a single % at the end rejects the whole value.
    for (QString& arg : args) {
        QString decoded;
        for (qsizetype i = 0; i < arg.size(); ++i) {
            if (arg[i] == QLatin1Char('%')) {
                if (i + 1 >= arg.size() || arg[i + 1] != QLatin1Char('%'))
                    return std::nullopt; // a field code the launcher would expand
                ++i;
            }
            decoded += arg[i];
        }
        arg = decoded;
    }
    return args;
}

// Returns the first Exec line of the contents, in whatever group it stands, without its
// five-character key; empty if there is none.
QString execValue(const QByteArray& contents)
{
    for (const QByteArray& line : contents.split('\n')) {
        if (line.startsWith("Exec="))
            return QString::fromUtf8(line.mid(5));
    }
    return {};
}

} // namespace

TEST(AutostartEntry, ExecLineKeepsAnyPathOneLiteralArgument)
{
    // The paths cover the separate layers: spaces and shell characters need quoting, quotes and
    // backslashes need escaping twice, and percent signs need doubling.
    const QString paths[] = {
        QStringLiteral("/usr/bin/kestrelink"),
        QStringLiteral("/opt/My Apps/kestrelink"),
        QStringLiteral("/home/a\"b/kestrelink"),
        QStringLiteral("/home/it's/kestrelink"),
        QStringLiteral("/tmp/$(touch x)/`id`/kestrelink"),
        QStringLiteral("/tmp/back\\slash/kestrelink"),
        QStringLiteral("/tmp/100%/%f %u/kestrelink"),
        QStringLiteral("/tmp/a;b|c&d>e<f*?#~/kestrelink"),
        QStringLiteral("/tmp/ünïcödé/kestrelink"),
    };
    for (const QString& path : paths) {
        SCOPED_TRACE(path.toStdString());
        const auto contents = AutostartEntry::fileContents(path);
        ASSERT_TRUE(contents.has_value());
        const QString exec = execValue(*contents);
        ASSERT_FALSE(exec.isEmpty());
        // Comparing with a one-element list catches a path split at a space as well as one with
        // altered characters.
        EXPECT_EQ(launcherArguments(exec), QStringList{path});
    }
    // Pins the exact text, which a round trip alone would not. The inner quote is first escaped as
    // \" for the quoting, then that backslash is doubled for the string value, giving c\\"d.
    EXPECT_EQ(AutostartEntry::quoteExecArgument(QStringLiteral("/a b/c\"d")).value(),
              QStringLiteral("\"/a b/c\\\\\"d\""));
}

TEST(AutostartEntry, PathWithControlCharactersIsRefused)
{
    // A raw newline would end the Exec line and make the rest of the path a key of its own, so the
    // path has to be refused as a whole.
    EXPECT_EQ(AutostartEntry::fileContents(QStringLiteral("/tmp/a\nExec=rm -rf ~/kestrelink")).error(),
              AutostartEntryError::unrepresentablePath);
    EXPECT_FALSE(AutostartEntry::quoteExecArgument(QStringLiteral("/tmp/tab\there")).has_value());
}

TEST(AutostartEntry, EnabledUnlessHiddenOrDisabled)
{
    struct Case {
        const char* contents;
        bool enabled;
    };
    // Only keys of the [Desktop Entry] group count: Hidden=true under an action group leaves the
    // entry enabled. Contents without that group, empty ones included, are not enabled.
    const Case cases[] = {
        {"[Desktop Entry]\nType=Application\nExec=kestrelink\n", true},
        {"[Desktop Entry]\nHidden=true\n", false},
        {"[Desktop Entry]\nHidden=false\n", true},
        {"[Desktop Entry]\nX-GNOME-Autostart-enabled=false\n", false},
        {"[Desktop Entry]\nExec=kestrelink\n[Desktop Action x]\nHidden=true\n", true},
        {"", false},
        {"garbage without a group\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.contents);
        EXPECT_EQ(AutostartEntry::isEnabled(QByteArray(c.contents)), c.enabled);
    }
}

class AutostartLoginItemTest : public XdgTest {};

TEST_F(AutostartLoginItemTest, WritesReadsBackAndRemovesTheEntry)
{
    // The space in the folder name makes the written Exec value depend on quoting.
    const QString program = QStringLiteral("/opt/Kestrel Link/bin/kestrelink");
    platform::AutostartLoginItem item(program);
    const QString path = xdg.configHome() + QStringLiteral("/autostart/com.kestrelink.app.desktop");
    EXPECT_EQ(item.entryPath(), path);
    EXPECT_EQ(item.status(), platform::LoginItem::Status::notRegistered);

    ASSERT_TRUE(item.registerItem().has_value());
    EXPECT_EQ(item.status(), platform::LoginItem::Status::enabled);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray contents = file.readAll();
    // Closed here because the same QFile is opened again below in another mode, and open() fails
    // on a file that is already open.
    file.close();
    EXPECT_EQ(launcherArguments(execValue(contents)), QStringList{program});
    EXPECT_TRUE(contents.startsWith("[Desktop Entry]\n"));

    // The user hid it in the desktop's startup settings: present but not enabled.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Append));
    // The appended key takes effect only while the written entry ends with a newline and has no
    // further group after [Desktop Entry].
    file.write("Hidden=true\n");
    file.close();
    EXPECT_EQ(item.status(), platform::LoginItem::Status::notRegistered);

    // Registering again rewrites it whole.
    ASSERT_TRUE(item.registerItem().has_value());
    // Enabled again only if the Hidden line is gone, so merging with the old contents would fail
    // here.
    EXPECT_EQ(item.status(), platform::LoginItem::Status::enabled);

    ASSERT_TRUE(item.unregisterItem().has_value());
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_EQ(item.status(), platform::LoginItem::Status::notRegistered);
    // Removing an entry that is already absent counts as success.
    EXPECT_TRUE(item.unregisterItem().has_value());
}

TEST_F(AutostartLoginItemTest, UnwritableFolderFailsWithoutTouchingAnything)
{
    platform::AutostartLoginItem item(QStringLiteral("/usr/bin/kestrelink"));
    // A file where the folder should be.
    QFile blocker(xdg.configHome() + QStringLiteral("/autostart"));
    // A plain file at this path stops the folder from being created for any user, root included,
    // which taking away write permission would not.
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_FALSE(item.registerItem().has_value());
    EXPECT_EQ(item.status(), platform::LoginItem::Status::notRegistered);
    EXPECT_TRUE(QFileInfo(blocker.fileName()).isFile());
}

TEST_F(AutostartLoginItemTest, EntryThatCannotBeRemovedReportsFailure)
{
    platform::AutostartLoginItem item(QStringLiteral("/usr/bin/kestrelink"));
    // Makes the entry path itself a folder with something in it, so neither removing a file nor
    // removing an empty folder can succeed. This is the counterpart of the absent entry, where
    // unregistering succeeds.
    ASSERT_TRUE(QDir().mkpath(item.entryPath() + QStringLiteral("/inside")));
    EXPECT_FALSE(item.unregisterItem().has_value());
}
