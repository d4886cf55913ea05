// The MDF4 file object: a new file, the header-less file object, and the finalization of an
// unfinalized logger file as its flags ask, every data group of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "idblock.h"
#include "mdf/ichannelgroup.h"
#include "mdf/ichannelobserver.h"
#include "mdf/idatagroup.h"
#include "mdf/mdfreader.h"
#include "mdf4file.h"
#include "support/channelfixtures.h"
#include "support/deflate.h"
#include "support/groupfixtures.h"
#include "support/image.h"
#include "support/logcapture.h"
#include "support/loggerfile.h"
#include "support/memorybuffer.h"
#include "support/tornrecording.h"

using mdf::detail::IdBlock;
using mdf::detail::Mdf4File;
using test::MemoryBuffer;

namespace {

void PatchU16(std::vector<uint8_t>& bytes, size_t at, uint16_t value) {
  bytes.at(at) = static_cast<uint8_t>(value);
  bytes.at(at + 1) = static_cast<uint8_t>(value >> 8);
}

// Positions of the logger file's blocks, found by their ids.
int64_t FindBlock(const std::vector<uint8_t>& bytes, const std::string& id, int nth = 0) {
  for (size_t at = 64; at + 4 <= bytes.size(); at += 8) {
    if (std::string(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                    bytes.begin() + static_cast<std::ptrdiff_t>(at + 4)) == id &&
        nth-- == 0) {
      return static_cast<int64_t>(at);
    }
  }
  return -1;
}

std::unique_ptr<Mdf4File> OpenFile(MemoryBuffer& buffer) {
  auto id = std::make_unique<IdBlock>();
  id->Read(buffer);
  auto file = std::make_unique<Mdf4File>(std::move(id));
  file->FileName("/logs/run.mf4");
  return file;
}

struct Outcome {
  bool finalized_on_read = false;
  uint64_t can_samples = 0;
  uint64_t lin_samples = 0;
  std::vector<std::string> messages;
};

Outcome ReadWithFlags(uint16_t flags, std::vector<uint8_t> bytes = test::LoggerFileBuilder(true).Build()) {
  PatchU16(bytes, 60, flags);
  MemoryBuffer buffer(bytes);
  auto file = OpenFile(buffer);
  test::LogCapture log;
  file->ReadEverythingButData(buffer);
  Outcome outcome;
  outcome.finalized_on_read = file->FinalizedOnRead();
  mdf::DataGroupList groups;
  file->DataGroups(groups);
  if (!groups.empty()) {
    outcome.can_samples = groups[0]->ChannelGroups().at(0)->NofSamples();
    outcome.lin_samples = groups[0]->ChannelGroups().at(1)->NofSamples();
  }
  for (const auto& entry : log.entries) {
    if (entry.severity >= mdf::MdfLogSeverity::kDebug) outcome.messages.push_back(entry.text);
  }
  return outcome;
}

TEST(Mdf4File, NewFileWritesIdAndEmptyHeader) {
  Mdf4File file;
  file.SetProgramId("QX");
  file.SetMinorVersion(11);
  MemoryBuffer buffer;
  ASSERT_TRUE(file.Write(buffer));
  const auto& bytes = buffer.Bytes();
  ASSERT_EQ(bytes.size(), 168U);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 24), std::string("MDF     4.11\0\0\0\0QX\0\0\0\0\0\0", 24));
  const auto header = test::HeaderAt(bytes, 64);
  EXPECT_EQ(header.id, "##HD");
  EXPECT_EQ(header.length, 104U);
  EXPECT_EQ(header.links, std::vector<int64_t>(6, 0));
  EXPECT_EQ(file.Version(), "4.11");
  EXPECT_EQ(file.ProgramId(), "QX");
}

TEST(Mdf4File, AFailedWriteIsReportedAsAnMdf4Failure) {
  test::LogCapture log;
  Mdf4File file;
  MemoryBuffer buffer;
  buffer.SetCapacity(70);  // the identification block fits, the header does not
  EXPECT_FALSE(file.Write(buffer));
  ASSERT_FALSE(log.entries.empty());
  EXPECT_EQ(log.entries.back().text.rfind("Failed to write the MDF4 file. Error: ", 0), 0u) << log.entries.back().text;
  EXPECT_EQ(log.entries.back().location.function, "Write");
}

TEST(Mdf4File, WithoutHeader) {
  Mdf4File file(std::make_unique<IdBlock>());
  EXPECT_EQ(file.Header(), nullptr);
  EXPECT_EQ(file.CreateDataGroup(), nullptr);
  EXPECT_EQ(file.CreateAttachment(), nullptr);
  mdf::DataGroupList groups;
  file.DataGroups(groups);
  EXPECT_TRUE(groups.empty());
  test::LogCapture log;
  MemoryBuffer buffer;
  EXPECT_FALSE(file.Write(buffer));
  ASSERT_EQ(log.entries.size(), 1U);
  EXPECT_EQ(log.entries[0].text, "No ID or HD block defined. Invalid use of function.");
  EXPECT_EQ(log.entries[0].location.function, "Write");

  Mdf4File full;
  test::TestDataGroupBlock unwritten(0);
  EXPECT_EQ(full.FindParentDataGroup(unwritten), nullptr);
}

