#pragma once
// Recordings of a logger that writes one data group per bus, byte by byte: a CAN bus's group
// holds its frame records (record id 1) and their payloads (its VLSD group, record id 2), a LIN
// bus's its frame records (record id 3), each with record id size 1 and the records of
// loggerrecording.h. Every group's blocks come first, in the order of the chain; then the
// records of one group after the other, each group's in a DT block linked when begun, before
// its header. When it begins the next group's DT, the logger leaves the DT before it growing
// (its length 24) or writes its length, with its group's counts or without them, as
// BusGroupLayout says. The unfinalized form has the id "UnFinMF " and the layout's flags, and
// every count 0 but those written, as a logger leaves a file when its power is cut.
//
// With `chunk_bytes`, each group's data are a list of DTs instead, and the records of all groups
// come in the order of the traffic: the logger holds each group's records in its memory and
// writes them in chunks, so that the groups' DTs lie interleaved and records run on across them.
#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/bytes.h"
#include "support/loggerimage.h"
#include "support/loggerrecording.h"

namespace test {

enum class Bus : uint8_t { kCan, kLin };

struct BusGroupLayout {
  std::vector<Bus> buses;      // one data group each, in the order of the chain and of their records
  bool close_earlier = false;  // a group's DT gets its length when the next group's DT is begun
  bool count_earlier = false;  // and the group its counts
  uint16_t flags = 0x25;       // of the unfinalized form: cycle counts, last DT length, VLSD sizes
  /// Not empty: the bytes of each group's chunk, in the order of `buses`. A chunk goes into its
  /// group's DT while that is the last block of the file; otherwise that DT is full: it gets
  /// its length, and the group's next DT is linked in its list (with its offset) once the
  /// zeros that align its header are written, before the header. A chunk ends where its bytes
  /// do, within a record or not. Each group's last DT grows (its length 24).
  std::vector<uint32_t> chunk_bytes;
  /// The slots of each group's list, in the order of `buses`; empty: 16 each.
  std::vector<uint32_t> list_slots;
};

class BusGroupRecordingWriter {
 public:
  using Writer = LoggerRecordingWriter;

  BusGroupRecordingWriter(ImageOutput& output, const RecordingInfo& info, const BusGroupLayout& layout)
      : output_(output), info_(info), layout_(layout), image_(output) {
    image_.Identification(info_.finalized ? "MDF     " : "UnFinMF ", "4.11", 411, "QX",
                          info_.finalized ? 0 : layout_.flags);
    ImageHistory history;
    history.tool_version = info_.firmware;
    const int64_t hd = image_.Header(info_.start_ns, LoggerHeaderCommentFor(info_), {history}, info_.tz_offset_min,
                                     info_.dst_offset_min, info_.time_flags);
    const int64_t time = image_.Conversion();
    // One source per kind of bus, which every group of that kind names: the output keeps one
    // source comment per kind.
    int64_t can_source = 0;
    int64_t lin_source = 0;
    int64_t previous = hd;
    for (const Bus bus : layout_.buses) {
      Group group;
      group.bus = bus;
      int64_t first = 0;
      if (bus == Bus::kCan) {
        if (can_source == 0) can_source = Writer::Source(image_, "CAN", 2);
        const int64_t source = can_source;
        ImageGroup vlsd;
        vlsd.record_id = Writer::kVlsdRecordId;
        vlsd.flags = 0x01;
        group.vlsd_cg = image_.GroupBlock(vlsd, 0, 0, 0, 0);
        const int64_t channels = image_.Channels(Writer::CanChannels(true), {group.vlsd_cg}, time);
        const int64_t name = image_.Text("##TX", "CAN_DataFrame");
        group.cg = image_.GroupBlock(Writer::BusGroup(Writer::kCanRecordId, Writer::kCanRecordBytes), group.vlsd_cg,
                                     channels, name, source);
        first = group.cg;
      } else {
        if (lin_source == 0) lin_source = Writer::Source(image_, "LIN", 3);
        const int64_t source = lin_source;
        const int64_t channels = image_.Channels(Writer::LinChannels(), {}, time);
        const int64_t name = image_.Text("##TX", "LIN_Frame");
        group.cg = image_.GroupBlock(Writer::BusGroup(Writer::kLinRecordId, Writer::kLinRecordBytes), 0, channels, name,
                                     source);
        first = group.cg;
      }
      group.dg = image_.DataGroup(1, first, 0);
      image_.PatchLink(previous, 0, group.dg);  // the header's first data group, or the next of the last
      previous = group.dg;
      if (!layout_.chunk_bytes.empty()) {
        if (layout_.chunk_bytes.size() != layout_.buses.size()) throw std::invalid_argument("a chunk size per group");
        group.chunk = layout_.chunk_bytes[groups_.size()];
        group.slots = layout_.list_slots.empty() ? 16 : layout_.list_slots.at(groups_.size());
        group.list = image_.DataList(std::vector<int64_t>(group.slots, 0), std::vector<uint64_t>(group.slots, 0));
        image_.PatchLink(group.dg, 2, group.list);
      }
      groups_.push_back(group);
    }
  }
  // The image writer holds the output by reference.
  BusGroupRecordingWriter(const BusGroupRecordingWriter&) = delete;
  BusGroupRecordingWriter& operator=(const BusGroupRecordingWriter&) = delete;

