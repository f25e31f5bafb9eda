/*
 * Builds the desktop entry that starts the program at login, and reads such an entry back to tell
 * whether it is in force. Building quotes the program's path first and returns that step's error
 * before any text is put together. Reading is a small line parser that looks at two keys of the
 * main group and skips everything else. Both work on data in memory, so finding, writing and
 * loading the file is left to the caller.
 */
#include "core/shell/AutostartEntry.h"

#include <QList>

namespace kestrelink::AutostartEntry {

QString fileName()
{
    return QStringLiteral("com.kestrelink.app.desktop");
}

std::expected<QString, AutostartEntryError> quoteExecArgument(const QString& argument)
{
    QString quoted;
    // Room for the two quotes and a few escapes; a path that needs more simply makes the string
    // grow.
    quoted.reserve(argument.size() + 8);
    quoted.append(QLatin1Char('"'));
    for (const QChar c : argument) {
        // A line break is among these characters and would end the Exec line in the middle of the
        // path.
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return std::unexpected(AutostartEntryError::unrepresentablePath);
        switch (c.unicode()) {
        case '"':
        case '`':
        case '$':
        case '\\':
            quoted.append(QLatin1Char('\\'));
            quoted.append(c);
            break;
        // A single percent sign introduces a field code in an Exec line, so a literal one is
        // written twice.
        case '%':
            quoted.append(QStringLiteral("%%"));
            break;
        default:
            quoted.append(c);
        }
    }
    quoted.append(QLatin1Char('"'));
    // The Exec key is a string value, whose own escape rules apply on top of the quoting.
    quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    // For example, /a$b is "/a\$b" after the loop and "/a\\$b" here, and one backslash in the path
    // ends up as four.
    return quoted;
}

std::expected<QByteArray, AutostartEntryError> fileContents(const QString& executablePath)
{
    const auto exec = quoteExecArgument(executablePath);
    if (!exec)
        return std::unexpected(exec.error());
    QString text;
    text += QStringLiteral("[Desktop Entry]\n");
    text += QStringLiteral("Type=Application\n");
    text += QStringLiteral("Name=Kestrelink\n");
    text += QStringLiteral("Comment=Write, dictate and record meetings with AI from any application\n");
    text += QStringLiteral("Exec=") + *exec + QLatin1Char('\n');
    text += QStringLiteral("Icon=kestrelink\n");
    text += QStringLiteral("Terminal=false\n");
    text += QStringLiteral("X-GNOME-Autostart-enabled=true\n");
    return text.toUtf8();
}

bool isEnabled(const QByteArray& contents)
{
    bool inMainGroup = false;
    bool sawMainGroup = false;
    const QList<QByteArray> lines = contents.split('\n');
    for (QByteArray line : lines) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        if (line.startsWith('[')) {
            // Any other group header switches the flag off, so keys of later groups cannot disable
            // the entry.
            inMainGroup = line == "[Desktop Entry]";
            sawMainGroup = sawMainGroup || inMainGroup;
            continue;
        }
        if (!inMainGroup)
            continue;
        const qsizetype eq = line.indexOf('=');
        if (eq < 0)
            continue;
        const QByteArray key = line.left(eq).trimmed();
        const QByteArray value = line.mid(eq + 1).trimmed();
        // The match is exact once spaces are trimmed, so "Hidden = true" counts and "Hidden=True"
        // does not.
        if (key == "Hidden" && value == "true")
            return false;
        if (key == "X-GNOME-Autostart-enabled" && value == "false")
            return false;
    }
    // Empty contents, or contents without the main group, count as not enabled.
    return sawMainGroup;
}

} // namespace kestrelink::AutostartEntry