TEST(Mdf4File, FindParentDataGroupOfAReadBlock) {
  MemoryBuffer buffer(test::LoggerFileBuilder(false).Build());
  auto file = OpenFile(buffer);
  file->ReadEverythingButData(buffer);
  mdf::DataGroupList groups;
  file->DataGroups(groups);
  ASSERT_EQ(groups.size(), 1U);
  const auto channels = groups[0]->ChannelGroups()[1]->Channels();
  ASSERT_FALSE(channels.empty());
  EXPECT_EQ(file->FindParentDataGroup(*channels.back()), groups[0]);
  EXPECT_FALSE(file->FinalizedOnRead());
}

TEST(Mdf4File, FinalizesWhatTheFlagsName) {
  // Counts and the last DT's length: the whole list is counted again.
  Outcome both = ReadWithFlags(0x05);
  EXPECT_TRUE(both.finalized_on_read);
  EXPECT_EQ(both.can_samples, 5U);
  EXPECT_EQ(both.lin_samples, 3U);
  EXPECT_TRUE(both.messages.empty());

  // A stale last DT length that is not flagged hides the records behind it.
  Outcome counts = ReadWithFlags(0x01);
  EXPECT_TRUE(counts.finalized_on_read);
  EXPECT_EQ(counts.can_samples, 4U);
  EXPECT_EQ(counts.lin_samples, 2U);

  Outcome vlsd_only = ReadWithFlags(0x40);
  EXPECT_TRUE(vlsd_only.finalized_on_read);
  EXPECT_EQ(vlsd_only.can_samples, 0U);
}

TEST(Mdf4File, UnsupportedFlagsFailTheFinalization) {
  const struct {
    uint16_t flags;
    std::optional<uint64_t> can_samples;               // not checked when empty
    std::optional<std::vector<std::string>> messages;  // likewise
  } cases[] = {
      {0x10, 0, std::vector<std::string>{"Finalizing DL block is not supported. File: run"}},
      {0x15, 5, std::nullopt},
      {0x07, 5, std::vector<std::string>{"Finalizing SR block is not supported. File: run"}},
      {0x0C, std::nullopt, std::vector<std::string>{"Finalizing RD block is not supported. File: run"}},
  };
  for (const auto& c : cases) {
    const Outcome outcome = ReadWithFlags(c.flags);
    EXPECT_FALSE(outcome.finalized_on_read) << c.flags;
    if (c.can_samples) {
      EXPECT_EQ(outcome.can_samples, *c.can_samples) << c.flags;
    }
    if (c.messages) {
      EXPECT_EQ(outcome.messages, *c.messages) << c.flags;
    }
  }
}

TEST(Mdf4File, NothingToFinalize) {
  Outcome no_flags = ReadWithFlags(0x00);
  EXPECT_FALSE(no_flags.finalized_on_read);
  EXPECT_EQ(no_flags.messages,
            std::vector<std::string>{"The files standard flags are OK. Cannot finalize the file. File: run"});

  // A finalized file is never finalized, whatever its flags say.
  auto finalized = test::LoggerFileBuilder(false).Build();
  Outcome untouched = ReadWithFlags(0x05, finalized);
  EXPECT_FALSE(untouched.finalized_on_read);
  EXPECT_TRUE(untouched.messages.empty());
  EXPECT_EQ(untouched.can_samples, 5U);

  // Without data groups both repairs succeed.
  auto bytes = test::LoggerFileBuilder(true).Build();
  for (size_t i = 0; i < 8; ++i) bytes[64 + 24 + i] = 0;
  Outcome empty = ReadWithFlags(0x05, bytes);
  EXPECT_TRUE(empty.finalized_on_read);
}

TEST(Mdf4File, DataListRepairsThatCannotBeDoneAreReported) {
  // The last DT of the list dropped: the list ends with the DZ block.
  auto no_last_dt = test::LoggerFileBuilder(true).Build();
  const int64_t dl = FindBlock(no_last_dt, "##DL");
  ASSERT_GT(dl, 0);
  for (size_t i = 0; i < 8; ++i) no_last_dt[static_cast<size_t>(dl) + 24 + 24 + i] = 0;
  no_last_dt[static_cast<size_t>(dl) + 24 + 32 + 4] = 2;  // two blocks listed
  Outcome dz_last = ReadWithFlags(0x05, no_last_dt);
  EXPECT_FALSE(dz_last.finalized_on_read);
  EXPECT_NE(std::find(dz_last.messages.begin(), dz_last.messages.end(), "Fail to finalize last DT block. File: run"),
            dz_last.messages.end());

  // A record of no known group: the records behind it cannot be counted. As in a single
  // DT block, the counts stand for the records before it, which is what can be read.
  auto unknown_record = test::LoggerFileBuilder(true).Build();
  const int64_t dt = FindBlock(unknown_record, "##DT");
  ASSERT_GT(dt, 0);
  unknown_record[static_cast<size_t>(dt) + 24 + 22 + 15] = 9;  // the third record's id
  Outcome unknown = ReadWithFlags(0x05, unknown_record);
  EXPECT_TRUE(unknown.finalized_on_read);
  EXPECT_EQ(unknown.can_samples, 1U);
  EXPECT_EQ(unknown.lin_samples, 1U);
  EXPECT_EQ(std::find(unknown.messages.begin(), unknown.messages.end(),
                      "Failed to update number of samples and VLSD block sizes. File: run"),
            unknown.messages.end());
}

