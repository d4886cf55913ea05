// The fields of the frames the iterator gives are the integers and bytes their records hold,
// in both decodings: bit 31 of a logged identifier is its IDE flag, a classic frame carries no
// more than 8 bytes whatever its DLC, a LIN frame's length is its byte count, else its data
// length, else the bytes logged; every byte a payload or a DataLength logs is kept, and
// without an EDL channel a frame of more than 8 is a CAN FD one. A group whose field channel gives no integer of its
// field (its type, its conversion, a value out of range) gives no frame, nor does a frame whose
// logged bytes are fewer than its length: both are damage, as is a frame of more bytes than it
// carries, which is kept whole.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "buslog/mdf_reader.h"
#include "support/iteratorreading.h"
#include "support/loggerimage.h"

namespace {

using test::ImageGroup;
using Decoding = cMdfReader_t::Decoding;
using Bytes = std::vector<uint8_t>;

struct Field {
  std::string member;
  uint32_t bits = 8;
  uint8_t data_type = 0;
};
const Field kData8 = {"DataBytes", 64, 10};
const Bytes kEight = {1, 2, 3, 4, 5, 6, 7, 8};

// A group of the kind, its fields one after the other behind its microsecond time.
ImageGroup Group(const std::string& kind, const std::vector<Field>& fields) {
  ImageGroup group;
  group.name = kind;
  group.record_id = 1;
  group.cycles = 1;
  group.channels.push_back(test::TimestampChannel());
  group.data_bytes = 8;
  for (const Field& field : fields) {
    group.channels.push_back(
        test::ImageField(kind + "." + field.member, field.data_type, group.data_bytes, 0, field.bits));
    group.data_bytes += field.bits / 8;
  }
  return group;
}

// The groups with the first one's record first (the bytes of its fields at time 5), then
// `more` records, read by both decodings, which give the same events and damage; the fast reading.
test::IteratorReading ReadBoth(const std::vector<ImageGroup>& groups, const Bytes& fields, const Bytes& more = {}) {
  test::ImageSpec spec;
  spec.header_comment = test::HeaderCommentWith("S", "1", "1");
  spec.groups = groups;
  test::PutLe(spec.records, 1, 1);
  test::PutLe(spec.records, 5, 8);
  test::PutBytes(spec.records, fields);
  test::PutBytes(spec.records, more);
  const Bytes image = test::BuildLoggerImage(spec);
  const test::IteratorReading observed = test::ReadEvents(image, Decoding::kObservers, false);
  const test::IteratorReading fast = test::ReadEvents(image, Decoding::kFastest, false);
  EXPECT_EQ(fast.events, observed.events);
  EXPECT_EQ(fast.damage, observed.damage);
  return fast;
}

test::IteratorReading ReadBoth(const ImageGroup& group, const Bytes& fields) {
  return ReadBoth(std::vector<ImageGroup>{group}, fields);
}

// The group's one record (its fields at time 5, its data bytes an offset) with its payload in
// the VLSD group of record id 2 behind it, read as ReadBoth reads.
test::IteratorReading ReadWithPayload(ImageGroup group, const Bytes& fields, const Bytes& payload) {
  group.channels.push_back(test::ImageField(group.name + ".DataBytes", 10, group.data_bytes, 0, 64));
  group.channels.back().type = 1;
  group.channels.back().vlsd_group = 1;
  group.data_bytes += 8;
  ImageGroup vlsd;
  vlsd.record_id = 2;
  vlsd.cycles = 1;
  vlsd.flags = 0x01;
  Bytes fields_then_payload = fields;
  test::PutLe(fields_then_payload, 0, 8);  // the data bytes' offset
  Bytes payload_record;
  test::PutLe(payload_record, 2, 1);
  test::PutLe(payload_record, payload.size(), 4);
  test::PutBytes(payload_record, payload);
  const test::IteratorReading fast = ReadBoth({group, vlsd}, fields_then_payload, payload_record);
  EXPECT_EQ(fast.fast_groups, 1U);
  return fast;
}

cBusMsgFlags_t FlagsOf(const test::EventCopy& event) {
  cBusMsgFlags_t flags;
  std::memcpy(&flags, event.flags, sizeof flags);
  return flags;
}

Bytes Fields(uint32_t id, const Bytes& rest) {
  Bytes bytes;
  test::PutLe(bytes, id, 4);
  test::PutBytes(bytes, rest);
  return bytes;
}

std::string FewerBytes(const std::string& group) {
  return "Channel group " + group + ": 1 frames left out, as they hold fewer data bytes than their data length";
}

TEST(FrameFields, Bit31OfALoggedIdentifierIsItsIdeFlag) {
  const struct {
    const char* kind;
    int ide;  // the IDE channel's value; -1: no such channel
    uint32_t id;
    uint32_t key;  // the record's ID, bit 31 set for an extended frame
  } cases[] = {
      {"CAN_DataFrame", -1, 0x98FEF100, 0x98FEF100},   {"CAN_DataFrame", 0, 0x98FEF100, 0x98FEF100},
      {"CAN_DataFrame", 1, 0x18FEF100, 0x98FEF100},    {"CAN_DataFrame", -1, 0x123, 0x123},
      {"CAN_RemoteFrame", -1, 0x80000555, 0x80000555},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + ", IDE " + std::to_string(c.ide) + ", ID " + std::to_string(c.id));
    const bool data = std::string(c.kind) == "CAN_DataFrame";
    std::vector<Field> fields = {{"ID", 32}, {"DLC"}};
    Bytes rest = {8};
    if (c.ide >= 0) {
      fields.push_back({"IDE"});
      rest.push_back(static_cast<uint8_t>(c.ide));
    }
    if (data) {
      fields.push_back(kData8);
      test::PutBytes(rest, kEight);
    }
    const test::IteratorReading read = ReadBoth(Group(c.kind, fields), Fields(c.id, rest));
    EXPECT_EQ(read.damage, "");
    ASSERT_EQ(read.events.size(), 1U);
    EXPECT_EQ(read.events[0].id, c.key);
    EXPECT_EQ(FlagsOf(read.events[0]).Can.IDE, c.key >> 31);
  }
}

