// Cutting a long meeting transcript into notes chunks:
// - transcriptChunksAgainstGraphemeCount: transcriptChunks of a 1,000,000-character transcript
//   (blocks of "[mm:ss]" and speech, some letters with accents, one block a single paragraph
//   longer than the small budget) at 3,000 and at 120,000 characters, each against one grapheme
//   count of the same text in the same run; target at most 3.0 times its time.
#include "core/common/Graphemes.h"
#include "core/meetings/TranscriptChunks.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QStringList>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

using namespace kestrelink;

namespace {

QString meetingTranscript(qsizetype characters)
{
    static const QStringList words{
        QStringLiteral("the"),      QStringLiteral("budget"),  QStringLiteral("for"),    QStringLiteral("next"),
        QStringLiteral("quarter"),  QStringLiteral("café"),    QStringLiteral("Zoë"),    QStringLiteral("ship"),
        QStringLiteral("résumé"),   QStringLiteral("decision"), QStringLiteral("owner"), QStringLiteral("42%"),
        QStringLiteral("we"),       QStringLiteral("agreed"),  QStringLiteral("naïve"),  QStringLiteral("deadline"),
    };
    QRandomGenerator random(33);
    QString text;
    text.reserve(characters + 1000);
    for (int block = 0; text.size() < characters; ++block) {
        if (!text.isEmpty())
            text += QStringLiteral("\n\n");
        text += QStringLiteral("[%1:%2]\n").arg(block * 45 / 60, 2, 10, QLatin1Char('0')).arg(block * 45 % 60, 2, 10, QLatin1Char('0'));
        // Now and then a block of one long paragraph, which the small budget splits at spaces.
        const int count = block % 40 == 7 ? 900 : int(random.bounded(60, 140));
        for (int w = 0; w < count; ++w) {
            if (w > 0)
                text += QLatin1Char(' ');
            text += words[int(random.bounded(words.size()))];
        }
    }
    return text.left(characters).trimmed();
}

template <typename Work>
double medianSeconds(int runs, Work work)
{
    std::vector<double> seconds;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        work();
        seconds.push_back(double(timer.nsecsElapsed()) / 1e9);
    }
    std::sort(seconds.begin(), seconds.end());
    return seconds[seconds.size() / 2];
}

void transcriptChunksAgainstGraphemeCount(benchmark::State& state)
{
    const QString transcript = meetingTranscript(1'000'000);
    const qsizetype budget = state.range(0);
    qsizetype sink = 0;
    for (auto _ : state) {
        const double reference = medianSeconds(7, [&] { sink += graphemeCount(transcript); });
        const double chunking = medianSeconds(7, [&] { sink += transcriptChunks(transcript, budget).size(); });
        state.SetIterationTime(chunking);
        state.counters["reference_ms"] = reference * 1000;
        state.counters["chunks_ms"] = chunking * 1000;
        state.counters["ratio"] = chunking / reference;
        state.counters["target_ratio"] = 3.0;
        state.counters["chunks"] = double(transcriptChunks(transcript, budget).size());
    }
    benchmark::DoNotOptimize(sink);
}

} // namespace

BENCHMARK(transcriptChunksAgainstGraphemeCount)->Arg(3000)->Arg(120000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
