#include "platform/engines/EngineModules.h"

#include <QDir>
#include <QFileInfo>
#include <QLibrary>

#include <map>
#include <mutex>
#include <string>

namespace kestrelink::platform {

namespace engines {

namespace {

QString buildTreeFolder()
{
    return QStringLiteral(KESTRELINK_ENGINE_BUILD_DIR);
}

bool runsFromBuildTree(const QString& program)
{
    const QString root = QDir(QStringLiteral(KESTRELINK_BUILD_ROOT)).canonicalPath();
    return !root.isEmpty() && program.startsWith(root + QLatin1Char('/'));
}

} // namespace

QString modulePath(const char* module)
{
    const QString program = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    // Only a program of the build tree loads code from it: an installed one never looks
    // into a folder that may have been left behind elsewhere.
    const QString folder = runsFromBuildTree(program)
        ? buildTreeFolder()
        : QDir(QFileInfo(program).absolutePath()).filePath(QStringLiteral(KESTRELINK_ENGINE_INSTALL_DIR));
    return QDir::cleanPath(QDir(folder).filePath(QStringLiteral("kestrelink-%1.so").arg(QLatin1String(module))));
}

std::expected<Factory, QString> factory(const char* module, const char* symbol)
{
    static std::mutex mutex;
    // Never destroyed: engines may still run on worker threads while the process exits.
    static auto* libraries = new std::map<std::string, QLibrary*>;
    std::lock_guard lock(mutex);
    QLibrary*& library = (*libraries)[module];
    if (!library)
        library = new QLibrary(modulePath(module));
    if (!library->isLoaded() && !library->load())
        return std::unexpected(QStringLiteral("The %1 engine cannot be loaded: %2")
                                   .arg(QLatin1String(module), library->errorString()));
    const auto made = reinterpret_cast<Factory>(library->resolve(symbol));
    if (!made)
        return std::unexpected(QStringLiteral("The %1 engine has no %2: %3")
                                   .arg(QLatin1String(module), QLatin1String(symbol),
                                        library->errorString()));
    return made;
}

} // namespace engines

} // namespace kestrelink::platform