TEST(Mdf4File, FinalizesOncePerFileObject) {
  MemoryBuffer buffer(test::LoggerFileBuilder(true).Build());
  auto file = OpenFile(buffer);
  file->ReadEverythingButData(buffer);
  ASSERT_TRUE(file->FinalizedOnRead());
  mdf::DataGroupList groups;
  file->DataGroups(groups);
  groups[0]->ChannelGroups()[0]->NofSamples(99);
  file->ReadEverythingButData(buffer);
  EXPECT_EQ(groups[0]->ChannelGroups()[0]->NofSamples(), 99U);

  // A failed finalization is tried again.
  auto bytes = test::LoggerFileBuilder(true).Build();
  PatchU16(bytes, 60, 0x10);
  MemoryBuffer failing(bytes);
  auto again = OpenFile(failing);
  test::LogCapture log;
  again->ReadEverythingButData(failing);
  again->ReadEverythingButData(failing);
  EXPECT_EQ(log.entries.size(), 2U);
  EXPECT_FALSE(again->FinalizedOnRead());
}

// An unfinalized file of two data groups without record ids, as a logger that writes one per
// bus leaves it: the first group's DT holds `records` records of `record_bytes` bytes, each
// ending in its number as an unsigned value (of 2 bytes, else 4); the second group's DT, still
// growing, begins at the next multiple of 8 behind them and holds 3 records of 4 bytes up to
// the end of the file, or, unless `second_begun`, is linked there and not begun: the file ends
// where it would. The first DT's length is still 24 unless `length_written`.
std::vector<uint8_t> TwoGroupsOneGrowing(uint32_t record_bytes, uint32_t records, bool length_written,
                                         bool second_begun) {
  test::FileImage file(test::IdentificationBlock("UnFinMF ", "4.11", 411, "QX", 0x05));
  const int64_t hd = file.Append("##HD", {0, 0, 0, 0, 0, 0}, test::Bytes().U64(0).U16(0).U16(0).Zeros(4).F64(0).F64(0));
  const int64_t history_comment = file.Append(test::MetaBlock(
      "<FHcomment><TX>logger</TX><tool_id>test</tool_id><tool_vendor>test</tool_vendor><tool_version>1</tool_version>"
      "</FHcomment>"));
  file.PatchLink(hd, 1, file.Append("##FH", {0, history_comment}, test::Bytes().U64(0).Zeros(8)));
  const auto data_group = [&file](const std::string& name, uint32_t bytes, uint32_t value_bytes) {
    test::CnFields cn;
    cn.links[2] = file.Append(test::TextBlock(name));
    cn.byte_offset = bytes - value_bytes;
    cn.bit_count = 8 * value_bytes;
    const int64_t channel = file.Append(test::ChannelBlock(cn));
    const int64_t group = file.Append(test::CgBlock(test::CgFields().FirstCn(channel).DataBytes(bytes)));
    return file.Append(test::DgBlock(0, group, 0, 0, 0));
  };
  const int64_t first = data_group("first", record_bytes, record_bytes == 2 ? 2 : 4);
  const int64_t second = data_group("second", 4, 4);
  file.PatchLink(hd, 0, first);
  file.PatchLink(first, 0, second);
  test::Bytes data;
  for (uint32_t i = 1; i <= records; ++i) {
    data.Zeros(record_bytes - (record_bytes == 2 ? 2 : 4));
    record_bytes == 2 ? data.U16(static_cast<uint16_t>(i)) : data.U32(i);
  }
  file.PatchLink(first, 2, file.Append("##DT", {}, data.Data(), length_written ? 24 + data.Size() : 24));
  if (!second_begun) {
    std::vector<uint8_t> bytes = file.Data();
    bytes.resize((bytes.size() + 7) / 8 * 8, 0);  // the zeros that align the DT not begun
    const auto link = test::Bytes().U64(bytes.size()).Data();
    std::copy(link.begin(), link.end(), bytes.begin() + second + 24 + 16);
    return bytes;
  }
  file.PatchLink(second, 2, file.Append("##DT", {}, test::Bytes().U32(7).U32(8).U32(9).Data(), 24));
  return file.Data();
}

