// The test kit's torn logger recordings (support/tornrecording.h) are the oracle of the tear
// sweeps, so they are checked here against what does not come from the kit: the independent
// checker's decoding of each layout, the bytes at each record's place, and the blocks of a
// list as a logger links and closes them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "support/bytes.h"
#include "support/deflate.h"
#include "support/mdf4check.h"
#include "support/tempdir.h"
#include "support/tornrecording.h"

namespace {

using test::LoggerLayout;
using test::TornRecording;

std::string Hex(const std::vector<uint8_t>& bytes) {
  std::string text;
  for (const uint8_t byte : bytes) {
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02x", byte);
    text += digits;
  }
  return text;
}

/// One line per frame, as the checker's decoding below prints it.
std::string Row(const test::LoggedFrame& frame) {
  std::ostringstream row;
  if (frame.is_can) {
    const test::CanFrameRecord& can = frame.can;
    row << "CAN " << can.time_us << ' ' << int{can.channel} << ' ' << can.id << ' ' << can.ide << ' ' << can.dir << ' '
        << can.edl << ' ' << can.brs << ' ' << int{can.dlc} << ' ' << Hex(can.data);
  } else {
    const test::LinFrameRecord& lin = frame.lin;
    row << "LIN " << lin.time_us << ' ' << int{lin.channel} << ' ' << int{lin.id} << ' ' << lin.dir << ' '
        << lin.data.size() << ' ' << Hex(lin.data);
  }
  return row.str();
}

// The checker's values of the bus groups, one line per sample, and the number of problems it
// found. In single quotes on the shell's command line: the script holds none.
constexpr const char* kRows = R"(import json, sys
d = json.load(sys.stdin)
for dg in d["data_groups"]:
    for cg in dg["channel_groups"]:
        ch = {c["name"]: c.get("raw") for c in cg["channels"]}
        name = cg.get("acq_name") or ""
        if name == "CAN_DataFrame":
            p = "CAN_DataFrame."
            for i, t in enumerate(ch["Timestamp"]):
                print("CAN", t, *[ch[p + f][i] for f in ("BusChannel", "ID", "IDE", "Dir", "EDL", "BRS", "DLC")],
                      ch[p + "DataBytes"][i])
        elif name == "LIN_Frame":
            p = "LIN_Frame."
            for i, t in enumerate(ch["Timestamp"]):
                n = ch[p + "ReceivedDataByteCount"][i]
                print("LIN", t, *[ch[p + f][i] for f in ("BusChannel", "ID", "Dir")], n, ch[p + "DataBytes"][i][:2 * n])
print("problems", len(d["problems"]))
)";

// The finalized form of each layout, decoded by the independent checker, holds exactly the
// kit's frames: what the sweeps expect is what the bytes say, in one DT block, across the DTs of
// a list (run on, behind aligning zeros, zipped, behind an HL) and in interleaved data groups.
// (A finalized list has the slots its blocks fill: the checker takes a slot reserved unused for
// a problem.)
TEST(TornRecordingKit, EachLayoutDecodesInTheIndependentCheckerAsTheKitsFrames) {
  const std::string tool = test::Mdf4CheckTool();
  if (tool.empty()) GTEST_SKIP() << "mdf4check is not installed";
  test::TempDir dir;
  for (const LoggerLayout layout : test::AllLoggerLayouts()) {
    SCOPED_TRACE(test::LayoutName(layout));
    const TornRecording recording(layout, true);
    const std::string path = dir.Write(std::string(test::LayoutName(layout)) + ".MF4", recording.Whole());
    const test::CheckResult decoded =
        test::RunCommand("'" + tool + "' --values '" + path + "' | python3 -c '" + kRows + "' 2>&1");
    ASSERT_EQ(decoded.status, 0) << decoded.output.substr(0, 2000);
    std::vector<std::string> rows;
    std::istringstream lines(decoded.output);
    for (std::string line; std::getline(lines, line);) rows.push_back(line);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.back(), "problems 0");
    rows.pop_back();
    std::vector<std::string> expected;
    for (const test::LoggedFrame& frame : recording.Frames()) expected.push_back(Row(frame));
    std::sort(rows.begin(), rows.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(rows, expected);
  }
}

