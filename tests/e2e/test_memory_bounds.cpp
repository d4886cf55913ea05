// What one input may make a conversion hold or spend: payloads and records that deflate a
// thousandfold convert whole; memory that runs short gives one line naming the file, whichever
// allocation it was (a container's body, the whole-file buffer, the events of the records),
// and the input is kept; a block that many blocks link is read once for them, also where a
// cycle or a bound cuts it, or what is read again stays within the ceiling; the channel groups of
// one data group cost the same each; the key derivation of nested encrypted layers has one bound
// per file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "logmendrun.h"
#include "mdf/channeltypes.h"
#include "platform/container.h"
#include "support/bytes.h"
#include "support/deflate.h"
#include "support/genericfile.h"
#include "support/loggerimage.h"
#include "support/loggerrecording.h"

namespace e2e {
namespace {

// A recording with blocks added behind it that a legitimate writer would not add, linked from
// its first bus group: the recording's frames are all it holds.
class LinkedRecording {
 public:
  LinkedRecording() : bytes_(test::LoggerRecording(info_, traffic_.can, traffic_.lin)), image_(out_) {
    const int64_t data_group = LinkAt(64, 0);  // the header's first data group
    for (group_ = LinkAt(data_group, 1); (Flags(group_) & 1) != 0;) group_ = LinkAt(group_, 0);  // not a VLSD group
    last_group_ = group_;
    while (LinkAt(last_group_, 0) != 0) last_group_ = LinkAt(last_group_, 0);
    last_channel_ = LinkAt(group_, 1);
    while (LinkAt(last_channel_, 0) != 0) last_channel_ = LinkAt(last_channel_, 0);
  }

  /// A chain of channels: each a byte of the group's frames, named "Extra" (a name no bus
  /// field has), not yet linked; the positions in order.
  std::vector<int64_t> Channels(size_t count) {
    std::vector<int64_t> positions;
    image_.Channels(std::vector<test::ImageChannel>(count, test::ImageField("Extra", 0, 8, 0, 8)), {}, 0, &positions);
    return positions;
  }
  /// `count` channels appended to the first bus group's channels, their link `index` to `to`.
  void AddChannelsLinking(size_t count, size_t index, int64_t to) {
    const std::vector<int64_t> added = Channels(count);
    for (const int64_t channel : added) image_.PatchLink(channel, index, to);
    image_.PatchLink(last_channel_, 0, added.front());
  }
  /// The first bus group's first channel, whose chain runs on through the channels appended.
  [[nodiscard]] int64_t FirstChannel() const { return LinkAt(group_, 1); }
  /// A chain of `count` channels whose compositions each lead back to its first, a cycle below
  /// each; with `loop` the last one's next link leads back to the first too. The first.
  int64_t MembersComposingTheirChain(size_t count, bool loop) {
    const std::vector<int64_t> members = Channels(count);
    for (const int64_t member : members) image_.PatchLink(member, 1, members.front());
    if (loop) image_.PatchLink(members.back(), 0, members.front());
    return members.front();
  }
  /// Chains of `width` channels, `levels` of them: the composition of each channel of one is the
  /// chain below. The first channel of the top one.
  int64_t NestedMembers(size_t levels, size_t width) {
    int64_t below = 0;
    for (size_t level = 0; level < levels; ++level) {
      const std::vector<int64_t> chain = Channels(width);
      for (const int64_t member : chain) image_.PatchLink(member, 1, below);
      below = chain.front();
    }
    return below;
  }
  /// A conversion of values to texts whose two references lead to the same conversion one level
  /// down, `levels` deep: 2^levels - 1 blocks when read as a tree.
  int64_t ConversionTree(int levels) {
    int64_t below = image_.Text("##TX", "leaf");
    for (int level = 0; level < levels; ++level) below = image_.Block("##CC", {0, 0, 0, 0, below, below}, TextTable());
    return below;
  }
  /// The tree of `levels` whose lowest conversion's references lead back to its top: a cycle
  /// below every path. The top.
  int64_t ConversionCycle(int levels) {
    const int64_t lowest = image_.Block("##CC", {0, 0, 0, 0, 0, 0}, TextTable());
    int64_t below = lowest;
    for (int level = 1; level < levels; ++level) below = image_.Block("##CC", {0, 0, 0, 0, below, below}, TextTable());
    image_.PatchLink(lowest, 4, below);
    image_.PatchLink(lowest, 5, below);
    return below;
  }
  /// `count` channel groups without records after the last group, each linking the channels.
  void AddGroupsLinking(size_t count, int64_t channels) {
    int64_t next = 0;
    for (size_t i = count; i-- > 0;) {
      test::ImageGroup group;
      group.record_id = 100 + i;
      group.data_bytes = 19;
      next = image_.GroupBlock(group, next, channels, 0, 0);
    }
    image_.PatchLink(last_group_, 0, next);
  }
  int64_t Text(const std::string& text) { return image_.Text("##TX", text); }

