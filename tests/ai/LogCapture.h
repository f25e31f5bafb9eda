#pragma once

#include <QString>
#include <QStringList>

namespace kestrelink::test {

void captureMessage(const char* category, const QString& message);

// Collects the messages of one log category, from any thread, while it exists. Captures
// may nest; each sees what was logged during its own lifetime.
class LogCapture {
public:
    explicit LogCapture(QString category);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    QStringList messages() const;
    // The first message that begins with `prefix`, or an empty text.
    QString find(const QString& prefix) const;

private:
    friend void captureMessage(const char* category, const QString& message);
    QString m_category;
    QStringList m_messages;
};

} // namespace kestrelink::test
