// Records the default microphone into the file named on the command line until it is
// killed, telling its parent on stdout how many seconds the file has been given so far.
#include "platform/audio/AudioFileRecorder.h"
#include "platform/audio/PulseAudioCapture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdio>

using namespace kestrelink::platform;

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE.m4a\n", argv[0]);
        return 2;
    }
    auto capture = std::make_unique<PulseAudioCapture>();
    if (auto opened = capture->open(AudioCaptureOptions{}); !opened) {
        std::fprintf(stderr, "capture: %s\n", qPrintable(errorDescription(opened.error())));
        return 1;
    }
    AudioFileRecorder recorder(std::move(capture), QString::fromLocal8Bit(argv[1]));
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
