// Records the default microphone in a process of its own, so that a test can kill it mid-file
// or run it under limits of its own.
//
//   audio_recording_helper FILE.m4a
//     records into FILE until killed, telling its parent on stdout how many seconds the file
//     has been given so far ("recorded S elapsed S").
//   audio_recording_helper --dictation FILE.m4a
//     records into FILE with the dictation recorder until killed, saying "recorded S elapsed S"
//     as well, elapsed counted from the recorder's answer that it records.
//   audio_recording_helper --until-failure FILE.m4a NEXT.m4a
//     records into FILE with the dictation recorder until the recording fails by itself, says
//     "failed ERROR PARTIAL-FILE after S" (S: seconds since the recording began), then records
//     a short take into NEXT and says "next FILE" (or "next none"), and exits.
#include "app/capture/DictationRecorder.h"
#include "platform/audio/AudioFileRecorder.h"
#include "platform/audio/PulseAudioCapture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdio>
#include <cstring>

using namespace kestrelink;
using namespace kestrelink::platform;

namespace {

int recordUntilKilled(QCoreApplication& app, const QString& path)
{
    auto capture = std::make_unique<PulseAudioCapture>();
    if (auto opened = capture->open(AudioCaptureOptions{}); !opened) {
        std::fprintf(stderr, "capture: %s\n", qPrintable(errorDescription(opened.error())));
        return 1;
    }
    AudioFileRecorder recorder(std::move(capture), path);
    if (auto prepared = recorder.prepare(); !prepared) {
        std::fprintf(stderr, "file: %s\n", qPrintable(prepared.error()));
        return 1;
    }
    if (!recorder.record()) {
        std::fprintf(stderr, "recording did not begin\n");
        return 1;
    }
    QObject::connect(&recorder, &AudioFileRecorder::finished, &app, [] { QCoreApplication::exit(3); });
    QElapsedTimer clock;
    clock.start();
    QTimer progress;
    QObject::connect(&progress, &QTimer::timeout, [&recorder, &clock] {
        std::printf("recorded %.3f elapsed %.3f\n", recorder.recordedSeconds(),
                    double(clock.elapsed()) / 1000.0);
        std::fflush(stdout);
    });
    progress.start(50);
    return app.exec();
}

int recordDictationUntilKilled(QCoreApplication& app, const QString& path)
{
    DictationRecorder recorder;
    QElapsedTimer clock;
    QTimer progress;
    QObject::connect(&progress, &QTimer::timeout, [&recorder, &clock] {
        std::printf("recorded %.3f elapsed %.3f\n", recorder.recordedSeconds(), double(clock.elapsed()) / 1000.0);
        std::fflush(stdout);
    });
    recorder.onRecordingFailure = [](DictationError, const QString&) { QCoreApplication::exit(3); };
    recorder.start(path, [&](const DictationRecorder::StartResult& result) {
        if (!result) {
            std::fprintf(stderr, "start: %s\n", qPrintable(result.error().description()));
            QCoreApplication::exit(1);
            return;
        }
        clock.start();
        progress.start(50);
    });
    return app.exec();
}

const char* errorName(DictationError error)
{
    return error == DictationError::recordingFailed ? "recordingFailed" : "other";
}

int recordUntilFailure(QCoreApplication& app, const QString& path, const QString& next)
{
    DictationRecorder recorder;
    QElapsedTimer clock;
    auto startFailed = [](const DictationRecorder::StartResult& result) {
        if (result)
            return false;
        std::fprintf(stderr, "start: %s\n", qPrintable(result.error().description()));
        QCoreApplication::exit(1);
        return true;
    };
    recorder.onRecordingFailure = [&](DictationError error, const QString& partial) {
        std::printf("failed %s %s after %.3f\n", errorName(error),
                    partial.isEmpty() ? "none" : qPrintable(partial), double(clock.elapsed()) / 1000.0);
        std::fflush(stdout);
        // The recorder must be free again, and a new take must still reach the disk.
        recorder.start(next, [&](const DictationRecorder::StartResult& result) {
            if (startFailed(result))
                return;
            QTimer::singleShot(600, &recorder, [&] {
                const auto kept = recorder.stop();
                recorder.waitUntilFinished();
                std::printf("next %s\n", kept ? qPrintable(*kept) : "none");
                std::fflush(stdout);
                QCoreApplication::exit(0);
            });
        });
    };
    recorder.start(path, [&](const DictationRecorder::StartResult& result) {
        if (!startFailed(result))
            clock.start();
    });
    return app.exec();
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    if (argc == 2)
        return recordUntilKilled(app, QString::fromLocal8Bit(argv[1]));
    if (argc == 3 && std::strcmp(argv[1], "--dictation") == 0)
        return recordDictationUntilKilled(app, QString::fromLocal8Bit(argv[2]));
    if (argc == 4 && std::strcmp(argv[1], "--until-failure") == 0)
        return recordUntilFailure(app, QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    std::fprintf(stderr, "usage: %s FILE.m4a | --dictation FILE.m4a | --until-failure FILE.m4a NEXT.m4a\n", argv[0]);
    return 2;
}