  [[nodiscard]] std::string Bytes() const { return {bytes_.begin(), bytes_.end()}; }
  [[nodiscard]] std::vector<Frame> Frames() const { return Expected(info_, traffic_); }

 private:
  [[nodiscard]] int64_t LinkAt(int64_t block, size_t index) const {
    return test::HeaderAt(bytes_, block).links.at(index);
  }
  // The data of a conversion of values to texts with two references: value 0, or the default.
  static std::vector<uint8_t> TextTable() {
    return test::Bytes().U8(7).U8(0).U16(0).U16(2).U16(1).F64(0).F64(0).F64(0);
  }
  // The flags of a channel group: behind its six links, record id and cycle count.
  [[nodiscard]] uint16_t Flags(int64_t group) const {
    return static_cast<uint16_t>(test::ReadU64(bytes_, static_cast<size_t>(group) + 24 + 48 + 16) & 0xFFFF);
  }

  RecordingInfo info_;
  Traffic traffic_ = SomeTraffic(4);
  std::vector<uint8_t> bytes_;
  test::VectorOutput out_{bytes_};
  test::ImageWriter image_;
  int64_t group_ = 0;
  int64_t last_group_ = 0;
  int64_t last_channel_ = 0;
};

class MemoryBounds : public LogmendRun {
 protected:
  /// Runs logmend with its address space limited to `kib` KiB, where the sanitizers (which
  /// reserve more than any limit) are not built in; false there, and the run is skipped.
  /// With `cpu_seconds`, its processor time is limited too: a guard that kills a run that would
  /// not end (a cost that grows with the square of a count), far above what any run takes.
  bool RunLimited(uint64_t kib, const std::vector<std::string>& args, test::ProgramResult& result,
                  unsigned cpu_seconds = 0) {
#ifdef LOGMEND_SANITIZED
    (void)kib;
    (void)args;
    (void)result;
    (void)cpu_seconds;
    return false;
#else
    const std::string cpu = cpu_seconds > 0 ? " && ulimit -t " + std::to_string(cpu_seconds) : "";
    std::vector<std::string> shell = {"-c", "ulimit -v " + std::to_string(kib) + cpu + " && exec \"$0\" \"$@\"",
                                      LOGMEND_BINARY};
    shell.insert(shell.end(), args.begin(), args.end());
    result = test::RunProgram("/bin/sh", shell, dir_.Path(), dir_.Path());
    return true;
#endif
  }