// A DT grown up to the next group's block ends in whole records and the zeros that align that
// block, fewer than 8, also where the file ends at that block, linked before its header was
// written. Where those zeros hold whole records of a fixed size, the bytes cannot tell records
// of zeros from alignment: the file is kept, and no record of zeros is read.
TEST(Mdf4File, TheZerosThatAlignTheNextGroupsDtAreNoRecordsOfAGrowingOne) {
  const struct {
    const char* name;
    uint32_t record_bytes;
    uint32_t records;
    bool length_written;
    bool second_begun;
    uint64_t samples;    // of the first group
    const char* damage;  // the start of the first damage's text; null: none
  } cases[] = {
      {"4-byte records, 4 zeros to align", 4, 5, false, true, 5,
       "The end of the records cannot be told from padding. Offset: 20"},
      {"2-byte records, 6 zeros to align", 2, 1, false, true, 1,
       "The end of the records cannot be told from padding. Offset: 2"},
      {"4-byte records, none to align", 4, 6, false, true, 6, nullptr},
      {"4-byte records, 4 zeros behind a length written", 4, 5, true, true, 5, nullptr},
      {"12-byte records, 4 zeros to align", 12, 5, false, true, 5, nullptr},
      // The file ends where the next DT was to begin.
      {"4-byte records, 4 zeros to align a DT not begun", 4, 5, false, false, 5,
       "The end of the records cannot be told from padding. Offset: 20"},
      {"2-byte records, 6 zeros to align a DT not begun", 2, 1, false, false, 1,
       "The end of the records cannot be told from padding. Offset: 2"},
      {"2-byte records, 2 zeros to align a DT not begun", 2, 3, false, false, 3,
       "The end of the records cannot be told from padding. Offset: 6"},
      {"12-byte records, 4 zeros to align a DT not begun", 12, 5, false, false, 5, nullptr},
      {"4-byte records, none to align a DT not begun", 4, 6, false, false, 6, nullptr},
      {"4-byte records, 4 zeros behind a length written, a DT not begun", 4, 5, true, false, 5, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::LogCapture log;
    mdf::MdfReader reader(std::make_shared<MemoryBuffer>(
        TwoGroupsOneGrowing(c.record_bytes, c.records, c.length_written, c.second_begun)));
    ASSERT_TRUE(reader.ReadEverythingButData());
    mdf::DataGroupList groups;
    reader.GetFile()->DataGroups(groups);
    ASSERT_EQ(groups.size(), 2U);
    std::vector<mdf::ChannelObserverList> observers(2);
    for (size_t g = 0; g < 2; ++g) {
      mdf::CreateObserversForDataGroup(*groups[g], observers[g]);
      EXPECT_TRUE(reader.ReadData(*groups[g]));
    }
    ASSERT_EQ(observers[0].size(), 1U);
    ASSERT_EQ(observers[1].size(), c.second_begun ? 1U : 0U);  // a group without data has no samples
    EXPECT_EQ(reader.IsDamaged(), c.damage != nullptr) << reader.FirstDamage();
    if (c.damage != nullptr) {
      EXPECT_EQ(reader.FirstDamage().rfind(c.damage, 0), 0U) << reader.FirstDamage();
    }
    const mdf::IChannelObserver& first = *observers[0][0];
    ASSERT_EQ(first.NofSamples(), c.samples);
    for (uint64_t s = 0; s < c.samples; ++s) {
      uint64_t value = 0;
      EXPECT_TRUE(first.GetChannelValue(s, value));
      EXPECT_EQ(value, s + 1) << "sample " << s;
    }
    if (c.second_begun) {
      const mdf::IChannelObserver& second = *observers[1][0];
      ASSERT_EQ(second.NofSamples(), 3U);
      uint64_t value = 0;
      EXPECT_TRUE(second.GetChannelValue(2, value));
      EXPECT_EQ(value, 9U);
    }
  }
}

// How a logger fills a data list: `id_size` bytes of record id in front of each record (its
// group's `record_id`; with `two_groups` a second group of the next id that logs nothing), then
// `record_bytes` bytes: the record's number (uint16, from 1 on) and zeros. With `block_bytes` 0
// each DT holds whole records (`per_block` of each, the last DT's up to the end of the file)
// and zeros align the next DT's header to 8 bytes; otherwise the records run on from DT to DT
// of that many data bytes. The list's offsets are written unless `offsets_unwritten` (a logger
// that reserves its slots with zeros and fills in only the links), or it gives one equal length;
// no DT is given its length unless `lengths_written`. The DTs before the last may be zipped.
// Where the logger lost power, only the first `written_blocks` DTs are there, the last of them
// followed by `trailing_zeros` of the zeros that align the next; with `next_linked` or
// `header_begun` (bytes of its header written) that next DT was begun behind them, and those
// written are all finished (zipped too). `records` counts the records whole in the blocks
// written.
struct ListLayout {
  uint8_t id_size = 1;
  uint64_t record_id = 1;
  bool two_groups = true;
  uint32_t record_bytes = 4;
  std::vector<uint32_t> per_block;
  uint32_t block_bytes = 0;
  bool lengths_written = false;
  uint32_t other_bytes = 0;  // of the second group's records; 0: as the first's
  bool other_last = false;   // a last DT that holds one record of the second group
  bool offsets_unwritten = false;
  bool equal_length = false;
  bool zipped = false;
  uint32_t written_blocks = 0;  // 0: all
  uint32_t trailing_zeros = 0;
  bool next_linked = false;
  uint32_t header_begun = 0;
};

std::vector<uint8_t> ListOfDts(const ListLayout& layout, uint64_t& records) {
  test::FileImage file(test::IdentificationBlock("UnFinMF ", "4.11", 411, "QX", 0x05));
  const int64_t hd = file.Append("##HD", {0, 0, 0, 0, 0, 0}, test::Bytes().U64(0).U16(0).U16(0).Zeros(4).F64(0).F64(0));
  const int64_t history_comment = file.Append(test::MetaBlock(
      "<FHcomment><TX>logger</TX><tool_id>test</tool_id><tool_vendor>test</tool_vendor><tool_version>1</tool_version>"
      "</FHcomment>"));
  file.PatchLink(hd, 1, file.Append("##FH", {0, history_comment}, test::Bytes().U64(0).Zeros(8)));
  const auto group = [&file](const std::string& name, uint64_t record_id, int64_t next, uint32_t bytes) {
    test::CnFields cn;
    cn.links[2] = file.Append(test::TextBlock(name));
    cn.bit_count = 16;
    const int64_t channel = file.Append(test::ChannelBlock(cn));
    return file.Append(test::CgBlock(test::CgFields().Next(next).FirstCn(channel).Id(record_id).DataBytes(bytes)));
  };
  const uint32_t other_bytes = layout.other_bytes != 0 ? layout.other_bytes : layout.record_bytes;
  const int64_t other = layout.two_groups ? group("other", layout.record_id + 1, 0, other_bytes) : 0;
  const int64_t data_group = file.Append(
      test::DgBlock(0, group("logged", layout.record_id, other, layout.record_bytes), 0, 0, layout.id_size));
  file.PatchLink(hd, 0, data_group);
  records = 0;
  const auto record = [&layout, &records] {
    std::vector<uint8_t> bytes =
        test::Bytes().Le(layout.record_id, layout.id_size).U16(static_cast<uint16_t>(++records)).Data();
    bytes.resize(layout.id_size + layout.record_bytes, 0);
    return bytes;
  };
  std::vector<std::vector<uint8_t>> blocks;
  if (layout.block_bytes == 0) {
    for (const uint32_t count : layout.per_block) {
      blocks.emplace_back();
      for (uint32_t i = 0; i < count; ++i) {
        const std::vector<uint8_t> bytes = record();
        blocks.back().insert(blocks.back().end(), bytes.begin(), bytes.end());
      }
    }
  } else {
    std::vector<uint8_t> stream;
    for (uint32_t i = 0; i < layout.per_block.front(); ++i) {
      const std::vector<uint8_t> bytes = record();
      stream.insert(stream.end(), bytes.begin(), bytes.end());
    }
    for (size_t at = 0; at < stream.size(); at += layout.block_bytes) {
      blocks.emplace_back(
          stream.begin() + static_cast<std::ptrdiff_t>(at),
          stream.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(stream.size(), at + layout.block_bytes)));
    }
  }
  if (layout.other_last) {
    blocks.push_back(test::Bytes().Le(layout.record_id + 1, layout.id_size).U16(0xFFFF).Data());
    blocks.back().resize(layout.id_size + other_bytes, 0);
  }
  const size_t written =
      layout.written_blocks != 0 ? std::min<size_t>(layout.written_blocks, blocks.size()) : blocks.size();
  std::vector<int64_t> links(1 + blocks.size(), 0);
  test::Bytes fields;
  fields.U8(layout.equal_length ? 1 : 0).Zeros(3).U32(static_cast<uint32_t>(blocks.size()));
  if (layout.equal_length) {
    fields.U64(layout.block_bytes);
  } else {
    uint64_t offset = 0;
    for (size_t i = 0; i < blocks.size(); ++i) {
      const bool linked = i < written || (i == written && layout.next_linked);
      fields.U64(layout.offsets_unwritten || !linked ? 0 : offset);
      offset += blocks[i].size();
    }
  }
  const int64_t list = file.Append("##DL", links, fields.Data());
  file.PatchLink(data_group, 2, list);
  uint64_t stream = 0;
  const bool begun = written < blocks.size() && (layout.next_linked || layout.header_begun > 0);
  for (size_t i = 0; i < written; ++i) {
    const bool last = i + 1 == written && !begun;
    int64_t block = 0;
    if (layout.zipped && !last) {
      block = file.Append(test::Bytes()
                              .Raw("##DZ")
                              .Zeros(4)
                              .U64(48 + test::Deflated(blocks[i]).size())
                              .U64(0)
                              .Text("DT", 2)
                              .U8(0)
                              .U8(0)
                              .U32(0)
                              .U64(blocks[i].size())
                              .U64(test::Deflated(blocks[i]).size())
                              .Raw(test::Deflated(blocks[i])));
    } else {
      block = file.Append("##DT", {}, blocks[i], layout.lengths_written && !last ? 24 + blocks[i].size() : 24);
    }
    file.PatchLink(list, 1 + i, block);
    stream += blocks[i].size();
  }
  std::vector<uint8_t> bytes = file.Data();
  bytes.resize(bytes.size() + layout.trailing_zeros, 0);
  const size_t next = (bytes.size() + 7) / 8 * 8;
  if (begun) {
    if (layout.next_linked) {
      const size_t at = 24 + 8 * (1 + written) + static_cast<size_t>(list);
      for (size_t b = 0; b < 8; ++b) bytes[at + b] = static_cast<uint8_t>(next >> (8 * b));
    }
    if (layout.header_begun > 0) {
      bytes.resize(next, 0);
      const std::vector<uint8_t> header = test::Bytes().Raw("##DT").Zeros(4).U64(24).U64(0).Data();
      bytes.insert(bytes.end(), header.begin(), header.begin() + std::min<size_t>(header.size(), layout.header_begun));
    }
  }
  if (written < blocks.size()) {
    const uint64_t record_size = layout.id_size + layout.record_bytes;
    records = std::min<uint64_t>(records, stream / record_size);
  }
  return bytes;
}