// On classic CAN a DLC above 8 means 8 data bytes; a CAN FD frame takes the bytes its DLC gives,
// and one that holds fewer is no frame of the bus.
TEST(FrameFields, AClassicFrameCarriesItsEightBytesAndNoByteIsMadeUp) {
  const struct {
    uint8_t edl, dlc;
    size_t length;  // 0: left out
  } cases[] = {{0, 9, 8}, {0, 12, 8}, {0, 15, 8}, {0, 3, 3}, {1, 8, 8}, {1, 9, 0}, {1, 15, 0}};
  const ImageGroup group = Group("CAN_DataFrame", {{"ID", 32}, {"DLC"}, {"EDL"}, kData8});
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.edl != 0 ? "CAN FD" : "classic") + ", DLC " + std::to_string(c.dlc));
    const Bytes rest = {c.dlc, c.edl, 1, 2, 3, 4, 5, 6, 7, 8};
    const test::IteratorReading read = ReadBoth(group, Fields(0x321, rest));
    EXPECT_EQ(read.damage, c.length == 0 ? FewerBytes("CAN_DataFrame") : "");
    ASSERT_EQ(read.events.size(), c.length == 0 ? 0U : 1U);
    if (c.length == 0) continue;
    EXPECT_EQ(FlagsOf(read.events[0]).Can.DLC, c.dlc);
    EXPECT_EQ(read.events[0].data, Bytes(kEight.begin(), kEight.begin() + c.length));
  }
}