/// The record's bytes where the kit says they lie: the file's bytes of each piece, or those of
/// the inflated data of the zipped block it names.
std::vector<uint8_t> RecordBytes(const TornRecording& recording, const test::LoggedRecord& record) {
  std::vector<uint8_t> bytes;
  const std::vector<uint8_t>& image = recording.Whole();
  for (const test::RecordPiece& piece : record.pieces) {
    std::vector<uint8_t> part = test::Slice(image, piece.begin, piece.end - piece.begin);
    if (piece.zipped) {
      // Behind the header: the original type and zip fields (8), the original and zipped sizes.
      EXPECT_EQ(test::Slice(part, 0, 4), test::Bytes().Text("##DZ", 4).Data());
      const std::vector<uint8_t> inflated =
          test::Inflated(test::Slice(part, 48, test::ReadU64(part, 40)), test::ReadU64(part, 32));
      part = test::Slice(inflated, piece.inflated_at, piece.bytes);
    }
    bytes.insert(bytes.end(), part.begin(), part.end());
  }
  return bytes;
}

// Each record lies where the kit says, also where it runs on into the next block of a list:
// its id first, its own length, a payload's claimed length and bytes, a frame's time.
TEST(TornRecordingKit, EachRecordLiesWhereTheKitSaysItDoes) {
  for (const LoggerLayout layout : test::AllLoggerLayouts()) {
    SCOPED_TRACE(test::LayoutName(layout));
    const TornRecording recording(layout);
    size_t crossing = 0;
    for (const test::LoggedRecord& record : recording.Records()) {
      const std::vector<uint8_t> bytes = RecordBytes(recording, record);
      ASSERT_EQ(bytes.size(), record.bytes) << "frame " << record.frame;
      crossing += record.extent.end - record.extent.begin != record.bytes;
      const test::LoggedFrame& frame = recording.Frames().at(record.frame);
      switch (record.kind) {
        case test::LoggedRecord::kCanFrame:
          EXPECT_EQ(bytes[0], test::LoggerRecordingWriter::kCanRecordId);
          EXPECT_EQ(test::ReadU64(bytes, 1), frame.can.time_us);
          break;
        case test::LoggedRecord::kPayload:
          EXPECT_EQ(bytes[0], test::LoggerRecordingWriter::kVlsdRecordId);
          EXPECT_EQ(test::Slice(bytes, 1, 4), test::Bytes().U32(static_cast<uint32_t>(frame.can.data.size())).Data());
          EXPECT_EQ(test::Slice(bytes, 5), frame.can.data);
          break;
        case test::LoggedRecord::kEntry:
          EXPECT_EQ(test::Slice(bytes, 0, 4), test::Bytes().U32(static_cast<uint32_t>(frame.can.data.size())).Data());
          EXPECT_EQ(test::Slice(bytes, 4), frame.can.data);
          break;
        case test::LoggedRecord::kLin:
          EXPECT_EQ(bytes[0], test::LoggerRecordingWriter::kLinRecordId);
          EXPECT_EQ(test::ReadU64(bytes, 1), frame.lin.time_us);
          break;
      }
    }
    // Signal data are a data block of their own before or after the records' blocks, and so
    // is each data group's DT unless it writes a list of them.
    const bool split = (test::IsListLayout(layout) && layout != LoggerLayout::kListAlignedRecords &&
                        layout != LoggerLayout::kListAlignedRecordsOpen) ||
                       test::IsUnalignedListLayout(layout) || test::IsZippedListLayout(layout) ||
                       layout == LoggerLayout::kTwoDataGroupsRunOn;
    EXPECT_EQ(crossing > 0, split) << "records cross block boundaries in a list of full blocks only";
  }
}