  /// The peak memory (KiB) of converting the recording of LinkedRecording alone, within the
  /// limit of the runs of its linked files; false where the sanitizers are built in.
  bool PlainPeakKib(uint64_t& kib) {
    Write("plain.MF4", LinkedRecording().Bytes());
    test::ProgramResult plain;
    if (!RunLimited(kLinkedLimitKib, {"-d", "plain.MF4"}, plain)) return false;
    EXPECT_EQ(plain.status, 0) << plain.err;
    kib = plain.peak_kib;
    return true;
  }
  /// Converts the linked file (below 1 MB) as `name` within the limit, and `cpu_seconds` if given.
  test::ProgramResult RunLinked(const LinkedRecording& file, const std::string& name, unsigned cpu_seconds = 0) {
    EXPECT_LT(file.Bytes().size(), 1'000'000U);
    Write(name, file.Bytes());
    test::ProgramResult result;
    RunLimited(kLinkedLimitKib, {"-d", name}, result, cpu_seconds);
    return result;
  }
  static constexpr uint64_t kLinkedLimitKib = 3'000'000;
  /// No run here takes more than a few seconds; the guard is no measure of speed (the
  /// benchmarks are), only an end for a run that would take hours.
  static constexpr unsigned kHangGuardSeconds = 120;