// A payload of its own length was logged whole for its frame: every byte is kept, the frame's
// length growing to them; so is a fixed field's as far as its DataLength says, the rest of the
// field being padding (a DataLength past the field is damage: the frame lacks bytes). Where the
// group has no EDL channel, a frame of more than 8 bytes (its payload's or its DataLength's) is
// a CAN FD one (only those carry them), of at most 8 a classic one; without a DataLength, a DLC
// above 8 in a field wider than 8 bytes makes a CAN FD frame of the DLC's length, as the field is
// laid out for them. A classic frame (EDL 0) of more than 8 contradicts itself: it is kept whole,
// as damage. Without an EDL channel a frame that logs BRS or ESI set is a CAN FD one too,
// whatever its bytes. A payload longer than its DataLength says has a length that lies: it is
// damage, and its frame only its length's bytes.
TEST(FrameFields, EveryByteARecordLogsForItsFrameIsKept) {
  enum Damage { kNone, kFewer, kMore, kLonger };
  constexpr size_t kFixed = 0;  // `logged`: the bytes lie in a fixed field of `width` bytes
  const struct {
    int edl;  // the EDL channel's value; -1: no such channel
    uint8_t dlc;
    size_t logged;    // the payload's bytes, or kFixed
    int data_length;  // the DataLength channel's value; -1: no such channel
    size_t kept;      // 0: left out
    uint8_t fd;       // the frame's EDL flag
    Damage damage;
    int brs = -1;       // the BRS channel's value; -1: no such channel
    size_t width = 64;  // of a fixed field
  } cases[] = {
      // Payloads of their own length.
      {-1, 9, 12, -1, 12, 1, kNone},
      {-1, 15, 64, 64, 64, 1, kNone},
      {-1, 9, 16, -1, 16, 1, kNone},
      {-1, 12, 8, -1, 8, 0, kNone},
      {-1, 2, 8, 8, 8, 0, kNone},
      {-1, 3, 3, -1, 3, 0, kNone},
      {-1, 12, 5, -1, 0, 0, kFewer},
      {-1, 10, 12, -1, 0, 1, kFewer},
      {0, 14, 48, 48, 48, 0, kMore},
      {0, 2, 8, -1, 8, 0, kNone},
      {0, 12, 8, -1, 8, 0, kNone},
      {1, 9, 16, -1, 16, 1, kNone},
      {1, 9, 12, -1, 12, 1, kNone},
      {-1, 2, 8, 2, 2, 0, kLonger},
      {-1, 9, 16, 12, 12, 1, kLonger},
      {-1, 2, 2, -1, 2, 1, kNone, 1},
      {-1, 2, 2, -1, 2, 0, kNone, 0},
      {0, 2, 2, -1, 2, 0, kNone, 1},
      // Fixed fields without a DataLength: the DLC's bytes.
      {-1, 12, kFixed, -1, 24, 1, kNone},
      {-1, 12, kFixed, -1, 24, 1, kNone, 0},
      {-1, 9, kFixed, -1, 12, 1, kNone, -1, 12},
      {-1, 10, kFixed, -1, 0, 1, kFewer, -1, 12},
      {-1, 12, kFixed, -1, 8, 0, kNone, -1, 8},
      {-1, 3, kFixed, -1, 3, 0, kNone},
      {1, 11, kFixed, -1, 20, 1, kNone},
      {0, 12, kFixed, -1, 8, 0, kNone},
      {-1, 12, kFixed, -1, 24, 1, kNone, 1},
      // Fixed fields with a DataLength: as many bytes as it says, the DLC's at least.
      {-1, 12, kFixed, 24, 24, 1, kNone},
      {-1, 15, kFixed, 64, 64, 1, kNone, 0},
      {-1, 12, kFixed, 8, 8, 0, kNone},
      {-1, 12, kFixed, 8, 8, 0, kNone, 0},
      {-1, 2, kFixed, 3, 3, 0, kNone},
      {-1, 3, kFixed, 2, 3, 0, kNone},
      {1, 9, kFixed, 16, 16, 1, kNone},
      {0, 12, kFixed, 24, 24, 0, kMore},
      {-1, 11, kFixed, 20, 0, 1, kFewer, -1, 16},
      {-1, 15, kFixed, 70, 0, 1, kFewer},
      {-1, 9, kFixed, 12, 12, 1, kNone, -1, 12},
  };
  const char* const damages[] = {
      "", "Channel group CAN_DataFrame: 1 frames left out, as they hold fewer data bytes than their data length",
      "Channel group CAN_DataFrame: 1 records hold more data bytes than their frames can carry",
      "Channel group CAN_DataFrame: 1 payloads longer than their frames hold"};
  for (const auto& c : cases) {
    SCOPED_TRACE("EDL " + std::to_string(c.edl) + ", DLC " + std::to_string(c.dlc) + ", " +
                 (c.logged == kFixed ? "a field of " + std::to_string(c.width) : std::to_string(c.logged)) +
                 " bytes logged, DataLength " + std::to_string(c.data_length) + ", BRS " + std::to_string(c.brs));
    std::vector<Field> fields = {{"ID", 32}, {"DLC"}};
    Bytes rest = {c.dlc};
    if (c.edl >= 0) {
      fields.push_back({"EDL"});
      rest.push_back(static_cast<uint8_t>(c.edl));
    }
    if (c.brs >= 0) {
      fields.push_back({"BRS"});
      rest.push_back(static_cast<uint8_t>(c.brs));
    }
    if (c.data_length >= 0) {
      fields.push_back({"DataLength"});
      rest.push_back(static_cast<uint8_t>(c.data_length));
    }
    Bytes payload(c.logged == kFixed ? c.width : c.logged);
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(0x80 + i);
    test::IteratorReading read;
    if (c.logged == kFixed) {
      fields.push_back({"DataBytes", static_cast<uint32_t>(c.width * 8), 10});
      test::PutBytes(rest, payload);
      read = ReadBoth(Group("CAN_DataFrame", fields), Fields(0x321, rest));
    } else {
      read = ReadWithPayload(Group("CAN_DataFrame", fields), Fields(0x321, rest), payload);
    }
    EXPECT_EQ(read.damage, damages[c.damage]);
    ASSERT_EQ(read.events.size(), c.kept == 0 ? 0U : 1U);
    if (c.kept == 0) continue;
    EXPECT_EQ(read.events[0].data, Bytes(payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(c.kept)));
    EXPECT_EQ(FlagsOf(read.events[0]).Can.EDL, c.fd);
    EXPECT_EQ(FlagsOf(read.events[0]).Can.DLC, c.dlc);
  }
}