/// A DL block's data links and offsets and the length of its first DT block, read from a
/// file's bytes.
struct ListState {
  std::vector<int64_t> links;     // the used ones
  std::vector<uint64_t> offsets;  // of the used ones
  uint64_t first_block_length;
};

/// The list of a data group: the one its data link names, or the one an HL names.
int64_t ListOf(const std::vector<uint8_t>& file, int64_t data_group) {
  const int64_t data = test::HeaderAt(file, data_group).links.at(2);
  const test::BlockHeader header = test::HeaderAt(file, data);
  return header.id == "##HL" ? header.links.at(0) : data;
}

ListState ListAt(const std::vector<uint8_t>& file, size_t group = 0) {
  int64_t data_group = test::HeaderAt(file, 64).links.at(0);
  for (size_t i = 0; i < group; ++i) data_group = test::HeaderAt(file, data_group).links.at(0);
  const int64_t list = ListOf(file, data_group);
  ListState state{{}, {}, 0};
  const test::BlockHeader header = test::HeaderAt(file, list);
  const size_t slots = header.links.size() - 1;
  for (size_t i = 1; i < header.links.size() && header.links[i] != 0; ++i) {
    state.links.push_back(header.links[i]);
    state.offsets.push_back(test::ReadU64(file, static_cast<size_t>(list) + 24 + 8 * (1 + slots) + 8 + 8 * (i - 1)));
  }
  if (!state.links.empty() && static_cast<size_t>(state.links[0]) + 16 <= file.size()) {
    state.first_block_length = test::ReadU64(file, static_cast<size_t>(state.links.at(0)) + 8);
  }
  return state;
}

bool ZerosBetween(const std::vector<uint8_t>& file, uint64_t begin, uint64_t end) {
  return std::all_of(file.begin() + static_cast<std::ptrdiff_t>(begin), file.begin() + static_cast<std::ptrdiff_t>(end),
                     [](uint8_t byte) { return byte == 0; });
}

