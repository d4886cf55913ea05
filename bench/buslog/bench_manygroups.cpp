// The same 1,000,000 frames converted (benchconvert.h) from two layouts: as another tool writes
// bus logs, one channel group per frame kind and bus channel (850 groups, each with its own
// record id), and as the logger groups them, one group per frame kind (8 groups). Both are one
// unsorted data group of the logger's bit-packed groups with 2-byte record ids, so the records
// differ in their record ids only; times rise in steps of 0 to 3 microseconds, so groups tie
// often. The merge of the groups' events by time is what differs: the many-group conversion
// should take no more than about twice the few-group one. And one data group of 5,000 and of
// 40,000 LIN groups of one frame each: the work per group should not grow with the groups, so
// 40,000 take no more than about eight times what 5,000 take.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "benchchild.h"
#include "benchconvert.h"
#include "mdf/mdflogstream.h"
#include "support/loggerimage.h"

namespace {

constexpr uint64_t kFrames = 1'000'000;
constexpr uint64_t kManyGroups = 850;

// The frame kinds, as LoggerLayoutGroups lists them (without CAN FD and its VLSD group).
enum Kind : uint8_t { kCan, kRemote, kError, kLin, kChecksum, kReceive, kSync, kTransmission, kKinds };
constexpr size_t kTemplateOf[kKinds] = {0, 3, 4, 5, 6, 7, 8, 9};

// With `groups` = kKinds one group per kind; otherwise one per kind and bus channel, the
// channels spread so that the groups number `groups`: kind k has channels 1 to channels(k).
uint32_t ChannelsOf(uint64_t groups, unsigned kind) {
  return static_cast<uint32_t>(groups / kKinds + (kind < groups % kKinds ? 1 : 0));
}

using bench::Recording;

// Appends the record of a frame of the kind on the channel to the group (numbered from 0) at the
// time, its fields drawn from `draw`.
void PutRecord(std::vector<uint8_t>& out, uint64_t group, uint64_t time, Kind kind, uint32_t channel, uint32_t draw) {
  const auto put = [&out](uint64_t value, int width) { test::PutLe(out, value, width); };
  put(group + 1, 2);
  put(time, 8);
  const uint32_t can_id = draw >> 3 & 0x7FF;
  switch (kind) {
    case kCan:
      put(channel, 1);
      put(can_id, 4);
      put(8 << 4, 1);
      put(8, 1);
      put(uint64_t{draw} * 0x9E3779B97F4A7C15ULL, 8);
      break;
    case kRemote:
      put(channel, 1);
      put(can_id, 4);
      put(8, 1);
      put(8, 1);
      break;
    case kError:
      put(channel, 1);
      put(draw >> 12 & 7, 1);
      break;
    case kLin:
    case kChecksum:
      put(channel, 1);
      put(draw >> 10 & 0xBF, 1);
      put(0x88, 1);
      if (kind == kChecksum) put(draw >> 16 & 0xFF, 1);
      put(uint64_t{draw} * 0x2545F4914F6CDD1DULL, 8);
      break;
    default:  // LIN receive, sync and transmission errors (a sync error's ID byte unused)
      put(channel, 1);
      put(draw >> 10 & 0x3F, 1);
      break;
  }
}

// The spec's image in a temporary file named by `what`.
Recording Written(const test::ImageSpec& spec, uint64_t frames, const std::string& what) {
  const std::vector<uint8_t> image = test::BuildLoggerImage(spec);
  Recording recording;
  recording.size = image.size();
  recording.frames = frames;
  recording.path = "/tmp/bench_manygroups_" + std::to_string(::getpid()) + "_" + what + ".mf4";
  std::ofstream(recording.path, std::ios::binary)
      .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  return recording;
}

test::ImageSpec EmptySpec() {
  test::ImageSpec spec;
  spec.start_ns = 1'700'000'000'000'000'000ULL;
  spec.header_comment = test::HeaderCommentWith("0000BE1C", "1", "1");
  spec.record_id_size = 2;
  return spec;
}

Recording MakeRecording(uint64_t groups) {
  test::ImageSpec spec = EmptySpec();
  const std::vector<test::ImageGroup> templates = test::LoggerLayoutGroups();
  // first[k]: the index of kind k's first group; its channel c has group first[k] + c - 1.
  std::vector<uint64_t> first(kKinds, 0);
  for (unsigned kind = 0; kind < kKinds; ++kind) {
    first[kind] = spec.groups.size();
    for (uint32_t channel = 1; channel <= ChannelsOf(groups, kind); ++channel) {
      test::ImageGroup group = templates[kTemplateOf[kind]];
      group.record_id = spec.groups.size() + 1;
      spec.groups.push_back(group);
    }
  }
  spec.records.reserve(kFrames * 30);
  bench::XorShift random;
  uint64_t time = 0;
  for (uint64_t frame = 0; frame < kFrames; ++frame) {
    const uint32_t draw = random.Next();
    const uint32_t mix = draw % 100;
    const Kind kind = mix < 60   ? kCan
                      : mix < 68 ? kRemote
                      : mix < 75 ? kError
                      : mix < 90 ? kLin
                      : mix < 94 ? kChecksum
                                 : static_cast<Kind>(kReceive + mix % 3);
    time += draw >> 30;
    const uint32_t channel = 1 + (draw >> 8) % ChannelsOf(kManyGroups, kind);
    const uint64_t group = groups == kKinds ? uint64_t{kind} : first[kind] + channel - 1;
    PutRecord(spec.records, group, time, kind, channel, draw);
    ++spec.groups[group].cycles;
  }
  return Written(spec, kFrames, std::to_string(groups));
}

// One data group of `groups` LIN groups (record ids up to 65,535) with one frame each.
Recording MakeOneFramePerGroup(uint64_t groups) {
  test::ImageSpec spec = EmptySpec();
  test::ImageGroup lin = test::LoggerLayoutGroups()[kTemplateOf[kLin]];
  lin.cycles = 1;
  bench::XorShift random;
  for (uint64_t group = 0; group < groups; ++group) {
    lin.record_id = group + 1;
    spec.groups.push_back(lin);
    PutRecord(spec.records, group, group, kLin, 1, random.Next());
  }
  return Written(spec, groups, "one_frame_" + std::to_string(groups));
}

// Converts the recording in a child for each iteration, and reports the phases of the last.
void Convert(benchmark::State& state, const Recording& recording, uint64_t groups) {
  bench::Result last;
  for (auto _ : state) {
    last = bench::RunInChild<bench::Result>([&] { return bench::ConvertOnce(recording.path); });
    if (!last.ok || last.events != recording.frames) {
      state.SkipWithError("the conversion failed or lost frames");
      break;
    }
    state.SetIterationTime(last.open_s + last.iterator_s + last.chain_s + last.finalize_s);
  }
  state.counters["groups"] = static_cast<double>(groups);
  state.counters["input_MB"] = static_cast<double>(recording.size) / 1e6;
  state.counters["frames"] = static_cast<double>(recording.frames);
  state.counters["peak_MiB"] = last.peak_mib;
  state.counters["open_s"] = last.open_s;
  state.counters["iterator_s"] = last.iterator_s;
  state.counters["chain_s"] = last.chain_s;
  state.counters["finalize_s"] = last.finalize_s;
}

// The argument: the number of channel groups.
void BM_ConvertManyGroups(benchmark::State& state) {
  mdf::InstallLogCallback({});
  const auto groups = static_cast<uint64_t>(state.range(0));
  Convert(state, MakeRecording(groups), groups);
}

// The argument: the number of channel groups, of one frame each, in one data group.
void BM_ConvertManyGroupsOneDg(benchmark::State& state) {
  mdf::InstallLogCallback({});
  const auto groups = static_cast<uint64_t>(state.range(0));
  Convert(state, MakeOneFramePerGroup(groups), groups);
}

}  // namespace

BENCHMARK(BM_ConvertManyGroups)
    ->Arg(kKinds)
    ->Arg(kManyGroups)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(2);

BENCHMARK(BM_ConvertManyGroupsOneDg)
    ->Arg(5'000)
    ->Arg(40'000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(2);
