#pragma once

#include <QString>
#include <QtGlobal>

namespace kestrelink::platform {

// Writes every Qt log message of the process to the systemd journal, with the logger's
// subsystem and category as fields of their own, or to stderr when there is no journal.
class LogMessageHandler {
public:
    enum class Sink { journal, standardError };

    // One message, split into the fields the journal stores.
    struct Record {
        QString subsystem;
        QString category;
        // syslog priority: 2 critical … 7 debug.
        int priority = 6;
        QString message;
    };

    // Installs the handler for the whole process; the journal is used when it is reachable.
    static void install();
    static Sink activeSink();

    static Record makeRecord(QtMsgType type, const char* categoryName, const QString& message);
    // The line written to stderr.
    static QString formatLine(const Record& record);

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message);
};

} // namespace kestrelink::platform
