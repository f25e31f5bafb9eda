#pragma once

#include <QLoggingCategory>
#include <QString>

namespace kestrelink {

// The shared loggers. Every category is named "<subsystem>.<category>" so that the log
// handler can write both fields and QT_LOGGING_RULES can address a whole subsystem.
// Loggers are created once, on first use, and are safe to use from any thread.
namespace Logger {
const QLoggingCategory& app();
const QLoggingCategory& textCapture();
const QLoggingCategory& hotkey();
const QLoggingCategory& ai();
const QLoggingCategory& keychain();
const QLoggingCategory& settings();
const QLoggingCategory& ui();
// Outside the shared family: live captions and the app-group support.
const QLoggingCategory& livePreview();
const QLoggingCategory& appGroup();
} // namespace Logger

// The subsystem of the shared loggers.
QString loggerSubsystem();

// A logger of the shared subsystem with its own category, kept for the process.
const QLoggingCategory& makeLogger(const QString& category);

// Stands in for a log argument that may carry user content. The value itself never reaches
// the log: only the marker does.
template <typename T>
constexpr const char* privateArg(const T&)
{
    return "<private>";
}

} // namespace kestrelink