// The tear model of a list: the new block is linked before or after its header as the layout
// says (before it, also before or after the zeros that align it), and the full block before it
// gets its length when the new one is begun, only once the new header is written (and linked),
// or never; a block of whole records ends at a record boundary; a full block of a size that is
// no multiple of 8 ends where its records run on, and zeros align the next header. A list's
// file at any size is not a prefix of the finished file.
TEST(TornRecordingKit, AListLinksEachNewBlockWhenItsLayoutSays) {
  const struct {
    LoggerLayout layout;
    bool linked_before;
    bool linked_in_zeros;  // where zeros align the new header: linked while they are written
    bool closed_before;    // the full block has its length before the new header is begun
    bool open;             // no block gets its length while the list grows
    uint32_t data_bytes;   // of each full block; at most this many of whole records
  } lists[] = {
      {LoggerLayout::kListLinkedBeforeHeader, true, true, true, false, 256},
      {LoggerLayout::kListLinkedAfterHeader, false, false, true, false, 256},
      {LoggerLayout::kListGrowingLinkedBefore, true, true, false, false, 256},
      {LoggerLayout::kListGrowingLinkedAfter, false, false, false, false, 256},
      {LoggerLayout::kListAlignedRecords, true, true, true, false, 256},
      {LoggerLayout::kListAlignedRecordsOpen, true, true, false, true, 256},
      {LoggerLayout::kListSplitUnaligned, true, false, false, true, 250},
      {LoggerLayout::kListSplitUnalignedClosed, false, false, false, false, 250},
      {LoggerLayout::kListSplit244Closed, false, false, false, false, 244},
  };
  for (const auto& [layout, before, in_zeros, closed_before, open, data_bytes] : lists) {
    SCOPED_TRACE(test::LayoutName(layout));
    const TornRecording recording(layout);
    const std::vector<uint64_t>& blocks = recording.DataBlocks();
    ASSERT_GE(blocks.size(), 3U);
    const uint64_t second = blocks[1];
    // The records of the full block: up to the size of a full block, or with whole records up
    // to the last one that ends before the second header.
    const bool aligned = layout == LoggerLayout::kListAlignedRecords || layout == LoggerLayout::kListAlignedRecordsOpen;
    uint64_t records_end = blocks[0] + 24 + data_bytes;
    if (aligned) {
      records_end = 0;
      for (const test::LoggedRecord& record : recording.Records()) {
        if (record.extent.end <= second) records_end = std::max(records_end, record.extent.end);
      }
    }
    const uint64_t full_length = records_end - blocks[0];
    EXPECT_LE(full_length, 24U + data_bytes);
    EXPECT_EQ(second, (records_end + 7) / 8 * 8) << "the next header is aligned behind the records";
    EXPECT_TRUE(ZerosBetween(recording.Whole(), records_end, second));
    if (!aligned) {
      // Every block but the last holds as many data bytes, and the list's offsets say so.
      const ListState whole = ListAt(recording.Whole());
      ASSERT_EQ(whole.links.size(), blocks.size());
      for (size_t i = 0; i < blocks.size(); ++i) {
        EXPECT_EQ(whole.offsets[i], i * data_bytes) << i;
        if (i + 1 < blocks.size()) {
          EXPECT_EQ(blocks[i + 1], (blocks[i] + 24 + data_bytes + 7) / 8 * 8) << i;
        }
      }
    }
    const ListState full_not_closed = ListAt(recording.At(records_end - 1, false));
    EXPECT_EQ(full_not_closed.links.size(), 1U);
    EXPECT_EQ(full_not_closed.first_block_length, 24U) << "a growing block says it is empty";
    for (uint64_t size = records_end + 1; size < second; ++size) {
      const ListState torn_zeros = ListAt(recording.At(size, false));
      EXPECT_EQ(torn_zeros.links.size(), before && in_zeros ? 2U : 1U) << size;
      EXPECT_EQ(torn_zeros.first_block_length, closed_before ? full_length : 24U) << size;
    }
    for (const uint64_t size : {second, second + 1, second + 23}) {
      const ListState torn_header = ListAt(recording.At(size, false));
      EXPECT_EQ(torn_header.links.size(), before ? 2U : 1U) << size;
      EXPECT_EQ(torn_header.first_block_length, closed_before ? full_length : 24U) << size;
    }
    const ListState whole_header = ListAt(recording.At(second + 24, false));
    EXPECT_EQ(whole_header.first_block_length, open ? 24U : full_length);
    EXPECT_EQ(ListAt(recording.Whole()).first_block_length, open ? 24U : full_length);
    ASSERT_EQ(whole_header.links.size(), 2U);
    EXPECT_EQ(static_cast<uint64_t>(whole_header.links[1]), second);
    EXPECT_EQ(ListAt(recording.Whole()).links.size(), blocks.size());
    // Zero padding is zeros after the cut, nothing else.
    const std::vector<uint8_t> padded = recording.At(second + 5, true);
    EXPECT_EQ(padded.size() % TornRecording::kPaddingBoundary, 0U);
    EXPECT_EQ(test::Slice(padded, 0, second + 5), recording.At(second + 5, false));
    EXPECT_TRUE(std::all_of(padded.begin() + static_cast<std::ptrdiff_t>(second + 5), padded.end(),
                            [](uint8_t byte) { return byte == 0; }));
  }
}

/// The unfinalized form's id and flags: cycle counts, last DT length, VLSD sizes.
void ExpectUnfinalized(const std::vector<uint8_t>& file) {
  EXPECT_EQ(std::string(file.begin(), file.begin() + 8), "UnFinMF ");
  EXPECT_EQ(test::ReadU64(file, 60) & 0xFFFF, 0x25U);
}

