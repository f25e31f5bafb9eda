#pragma once

#include <QByteArray>
#include <QString>

#include <expected>

namespace kestrelink {

enum class AutostartEntryError {
    // The program's path holds a control character, which a launcher line cannot carry.
    unrepresentablePath,
};

// The login-start entry of the application in the freedesktop Desktop Entry format.
namespace AutostartEntry {

// The file's name inside the autostart folder.
QString fileName();

// One argument of an Exec line: always in double quotes with `"`, `` ` ``, `$` and `\`
// escaped, `%` doubled, and then escaped once more as the string value the key holds, so
// that spaces, quotes and shell characters in the path stay one literal argument.
std::expected<QString, AutostartEntryError> quoteExecArgument(const QString& argument);

// The whole file for a program at `executablePath`.
std::expected<QByteArray, AutostartEntryError> fileContents(const QString& executablePath);

// A present entry starts the program unless it is marked hidden or disabled.
bool isEnabled(const QByteArray& contents);

} // namespace AutostartEntry

} // namespace kestrelink
