#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariant>

#include <chrono>
#include <memory>
#include <optional>

namespace kestrelink {

class SettingsFileWriter;

// A typed key-value store: one JSON file per suite under $XDG_CONFIG_HOME/kestrelink/.
// Every value keeps the type it was stored with (Boolean, integer, floating number, string,
// date, data, array, dictionary), so a reader that expects one type can tell a mistyped value and
// fall back to its default. Dates are stored as seconds since 2001-01-01 00:00:00 UTC and read
// back in UTC.
//
// A change is in memory and announced at once; the whole file is rewritten, atomically and
// synced, on a writer thread within `writeDelay` of it, one write for every change made in that
// time, so that typing into a field that saves never waits for the disk. The application's
// quit, `flush`, the store's end and any store opening the same file in this process write what
// is pending: nothing set is lost on a normal quit, and a crash loses at most the last
// `writeDelay`. After the quit, and without an application object, changes are written at once.
// The folder is private to the user (0700), the file too (0600).
//
// A file that cannot be read is never overwritten: the first write moves it aside with a
// ".unreadable-<date>" suffix, so a user (or a newer build) can still recover it.
class UserDefaults : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds writeDelay{300};

    // The application's own suite.
    static UserDefaults& standard();

    // `directory` defaults to $XDG_CONFIG_HOME/kestrelink (read at construction).
    explicit UserDefaults(const QString& suiteName, const QString& directory = {},
                          QObject* parent = nullptr);
    // Writes what is pending and waits for it.
    ~UserDefaults() override;

    QString suiteName() const { return m_suiteName; }
    QString filePath() const { return m_filePath; }

    // The stored value with its type (QMetaType Bool, LongLong, Double, QString, QDateTime,
    // QByteArray, QVariantList or QVariantMap), or an invalid QVariant when the key is absent.
    QVariant object(const QString& key) const;
    bool contains(const QString& key) const { return m_values.contains(key); }

    // Typed reads: nothing unless the stored value has exactly that type.
    std::optional<QString> string(const QString& key) const;
    std::optional<bool> boolean(const QString& key) const;
    std::optional<QDateTime> date(const QString& key) const;
    std::optional<QByteArray> data(const QString& key) const;

    // The store's lenient readings: a Boolean from a Boolean, a number (non-zero) or a string
    // ("YES", "true", "1"…); an integer from a number or the leading digits of a string. Both
    // give false / 0 for anything else.
    bool boolReading(const QString& key) const;
    qint64 integerReading(const QString& key) const;

    void set(const QString& key, const QVariant& value);
    void remove(const QString& key);
    // Sets and removes several keys with one write of the file; an invalid value removes its
    // key.
    void apply(const QVariantMap& changes);
    // Writes what is pending now and waits for it: true when the file holds every value. A
    // value that could not be written stays pending for the next write.
    bool flush();

    // Whether the file existed but could not be read when the store opened it.
    bool wasUnreadable() const { return m_unreadable; }

    // Reads the file again, after writing what is pending (for a file that another process
    // changes, and for tests that write it behind the store's back). Values that cannot be
    // written are dropped: the store holds what the file holds.
    void reload();

    // The values of a suite file's text, or none when the text is not a JSON object. A value
    // that cannot be read is left out; the others stay.
    static std::optional<QVariantMap> decodeFile(const QByteArray& text);
    static QByteArray encodeFile(const QVariantMap& values);

Q_SIGNALS:
    void changed(const QString& key);

private:
    void load();
    // Hands the values to the writer and has them written in time.
    void scheduleWrite();

    QString m_suiteName;
    QString m_filePath;
    QVariantMap m_values;
    bool m_unreadable = false;
    std::shared_ptr<SettingsFileWriter> m_writer;
    QTimer m_writeTimer;
    bool m_watchesQuit = false;
    bool m_writesAtOnce = false;
};

} // namespace kestrelink
