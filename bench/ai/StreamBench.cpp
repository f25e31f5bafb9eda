// A long answer of small events from a local server, through the HTTP client and the
// streaming transport, to a consumer on the main thread: throughput, and the delay from the
// server writing an event to the consumer holding its fragment.
#include "core/ai/StreamingTransport.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <thread>

using namespace kestrelink;
using Clock = std::chrono::steady_clock;

namespace {

struct Pacing {
    int events = 0;
    std::chrono::microseconds gap{0};
    int padding = 0; // bytes of text per event besides the time stamp
};

// Serves one event stream per request; each event carries the moment it was written.
class TimestampServer {
public:
    TimestampServer()
    {
        m_server.Post("/v1/stream", [this](const httplib::Request&, httplib::Response& res) {
            // Each request works on its own copy, so a stream under way keeps the pacing it began
            // with.
            const Pacing pacing = m_pacing;
            res.set_chunked_content_provider("text/event-stream",
                [pacing](size_t offset, httplib::DataSink& sink) {
                    // The call at offset 0 writes the whole stream in one go; a call at any later
                    // offset is refused, so no event is sent twice.
                    if (offset != 0)
                        return false;
                    const std::string padding(size_t(pacing.padding), 'x');
                    for (int i = 0; i < pacing.events; ++i) {
                        if (pacing.gap.count() > 0)
                            std::this_thread::sleep_for(pacing.gap);
                        // A steady clock reading can be compared with the consumer's only because
                        // server and consumer run in the same process.
                        const auto now = Clock::now().time_since_epoch().count();
                        const std::string event = "data: " + std::to_string(now) + " " + padding + "\n\n";
                        if (!sink.write(event.data(), event.size()))
                            return false;
                    }
                    const std::string done = "data: [DONE]\n\n";
                    sink.write(done.data(), done.size());
                    sink.done();
                    return true;
                });
        });
        // Each event leaves at once, as a model server flushes every token.
        m_server.set_tcp_nodelay(true);
        // The system picks a free port, and binding before the thread starts means m_port is set
        // before url() can be asked for.
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        // Waiting here means that the first request, and stop() in the destructor, meet a running
        // server.
        while (!m_server.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~TimestampServer()
    {
        // stop() makes listen_after_bind() return; without it the join would wait forever.
        m_server.stop();
        m_thread.join();
    }
    // No lock guards m_pacing, which the server's threads read: call this between streams, as the
    // benchmarks do before their loops.
    void setPacing(Pacing pacing) { m_pacing = pacing; }
    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/v1/stream").arg(m_port)); }

private:
    httplib::Server m_server;
    std::thread m_thread;
    int m_port = 0;
    Pacing m_pacing;
};

struct RunResult {
    int fragments = 0;
    qint64 bytes = 0;
    std::vector<double> latenciesMicros;
    bool ok = false;
};

// Runs one stream to its end in a nested event loop on the calling thread. The handlers capture
// locals by reference, which holds because exec() returns only after finished or failed quits the
// loop; ok stays false after a failure.
RunResult streamOnce(StreamingTransport& transport, const QUrl& url, bool measureLatency)
{
    EventStreamSource source{
        [url](const QString&) -> std::expected<HttpRequest, AIServiceError> {
            HttpRequest request;
            request.url = url;
            request.body = "{}";
            return request;
        },
        [](const QString& data) {
            return data == QLatin1String("[DONE]") ? StreamDelta::completed() : StreamDelta::text(data);
        },
        [](const HttpResponseHead& head, const QByteArray&) { return AIServiceError::serverError(head.statusCode); }};

    RunResult result;
    std::unique_ptr<TextStream> stream = transport.runEventStream(std::move(source));
    QEventLoop loop;
    QObject::connect(stream.get(), &TextStream::fragmentReceived, [&](const QString& fragment) {
        if (measureLatency) {
            const auto now = Clock::now().time_since_epoch().count();
            // A fragment is the stamp, a space and the padding, so the digits before the first
            // space are the time of writing.
            const qsizetype space = fragment.indexOf(QLatin1Char(' '));
            const long long written = fragment.left(space).toLongLong();
            // Takes clock ticks as nanoseconds: a difference of 250000 gives 250 microseconds.
            result.latenciesMicros.push_back(double(now - written) / 1000.0);
        }
        ++result.fragments;
        // The text is ASCII, so its length in UTF-16 units equals its bytes: 32 characters count
        // as 40. HTTP chunk framing is left out.
        result.bytes += fragment.size() + 8; // "data: " and the blank line
    });
    QObject::connect(stream.get(), &TextStream::finished, [&] { result.ok = true; loop.quit(); });
    QObject::connect(stream.get(), &TextStream::failed, [&](const AIServiceError&) { loop.quit(); });
    loop.exec();
    return result;
}

// Picks the nearest rank without interpolating, sorting its own copy of the values. With 6000
// values, p = 0.99 gives 0.99 * 5999 + 0.5 = 5939.51, so index 5939; an empty list gives 0.
double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5));
    return values[index];
}

// Started at the first call and shared by both benchmarks; each makes that call before its timed
// loop, so the start is not measured.
TimestampServer& server()
{
    static TimestampServer instance;
    return instance;
}

// Back to back: the server writes as fast as the socket takes it.
void BM_StreamThroughput(benchmark::State& state)
{
    server().setPacing({int(state.range(0)), {}, int(state.range(1))});
    // Made outside the loop, so setting up the client and transport is not timed.
    HttpClient client;
    StreamingTransport transport(client);
    qint64 events = 0;
    qint64 bytes = 0;
    for (auto _ : state) {
        const RunResult result = streamOnce(transport, server().url(), false);
        if (!result.ok) {
            state.SkipWithError("stream failed");
            return;
        }
        events += result.fragments;
        bytes += result.bytes;
    }
    // kIsRate divides the total by the elapsed time, which is wall time because of UseRealTime()
    // below.
    state.counters["events_per_s"] = benchmark::Counter(double(events), benchmark::Counter::kIsRate);
    state.counters["MB_per_s"] = benchmark::Counter(double(bytes) / 1e6, benchmark::Counter::kIsRate);
}
// Arguments are events and padding bytes: many small events, then fewer large ones. Real time is
// used because much of the work happens off the main thread, whose CPU time would miss it.
BENCHMARK(BM_StreamThroughput)->Args({20000, 16})->Args({5000, 400})->Unit(benchmark::kMillisecond)->UseRealTime();

// Paced like a model answering: one event every 500 microseconds.
void BM_StreamLatency(benchmark::State& state)
{
    server().setPacing({int(state.range(0)), std::chrono::microseconds(500), 16});
    HttpClient client;
    StreamingTransport transport(client);
    std::vector<double> latencies;
    for (auto _ : state) {
        const RunResult result = streamOnce(transport, server().url(), true);
        if (!result.ok) {
            state.SkipWithError("stream failed");
            return;
        }
        // Samples of all iterations are pooled, so the percentiles cover every event measured
        // rather than averaging one figure per run.
        latencies.insert(latencies.end(), result.latenciesMicros.begin(), result.latenciesMicros.end());
    }
    state.counters["latency_median_us"] = percentile(latencies, 0.5);
    state.counters["latency_p99_us"] = percentile(latencies, 0.99);
}
// 2000 events at least 500 microseconds apart make each iteration last a second or more, hence the
// fixed count of three.
BENCHMARK(BM_StreamLatency)->Arg(2000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    // The event loop in streamOnce() needs an application object, so it is created before any
    // benchmark runs.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