TEST(FrameFields, ALinFramesLengthIsItsByteCountElseItsDataLengthElseItsBytes) {
  const struct {
    bool count, length;
    uint8_t received;  // the record's byte count
    size_t bytes;      // 0: left out
  } cases[] = {{true, true, 3, 3}, {false, true, 5, 5}, {false, false, 8, 8}, {true, false, 9, 0}};
  for (const char* kind : {"LIN_Frame", "LIN_ChecksumError"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(kind) + (c.count ? ", byte count" : "") + (c.length ? ", data length" : ""));
      std::vector<Field> fields = {{"ID"}};
      Bytes bytes = {0x21};
      if (c.count) {
        fields.push_back({"ReceivedDataByteCount"});
        bytes.push_back(c.received);
      }
      if (c.length) {
        fields.push_back({"DataLength"});
        bytes.push_back(5);
      }
      fields.push_back(kData8);
      test::PutBytes(bytes, kEight);
      const test::IteratorReading read = ReadBoth(Group(kind, fields), bytes);
      EXPECT_EQ(read.damage, c.bytes == 0 ? FewerBytes(kind) : "");
      ASSERT_EQ(read.events.size(), c.bytes == 0 ? 0U : 1U);
      if (c.bytes == 0) continue;
      EXPECT_EQ(FlagsOf(read.events[0]).Lin.ReceivedDataByteCount, c.received);
      EXPECT_EQ(read.events[0].data, Bytes(kEight.begin(), kEight.begin() + c.bytes));
    }
  }
}

