#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <expected>

namespace kestrelink::platform {

// Audio files laid over each other, each from time zero, as long as the longest.
struct PlaybackComposition {
    struct Track {
        QString path;
        int sampleRate = 0;
        int channels = 0;
        double seconds = 0;
    };

    QList<Track> tracks;

    // 0 without tracks.
    double seconds() const;
};

// One track per file that holds an audio stream, in the order given; a file without one (an
// empty file included) is left out, and no file gives an empty composition. A file that
// cannot be read fails the whole composition with the reason. Lengths come from counting the
// files' packets, so a file cut short by a crash, or still being written, has its real
// length. Blocks while it reads the files (they are read side by side): call it off the main
// thread.
std::expected<PlaybackComposition, QString> makePlaybackComposition(const QStringList& files);

} // namespace kestrelink::platform