// A zipped list: its first blocks are DZ blocks of original type DT, zipped by deflate, each of
// the list's full size, written whole and then linked, so that a frame in one is whole only once
// it is; the list's last block is a DT, still growing, linked before its header, into which a
// record runs on from the last DZ. The zipped blocks and that DT hold the record stream. With an
// HL, the data group names the HL and the HL the list.
TEST(TornRecordingKit, AZippedListWritesEachFullBlockWholeAndLinksItThen) {
  for (const LoggerLayout layout : {LoggerLayout::kZippedListGrowingDt, LoggerLayout::kHlZippedListGrowingDt}) {
    SCOPED_TRACE(test::LayoutName(layout));
    const TornRecording recording(layout);
    const std::vector<uint8_t>& file = recording.Whole();
    ExpectUnfinalized(file);
    const int64_t data_group = test::HeaderAt(file, 64).links.at(0);
    const test::BlockHeader data = test::HeaderAt(file, test::HeaderAt(file, data_group).links.at(2));
    EXPECT_EQ(data.id, layout == LoggerLayout::kHlZippedListGrowingDt ? "##HL" : "##DL");
    const ListState list = ListAt(file);
    const std::vector<test::FrameExtent>& zipped = recording.ZippedBlocks();
    ASSERT_EQ(zipped.size(), TornRecording::kZippedBlocks);
    ASSERT_EQ(list.links.size(), zipped.size() + 1);
    std::vector<uint8_t> stream;
    for (size_t i = 0; i < zipped.size(); ++i) {
      const auto block = static_cast<size_t>(list.links[i]);
      EXPECT_EQ(block, zipped[i].begin);
      const test::BlockHeader header = test::HeaderAt(file, list.links[i]);
      EXPECT_EQ(header.id, "##DZ");
      EXPECT_EQ(block + header.length, zipped[i].end);
      EXPECT_EQ(std::string(file.begin() + static_cast<std::ptrdiff_t>(block + 24),
                            file.begin() + static_cast<std::ptrdiff_t>(block + 26)),
                "DT");
      EXPECT_EQ(file[block + 26], 0) << "deflate";
      EXPECT_EQ(test::ReadU64(file, block + 32), TornRecording::kListBlockDataBytes);
      const std::vector<uint8_t> inflated = test::Inflated(
          test::Slice(file, block + 48, test::ReadU64(file, block + 40)), TornRecording::kListBlockDataBytes);
      EXPECT_EQ(inflated.size(), TornRecording::kListBlockDataBytes);
      EXPECT_EQ(list.offsets[i], i * TornRecording::kListBlockDataBytes);
      stream.insert(stream.end(), inflated.begin(), inflated.end());
      // Written whole, then linked: a cut inside it links only the blocks before. Behind the
      // last one, the DT is linked at once.
      EXPECT_EQ(ListAt(recording.At(zipped[i].end - 1, false)).links.size(), i) << i;
      EXPECT_EQ(ListAt(recording.At(zipped[i].end, false)).links.size(), i + 1 < zipped.size() ? i + 1 : i + 2) << i;
      EXPECT_LT(recording.WholeAt(zipped[i].end - 1).size(), recording.WholeAt(zipped[i].end).size()) << i;
    }
    // The growing DT behind them: linked with the zipped blocks' bytes as its offset before its
    // header is written, its length 24, its data the rest of the stream up to the end.
    const auto dt = static_cast<uint64_t>(list.links.back());
    EXPECT_EQ(test::HeaderAt(file, list.links.back()).id, "##DT");
    EXPECT_EQ(test::HeaderAt(file, list.links.back()).length, 24U);
    EXPECT_EQ(list.offsets.back(), zipped.size() * TornRecording::kListBlockDataBytes);
    EXPECT_EQ(ListAt(recording.At(dt + 1, false)).links.size(), list.links.size());
    stream.insert(stream.end(), file.begin() + static_cast<std::ptrdiff_t>(dt + 24), file.end());
    // The records one after the other, as the kit places them.
    uint64_t offset = 0;
    size_t crossing = 0;
    for (const test::LoggedRecord& record : recording.Records()) {
      EXPECT_EQ(record.stream, offset);
      offset += record.bytes;
      crossing += record.pieces.size() > 1 && record.pieces.front().zipped && !record.pieces.back().zipped;
    }
    EXPECT_EQ(offset, stream.size());
    EXPECT_EQ(crossing, 1U) << "a record runs on from the last zipped block into the DT";
  }
}