  /// Begins the records of the next data group: the DT before it is closed (and counted) or
  /// left growing as the layout says, then the new one is linked and its header written.
  void NextGroup() {
    if (current_ + 1 >= groups_.size()) throw std::logic_error("no data group left");
    if (!layout_.chunk_bytes.empty()) throw std::logic_error("the groups' records come in the order of the traffic");
    if (current_ < groups_.size()) {
      if (layout_.close_earlier) Close(groups_[current_]);
      if (layout_.count_earlier) Count(groups_[current_]);
    }
    Group& group = groups_[++current_];
    const auto position = static_cast<int64_t>((output_.Size() + 7) / 8 * 8);
    log_.Linked(position, output_.Size());
    image_.PatchLink(group.dg, 2, position);
    AlignForHeader();
    group.dt = image_.Block("##DT", {}, {}, 24);
    data_blocks_.push_back(static_cast<uint64_t>(group.dt));
    block_groups_.push_back(current_);
  }

  /// The frame record, then its payload, into the current group, a CAN one (with chunks, the
  /// CAN group). Where they lie; nothing where the logger holds them in memory.
  FrameExtent Add(const CanFrameRecord& frame) {
    Group& group = Current(Bus::kCan);
    const FrameExtent first = Emit(group, Writer::CanRecord(frame, group.vlsd_bytes));
    const FrameExtent second = Emit(group, Writer::PayloadRecord(frame));
    ++group.frames;
    group.vlsd_bytes += 4 + frame.data.size();
    return {first.begin, second.end};
  }

  FrameExtent Add(const LinFrameRecord& frame) {
    Group& group = Current(Bus::kLin);
    const FrameExtent extent = Emit(group, Writer::LinRecord(frame));
    ++group.frames;
    return extent;
  }

  /// What the logger holds in memory written out (with chunks), then, in the finalized form,
  /// every DT's length and every count.
  void Finish() {
    for (size_t index = 0; index < groups_.size(); ++index) {
      if (!groups_[index].memory.empty()) WriteChunk(index, groups_[index].memory.size());
    }
    if (!info_.finalized) return;
    for (Group& group : groups_) {
      if (group.dt != 0) Close(group);
      Count(group);
    }
  }

  /// Where each DT block begins, in file order.
  [[nodiscard]] const std::vector<uint64_t>& DataBlocks() const { return data_blocks_; }
  /// Each DT block, in file order, with when it was linked and given its length.
  [[nodiscard]] std::vector<LoggedBlock> Blocks() const { return log_.Blocks(data_blocks_, block_groups_, {}); }
  [[nodiscard]] uint64_t LastRecordBegin() const { return last_record_begin_; }
  /// The blocks each group's list links (with chunks), in the order of the chain.
  [[nodiscard]] std::vector<uint32_t> ListedBlocks() const {
    std::vector<uint32_t> listed;
    for (const Group& group : groups_) listed.push_back(group.slot);
    return listed;
  }
  /// Where the bytes of each record lie, in the order of the records.
  [[nodiscard]] const std::vector<RecordPlace>& Places() const { return places_; }
  /// The zeros written to align a DT's header behind the records, in file order.
  [[nodiscard]] const std::vector<FrameExtent>& AligningZeros() const { return aligning_zeros_; }

 private:
  // A record's bytes the logger holds in memory, in a group's chunk to come.
  struct Held {
    size_t place;
    uint64_t bytes;
  };

