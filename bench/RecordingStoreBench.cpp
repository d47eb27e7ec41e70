// What a pending list of 1000 visits costs the store: one upsert (read, decode, replace, encode, write a
// temporary file, fsync, rename) and one all() (read, decode, one file test per recording).
#include "VelmoraCaptureCore/recorder/RecordingStore.h"
#include "VelmoraCaptureCore/diagnostics/IssueReporter.h"
#include "bench/PendingRecordings.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <vector>

using namespace velmora;

namespace {

using namespace velmora::bench;

void BM_UpsertInto1000Pending(benchmark::State &state)
{
    PendingFolder pending;
    IssueReporter issues;
    RecordingStore store(pending.folder, issues);
    Recording recording = pending.recordings[pendingCount / 2];
    for (auto _ : state) {
        ++recording.deliveryAttempts;
        store.upsert(recording);
    }
    state.counters["indexBytes"] = double(QFileInfo(store.url()).size());
}
BENCHMARK(BM_UpsertInto1000Pending)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_AllOver1000Pending(benchmark::State &state)
{
    PendingFolder pending;
    IssueReporter issues;
    RecordingStore store(pending.folder, issues);
    for (auto _ : state) {
        const auto all = store.all();
        if (all.size() != std::size_t(pendingCount))
            state.SkipWithError("not every recording was listed");
        benchmark::DoNotOptimize(all);
    }
}
BENCHMARK(BM_AllOver1000Pending)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

BENCHMARK_MAIN();