// A LIN frame carries at most 8 data bytes: one whose length is more, as its byte count says or
// as its field holds them where its group logs no length, is kept, as damage.
TEST(FrameFields, ALinFrameOfMoreThanEightBytesIsDamage) {
  const struct {
    int count;  // -1: no byte count channel
    uint32_t field_bits;
    size_t length;
    bool overfull;
  } cases[] = {{12, 128, 12, true}, {-1, 96, 12, true}, {8, 128, 8, false}, {-1, 64, 8, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE("count " + std::to_string(c.count) + ", field of " + std::to_string(c.field_bits) + " bits");
    std::vector<Field> fields = {{"ID"}};
    Bytes bytes = {0x21};
    if (c.count >= 0) {
      fields.push_back({"ReceivedDataByteCount"});
      bytes.push_back(static_cast<uint8_t>(c.count));
    }
    fields.push_back({"DataBytes", c.field_bits, 10});
    for (uint32_t i = 0; i < c.field_bits / 8; ++i) bytes.push_back(static_cast<uint8_t>(i + 1));
    const test::IteratorReading read = ReadBoth(Group("LIN_Frame", fields), bytes);
    EXPECT_EQ(read.damage,
              c.overfull ? "Channel group LIN_Frame: 1 records hold more data bytes than their frames can carry" : "");
    ASSERT_EQ(read.events.size(), 1U);
    EXPECT_EQ(read.events[0].data.size(), c.length);
    EXPECT_EQ(FlagsOf(read.events[0]).Lin.ReceivedDataByteCount, c.length);
  }
}

// A field channel gives the integer its record holds, the data channel its bytes, the time a
// number of seconds; anything else leaves the group's records out as damage, the channel named.
TEST(FrameFields, AFieldChannelThatGivesNoIntegerOfItsFieldGivesNoFrame) {
  // The channels: 0 Timestamp, 1 ID, 2 DLC, 3 BusChannel (16 bits), 4 DataBytes; the record:
  // the ID at 0, the DLC at 4, the bus channel at 5, the data from 7.
  using Change = std::function<void(ImageGroup&, Bytes&)>;
  const auto convert = [](size_t channel, test::ImageConversion conversion) -> Change {
    return [channel, conversion](ImageGroup& group, Bytes&) { group.channels[channel].conversion = conversion; };
  };
  const auto type = [](size_t channel, uint8_t data_type) -> Change {
    return [channel, data_type](ImageGroup& group, Bytes&) { group.channels[channel].data_type = data_type; };
  };
  const auto value = [](size_t at, uint8_t byte) -> Change {
    return [at, byte](ImageGroup&, Bytes& b) { b[at] = byte; };
  };
  const struct {
    Change change;
    const char* lack;  // null: the record's frame
  } cases[] = {
      {convert(1, {0, {}, {}}), nullptr},
      {convert(1, {1, {0.0, 1.0}, {}}), nullptr},
      {convert(0, {1, {0.0, 2e-6}, {}}), nullptr},  // a time of 2 us a tick
      {convert(1, {7, {0x321}, {"engine", "other"}}),
       "a channel CAN_DataFrame.ID with a conversion of type 7, not 1:1"},
      {convert(2, {1, {0.0, 2.0}, {}}), "a channel CAN_DataFrame.DLC with a conversion of type 1, not 1:1"},
      {convert(0, {7, {5}, {"five", "other"}}), "a channel Timestamp with a conversion of type 7, not to seconds"},
      {type(1, 4), "a channel CAN_DataFrame.ID of data type 4, not an integer"},
      {type(4, 7), "a channel CAN_DataFrame.DataBytes of data type 7, not bytes"},
      {type(0, 6), "a channel Timestamp of data type 6, not a number"},
      {value(4, 16), "a channel CAN_DataFrame.DLC with a value out of its range"},
      {[](ImageGroup& group, Bytes& bytes) {
         group.channels[2].data_type = 2;  // signed: -6
         bytes[4] = 0xFA;
       },
       "a channel CAN_DataFrame.DLC with a value out of its range"},
      {value(3, 0x20), "a channel CAN_DataFrame.ID with a value out of its range"},  // 30 bits
      {value(6, 1), "a channel CAN_DataFrame.BusChannel with a value out of its range"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lack != nullptr ? c.lack : "a frame");
    ImageGroup group = Group("CAN_DataFrame", {{"ID", 32}, {"DLC"}, {"BusChannel", 16}, kData8});
    Bytes bytes = Fields(0x321, {8, 2, 0, 1, 2, 3, 4, 5, 6, 7, 8});
    c.change(group, bytes);
    const test::IteratorReading read = ReadBoth(group, bytes);
    EXPECT_EQ(read.damage, c.lack == nullptr
                               ? ""
                               : std::string("Channel group CAN_DataFrame: 1 records left out, as it has ") + c.lack);
    ASSERT_EQ(read.events.size(), c.lack == nullptr ? 1U : 0U);
    if (c.lack == nullptr) {
      EXPECT_EQ(read.events[0].id, 0x321U);
    }
  }
  // A LIN identifier has 6 bits.
  const test::IteratorReading read = ReadBoth(Group("LIN_Frame", {{"ID"}, kData8}), {64, 1, 2, 3, 4, 5, 6, 7, 8});
  EXPECT_TRUE(read.events.empty());
  EXPECT_EQ(
      read.damage,
      "Channel group LIN_Frame: 1 records left out, as it has a channel LIN_Frame.ID with a value out of its range");
}

}  // namespace