  struct Group {
    Bus bus = Bus::kCan;
    int64_t dg = 0;
    int64_t cg = 0;
    int64_t vlsd_cg = 0;  // CAN only
    int64_t dt = 0;       // 0 until begun
    uint64_t frames = 0;
    uint64_t records_bytes = 0;
    uint64_t vlsd_bytes = 0;  // the payloads' lengths and bytes
    uint64_t dt_bytes = 0;    // of its last DT
    // With chunks:
    uint32_t chunk = 0;
    int64_t list = 0;
    uint32_t slots = 0;    // of its list
    uint32_t slot = 0;     // the next one to link
    uint64_t written = 0;  // the bytes of its records in its DTs
    std::vector<uint8_t> memory;
    std::vector<Held> held;
  };

  Group& Current(Bus bus) {
    if (!layout_.chunk_bytes.empty()) {
      // The group of the bus: with chunks, one per bus.
      for (size_t index = 0; index < groups_.size(); ++index) {
        if (groups_[index].bus == bus) {
          current_ = index;
          return groups_[index];
        }
      }
    }
    if (current_ >= groups_.size() || groups_[current_].bus != bus) throw std::logic_error("a frame of another bus");
    return groups_[current_];
  }

  FrameExtent Emit(Group& group, const Bytes& record) {
    const std::vector<uint8_t>& bytes = record.Data();
    places_.push_back({{}, current_, group.records_bytes});
    group.records_bytes += bytes.size();
    if (group.chunk == 0) {
      last_record_begin_ = output_.Size();
      image_.Raw(bytes);
      NotePiece(places_.back(), last_record_begin_, bytes.size());
      group.dt_bytes += bytes.size();
      return {last_record_begin_, output_.Size()};
    }
    group.memory.insert(group.memory.end(), bytes.begin(), bytes.end());
    group.held.push_back({places_.size() - 1, bytes.size()});
    while (group.memory.size() >= group.chunk) WriteChunk(current_, group.chunk);
    return {};
  }

  // The first `size` bytes the group holds, into its DT where that is the last block of the
  // file, or else into its next one.
  void WriteChunk(size_t index, uint64_t size) {
    Group& group = groups_[index];
    if (group.dt == 0 || tail_ != index) {
      if (group.dt != 0) Close(group);  // full: a block of another group follows it
      if (group.slot == group.slots) throw std::length_error("the data list has no slot left");
      const auto position = static_cast<int64_t>((output_.Size() + 7) / 8 * 8);
      AlignForHeader();
      log_.Linked(position, output_.Size());
      image_.PatchLink(group.list, 1 + group.slot, position);
      image_.SetDataListOffset(group.list, group.slots, group.slot, group.written);
      ++group.slot;
      group.dt = image_.Block("##DT", {}, {}, 24);
      data_blocks_.push_back(static_cast<uint64_t>(group.dt));
      block_groups_.push_back(index);
      group.dt_bytes = 0;
      tail_ = index;
    }
    for (uint64_t at = 0; at < size;) {
      Held& held = group.held.front();
      const uint64_t part = std::min<uint64_t>(held.bytes, size - at);
      const uint64_t begin = output_.Size();
      image_.Raw({group.memory.begin() + static_cast<std::ptrdiff_t>(at),
                  group.memory.begin() + static_cast<std::ptrdiff_t>(at + part)});
      NotePiece(places_.at(held.place), begin, part);
      at += part;
      held.bytes -= part;
      if (held.bytes == 0) group.held.erase(group.held.begin());
    }
    group.memory.erase(group.memory.begin(), group.memory.begin() + static_cast<std::ptrdiff_t>(size));
    group.written += size;
    group.dt_bytes += size;
  }

  // The zeros that align the next DT's header behind the records.
  void AlignForHeader() { WriteAligningZeros(output_, image_, aligning_zeros_); }

  void Close(const Group& group) {
    image_.SetLength(group.dt, 24 + group.dt_bytes);
    log_.Sized(group.dt, output_.Size());
  }

  void Count(const Group& group) {
    image_.SetCycles(group.cg, group.frames);
    if (group.vlsd_cg != 0) {
      image_.SetCycles(group.vlsd_cg, group.frames);
      image_.SetVlsdSize(group.vlsd_cg, group.vlsd_bytes);
    }
  }

  ImageOutput& output_;
  RecordingInfo info_;
  BusGroupLayout layout_;
  ImageWriter image_;
  std::vector<Group> groups_;
  size_t current_ = static_cast<size_t>(-1);  // the group whose records are written; none yet
  std::vector<uint64_t> data_blocks_;
  std::vector<size_t> block_groups_;  // the group of each DT
  BlockLog log_;
  uint64_t last_record_begin_ = 0;
  size_t tail_ = static_cast<size_t>(-1);  // the group whose DT is the last block of the file
  std::vector<RecordPlace> places_;
  std::vector<FrameExtent> aligning_zeros_;
};

}  // namespace test