// Two data groups, CAN and LIN, each a list of DTs, written in chunks of each group's records as
// its logger's memory fills: their DTs lie interleaved in the file, records of both groups run
// on across the DTs of their lists, and a DT gets its length when its group's next is begun,
// once the zeros that align its header are written (and before it is linked); the last DT of
// each group grows.
TEST(TornRecordingKit, TwoDataGroupsWriteTheirListsInterleaved) {
  const TornRecording recording(LoggerLayout::kTwoDataGroupsRunOn);
  const std::vector<uint8_t>& file = recording.Whole();
  ExpectUnfinalized(file);
  const std::vector<test::LoggedBlock>& blocks = recording.LoggedBlocks();
  size_t switches = 0;
  for (size_t i = 1; i < blocks.size(); ++i) switches += blocks[i].group != blocks[i - 1].group;
  EXPECT_GE(switches, 4U) << "the groups' DTs interleave";
  for (size_t group = 0; group < 2; ++group) {
    SCOPED_TRACE(group == 0 ? "CAN" : "LIN");
    const ListState list = ListAt(file, group);
    std::vector<uint64_t> own;
    for (const test::LoggedBlock& block : blocks) {
      if (block.group == group) own.push_back(block.header);
    }
    ASSERT_EQ(list.links.size(), own.size());
    ASSERT_GE(own.size(), 3U);
    uint64_t offset = 0;
    for (size_t i = 0; i < own.size(); ++i) {
      EXPECT_EQ(static_cast<uint64_t>(list.links[i]), own[i]);
      EXPECT_EQ(list.offsets[i], offset);
      const uint64_t length = test::HeaderAt(file, list.links[i]).length;
      if (i + 1 == own.size()) {
        EXPECT_EQ(length, 24U) << "the last DT grows";
        break;
      }
      // A full DT's data reach the next header but for the zeros that align it.
      const auto next_header =
          std::upper_bound(blocks.begin(), blocks.end(), own[i],
                           [](uint64_t at, const test::LoggedBlock& block) { return at < block.header; });
      ASSERT_NE(next_header, blocks.end());
      EXPECT_EQ(next_header->header, (own[i] + length + 7) / 8 * 8);
      EXPECT_TRUE(ZerosBetween(file, own[i] + length, next_header->header));
      // It grows behind the other group's DTs until its group begins the next: then it gets
      // its length, the zeros that align the next header follow, and the next is linked.
      uint64_t begun = own[i + 1];
      for (const test::FrameExtent& zeros : recording.AligningZeros()) {
        if (zeros.end == own[i + 1]) begun = zeros.begin;
      }
      EXPECT_EQ(test::HeaderAt(recording.At(begun - 1, false), list.links[i]).length, 24U) << i;
      EXPECT_EQ(test::HeaderAt(recording.At(begun, false), list.links[i]).length, length) << i;
      EXPECT_EQ(ListAt(recording.At(own[i + 1] - 1, false), group).links.size(), i + 1) << i;
      EXPECT_EQ(ListAt(recording.At(own[i + 1], false), group).links.size(), i + 2) << i;
      offset += length - 24;
    }
    // Records of the group run on across its DTs.
    size_t crossing = 0;
    for (const test::LoggedRecord& record : recording.Records())
      crossing += record.group == group && record.pieces.size() > 1;
    EXPECT_GT(crossing, 0U);
  }
}

