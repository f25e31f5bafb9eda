/*
 * Measures a list of audio files side by side and gathers those with audio into one composition.
 * Every scan is set up before the first result is awaited, and results are taken in list order, so
 * the order of tracks doesn't depend on which scan ends first.
 */
#include "platform/audio/PlaybackComposition.h"

#include "platform/audio/AudioFileReader.h"

#include <QFileInfo>

#include <algorithm>
#include <future>
#include <vector>

namespace kestrelink::platform {

double PlaybackComposition::seconds() const
{
    double longest = 0;
    for (const Track& track : tracks)
        longest = std::max(longest, track.seconds);
    return longest;
}

std::expected<PlaybackComposition, QString> makePlaybackComposition(const QStringList& files)
{
    using Inspected = std::expected<AudioFileReader::AudioStream, AudioFileReader::Failure>;
    std::vector<std::future<Inspected>> scans;
    scans.reserve(size_t(files.size()));
    for (const QString& file : files) {
        // A recording that stopped before its first sound leaves an empty file behind: it
        // holds no audio, rather than being unreadable.
        if (QFileInfo(file).size() == 0) {
            // Deferred, so it runs inside get() below without a thread; its entry keeps scans[i]
            // matched to files[i].
            scans.push_back(std::async(std::launch::deferred, [] { return Inspected(AudioFileReader::AudioStream{}); }));
            continue;
        }
        scans.push_back(std::async(std::launch::async, [file] {
            return AudioFileReader::inspect(file, AudioFileReader::Inspection::countPackets);
        }));
    }
    PlaybackComposition composition;
    std::optional<QString> failure;
    for (qsizetype i = 0; i < files.size(); ++i) {
        const Inspected inspected = scans[size_t(i)].get();
        if (!inspected) {
            // The loop goes on after a failure, but the first one in list order is kept: if the
            // second and third files fail, the second's message is returned.
            if (!failure)
                failure = inspected.error().message;
            continue;
        }
        if (inspected->hasAudio)
            composition.tracks.append({files[i], inspected->sampleRate, inspected->channels, inspected->seconds});
    }
    if (failure)
        return std::unexpected(*failure);
    return composition;
}

} // namespace kestrelink::platform
