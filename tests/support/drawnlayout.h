#pragma once
// A drawn recording (recordingdraw.h) laid out as the logger writes it: one unsorted data group
// (record ids of the drawn size) holding each drawn group with a "Timestamp" master of the drawn
// tick and width at byte 0 and the group's fields behind it, packed to the bit or in whole
// bytes (little- or big-endian), in the group's own order, as plain channels or composed into a
// frame channel, and the invalidation bytes the group reserves (zeros) behind them; CAN data bytes in
// a fixed field or as offsets into a VLSD group of their own; the records in time order in one
// DT block or a DL of DTs (its offsets written, one equal length, or left 0; maybe behind an HL;
// its finished blocks maybe zipped), the zeros that align each next header behind a DT, a
// payload's record after its frame's or before it; the groups the draw keeps alone each in a
// data group of its own without record ids, and those with record ids in one data group or a
// few whose DTs interleave (DrawnBlocks). The unfinalized form has the id "UnFinMF ", cycle
// counts and VLSD sizes 0, a last DT length that covers only its header (of each list's last
// DT too), and the other DTs' lengths as drawn.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "support/bytes.h"
#include "support/deflate.h"
#include "support/loggerimage.h"
#include "support/loggerrecording.h"
#include "support/recordingdraw.h"

namespace test {

/// Where a group's field lies in its records (after the record id).
struct LaidField {
  std::string field;  // "ID", "DataBytes", ...
  uint32_t byte_offset = 0;
  uint8_t bit_offset = 0;
  uint32_t bit_count = 0;
  uint8_t data_type = 0;  // 0 unsigned little-endian, 1 big-endian, 10 bytes
  bool vlsd = false;      // the field holds the offset of the payload in the VLSD group
};

struct GroupLayout {
  uint32_t time_bytes = 8;
  std::vector<LaidField> fields;  // in the order of their channels
  uint32_t record_bytes = 0;      // after the record id
};

namespace drawn_detail {

inline uint32_t FieldBits(const DrawnGroup& group, const std::string& field) {
  if (field == "ID") return IsCanKind(group.kind) ? group.id_bits : 6;
  if (field == "BusChannel" || field == "Checksum") return 8;
  if (field == "DLC" || field == "ReceivedDataByteCount") return 4;
  if (field == "DataLength") return group.kind == BusKind::kCanData ? 7 : 4;
  if (field == "ErrorType") return 3;
  return 1;  // the flags
}

inline uint32_t DataFieldBytes(const DrawnGroup& group) {
  if (group.kind != BusKind::kCanData || group.data == DataBytesForm::kVlsd) return 8;  // a VLSD offset too
  return static_cast<uint32_t>(FixedFieldBytes(group));
}

// Sets `bit_count` bits of `value` from the bit `bit_offset` of the byte `byte_offset` on.
inline void PutBits(std::vector<uint8_t>& record, uint32_t byte_offset, uint32_t bit_offset, uint32_t bit_count,
                    uint64_t value) {
  for (uint32_t i = 0; i < bit_count; ++i) {
    const uint32_t bit = bit_offset + i;
    if (((value >> i) & 1) != 0) record.at(byte_offset + bit / 8) |= static_cast<uint8_t>(1u << (bit % 8));
  }
}

// The whole bytes of a big-endian field, most significant first.
inline void PutBigEndian(std::vector<uint8_t>& record, uint32_t byte_offset, uint32_t bit_count, uint64_t value) {
  const uint32_t bytes = bit_count / 8;
  for (uint32_t i = 0; i < bytes; ++i) record.at(byte_offset + bytes - 1 - i) = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace drawn_detail

/// The group's record layout: its fields in a drawn order, the data bytes behind them.
inline GroupLayout LayOutGroup(const DrawnGroup& group, uint32_t time_bits) {
  using namespace drawn_detail;
  GroupLayout layout;
  layout.time_bytes = time_bits / 8;
  std::vector<std::string> numbers;
  bool data = false;
  for (const std::string& field : InputFieldsOf(group)) {
    if (field == "DataBytes") {
      data = true;
    } else {
      numbers.push_back(field);
    }
  }
  DrawRandom order(group.order_seed);
  order.Shuffle(numbers);
  uint32_t bit = layout.time_bytes * 8;
  for (const std::string& field : numbers) {
    uint32_t bits = FieldBits(group, field);
    if (!group.packed) {
      bits = bits <= 8 ? 8 : bits <= 16 ? 16 : 32;
      bit = (bit + 7) / 8 * 8;
    }
    const uint8_t data_type = group.big_endian && bits > 8 ? 1 : 0;
    layout.fields.push_back({field, bit / 8, static_cast<uint8_t>(bit % 8), bits, data_type, false});
    bit += bits;
  }
  bit = (bit + 7) / 8 * 8;
  if (data) {
    const bool vlsd = group.kind == BusKind::kCanData && group.data == DataBytesForm::kVlsd;
    const uint32_t bytes = DataFieldBytes(group);
    layout.fields.push_back({"DataBytes", bit / 8, 0, bytes * 8, 10, vlsd});
    bit += bytes * 8;
  }
  layout.record_bytes = bit / 8;
  order.Shuffle(layout.fields);  // the chain's order is the logger's too
  return layout;
}

/// The value the group logs in the field for the frame.
inline uint64_t LoggedValue(const DrawnGroup& group, const DrawnFrame& frame, const std::string& field) {
  if (field == "BusChannel") return frame.channel;
  if (field == "ID") {
    const bool bit31 = group.ide == IdeConvention::kBit31 || group.ide == IdeConvention::kBoth;
    return frame.id | (bit31 && frame.ide ? 1ULL << 31 : 0);
  }
  if (field == "IDE") return frame.ide;
  if (field == "Dir") return frame.dir;
  if (field == "EDL") return frame.edl;
  if (field == "BRS") return frame.brs;
  if (field == "ESI") return frame.esi;
  if (field == "DLC") return frame.dlc;
  if (field == "DataLength") {
    return frame.kind == BusKind::kCanRemote ? CanFrameBytes(frame.dlc, false) : frame.data.size();
  }
  if (field == "ReceivedDataByteCount") return frame.data.size();
  if (field == "Checksum") return frame.checksum;
  if (field == "ChecksumModel") return frame.checksum_model;
  if (field == "ErrorType") return frame.error_type;
  return 0;
}

/// What the bytes of a drawn recording cannot tell: in a data group without record ids whose
/// DT never got its length, the zeros that align the block behind it (fewer than 8) may hold a
/// whole record, and so may its last records where they are zeros; in a list whose DT's size
/// nothing tells, the zeros that end it may be a record's last bytes or align the next block,
/// the record's last bytes then lying in the next DT (NoteListedZeros). A conversion keeps such
/// an input ("... cannot be told from padding"), without the frames whose records lie there.
struct DrawnNotes {
  bool untellable = false;
  std::set<size_t> untold;  // indices of those frames, as BusFrame::source counts them
};

/// Which data group holds each drawn group: the shared ones (record ids of the drawn size)
/// first, when any group is in one, then one of each group alone, without record ids.
struct DrawnDataGroups {
  explicit DrawnDataGroups(const DrawnRecording& recording) : of(recording.groups.size(), 0) {
    const DrawnBlocks& blocks = recording.blocks;
    const bool shared = recording.without_groups || recording.groups.size() > blocks.alone.size();
    with_ids = shared ? std::max<size_t>(1, blocks.parts) : 0;
    id_sizes.assign(with_ids, recording.record_id_size);
    for (size_t g = 0; g < of.size() && g < blocks.part.size(); ++g) of[g] = blocks.part[g];
    for (const size_t g : blocks.alone) {
      of[g] = id_sizes.size();
      id_sizes.push_back(0);
    }
    for (size_t d = 0; d < id_sizes.size(); ++d) order.push_back(d);
    if (shared && blocks.alone_first) {
      std::rotate(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(with_ids), order.end());
    }
  }
  std::vector<size_t> of;         // by group
  std::vector<uint8_t> id_sizes;  // by data group, in the chain's order
  std::vector<size_t> order;      // of their data in the file; those with record ids interleave
  size_t with_ids = 0;            // the first data groups, with record ids
};

/// The records of one data group, where each begins, the frame of each frame record and when
/// the logger logged each (a count over every data group).
struct DrawnStream {
  void Add(const std::vector<uint8_t>& record, size_t when, std::ptrdiff_t frame = -1) {
    if (record.empty()) return;
    starts.push_back(bytes.size());
    frames.push_back(frame);
    logged.push_back(when);
    bytes.insert(bytes.end(), record.begin(), record.end());
  }
  std::vector<uint8_t> bytes;
  std::vector<size_t> starts;
  std::vector<std::ptrdiff_t> frames;  // -1 for a payload record
  std::vector<size_t> logged;
};

namespace drawn_detail {

// The DTs of a stream: one, or pieces of at most `block_bytes` that end with whole records
// (at least one each), or of exactly that many with the records running on.
inline std::vector<std::pair<size_t, size_t>> StreamPieces(const DrawnStream& stream, const DrawnBlocks& blocks,
                                                           bool listed) {
  const size_t size = stream.bytes.size();
  std::vector<std::pair<size_t, size_t>> pieces;
  if (!listed || size == 0) return {{0, size}};
  if (!blocks.whole_records) {
    for (size_t at = 0; at < size; at += blocks.block_bytes)
      pieces.emplace_back(at, std::min<size_t>(size, at + blocks.block_bytes));
    return pieces;
  }
  size_t begin = 0;
  for (size_t i = 1; i <= stream.starts.size(); ++i) {
    const size_t end = i < stream.starts.size() ? stream.starts[i] : size;
    const size_t next = i + 1 < stream.starts.size() ? stream.starts[i + 1] : size;
    if (end == size || next - begin > blocks.block_bytes) {
      pieces.emplace_back(begin, end);
      begin = end;
    }
  }
  return pieces;
}

// The stream's records of one size without record ids lie from `data` on, and the next block
// begins at `next_block`: where a record begins in the zeros of the 7 bytes before it and ends
// before it, the zeros may be records or align that block; those records' frames are untold.
inline void NoteAlignmentZeros(const DrawnStream& stream, uint64_t data, uint64_t next_block, DrawnNotes& notes) {
  const std::vector<uint8_t>& bytes = stream.bytes;
  uint64_t from = bytes.size();
  while (from > 0 && bytes[from - 1] == 0 && data + from - 1 >= next_block - 7) --from;
  for (size_t i = 0; i <= stream.starts.size(); ++i) {
    const uint64_t start = i < stream.starts.size() ? stream.starts[i] : bytes.size();
    if (start < from) continue;
    const uint64_t record_bytes = stream.starts.size() > 1 ? stream.starts[1] : bytes.size();
    if (record_bytes == 0 || data + start + record_bytes > next_block) return;
    notes.untellable = true;
    for (size_t j = i; j < stream.frames.size(); ++j) {
      if (stream.frames[j] >= 0) notes.untold.insert(static_cast<size_t>(stream.frames[j]));
    }
    return;
  }
}

// The records of the stream from record `first` on are untold, and so is a frame whose payload's
// record is among them.
inline void NoteUntoldFrom(const DrawnStream& stream, size_t first, bool payload_first, DrawnNotes& notes) {
  notes.untellable = true;
  for (size_t j = first; j < stream.frames.size(); ++j) {
    if (stream.frames[j] >= 0) {
      notes.untold.insert(static_cast<size_t>(stream.frames[j]));
    } else if (!payload_first && j > 0 && stream.frames[j - 1] >= 0) {
      notes.untold.insert(static_cast<size_t>(stream.frames[j - 1]));  // its payload's record is untold
    }
  }
}

/// A block of a data group's list as its logger laid it out: its share of the stream, where its
/// data lie, and whether a reader is told its data size (a length written, a list's offset of
/// the block behind or its equal length, a zipped block's original length).
struct ListedPiece {
  size_t begin = 0;  // in the stream
  size_t end = 0;
  uint64_t data = 0;  // in the file
  bool told = false;
  bool last_in_file = false;
};

// A logger ends a listed DT at a size it chooses, writes the zeros (fewer than 8) that align the
// next header behind it and, unless it keeps records whole, runs the record on into its next
// DT. Where a DT's size is told nowhere, a reader takes its data up to the next block (or the end
// of the file), and the zeros that end them may as well be the last bytes of a record as such
// aligning zeros: the logger may have ended the DT within them, at a size the file tells it
// gave another block of the stream (at any where it tells none), inside a record that, in this
// logger's file, may be split (one before it was seen to run on from one block into the next,
// or no block ended before it, so nothing shows that this logger keeps records whole), or one
// that runs on past them, which is split anyway. Between blocks such a record is untold when it
// begins before those zeros and ends in them or runs on past them; at the end of the file when
// it ends there in them and the file ends within the zeros that would align the header behind
// a DT ended there (so no multiple of 8). That record and every one after it are untold.
inline void NoteListedZeros(const DrawnStream& stream, const std::vector<ListedPiece>& pieces, bool payload_first,
                            DrawnNotes& notes) {
  const std::vector<uint8_t>& bytes = stream.bytes;
  const std::vector<size_t>& starts = stream.starts;
  if (starts.empty() || pieces.empty()) return;
  std::set<uint64_t> told;
  for (const ListedPiece& piece : pieces) {
    if (piece.told) told.insert(piece.end - piece.begin);
  }
  const auto may_end = [&told](uint64_t size) { return told.empty() || told.count(size) != 0; };
  const auto record_end = [&](size_t r) { return r + 1 < starts.size() ? starts[r + 1] : bytes.size(); };
  // The first record that runs on from one block into the next.
  size_t first_split = starts.size();
  for (size_t r = 0, p = 1; r < starts.size() && first_split == starts.size(); ++r) {
    while (p < pieces.size() && pieces[p].begin <= starts[r]) ++p;
    if (p < pieces.size() && pieces[p].begin < record_end(r)) first_split = r;
  }
  const auto may_split = [&](size_t r) { return first_split < r || pieces.size() == 1 || starts[r] < pieces[1].begin; };
  // The record that the stream offset lies in: the last that begins before it.
  const auto record_at = [&](size_t offset) {
    return static_cast<size_t>(std::upper_bound(starts.begin(), starts.end(), offset) - starts.begin()) - 1;
  };
  for (const ListedPiece& piece : pieces) {
    if (piece.told || piece.end == piece.begin) continue;
    const uint64_t data_end = piece.data + (piece.end - piece.begin);
    if (piece.last_in_file) {
      // The file ends with these data: their zeros before the end.
      size_t zeros = piece.end;
      while (zeros > piece.begin && bytes[zeros - 1] == 0) --zeros;
      if (zeros == piece.end || starts.front() >= zeros) return;
      const size_t r = record_at(zeros - 1);
      if (record_end(r) != piece.end || !may_split(r)) return;
      for (size_t at = std::max(zeros, starts[r] + 1); at < piece.end; ++at) {
        const uint64_t position = piece.data + (at - piece.begin);
        if (position % 8 == 0 || (position + 7) / 8 * 8 < data_end) continue;
        if (!may_end(at - piece.begin)) continue;
        NoteUntoldFrom(stream, r, payload_first, notes);
        return;
      }
      return;
    }
    // Up to the next header: the data, then the zeros that align it; at most 7 of them ending it.
    const uint64_t next = (data_end + 7) / 8 * 8;
    uint64_t zeros = next - data_end;
    for (size_t at = piece.end; at > piece.begin && bytes[at - 1] == 0; --at) ++zeros;
    zeros = std::min<uint64_t>({zeros, 7, next - piece.data});
    if (zeros == 0) continue;
    const uint64_t from = next - zeros;  // in the file, at or before data_end
    const size_t zeros_at = piece.begin + static_cast<size_t>(from - piece.data);
    if (zeros_at == 0 || starts.front() >= zeros_at) continue;
    const size_t r = record_at(zeros_at - 1);
    if (record_end(r) <= zeros_at) continue;  // none ends in them or runs on past them
    // Where the record ends read on through the zeros, and where it begins, in the file.
    const uint64_t read_end = piece.data + (record_end(r) - piece.begin);
    const uint64_t read_begin = starts[r] >= piece.begin ? piece.data + (starts[r] - piece.begin) : 0;
    if (read_end <= next && !may_split(r)) continue;
    for (uint64_t at = std::max(from, read_begin + 1); at < std::min(read_end, next); ++at) {
      if (!may_end(at - piece.data)) continue;
      NoteUntoldFrom(stream, r, payload_first, notes);
      return;
    }
  }
}

// A data list of the blocks (their links patched in as they are written) telling their data's
// offsets, one equal length, or none; behind an HL when drawn. Returns the list and the block
// the data group links.
inline std::pair<int64_t, int64_t> WriteDrawnList(ImageWriter& image, const DrawnBlocks& blocks,
                                                  const std::vector<std::pair<size_t, size_t>>& ranges) {
  const std::vector<int64_t> links(ranges.size() + 1, 0);
  Bytes fields;
  fields.U8(blocks.offsets == ListOffsets::kEqualLength ? 1 : 0).Zeros(3).U32(static_cast<uint32_t>(ranges.size()));
  if (blocks.offsets == ListOffsets::kEqualLength) {
    fields.U64(blocks.block_bytes);
  } else {
    for (const auto& range : ranges) fields.U64(blocks.offsets == ListOffsets::kWritten ? range.first : 0);
  }
  int64_t head = 0;
  if (blocks.header_list) {
    // Its flag bit 0 says the lists behind have equal lengths; zip type 0: deflate.
    head = image.Block("##HL", {0},
                       Bytes().U16(blocks.offsets == ListOffsets::kEqualLength ? 1 : 0).U8(0).Zeros(5).Data());
  }
  const int64_t list = image.Block("##DL", links, fields.Data());
  if (head != 0) image.PatchLink(head, 0, list);
  return {list, head != 0 ? head : list};
}

}  // namespace drawn_detail

/// Each data group's DT, or list of DTs, in the order of their data; the DG blocks link them.
/// The lists are written before their blocks; the blocks of the data groups with record ids
/// interleave, each written when its logger filled it (the last of each behind them all, as
/// it is written or finalized). A finalized recording gives every block its length (a list's
/// zipped ones their original length); an unfinalized one the DTs before the file's last one
/// where the draw says so (else 24 stands, and each ends where the next block begins), zips
/// the finished blocks of a list where drawn, and leaves each list's last DT growing (24).
inline void WriteDrawnData(ImageWriter& image, const DrawnRecording& recording, const DrawnDataGroups& data_groups,
                           const std::vector<int64_t>& dgs, const std::vector<DrawnStream>& streams,
                           DrawnNotes* notes) {
  const DrawnBlocks& blocks = recording.blocks;
  const bool finalized = recording.info.finalized;
  std::vector<std::vector<std::pair<size_t, size_t>>> ranges(streams.size());
  std::vector<int64_t> lists(streams.size(), 0);
  for (const size_t d : data_groups.order) {
    const bool listed = blocks.block_bytes != 0 && data_groups.id_sizes[d] != 0 && !streams[d].bytes.empty();
    ranges[d] = drawn_detail::StreamPieces(streams[d], blocks, listed);
    if (listed) {
      const auto [list, head] = drawn_detail::WriteDrawnList(image, blocks, ranges[d]);
      lists[d] = list;
      image.PatchLink(dgs[d], 2, head);
    }
  }
  // The file's order: the data groups in turn, those with record ids by when each block was
  // filled (the record of its last byte logged), each one's last block behind them.
  struct Piece {
    size_t d;
    size_t slot;
    bool last_of_group;
    size_t filled;
  };
  std::vector<Piece> pieces;
  for (const size_t d : data_groups.order) {
    for (size_t i = 0; i < ranges[d].size(); ++i) {
      const DrawnStream& stream = streams[d];
      const size_t end = ranges[d][i].second;
      const auto record = std::upper_bound(stream.starts.begin(), stream.starts.end(), end == 0 ? 0 : end - 1);
      const size_t filled =
          record == stream.starts.begin() ? 0 : stream.logged[static_cast<size_t>(record - stream.starts.begin()) - 1];
      pieces.push_back({d, i, i + 1 == ranges[d].size(), filled});
    }
  }
  const auto with_ids = [&data_groups](const Piece& piece) { return piece.d < data_groups.with_ids; };
  const auto interleaved = std::stable_partition(pieces.begin(), pieces.end(), with_ids);
  std::stable_sort(pieces.begin(), interleaved, [](const Piece& a, const Piece& b) {
    return std::make_pair(a.last_of_group, a.filled) < std::make_pair(b.last_of_group, b.filled);
  });
  if (blocks.alone_first) std::rotate(pieces.begin(), interleaved, pieces.end());

  std::vector<std::vector<drawn_detail::ListedPiece>> listed(streams.size());
  for (size_t p = 0; p < pieces.size(); ++p) {
    const Piece& piece = pieces[p];
    const auto range = ranges[piece.d][piece.slot];
    const std::vector<uint8_t>& stream = streams[piece.d].bytes;
    const std::vector<uint8_t> data(stream.begin() + static_cast<std::ptrdiff_t>(range.first),
                                    stream.begin() + static_cast<std::ptrdiff_t>(range.second));
    const bool last = p + 1 == pieces.size();
    const int64_t list = lists[piece.d];
    const bool length = finalized || (blocks.lengths_written && !(list != 0 ? piece.last_of_group : last));
    const bool zipped = list != 0 && blocks.zipped && (finalized || !piece.last_of_group);
    const int64_t block =
        zipped ? image.Zipped(Deflated(data), data.size()) : image.Block("##DT", {}, data, length ? 0 : 24);
    image.PatchLink(list != 0 ? list : dgs[piece.d], list != 0 ? 1 + piece.slot : 2, block);
    const uint64_t data_at = static_cast<uint64_t>(block) + 24;
    if (list != 0) {
      const bool listed_length = blocks.offsets != ListOffsets::kZero && !piece.last_of_group;
      if (listed[piece.d].size() <= piece.slot) listed[piece.d].resize(piece.slot + 1);
      listed[piece.d][piece.slot] = {range.first, range.second, data_at, zipped || length || listed_length, last};
    }
    if (notes != nullptr && !length && !last && data_groups.id_sizes[piece.d] == 0) {
      const auto data_end = data_at + data.size();
      drawn_detail::NoteAlignmentZeros(streams[piece.d], data_at, (data_end + 7) / 8 * 8, *notes);
    }
  }
  if (notes == nullptr) return;
  for (size_t d = 0; d < streams.size(); ++d) {
    if (lists[d] != 0) drawn_detail::NoteListedZeros(streams[d], listed[d], recording.payload_first, *notes);
  }
}

/// The recording's bytes; `notes`, when given, gets what the bytes cannot tell.
inline std::vector<uint8_t> DrawnRecordingBytes(const DrawnRecording& recording, DrawnNotes* notes = nullptr) {
  using namespace drawn_detail;
  const bool finalized = recording.info.finalized;
  std::vector<uint8_t> bytes;
  VectorOutput out(bytes);
  ImageWriter image(out);
  image.Identification(finalized ? "MDF     " : "UnFinMF ", recording.version_text, recording.version, "QX",
                       finalized ? 0 : 0x25);  // cycle counts, last DT length, VLSD sizes
  ImageHistory history;
  history.tool_version = recording.info.firmware;
  const int64_t hd = image.Header(recording.info.start_ns, LoggerHeaderCommentFor(recording.info), {history});
  // The rest of the header's time record behind the start: offsets and time flags.
  out.Overwrite(static_cast<uint64_t>(hd) + 24 + 48 + 8, Bytes()
                                                             .U16(static_cast<uint16_t>(recording.tz_offset_min))
                                                             .U16(static_cast<uint16_t>(recording.dst_offset_min))
                                                             .U8(recording.time_flags)
                                                             .Data());
  // The time stamps' linear conversion to seconds: the tick, 0 offset.
  const double factor = static_cast<double>(recording.tick_ns) / 1e9;
  const int64_t conversion =
      image.Block("##CC", {0, 0, 0, 0}, Bytes().U8(1).U8(0).U16(0).U16(0).U16(2).F64(0).F64(0).F64(0).F64(factor));

  // Each group's counts and layout; a VLSD group follows the group whose payloads it holds.
  std::vector<GroupLayout> layouts;
  std::vector<uint64_t> counts(recording.groups.size(), 0);
  std::vector<uint64_t> vlsd_bytes(recording.groups.size(), 0);
  for (const DrawnFrame& frame : recording.frames) {
    ++counts[frame.group];
    vlsd_bytes[frame.group] += 4 + frame.data.size();
  }
  const DrawnDataGroups data_groups(recording);
  std::vector<std::vector<ImageGroup>> grouped(data_groups.id_sizes.size());
  for (size_t g = 0; g < recording.groups.size(); ++g) {
    std::vector<ImageGroup>& groups = grouped[data_groups.of[g]];
    const DrawnGroup& drawn = recording.groups[g];
    const GroupLayout layout = LayOutGroup(drawn, TimeBitsOf(recording, g));
    layouts.push_back(layout);
    const std::string name = GroupNameOf(drawn.kind);
    ImageGroup group;
    group.name = name;
    group.record_id = drawn.record_id;
    group.cycles = finalized ? counts[g] : 0;
    group.data_bytes = layout.record_bytes;
    group.invalid_bytes = drawn.invalidation_bytes;
    group.bus_type = IsCanKind(drawn.kind) ? 2 : 3;
    group.source_comment =
        IsCanKind(drawn.kind) ? "<SIcomment><TX>CAN bus</TX></SIcomment>" : "<SIcomment><TX>LIN bus</TX></SIcomment>";
    std::vector<ImageChannel> fields;
    for (const LaidField& laid : layout.fields) {
      ImageChannel channel =
          ImageField(name + "." + laid.field, laid.data_type, laid.byte_offset, laid.bit_offset, laid.bit_count);
      if (laid.vlsd) {
        channel.type = 1;
        channel.vlsd_group = static_cast<int>(groups.size() + 1);
      }
      fields.push_back(channel);
    }
    group.channels = {TimestampChannel(TimeBitsOf(recording, g))};
    if (drawn.composed) {
      ImageChannel frame = ImageField(name, 10, layout.time_bytes, 0, (layout.record_bytes - layout.time_bytes) * 8);
      frame.members = fields;
      group.channels.push_back(frame);
    } else {
      group.channels.insert(group.channels.end(), fields.begin(), fields.end());
    }
    groups.push_back(group);
    if (drawn.kind == BusKind::kCanData && drawn.data == DataBytesForm::kVlsd) {
      ImageGroup vlsd;
      vlsd.record_id = drawn.vlsd_record_id;
      vlsd.flags = 0x01;
      vlsd.cycles = finalized ? counts[g] : 0;
      vlsd.data_bytes = finalized ? static_cast<uint32_t>(vlsd_bytes[g]) : 0;  // the low half of its byte total
      groups.push_back(vlsd);
    }
  }
  std::vector<int64_t> dgs;
  for (size_t d = 0; d < grouped.size(); ++d) {
    dgs.push_back(image.DataGroup(data_groups.id_sizes[d], image.Groups(grouped[d], conversion), 0));
    image.PatchLink(d == 0 ? hd : dgs[d - 1], 0, dgs.back());
  }

  std::vector<DrawnStream> streams(grouped.size());
  DrawRandom garbage(recording.seed ^ 0x7A11'6A3B'A6E5ULL);
  std::vector<uint64_t> vlsd_offsets(recording.groups.size(), 0);
  size_t logged = 0;
  for (const DrawnFrame& frame : recording.frames) {
    const DrawnGroup& drawn = recording.groups[frame.group];
    const GroupLayout& layout = layouts[frame.group];
    std::vector<uint8_t> record(layout.record_bytes, 0);
    PutBits(record, 0, 0, layout.time_bytes * 8, frame.ticks);
    std::vector<uint8_t> payload;
    for (const LaidField& laid : layout.fields) {
      if (laid.data_type == 1) {
        PutBigEndian(record, laid.byte_offset, laid.bit_count, LoggedValue(drawn, frame, laid.field));
      } else if (laid.field != "DataBytes") {
        PutBits(record, laid.byte_offset, laid.bit_offset, laid.bit_count, LoggedValue(drawn, frame, laid.field));
      } else if (laid.vlsd) {
        PutBits(record, laid.byte_offset, 0, 64, vlsd_offsets[frame.group]);
        vlsd_offsets[frame.group] += 4 + frame.data.size();
        payload = Bytes()
                      .Le(drawn.vlsd_record_id, recording.record_id_size)
                      .U32(static_cast<uint32_t>(frame.data.size()))
                      .Raw(frame.data)
                      .Data();
      } else {
        std::vector<uint8_t> field = frame.data;
        const std::vector<uint8_t> tail = garbage.Bytes(laid.bit_count / 8 - field.size());
        field.insert(field.end(), tail.begin(), tail.end());
        if (!drawn.tail_garbage)
          std::fill(field.begin() + static_cast<std::ptrdiff_t>(frame.data.size()), field.end(), 0);
        std::copy(field.begin(), field.end(), record.begin() + laid.byte_offset);
      }
    }
    record.resize(record.size() + drawn.invalidation_bytes, 0);  // no channel uses a bit of them
    const size_t d = data_groups.of[frame.group];
    const std::vector<uint8_t> id = Bytes().Le(drawn.record_id, data_groups.id_sizes[d]).Data();
    record.insert(record.begin(), id.begin(), id.end());
    if (recording.payload_first) streams[d].Add(payload, logged++);
    streams[d].Add(record, logged++, &frame - recording.frames.data());
    if (!recording.payload_first) streams[d].Add(payload, logged++);
  }
  WriteDrawnData(image, recording, data_groups, dgs, streams, notes);
  if (notes != nullptr) {
    // A message of the multiplexed carrier is untold where the frame that completed it is.
    for (size_t i = 0; i < recording.unpacked.size(); ++i) {
      if (notes->untold.count(recording.unpacked_by[i]) != 0) notes->untold.insert(recording.frames.size() + i);
    }
  }
  return bytes;
}

}  // namespace test