// What a reader makes of a list the layout lays out: the first damage it names and the values of
// the logged group's channel, which are the records' numbers. `records` as ListOfDts gives it.
struct ListRead {
  bool read = false;
  bool damaged = false;
  std::string damage;
  std::vector<uint64_t> values;
};

ListRead ReadList(const ListLayout& layout, uint64_t& records) {
  ListRead result;
  mdf::MdfReader reader(std::make_shared<MemoryBuffer>(ListOfDts(layout, records)));
  if (!reader.ReadEverythingButData()) return result;
  mdf::DataGroupList groups;
  reader.GetFile()->DataGroups(groups);
  if (groups.size() != 1) return result;
  mdf::ChannelObserverList observers;
  mdf::CreateObserversForDataGroup(*groups[0], observers);
  result.read = reader.ReadData(*groups[0]) && !observers.empty();
  result.damaged = reader.IsDamaged();
  result.damage = reader.FirstDamage();
  if (observers.empty()) return result;
  for (uint64_t s = 0; s < observers[0]->NofSamples(); ++s) {
    uint64_t value = 0;
    observers[0]->GetChannelValue(s, value);
    result.values.push_back(value);
  }
  return result;
}

// The numbers 1 to count, as records that each hold their number give them.
std::vector<uint64_t> Numbered(uint64_t count) {
  std::vector<uint64_t> numbers(count);
  for (uint64_t i = 0; i < count; ++i) numbers[i] = i + 1;
  return numbers;
}

