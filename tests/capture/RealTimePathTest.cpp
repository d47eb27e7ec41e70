#include "VelmoraCaptureCore/capture/AudioLevelMeter.h"
#include "VelmoraCaptureCore/capture/PCMCaptureBuffer.h"
#include "VelmoraCaptureCore/diagnostics/IssueReporter.h"

#include "AllocationCounter.h"
#include "AudioTestSupport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

using velmora::AudioLevelMeter;
using velmora::IssueReporter;
using velmora::PCMBufferView;
using velmora::PCMCaptureBuffer;
using velmora::SourceKind;
using velmora::test::AllocationCounter;

TEST(RealTimePathTest, TheCounterSeesAllocations)
{
    AllocationCounter counter;
    auto allocated = std::make_unique<int>(1);
    auto array = std::make_unique<float[]>(16);
    EXPECT_EQ(counter.count(), 2);
}

TEST(RealTimePathTest, HandingBuffersToTheCaptureAllocatesNothing)
{
    QTemporaryDir dir;
    PCMCaptureBuffer buffer(std::make_shared<IssueReporter>(), SourceKind::microphone);
    AudioLevelMeter meter;
    buffer.start({ 48000.0, 2 }, QUrl::fromLocalFile(dir.filePath(QStringLiteral("rt.wav"))));
    const auto interleaved = velmora::test::sine(960, 2, 440.0, 48000.0, 0.5f);
    const auto plane = velmora::test::sine(960, 1, 440.0, 48000.0, 0.5f);
    const float *planes[] = { plane.data(), plane.data() };
    const auto handOver = [&](const PCMBufferView &view, uint64_t hostTime) {
        if (buffer.append(view, hostTime))
            meter.ingest(view);
        else
            meter.reset();
    };

    int64_t allocations = 0;
    uint64_t hostTime = 1'000'000'000;
    {
        AllocationCounter counter;
        // More than the ring holds, so that refused buffers are among them.
        for (int i = 0; i < 400; ++i, hostTime += 20'000'000)
            handOver(
                i % 2 ? PCMBufferView::interleaved(interleaved.data(), 2, 960) : PCMBufferView::planar(planes, 2, 960),
                hostTime);
        allocations = counter.count();
    }
    buffer.pause(hostTime);
    {
        AllocationCounter counter;
        handOver(PCMBufferView::interleaved(interleaved.data(), 2, 960), hostTime + 1);
        allocations += counter.count();
    }
    const auto outcome = buffer.finish();
    EXPECT_EQ(allocations, 0);
    EXPECT_EQ(outcome.callbackCount, 400);
}
