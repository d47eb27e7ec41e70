// The launch's first recovery pass over 1000 stored recordings, none of them interrupted (goal: 20 ms).
// At launch the store has already been read once by the services built before it (delivery and the
// recent list read the pending visits), so the pass meets a store that knows the index: that is the
// figure the goal is about. The cold figure, with the index read and parsed, is shown beside it.

#include "PendingRecordings.h"

#include "VelmoraCaptureCore/app/InterruptedVisitRecovery.h"
#include "VelmoraCaptureCore/diagnostics/IssueReporter.h"
#include "VelmoraCaptureCore/recorder/RecordingStore.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

namespace {

using namespace velmora;

const bench::PendingFolder &pending()
{
    static const bench::PendingFolder folder;
    return folder;
}

void runPass(benchmark::State &state, RecordingStore &store, IssueReporter &issues)
{
    const InterruptedVisitRecovery::FirstPass pass = InterruptedVisitRecovery::firstPass(store, issues);
    if (pass.marked != 0 || !pass.queue.empty())
        state.SkipWithError("a recording was taken for interrupted");
    benchmark::DoNotOptimize(pass);
}

void BM_FirstRecoveryPassAtLaunch(benchmark::State &state)
{
    IssueReporter issues;
    for (auto _ : state) {
        state.PauseTiming();
        RecordingStore store(pending().folder, issues);
        benchmark::DoNotOptimize(store.all());
        state.ResumeTiming();
        runPass(state, store, issues);
    }
    state.SetLabel("1000 stored, none interrupted; the store read once before, as at launch");
}
BENCHMARK(BM_FirstRecoveryPassAtLaunch)->Unit(benchmark::kMillisecond);

void BM_FirstRecoveryPassColdStore(benchmark::State &state)
{
    IssueReporter issues;
    for (auto _ : state) {
        RecordingStore store(pending().folder, issues);
        runPass(state, store, issues);
    }
    state.SetLabel("1000 stored, none interrupted; the index read and parsed in the pass");
}
BENCHMARK(BM_FirstRecoveryPassColdStore)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