// A logger that closes a DT of its list at a size that is no multiple of 8 writes the zeros
// that align the next DT's header before it begins that DT, and runs records on from one DT into
// the next. Where the list gives a DT's length (its offsets, or one equal length), a record split
// over two DTs takes its bytes from both, never from the zeros between; where the power was lost
// in those zeros or in the next header before the list linked it, the record that ends in them may
// be one whose last bytes the next DT was to hold: it is left out, as damage, and none is
// invented. Blocks its logger zipped are torn like plain ones.
TEST(Mdf4File, ARecordSplitOverTwoListedDtsTakesItsBytesFromBothNeverFromTheZerosBetween) {
  const std::string cannot_tell = "The end of the records cannot be told from padding. Offset: 749";
  ListLayout split;  // records of 7 bytes over DTs of 250: 6 zeros align each next header
  split.record_bytes = 6;
  split.per_block = {160};
  split.block_bytes = 250;
  const auto with = [&split](auto change) {
    ListLayout layout = split;
    change(layout);
    return layout;
  };
  const struct {
    const char* name;
    ListLayout layout;
    std::string damage;
  } cases[] = {
      {"offsets", split, ""},
      {"DTs of 244 bytes", with([](ListLayout& l) { l.block_bytes = 244; }), ""},
      {"one equal length", with([](ListLayout& l) { l.equal_length = true; }), ""},
      {"zipped DTs before the growing one", with([](ListLayout& l) { l.zipped = true; }), ""},
      // The power lost after three DTs, record 108 begun in the third (at 749): its last 6 bytes
      // were to be the fourth's.
      {"the fourth DT linked behind the zeros", with([](ListLayout& l) {
         l.written_blocks = 3;
         l.trailing_zeros = 6;
         l.next_linked = true;
       }),
       ""},
      {"the zeros written, the fourth DT not linked", with([](ListLayout& l) {
         l.written_blocks = 3;
         l.trailing_zeros = 6;
       }),
       cannot_tell},
      {"three of the zeros written", with([](ListLayout& l) {
         l.written_blocks = 3;
         l.trailing_zeros = 3;
       }),
       ""},
      {"the fourth DT's header begun, not linked", with([](ListLayout& l) {
         l.written_blocks = 3;
         l.trailing_zeros = 6;
         l.header_begun = 12;
       }),
       cannot_tell},
      {"three zipped DTs, the fourth linked, its header cut", with([](ListLayout& l) {
         l.zipped = true;
         l.written_blocks = 3;
         l.next_linked = true;
         l.header_begun = 12;
       }),
       ""},
      {"three zipped DTs, the fourth linked, not begun", with([](ListLayout& l) {
         l.zipped = true;
         l.written_blocks = 3;
         l.next_linked = true;
       }),
       ""},
      {"three zipped DTs, the fourth's header whole", with([](ListLayout& l) {
         l.zipped = true;
         l.written_blocks = 3;
         l.next_linked = true;
         l.header_begun = 24;
       }),
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::LogCapture log;
    uint64_t whole = 0;
    const ListRead read = ReadList(c.layout, whole);
    EXPECT_TRUE(read.read);
    EXPECT_EQ(read.damage, c.damage);
    // Every record whole in the file, and none that the zeros would complete.
    EXPECT_EQ(read.values, Numbered(whole));
  }
}

// The DTs of a data list that none of whose lengths was written end where the next one begins;
// their records are followed by fewer than 8 zeros that align it. Where the list's offsets give
// each DT's length, those zeros are no records. Where they do not and no record can begin in
// them (no group has the id 0, or its records carry their own id), they are no records either,
// and every record of every DT is read; a record that runs on across a DT is one. Where a record
// of the group can begin in them (no record ids, or a group of id 0), the bytes cannot tell
// records of zeros from alignment, nor a record run on from zeros: the records end before them,
// as damage.
TEST(Mdf4File, TheZerosThatAlignEachDtOfAListGrowingNoLengthAreNoRecords) {
  const std::string cannot_tell = "The end of the records cannot be told from padding. Offset: ";
  const struct {
    const char* name;
    ListLayout layout;
    uint64_t samples;  // the first ones logged
    std::string damage;
  } cases[] = {
      // No record can begin in the zeros: every record is read.
      {"1-byte ids, 7 and 1 zeros", {1, 1, true, 4, {5, 3, 4}}, 12, ""},
      {"2-byte ids, 3 and 2 zeros", {2, 1, true, 5, {3, 2, 3}}, 8, ""},
      {"4-byte ids, 4 zeros", {4, 7, true, 8, {3, 1}}, 4, ""},
      {"one group, 1-byte ids of its own: 7 zeros hold a record of id 0", {1, 3, false, 4, {5, 3, 4}}, 12, ""},
      {"one group, ids of its own: one of id 0 would run on from 5 zeros into a DT ending in zeros",
       {1, 3, false, 8, {3, 1}},
       4,
       ""},
      {"lengths written", {1, 1, true, 4, {5, 3, 4}, 0, true}, 12, ""},
      {"records run on across DTs that end in their zeros", {1, 1, true, 4, {20}, 24}, 20, ""},
      {"records without ids run on across DTs", {0, 0, false, 6, {20}, 32}, 20, ""},
      // A record can begin in them, but the offsets tell where each DT's records end.
      {"no ids, 6 zeros, offsets", {0, 0, false, 6, {15, 3}}, 18, ""},
      {"no ids, 4 zeros, offsets", {0, 0, false, 6, {14, 3}}, 17, ""},
      {"one group of id 0, 3 zeros, offsets", {1, 0, false, 2, {7, 2}}, 9, ""},
      {"a group of id 0 among two, 1 zero, offsets", {1, 0, true, 4, {3, 2}}, 5, ""},
      // A record can begin in them and nothing tells: the bytes cannot tell. The record before
      // them ends in zeros too: the DT may as well have ended within it.
      {"no ids, 6 zeros hold a record", {0, 0, false, 6, {15, 3}, 0, false, 0, false, true}, 14, cannot_tell + "84"},
      {"no ids, a record may run on from 4 zeros",
       {0, 0, false, 6, {14, 3}, 0, false, 0, false, true},
       13,
       cannot_tell + "78"},
      {"one group of id 0, 3 zeros hold a record",
       {1, 0, false, 2, {7, 2}, 0, false, 0, false, true},
       6,
       cannot_tell + "18"},
      {"a group of id 0 among two, a record may run on from 1 zero",
       {1, 0, true, 4, {3, 2}, 0, false, 0, false, true},
       2,
       cannot_tell + "10"},
      {"a group of id 0 among two, a record may run on from 5 zeros and be torn in the last DT",
       {1, 0, true, 8, {3}, 0, false, 2, true, true},
       2,
       cannot_tell + "18"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::LogCapture log;
    uint64_t logged = 0;
    const ListRead read = ReadList(c.layout, logged);
    EXPECT_TRUE(read.read);
    EXPECT_EQ(read.damage.rfind(c.damage, 0), 0U) << read.damage;
    EXPECT_EQ(read.damaged, !c.damage.empty());
    EXPECT_EQ(read.values, Numbered(c.samples));
    EXPECT_LE(c.samples, logged);
    if (c.damage.empty()) {
      EXPECT_EQ(c.samples, logged);
    }
  }
}

}  // namespace

// A recording of the test kit cut where its logger was writing when the power was lost reads
// its whole records and no damage: the torn end of a list of zipped blocks, each written whole
// and linked once whole, is in the last block linked (nothing is, while the first is written);
// a group whose list its logger writes interleaved with another group's runs its records on
// into the DT it links later, behind the other group's blocks, from a DT closed or not; and
// fewer than 8 zeros behind a last record that ends in zeros, up to an end no sector ends at,
// align the block its logger was to begin. A header cut within its id behind the zeros that
// align it, which would complete a record, cannot be told from that record's last bytes, also
// where zeros pad the file behind it: the record is left out, as damage.
TEST(Mdf4File, ARecordingReadsItsWholeRecordsWhereverItsLoggerWasWriting) {
  using test::LoggerLayout;
  const test::TornRecording zipped(LoggerLayout::kZippedListGrowingDt);
  const test::TornRecording high(LoggerLayout::kHlZippedListGrowingDt);
  const test::TornRecording interleaved(LoggerLayout::kTwoDataGroupsRunOn);
  const test::TornRecording split(LoggerLayout::kListSplit244Closed);
  const char* const header_or_record = "The end of the records cannot be told from a block header.";
  // Where the interleaved groups' blocks begin: the first CAN DT behind a LIN one, and the
  // zeros before a CAN DT that is not the group's first (its DT before is closed by then).
  const std::vector<test::LoggedBlock>& blocks = interleaved.LoggedBlocks();
  ASSERT_GE(blocks.size(), 4U);
  ASSERT_EQ(blocks[0].group, 0U);
  ASSERT_EQ(blocks[1].group, 1U);
  ASSERT_EQ(blocks[2].group, 0U);
  const std::vector<test::FrameExtent>& zeros = interleaved.AligningZeros();
  ASSERT_FALSE(zeros.empty());
  ASSERT_EQ(zeros.front().end, blocks[2].header);
  ASSERT_EQ(interleaved.Whole()[zeros.back().begin - 1], 0) << "the last record ends in a zero";
  ASSERT_GT(zipped.ZippedBlocks().at(1).begin, zipped.ZippedBlocks().at(0).end + 1) << "zeros align the next";
  const struct {
    const char* name;
    const test::TornRecording& recording;
    uint64_t size;
    bool padded;
    bool torn;           // a record has bytes in the file and bytes not yet
    const char* damage;  // the start of the damage's text; null: none
  } cases[] = {
      {"the first zipped block written", zipped, zipped.ZippedBlocks()[0].begin + 30, false, false, nullptr},
      {"a zipped block's header written", zipped, zipped.ZippedBlocks()[1].begin + 10, false, true, nullptr},
      {"a zipped block written", zipped, zipped.ZippedBlocks()[1].begin + 30, false, true, nullptr},
      {"the zeros behind a zipped block", zipped, zipped.ZippedBlocks()[0].end + 1, false, true, nullptr},
      {"a zipped block written behind an HL", high, high.ZippedBlocks()[1].begin + 30, false, true, nullptr},
      {"a DT growing behind another group's", interleaved, blocks[2].header + 25, false, true, nullptr},
      {"a DT closed behind another group's", interleaved, zeros.front().begin + 1, false, true, nullptr},
      {"a record ending in zeros that align", interleaved, zeros.back().begin + 2, false, true, nullptr},
      {"a header cut within its id", split, split.DataBlocks()[1] + 1, false, true, header_or_record},
      {"a header cut within its id, padded", split, split.DataBlocks()[1] + 1, true, true, header_or_record},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<test::LoggedRecord>& records = c.recording.Records();
    EXPECT_EQ(std::any_of(records.begin(), records.end(),
                          [&c](const test::LoggedRecord& record) {
                            const uint64_t present = test::TornRecording::BytesBefore(record, c.size);
                            return present > 0 && present < record.bytes;
                          }),
              c.torn);
    size_t can = 0;
    size_t lin = 0;
    for (const test::LoggedFrame& frame : c.recording.WholeAt(c.size)) (frame.is_can ? can : lin) += 1;
    test::LogCapture log;
    mdf::MdfReader reader(std::make_shared<MemoryBuffer>(c.recording.At(c.size, c.padded)));
    ASSERT_TRUE(reader.ReadEverythingButData());
    mdf::DataGroupList groups;
    reader.GetFile()->DataGroups(groups);
    std::map<std::string, uint64_t> samples;
    for (mdf::IDataGroup* group : groups) {
      mdf::ChannelObserverList observers;
      mdf::CreateObserversForDataGroup(*group, observers);
      EXPECT_TRUE(reader.ReadData(*group));
      for (const mdf::IChannelGroup* channels : group->ChannelGroups())
        samples[channels->Name()] += channels->NofSamples();
    }
    EXPECT_EQ(reader.IsDamaged(), c.damage != nullptr) << reader.FirstDamage();
    if (c.damage != nullptr) {
      EXPECT_EQ(reader.FirstDamage().rfind(c.damage, 0), 0U) << reader.FirstDamage();
    }
    EXPECT_EQ(samples["CAN_DataFrame"], can);
    EXPECT_EQ(samples["LIN_Frame"], lin);
  }
}
