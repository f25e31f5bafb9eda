#pragma once

#include "platform/speech/OnDeviceRecognitionError.h"

#include <QLocale>
#include <QObject>
#include <QString>

#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <optional>

namespace kestrelink::platform {

// Transcribes an audio file on this computer with the installed speech model of a locale.
// Work runs on a worker thread; results come back on the thread that owns this object.
// Silence gives an empty text.
class OnDeviceFileRecognizer : public QObject {
    Q_OBJECT
public:
    struct Model {
        QString acousticModel;
        QString languageModel;
        QString dictionary;
    };
    using Result = std::expected<QString, OnDeviceRecognitionError>;
    using ResultHandler = std::function<void(const Result&)>;

    struct Options {
        // Folder with one model folder per locale ("en-us"); empty: the system's.
        QString modelRoot;
        QLocale locale;
    };

    explicit OnDeviceFileRecognizer(QObject* parent = nullptr);
    explicit OnDeviceFileRecognizer(Options options, QObject* parent = nullptr);
    // Cancels what is still running; its handlers are not called any more.
    ~OnDeviceFileRecognizer() override;

    // Starts a recognition of `audioFile`; `done` runs once, on this object's thread.
    void recognize(const QString& audioFile, ResultHandler done);
    // Ends every running recognition; each reports `cancelled`.
    void cancel();
    int runningCount() const { return m_running; }

    static QString systemModelRoot();
    // The installed model of `locale`, if any.
    static std::optional<Model> findModel(const QString& modelRoot, const QLocale& locale);
    // The recognition itself, on the calling thread; checks `cancelled` as it goes.
    static Result recognizeFile(const QString& audioFile, const Model& model,
                                const std::atomic<bool>& cancelled);

private:
    Options m_options;
    std::shared_ptr<std::atomic<bool>> m_cancelled;
    int m_running = 0;
};

} // namespace kestrelink::platform