  /// The run failed for memory, with the one line that names the input, and kept it.
  void ExpectOutOfMemory(const test::ProgramResult& result, const std::string& name) {
    EXPECT_EQ(result.status, 8) << result.err;
    EXPECT_TRUE(Exists(name));
    EXPECT_TRUE(HasLine(result, "E Out of memory while reading input file " + name)) << result.err;
    for (const char* other : {"Could not allocate buffer", "Could not read the records", "Could not decompress file",
                              "Could not open MDF", "Damaged input file"}) {
      EXPECT_EQ(result.err.find(other), std::string::npos) << other << "\n" << result.err;
    }
  }
};

// Bits of an LZSS stream with a 2^15-byte window and 2^14-byte back-references: one literal,
// then `copies` back-references of distance 1 and the longest length, each repeating it.
std::string RepeatingBitStream(uint64_t copies) {
  std::string bytes;
  uint64_t bits = 0;
  const auto put = [&bytes, &bits](uint32_t value, int count) {
    for (int i = count - 1; i >= 0; --i, ++bits) {
      if (bits % 8 == 0) bytes.push_back('\0');
      if ((value >> i) & 1U) bytes.back() = static_cast<char>(bytes.back() | (0x80 >> (bits % 8)));
    }
  };
  put(1, 1);
  put('A', 8);
  for (uint64_t i = 0; i < copies; ++i) {
    put(0, 1);
    put(0, 15);
    put((1U << 14) - 1, 14);
  }
  return bytes;
}

// The payloads of a recording whose frames repeat deflate a thousandfold: its signal data of
// 80 MiB in a file of 100 KB are no damage, and every frame converts exact.
TEST_F(MemoryBounds, PayloadsThatDeflateAThousandfoldConvertWhole) {
  const RecordingInfo info;
  test::RecordingLayout layout;
  layout.signal_data_first = true;
  layout.zipped_signal_data = uint64_t{80} << 20;
  const Traffic traffic = SomeTraffic(3);
  std::ostringstream out;
  test::LoggerRecordingWriter writer(out, info, layout);
  std::vector<std::vector<uint8_t>> payloads;
  for (const CanFrameRecord& frame : traffic.can) payloads.push_back(frame.data);
  writer.SignalData(payloads);
  size_t lin = 0;
  for (const CanFrameRecord& frame : traffic.can) {
    while (lin < traffic.lin.size() && traffic.lin[lin].time_us < frame.time_us) writer.Add(traffic.lin[lin++]);
    writer.Add(frame);
  }
  while (lin < traffic.lin.size()) writer.Add(traffic.lin[lin++]);
  writer.Finish();
  ASSERT_LT(out.str().size(), 200'000U);
  Write("zipped.MF4", out.str());
  const test::ProgramResult result = Run({"-d", "zipped.MF4"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_FALSE(Exists("zipped.MF4"));
  EXPECT_EQ(ReadFrames(dir_.Path("zipped_out.MF4")), Expected(info, traffic));
  EXPECT_TRUE(Checked("zipped_out.MF4"));
}

// Memory that runs short fails the file with one line naming it, whichever allocation it was:
// the body of a container that decompresses to 256 MiB, a whole-file buffer of a gigabyte, the
// events of four million records that deflated to 100 KB.
TEST_F(MemoryBounds, MemoryThatRunsShortIsOneLineNamingTheFile) {
  Write("bomb.MFC", test::CompressedContainerOf(RepeatingBitStream(16384), 14, 1U << 15, false));
  Write("small.MF4", RecordingOf({}, SomeTraffic(1)));
  {
    constexpr uint64_t kRecords = 4'000'000;
    std::vector<uint8_t> records;
    const std::vector<uint8_t> record = test::ComposedCanRecord(1, 1000, 0x123, 0, 8, {1, 2, 3, 4, 5, 6, 7, 8});
    records.reserve(kRecords * record.size());
    for (uint64_t i = 0; i < kRecords; ++i) records.insert(records.end(), record.begin(), record.end());
    std::vector<uint8_t> bytes;
    test::VectorOutput out(bytes);
    test::ImageWriter image(out);
    image.Identification("MDF     ", "4.11", 411, "QX", 0);
    const int64_t hd = image.Header(1'767'225'600'000'000'000ULL, test::HeaderCommentWith("0000ABCD", "1", "1"),
                                    {test::ImageHistory{}});
    const int64_t dg = image.DataGroup(1, image.Groups({test::ComposedCanGroup(1, kRecords)}), 0);
    image.PatchLink(hd, 0, dg);
    image.PatchLink(dg, 2, image.Zipped(test::Deflated(records), records.size()));
    ASSERT_LT(bytes.size(), 500'000U);
    Write("events.MF4", {bytes.begin(), bytes.end()});
  }
  const struct {
    const char* name;
    std::vector<std::string> args;
  } cases[] = {
      {"bomb.MFC", {"-d", "bomb.MFC"}},
      {"small.MF4", {"-d", "-b", "1000000000", "small.MF4"}},
      {"events.MF4", {"-d", "events.MF4"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::ProgramResult result;
    if (!RunLimited(160'000, c.args, result)) GTEST_SKIP() << "the sanitizers reserve more than any limit";
    ExpectOutOfMemory(result, c.name);
  }
}

// A block that many blocks link is read once for all of them, or what is read again for each
// is counted in the file's memory account: the small files of these shapes convert whole, or
// fail as memory that ran short, within a gigabyte above what the recording alone takes.
TEST_F(MemoryBounds, BlocksLinkedByManyBlocksStayWithinTheCeiling) {
  const struct {
    const char* name;
    std::function<void(LinkedRecording&)> add;
    bool converts;  // else: memory runs short
  } cases[] = {
      {"a conversion tree of 8,191 blocks that 1,000 channels link",
       [](LinkedRecording& file) { file.AddChannelsLinking(1000, 4, file.ConversionTree(13)); }, true},
      {"one chain of 2,500 members that 2,500 channels compose",
       [](LinkedRecording& file) { file.AddChannelsLinking(2500, 1, file.Channels(2500).front()); }, true},
      {"one text of 512,000 bytes that names 1,900 channels",
       [](LinkedRecording& file) { file.AddChannelsLinking(1900, 2, file.Text(std::string(512'000, 'n'))); }, true},
      {"700 channel groups that link one chain of 700 channels",
       [](LinkedRecording& file) { file.AddGroupsLinking(700, file.Channels(700).front()); }, true},
      {"2,500 channel groups that link one chain of 2,500 channels",
       [](LinkedRecording& file) { file.AddGroupsLinking(2500, file.Channels(2500).front()); }, false},
  };
  uint64_t plain_kib = 0;
  if (!PlainPeakKib(plain_kib)) GTEST_SKIP() << "the sanitizers reserve more than any limit";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LinkedRecording file;
    c.add(file);
    const test::ProgramResult result = RunLinked(file, "linked.MF4");
    if (c.converts) {
      EXPECT_EQ(result.status, 0) << result.err;
      EXPECT_FALSE(Exists("linked.MF4"));
      EXPECT_EQ(ReadFrames(dir_.Path("linked_out.MF4")), file.Frames());
      EXPECT_TRUE(Checked("linked_out.MF4"));
    } else {
      ExpectOutOfMemory(result, "linked.MF4");
    }
    EXPECT_LT(result.peak_kib, plain_kib + (uint64_t{1} << 20)) << "KiB";
    std::remove(dir_.Path("linked.MF4").c_str());
    std::remove(dir_.Path("linked_out.MF4").c_str());
  }
}

// A composition or a conversion that a cycle or a bound cuts, linked by many channels: read once
// where it is cut and kept so, its damage named once for each block and kind of damage, however
// many paths lead to it. Each file is damaged (status 8, input kept), converts its frames, none
// of which the damage touches, and stays within a gigabyte above what the recording alone takes
// (a run that would not end is killed by the guard).
TEST_F(MemoryBounds, CutBlocksThatManyChannelsLinkAreReadAndNamedOnce) {
  const struct {
    const char* name;
    std::function<void(LinkedRecording&)> add;
    size_t damaged;  // blocks with damaged links, at most
  } cases[] = {
      {"the group's own chain as the composition of 1,000 channels",
       [](LinkedRecording& file) { file.AddChannelsLinking(1000, 1, file.FirstChannel()); }, 1},
      {"2,500 channels composed of a chain of 2,500 members that each compose it again",
       [](LinkedRecording& file) { file.AddChannelsLinking(2500, 1, file.MembersComposingTheirChain(2500, false)); },
       2500},
      {"the same chain looped",
       [](LinkedRecording& file) { file.AddChannelsLinking(2500, 1, file.MembersComposingTheirChain(2500, true)); },
       2501},
      {"1,000 channels composed of members nested 40 levels, 30 a level",
       [](LinkedRecording& file) { file.AddChannelsLinking(1000, 1, file.NestedMembers(40, 30)); }, 40 * 30},
      {"a conversion of 14 levels with a cycle below each path, one channel linking it",
       [](LinkedRecording& file) { file.AddChannelsLinking(1, 4, file.ConversionCycle(14)); }, 14},
      {"the same conversion linked by 300 channels",
       [](LinkedRecording& file) { file.AddChannelsLinking(300, 4, file.ConversionCycle(14)); }, 14},
      {"a conversion tree 70 levels deep linked by 300 channels",
       [](LinkedRecording& file) { file.AddChannelsLinking(300, 4, file.ConversionTree(70)); }, 70},
  };
  uint64_t plain_kib = 0;
  if (!PlainPeakKib(plain_kib)) GTEST_SKIP() << "the sanitizers reserve more than any limit";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LinkedRecording file;
    c.add(file);
    const test::ProgramResult result = RunLinked(file, "cut.MF4", kHangGuardSeconds);
    EXPECT_EQ(result.status, 8) << result.err.substr(0, 2000);
    EXPECT_TRUE(Exists("cut.MF4"));
    EXPECT_EQ(ReadFrames(dir_.Path("cut_out.MF4")), file.Frames());
    EXPECT_TRUE(Checked("cut_out.MF4"));
    EXPECT_LT(result.peak_kib, plain_kib + (uint64_t{1} << 20)) << "KiB";
    // Each line of a cut names its damage and the block whose link it is: once each.
    const std::vector<std::string> lines = result.Lines();
    EXPECT_LE(lines.size(), c.damaged + 2);
    std::set<std::string> named;
    size_t repeated = 0;
    std::string repeat;
    for (const std::string& line : lines) {
      const size_t place = line.find(" Position: ");
      const size_t block = line.find(", Block: ", place);
      if (place == std::string::npos || block == std::string::npos) continue;
      if (!named.insert(line.substr(0, place) + line.substr(block)).second && repeated++ == 0) repeat = line;
    }
    EXPECT_EQ(repeated, 0U) << repeat;
    std::remove(dir_.Path("cut.MF4").c_str());
    std::remove(dir_.Path("cut_out.MF4").c_str());
  }
}

// The channel groups of one data group cost the same each, however many there are: 65,000 LIN
// groups of one frame each convert whole within the memory ceiling, and so do 10,000 where a
// channel the fast decoding leaves to the observers (one of a date type, which no field has) sends
// the data group to an observer for each channel; a cost that grows with the square of their
// number meets the guard there. How fast they convert is BM_ConvertManyGroupsOneDg's to tell.
TEST_F(MemoryBounds, ManyChannelGroupsOfOneDataGroupConvertWithinTheCeilings) {
#ifdef LOGMEND_SANITIZED
  GTEST_SKIP() << "the sanitizers reserve more than any limit";  // before the recordings are laid out
#endif
  const struct {
    const char* name;
    uint64_t groups;
    bool observers;
  } cases[] = {
      {"65,000 groups", 65'000, false},
      {"10,000 groups read through observers", 10'000, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::ImageSpec spec;
    spec.start_ns = 1'767'225'600'000'000'000ULL;
    spec.header_comment = test::HeaderCommentWith("0000ABCD", "1", "1");
    spec.record_id_size = 2;
    std::vector<Frame> expected;
    for (uint64_t i = 0; i < c.groups; ++i) {
      // Only the channels a frame needs (time, ID, bus channel, data bytes), no name or source:
      // what the groups cost with their number stands out against what each costs to read.
      test::ImageGroup group = test::PlainLinGroup(i + 1, 1);
      group.name.clear();
      group.bus_type = 0;
      group.channels = {group.channels[0], group.channels[1], group.channels[5], group.channels[6]};
      spec.groups.push_back(group);
      const auto id = static_cast<uint8_t>(i % 64);
      const std::vector<uint8_t> data = {static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8), 3, 4, 5, 6, 7, 8};
      const uint64_t time_us = 1000 + i;
      const std::vector<uint8_t> record = test::PlainLinRecord(i + 1, time_us, id, 8, data, 1, 0, 2);
      spec.records.insert(spec.records.end(), record.begin(), record.end());
      expected.push_back({kBusMsgLinFrame, 1, id, Hex(data), spec.start_ns / 1000 + time_us});
    }
    if (c.observers) spec.groups[0].channels.push_back(test::ImageField("LIN_Frame.Date", mdf::kCanOpenDate, 0, 0, 56));
    const std::vector<uint8_t> bytes = test::BuildLoggerImage(spec);
    Write("groups.MF4", {bytes.begin(), bytes.end()});
    test::ProgramResult result;
    if (!RunLimited(3'000'000, {"-d", "groups.MF4"}, result, kHangGuardSeconds)) {
      GTEST_SKIP() << "the sanitizers reserve more than any limit";
    }
    EXPECT_EQ(result.status, 0) << result.err.substr(0, 2000);
    EXPECT_FALSE(Exists("groups.MF4"));
    EXPECT_EQ(ReadFrames(dir_.Path("groups_out.MF4")), expected);
    std::remove(dir_.Path("groups.MF4").c_str());
    std::remove(dir_.Path("groups_out.MF4").c_str());
  }
}

// Data groups that all name one data block, as no writer lays them out: the block holds the
// records of the first, so the output holds them once, and the file is damaged (one line, input
// kept). No group decodes the block again: 64 groups on one zipped block of 2 MiB of records,
// and 2,000 groups on one plain block, convert within 160 MiB.
TEST_F(MemoryBounds, DataGroupsThatNameOneBlockConvertItsRecordsOnce) {
  const struct {
    const char* name;
    size_t data_groups;
    uint64_t records;
    bool zipped;
  } cases[] = {
      {"zipped.MF4", 64, (uint64_t{2} << 20) / 29, true},
      {"plain.MF4", 2000, 240, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::ImageSpec spec;
    spec.start_ns = 1'767'225'600'000'000'000ULL;
    spec.header_comment = test::HeaderCommentWith("0000ABCD", "1", "1");
    spec.groups = {test::ComposedCanGroup(1, c.records)};
    spec.data_groups = c.data_groups;
    std::vector<Frame> expected;
    for (uint64_t i = 0; i < c.records; ++i) {
      const uint32_t id = 0x100 + static_cast<uint32_t>(i % 8);
      const std::vector<uint8_t> data = {static_cast<uint8_t>(i % 8), 2, 3, 4, 5, 6, 7, 8};
      const uint64_t time_us = 1000 + i / 8;
      const std::vector<uint8_t> record = test::ComposedCanRecord(1, time_us, id, 0, 8, data);
      spec.records.insert(spec.records.end(), record.begin(), record.end());
      expected.push_back({kBusMsgCanDataFrame, 1, id, Hex(data), spec.start_ns / 1000 + time_us});
    }
    if (c.zipped) spec.deflated_records = test::Deflated(spec.records);
    const std::vector<uint8_t> bytes = test::BuildLoggerImage(spec);
    Write(c.name, {bytes.begin(), bytes.end()});
    test::ProgramResult result;
    if (!RunLimited(160'000, {"-d", c.name}, result, kHangGuardSeconds)) {
      GTEST_SKIP() << "the sanitizers reserve more than any limit";
    }
    EXPECT_EQ(result.status, 8) << result.err;
    EXPECT_TRUE(Exists(c.name));
    const std::string line = "Data block named by two data groups. Data groups: ";
    EXPECT_NE(result.err.find("E Damaged input file " + std::string(c.name) + ": " + line), std::string::npos)
        << result.err;
    std::sort(expected.begin(), expected.end());
    const std::string output = std::string(c.name).substr(0, std::string(c.name).size() - 4) + "_out.MF4";
    EXPECT_EQ(ReadFrames(dir_.Path(output)), expected);
    EXPECT_TRUE(Checked(output));
  }
}

// Wherever memory runs short, in the reading, the writing of the output or its worker threads,
// a failed run says so in the one line that names the input (status 8, input kept), and no other
// step's line stands for it; an output under its name holds only frames the input recorded. The
// address space is swept from the smallest in which logmend starts (below it, where it cannot set
// up, "Out of memory!" with 129) until every input converts.
TEST_F(MemoryBounds, EveryRunThatMemoryFailsGivesTheOneLine) {
  RecordingInfo unfinalized;
  unfinalized.finalized = false;
  const test::EncryptionParameters encryption = WritePasswords();
  const struct {
    const char* name;
    std::string bytes;
    std::vector<Frame> frames;
  } inputs[] = {
      {"plain.MF4", RecordingOf({}, SomeTraffic(1)), Expected({}, SomeTraffic(1))},
      {"unfinalized.MF4", RecordingOf(unfinalized, SomeTraffic(2)), Expected(unfinalized, SomeTraffic(2))},
      {"zipped.MFC", test::CompressedContainer(RecordingOf({}, SomeTraffic(3))), Expected({}, SomeTraffic(3))},
      {"locked.MFE", test::EncryptedContainer(test::CompressedContainer(RecordingOf({}, SomeTraffic(4))), encryption),
       Expected({}, SomeTraffic(4))},
  };
  const char* const others[] = {"Could not write output file", "Error during end file callback",
                                "Error on new file",           "Could not open output file",
                                "Could not parse file header", "Could not open MDF",
                                "Damaged input file",          "Could not read the",
                                "Could not decompress",        "Could not decrypt"};
  size_t failed = 0;
  size_t converted_in_a_row = 0;
  for (uint64_t kib = 4000; kib <= 256'000 && converted_in_a_row < 4; kib += 750) {
    bool all_converted = true;
    for (const auto& input : inputs) {
      SCOPED_TRACE(std::string(input.name) + " within " + std::to_string(kib) + " KiB");
      const std::string stem = std::string(input.name).substr(0, std::string(input.name).size() - 4);
      Write(input.name, input.bytes);
      fs::remove(dir_.Path(stem + "_out.MF4"));
      test::ProgramResult result;
      if (!RunLimited(kib, {"-d", "-p", "passwords.json", input.name}, result)) {
        GTEST_SKIP() << "the sanitizers reserve more than any limit";
      }
      if (result.status == 127) {  // the loader found no room for the libraries: logmend never started
        all_converted = false;
        continue;
      }
      if (result.status == 129 && result.err == "Out of memory!\n") {  // nor room to set up
        EXPECT_TRUE(Exists(input.name));
        all_converted = false;
        continue;
      }
      if (result.status == 0) {
        EXPECT_FALSE(Exists(input.name));
        EXPECT_EQ(ReadFrames(dir_.Path(stem + "_out.MF4")), input.frames);
        continue;
      }
      all_converted = false;
      ++failed;
      EXPECT_EQ(result.status, 8) << result.err;
      EXPECT_TRUE(Exists(input.name));
      EXPECT_TRUE(HasLine(result, "E Out of memory while reading input file " + std::string(input.name))) << result.err;
      for (const char* other : others) EXPECT_EQ(result.err.find(other), std::string::npos) << other << result.err;
      // What was read before memory ran short, as for damage; never a frame the input lacks.
      for (const Frame& frame : ReadFrames(dir_.Path(stem + "_out.MF4"))) {
        EXPECT_NE(std::find(input.frames.begin(), input.frames.end(), frame), input.frames.end()) << frame;
      }
      for (const std::string& file : Files(".")) {
        EXPECT_EQ(file.find(".part"), std::string::npos) << file;
        if (file.find(".part") != std::string::npos) fs::remove(dir_.Path(file));  // not met again
      }
    }
    converted_in_a_row = all_converted ? converted_in_a_row + 1 : 0;
  }
  EXPECT_GT(failed, 0U) << "the sweep met no limit that memory ran short in";
  EXPECT_EQ(converted_in_a_row, 4U) << "every input converts in the end";
}

// The key derivation of all the encrypted layers of one file together is bounded: a layer that
// asks for more than the outer ones left is a decryption failure with a line saying so, before
// its key is derived.
TEST_F(MemoryBounds, NestedEncryptedLayersShareOneKeyDerivationBound) {
  Write("passwords.json", "{\"0000ABCD\": \"secret\"}\n");
  test::EncryptionParameters outer;
  outer.password = kPassword;
  outer.device_id = kDevice;
  outer.iterations = 11;
  test::EncryptionParameters inner = outer;
  inner.iterations = 1000;
  const std::string within = test::EncryptedContainer(RecordingOf({}, SomeTraffic(2)), inner);
  Write("within.MFE", test::EncryptedContainer(within, outer));
  // The inner count raised so that both together pass the bound by one (its key is never
  // derived, so the layer need not be valid for it).
  std::string costly = within;
  costly.replace(32, 4, "\x00\x98\x96\x76", 4);  // 9,999,990
  Write("nested.MFE", test::EncryptedContainer(costly, outer));
  const test::ProgramResult result = Run({"-d", "nested.MFE", "within.MFE"});
  EXPECT_EQ(result.status, 2) << result.err;
  EXPECT_TRUE(Exists("nested.MFE"));
  EXPECT_TRUE(HasLine(result,
                      "E Key derivation refused: the layer asks for 9999990 iterations, 9999989 are left of "
                      "the 10000000 per file"))
      << result.err;
  EXPECT_TRUE(HasLine(result, "E Could not decrypt file")) << result.err;
  EXPECT_FALSE(Exists("within.MFE"));
  EXPECT_EQ(ReadFrames(dir_.Path("within_out.MF4")), Expected({}, SomeTraffic(2)));
}

}  // namespace
}  // namespace e2e