/// The DT block's length, the SD block's length and the data bytes channel's data link (0:
/// none) of a recording with its payloads in signal data, read from a file's bytes.
struct SignalDataState {
  uint64_t dt_length;
  uint64_t sd_length;
  int64_t link;
};

SignalDataState SignalDataAt(const std::vector<uint8_t>& file, uint64_t dt, uint64_t sd) {
  const int64_t data_group = test::HeaderAt(file, 64).links.at(0);
  const int64_t can_group = test::HeaderAt(file, data_group).links.at(1);
  // The data bytes channel is the CAN group's last one.
  int64_t channel = test::HeaderAt(file, can_group).links.at(1);
  for (int64_t next = channel; next != 0; next = test::HeaderAt(file, next).links.at(0)) channel = next;
  return {test::ReadU64(file, dt + 8), sd + 16 <= file.size() ? test::ReadU64(file, sd + 8) : 0,
          test::HeaderAt(file, channel).links.at(5)};
}

// The tear model of signal data after the records: the DT block gets its length before the SD
// header is begun, growing; the data bytes channel links it once it is whole or as soon as its
// header is written. A CAN frame is whole only once its entry is in the file and linked; a LIN
// frame once its record is.
TEST(TornRecordingKit, SignalDataAfterTheRecordsAreLinkedWhenTheirLayoutSays) {
  for (const LoggerLayout layout : {LoggerLayout::kSignalDataAfter, LoggerLayout::kSignalDataAfterLinkedEarly}) {
    SCOPED_TRACE(test::LayoutName(layout));
    const bool early = layout == LoggerLayout::kSignalDataAfterLinkedEarly;
    const TornRecording recording(layout);
    ASSERT_EQ(recording.DataBlocks().size(), 2U);
    const uint64_t dt = recording.DataBlocks()[0];
    const uint64_t sd = recording.DataBlocks()[1];
    const uint64_t end = recording.Whole().size();
    uint64_t records_end = 0;
    uint64_t first_entry = end;
    for (const test::LoggedRecord& record : recording.Records()) {
      if (record.kind == test::LoggedRecord::kEntry) {
        first_entry = std::min(first_entry, record.extent.begin);
      } else {
        records_end = std::max(records_end, record.extent.end);
      }
    }
    EXPECT_EQ(sd, (records_end + 7) / 8 * 8);
    EXPECT_EQ(first_entry, sd + 24);

    const SignalDataState growing = SignalDataAt(recording.At(records_end - 1, false), dt, sd);
    EXPECT_EQ(growing.dt_length, 24U) << "a growing DT says it is empty";
    EXPECT_EQ(growing.link, 0);
    for (const uint64_t size : {sd, sd + 23}) {
      const SignalDataState torn_header = SignalDataAt(recording.At(size, false), dt, sd);
      EXPECT_EQ(torn_header.dt_length, records_end - dt) << size;
      EXPECT_EQ(torn_header.link, 0) << size;
    }
    for (const uint64_t size : {sd + 24, end - 1}) {
      const SignalDataState filling = SignalDataAt(recording.At(size, false), dt, sd);
      EXPECT_EQ(filling.sd_length, 24U) << size;
      EXPECT_EQ(filling.link, early ? static_cast<int64_t>(sd) : 0) << size;
    }
    const SignalDataState whole = SignalDataAt(recording.Whole(), dt, sd);
    EXPECT_EQ(whole.sd_length, end - sd);
    EXPECT_EQ(whole.link, static_cast<int64_t>(sd));

    size_t can = 0;
    size_t lin = 0;
    for (const test::LoggedFrame& frame : recording.Frames()) (frame.is_can ? can : lin) += 1;
    ASSERT_GT(can, 1U);
    EXPECT_EQ(recording.WholeAt(records_end).size(), lin) << "no payload yet";
    EXPECT_EQ(recording.WholeAt(end - 1).size(), early ? lin + can - 1 : lin);
    EXPECT_EQ(recording.WholeAt(end).size(), lin + can);
  }
}

}  // namespace
