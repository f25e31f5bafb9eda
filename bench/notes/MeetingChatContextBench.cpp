// The prompt of a chat question over a three-hour meeting's transcript (about 170,000
// characters with time markers), and over twenty such meetings: choosing the evidence and
// building the prompt, on the main thread, against counting the characters of one transcript
// once in the same run (target: at most 4 times that count for one meeting).
#include "bench/library/GeneratedLibrary.h"
#include "core/common/Graphemes.h"
#include "core/notes/MeetingChatContext.h"

#include <QCoreApplication>
#include <QRandomGenerator>

#include <benchmark/benchmark.h>

using namespace kestrelink;

namespace {

// A passage every 45 seconds for three hours.
QString threeHourTranscript(quint32 seed)
{
    QRandomGenerator random(seed);
    QStringList passages;
    for (int i = 0; i < 240; ++i) {
        const int seconds = i * 45;
        passages << QStringLiteral("[%1:%2] ").arg(seconds / 60, 2, 10, QLatin1Char('0')).arg(seconds % 60, 2, 10, QLatin1Char('0'))
                + benchlib::sentences(random, 106);
    }
    return passages.join(QLatin1Char('\n'));
}

QList<LibraryEntry> meetings(int count)
{
    QList<LibraryEntry> entries;
    for (int i = 0; i < count; ++i) {
        LibraryEntry entry;
        entry.id = QUuid::createUuid();
        entry.kind = LibraryEntry::Kind::meeting;
        entry.title = QStringLiteral("Quarterly planning %1").arg(i);
        entry.date = 800000000 + i * 86400.0;
        entry.notes = QStringLiteral("## Summary\n") + benchlib::sentences(*QRandomGenerator::global(), 250);
        entry.transcript = threeHourTranscript(quint32(36 + i));
        entries.append(entry);
    }
    return entries;
}

QList<MeetingChatMessage> conversation()
{
    QList<MeetingChatMessage> messages;
    const QStringList texts = {QStringLiteral("What did we decide about the budget?"),
                               QStringLiteral("The budget stays as planned."),
                               QStringLiteral("Who owns the launch checklist and when is it due?")};
    for (qsizetype i = 0; i < texts.size(); ++i)
        messages.append({QUuid::createUuid(), i % 2 ? MeetingChatMessage::Role::assistant : MeetingChatMessage::Role::user,
                         texts[i], 0, MeetingChatMessage::State::complete, std::nullopt, std::nullopt});
    return messages;
}

void BM_GraphemeCountReference(benchmark::State& state)
{
    const QString transcript = threeHourTranscript(36);
    for (auto _ : state)
        benchmark::DoNotOptimize(graphemeCount(transcript));
    state.counters["characters"] = double(transcript.size());
}
BENCHMARK(BM_GraphemeCountReference)->Unit(benchmark::kMillisecond);

void BM_EvidenceAndPrompt(benchmark::State& state)
{
    const QList<LibraryEntry> entries = meetings(int(state.range(0)));
    const QList<MeetingChatMessage> messages = conversation();
    const QString query = messages.last().text;
    qsizetype length = 0;
    for (auto _ : state) {
        const QString evidence = MeetingChatContext::evidence(entries, query, 20000);
        const QString prompt = MeetingChatContext::prompt(evidence, messages, false);
        length = prompt.size();
        benchmark::DoNotOptimize(prompt);
    }
    state.counters["prompt_chars"] = double(length);
}
BENCHMARK(BM_EvidenceAndPrompt)->Arg(1)->Arg(20)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
