// The XSVF player against a plain packing loop. The player plays a large
// image (long XSDR shifts, chained XSDRB/C/E shifts, waits) into a null
// sink; the loop packs the same number of 4-bit samples two per byte into
// the same size of buffer and sink. Both report samples per second, and the
// run ends with the ratio player / loop (goal: at least 0.5).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "firmware/xsvf_player.h"
#include "firmware/xsvf_ports.h"
#include "firmware/xsvf_writer.h"

namespace {

using namespace vexaport;

// Image shape: long DR shifts of the longest value an image may carry, each
// followed by a short wait, then chains of XSDRB/C/E, then long waits.
constexpr uint32_t kShiftBytes = 7000;
constexpr int kLongShifts = 200;
constexpr uint32_t kRunTestMicroseconds = 500;
constexpr int kChains = 40;
constexpr int kChainLinks = 8;
constexpr int kLongWaits = 20;
constexpr uint32_t kLongWaitMicroseconds = 250000;

std::vector<uint8_t> PseudoRandomBytes(size_t count, uint32_t seed) {
  std::vector<uint8_t> bytes(count);
  for (auto& byte : bytes) {
    seed = seed * 1664525U + 1013904223U;
    byte = static_cast<uint8_t>(seed >> 24);
  }
  return bytes;
}

std::vector<uint8_t> MakeImage() {
  XsvfWriter image;
  image.Comment("benchmark image").State(kTapRunTestIdle).Sir(8, std::vector<uint8_t>{0x05});
  image.SdrSize(kShiftBytes * 8).RunTest(kRunTestMicroseconds);
  for (int i = 0; i < kLongShifts; ++i) image.Sdr(PseudoRandomBytes(kShiftBytes, static_cast<uint32_t>(i)));
  image.RunTest(0);
  for (int chain = 0; chain < kChains; ++chain) {
    image.SdrB(PseudoRandomBytes(kShiftBytes, 1000U + static_cast<uint32_t>(chain)));
    for (int link = 0; link < kChainLinks; ++link) image.SdrC(PseudoRandomBytes(kShiftBytes, static_cast<uint32_t>(link)));
    image.SdrE(PseudoRandomBytes(kShiftBytes, 2000U + static_cast<uint32_t>(chain)));
  }
  for (int i = 0; i < kLongWaits; ++i) image.Wait(kTapRunTestIdle, kTapRunTestIdle, kLongWaitMicroseconds);
  image.Complete();
  return image.Bytes();
}

struct NullSink {
  uint64_t bytes = 0;
  static int32_t Send(void* context, const uint8_t* data, uint32_t length) {
    benchmark::DoNotOptimize(data[length - 1]);
    static_cast<NullSink*>(context)->bytes += length;
    return 0;
  }
};

const std::vector<uint8_t>& Image() {
  static const std::vector<uint8_t> image = MakeImage();
  return image;
}

// Samples one play of the image gives (each stream byte carries two).
uint64_t SamplesPerPlay() {
  static const uint64_t samples = [] {
    std::vector<uint8_t> buffer(kSignalsBufferBytes);
    NullSink sink;
    xsvfResetPorts(Image().data(), static_cast<uint32_t>(Image().size()), buffer.data(), kSignalsBufferBytes,
                   &NullSink::Send, &sink);
    xsvfExecute();
    const bool odd = outputtingHighNibble == 0;
    xsvfFlushSignals();
    return sink.bytes * 2 - (odd ? 1 : 0);
  }();
  return samples;
}

void BM_XsvfPlayer(benchmark::State& state) {
  std::vector<uint8_t> buffer(kSignalsBufferBytes);
  NullSink sink;
  for (auto _ : state) {
    xsvfResetPorts(Image().data(), static_cast<uint32_t>(Image().size()), buffer.data(), kSignalsBufferBytes,
                   &NullSink::Send, &sink);
    benchmark::DoNotOptimize(xsvfExecute());
    xsvfFlushSignals();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * SamplesPerPlay()));
  state.counters["image_bytes"] = static_cast<double>(Image().size());
}
BENCHMARK(BM_XsvfPlayer)->Unit(benchmark::kMillisecond);

// The same number of samples, each the clock with TDI from the next bit of
// the image, packed two per byte by a plain loop.
void BM_PlainPacking(benchmark::State& state) {
  const uint64_t samples = SamplesPerPlay();
  const std::vector<uint8_t>& bits = Image();
  std::vector<uint8_t> buffer(kSignalsBufferBytes);
  NullSink sink;
  for (auto _ : state) {
    uint32_t offset = 0;
    bool high = true;
    size_t next = 0;
    uint32_t source = 0;
    for (uint64_t i = 0; i < samples; ++i) {
      if (i % 8 == 0) {
        source = bits[next];
        if (++next == bits.size()) next = 0;
      }
      const auto sample = static_cast<uint8_t>(1U | ((source & 1U) << 1));
      source >>= 1;
      if (high) {
        buffer[offset] = static_cast<uint8_t>(sample << 4);
      } else {
        buffer[offset] |= sample;
        if (++offset == buffer.size()) {
          NullSink::Send(&sink, buffer.data(), offset);
          offset = 0;
        }
      }
      high = !high;
    }
    if (offset != 0 || !high) NullSink::Send(&sink, buffer.data(), offset + (high ? 0 : 1));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * samples));
}
BENCHMARK(BM_PlainPacking)->Unit(benchmark::kMillisecond);

// Prints as usual and keeps each benchmark's samples per second.
class RateReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      const auto rate = run.counters.find("items_per_second");
      if (rate != run.counters.end() && run.run_type == Run::RT_Iteration) rates[run.benchmark_name()] = rate->second;
    }
  }
  std::map<std::string, double> rates;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const auto player = reporter.rates.find("BM_XsvfPlayer");
  const auto packing = reporter.rates.find("BM_PlainPacking");
  std::printf("samples per play: %llu\n", static_cast<unsigned long long>(SamplesPerPlay()));
  if (player != reporter.rates.end() && packing != reporter.rates.end()) {
    std::printf("player: %.0f samples/s\nplain packing: %.0f samples/s\nratio player/packing: %.2f (goal >= 0.50)\n",
                player->second, packing->second, player->second / packing->second);
  }
  return 0;
}
