#pragma once
// Unfinalized logger recordings in the layouts real loggers write, and what a logger had left
// of one when its power was lost at any byte. For tests of the library's finalization, the
// logger-file reader and the whole tool alike:
//
//   test::TornRecording recording(test::LoggerLayout::kListLinkedBeforeHeader);
//   for (uint64_t size = recording.DataStart(); size <= recording.Whole().size(); ++size) {
//     const std::vector<uint8_t> file = recording.At(size, /*zero_padded=*/false);
//     // ... read `file`: it must give exactly recording.WholeAt(size)
//   }
//
// A recording is written once by LoggerRecordingWriter into a JournalOutput, which remembers
// each in-place patch (a list's new link, a full block's length) with the file size at that
// moment. At(size) is the file as it stood when it was `size` bytes long: the bytes written
// so far and the patches made by then, not a prefix of the finished file. Where each record's
// bytes lie is taken from the writer as it writes them (RecordPlace), never from a reader, so
// WholeAt counts the whole frames independently of the code under test: a frame is whole when
// every byte of its frame record and, for CAN, of its payload record (or its entry in signal
// data, linked by then) is in the file. A record split over two blocks has bytes in both; the
// headers, the zeros that align them and the other groups' blocks between are not its bytes. A
// record held in a zipped block is in the file once that block is whole and linked.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "support/busgrouprecording.h"
#include "support/loggerimage.h"
#include "support/loggerrecording.h"

namespace test {

/// An image in memory that remembers each overwrite with the size the image had then, so
/// that it can be given as it stood at any earlier size.
class JournalOutput final : public ImageOutput {
 public:
  [[nodiscard]] uint64_t Size() const override { return bytes_.size(); }
  void Append(const std::vector<uint8_t>& bytes) override { bytes_.insert(bytes_.end(), bytes.begin(), bytes.end()); }
  /// Throws std::out_of_range past the end.
  void Overwrite(uint64_t at, const std::vector<uint8_t>& bytes) override {
    if (at > bytes_.size() || bytes.size() > bytes_.size() - at) throw std::out_of_range("overwrite past the image");
    const auto first = bytes_.begin() + static_cast<std::ptrdiff_t>(at);
    patches_.push_back({at, bytes_.size(), {first, first + static_cast<std::ptrdiff_t>(bytes.size())}});
    std::copy(bytes.begin(), bytes.end(), first);
  }

  [[nodiscard]] const std::vector<uint8_t>& Image() const { return bytes_; }

  /// The image when it was `size` bytes long: the first `size` bytes, with every overwrite
  /// made while the image was longer undone. An overwrite made at exactly that size stays:
  /// it is the latest state of a file of that size.
  [[nodiscard]] std::vector<uint8_t> AsAt(uint64_t size) const {
    if (size > bytes_.size()) throw std::out_of_range("the image never had that size");
    std::vector<uint8_t> image(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(size));
    for (auto patch = patches_.rbegin(); patch != patches_.rend(); ++patch) {
      if (patch->size <= size) continue;
      for (size_t i = 0; i < patch->old.size() && patch->at + i < size; ++i) image[patch->at + i] = patch->old[i];
    }
    return image;
  }

 private:
  struct Patch {
    uint64_t at;
    uint64_t size;             // the image's size when it was made
    std::vector<uint8_t> old;  // the bytes it replaced
  };
  std::vector<uint8_t> bytes_;
  std::vector<Patch> patches_;
};

/// The layouts of unfinalized recordings that loggers write; each has traffic of its own.
enum class LoggerLayout {
  kPayloadAfterFrame,        // one DT block; each CAN payload right after its frame record
  kPayloadBeforeFrame,       // one DT block; each CAN payload right before its frame record
  kListLinkedBeforeHeader,   // a DL of 256-byte DT blocks, each linked when its header is begun
  kListLinkedAfterHeader,    // the same, each linked once its header is whole
  kListGrowingLinkedBefore,  // as kListLinkedBeforeHeader, the full block closed only once the next header is written
  kListGrowingLinkedAfter,   // as kListLinkedAfterHeader, the full block closed only once the next one is linked
  kListAlignedRecords,       // blocks of whole records closed at a record boundary, each next header 8-aligned
  kListAlignedRecordsOpen,   // the same, no block given its length (the list's offsets written)
  kCanFd64,                  // CAN FD frames with payloads of up to 64 bytes, after their frames
  kLinOnly,                  // LIN frames alone: records of one size, no payloads
  kVersion420,               // as kPayloadAfterFrame, in an MDF 4.20 file
  kListLinksAfterHeader,     // as kListLinkedAfterHeader, torn from the list's header on: its
                             // links and fields are written after it
  kSignalDataFirst,          // the payloads in an SD block written whole before the records
  kSignalDataAfter,          // the payloads in an SD block after the records, linked once whole
  kSignalDataAfterLinkedEarly,  // the same, linked as soon as its header is written
  kListChainGrowing,        // lists of 3 DT blocks each linked once its header is whole, the next list written whole
                            // and linked once whole before the next block, the full block closed only after that
  kListChainClosed,         // the same, the full block closed before the next list is written
  kCommentBehindGrowingDt,  // as kPayloadAfterFrame, a comment block appended behind the growing DT
  kEventBehindGrowingDt,    // the same with an event block over the comment, linked once whole
  // One data group per bus (busgrouprecording.h), their records one group after the other:
  kTwoBusGroupsGrowing,           // CAN, LIN; the CAN group's DT left growing; flags 0x25
  kTwoBusGroupsGrowingLinFirst,   // LIN, CAN; the same; flags 0x05
  kTwoBusGroupsClosed,            // CAN, LIN; the CAN group's DT closed, its counts left 0; flags 0x05
  kTwoBusGroupsClosedCounted,     // LIN, CAN; the LIN group's DT closed and its count written; flags 0x25
  kThreeBusGroupsGrowing,         // CAN, CAN, LIN; the earlier DTs left growing, their counts written; flags 0x25
  kThreeBusGroupsLinFirstClosed,  // LIN, CAN, CAN; the earlier DTs closed, their counts written; flags 0x65
  // Invalidation bytes reserved behind the data bytes of each CAN and LIN record, no bit in use:
  kInvalidationBytes,      // as kPayloadAfterFrame, 3 of them
  kListInvalidationBytes,  // as kListLinkedBeforeHeader, 2 of them: records run on across the blocks
  // Blocks of a size that leaves the next header unaligned, zipped blocks, and interleaved groups:
  kListSplitUnaligned,        // a DL of DTs of 250 data bytes, records run on across them; each next DT linked
                              // with its offset once the zeros that align its header are written; no DT given its
                              // length
  kListSplitUnalignedClosed,  // the same, each next DT linked once its header is whole, the full one closed after
  kListSplit244Closed,        // the same with DTs of 244 data bytes: 4 zeros before each next header
  kZippedListGrowingDt,       // a DL of DZ blocks of 256 data bytes each written whole once full and then linked,
                              // the rest in a DT growing behind them, linked before its header
  kHlZippedListGrowingDt,     // the same behind an HL block
  kTwoDataGroupsRunOn,        // CAN and LIN groups, each a DL of DTs written in chunks: their DTs interleaved,
                              // records run on across them, a DT closed when its group's next is begun
};

inline const std::vector<LoggerLayout>& AllLoggerLayouts() {
  static const std::vector<LoggerLayout> layouts = {LoggerLayout::kPayloadAfterFrame,
                                                    LoggerLayout::kPayloadBeforeFrame,
                                                    LoggerLayout::kListLinkedBeforeHeader,
                                                    LoggerLayout::kListLinkedAfterHeader,
                                                    LoggerLayout::kListGrowingLinkedBefore,
                                                    LoggerLayout::kListGrowingLinkedAfter,
                                                    LoggerLayout::kListAlignedRecords,
                                                    LoggerLayout::kListAlignedRecordsOpen,
                                                    LoggerLayout::kCanFd64,
                                                    LoggerLayout::kLinOnly,
                                                    LoggerLayout::kVersion420,
                                                    LoggerLayout::kListLinksAfterHeader,
                                                    LoggerLayout::kSignalDataFirst,
                                                    LoggerLayout::kSignalDataAfter,
                                                    LoggerLayout::kSignalDataAfterLinkedEarly,
                                                    LoggerLayout::kListChainGrowing,
                                                    LoggerLayout::kListChainClosed,
                                                    LoggerLayout::kCommentBehindGrowingDt,
                                                    LoggerLayout::kEventBehindGrowingDt,
                                                    LoggerLayout::kTwoBusGroupsGrowing,
                                                    LoggerLayout::kTwoBusGroupsGrowingLinFirst,
                                                    LoggerLayout::kTwoBusGroupsClosed,
                                                    LoggerLayout::kTwoBusGroupsClosedCounted,
                                                    LoggerLayout::kThreeBusGroupsGrowing,
                                                    LoggerLayout::kThreeBusGroupsLinFirstClosed,
                                                    LoggerLayout::kInvalidationBytes,
                                                    LoggerLayout::kListInvalidationBytes,
                                                    LoggerLayout::kListSplitUnaligned,
                                                    LoggerLayout::kListSplitUnalignedClosed,
                                                    LoggerLayout::kListSplit244Closed,
                                                    LoggerLayout::kZippedListGrowingDt,
                                                    LoggerLayout::kHlZippedListGrowingDt,
                                                    LoggerLayout::kTwoDataGroupsRunOn};
  return layouts;
}

/// A short name of the layout, fit for test and file names.
inline const char* LayoutName(LoggerLayout layout) {
  switch (layout) {
    case LoggerLayout::kPayloadAfterFrame:
      return "PayloadAfterFrame";
    case LoggerLayout::kPayloadBeforeFrame:
      return "PayloadBeforeFrame";
    case LoggerLayout::kListLinkedBeforeHeader:
      return "ListLinkedBeforeHeader";
    case LoggerLayout::kListLinkedAfterHeader:
      return "ListLinkedAfterHeader";
    case LoggerLayout::kListGrowingLinkedBefore:
      return "ListGrowingLinkedBefore";
    case LoggerLayout::kListGrowingLinkedAfter:
      return "ListGrowingLinkedAfter";
    case LoggerLayout::kListAlignedRecords:
      return "ListAlignedRecords";
    case LoggerLayout::kListAlignedRecordsOpen:
      return "ListAlignedRecordsOpen";
    case LoggerLayout::kCanFd64:
      return "CanFd64";
    case LoggerLayout::kLinOnly:
      return "LinOnly";
    case LoggerLayout::kVersion420:
      return "Version420";
    case LoggerLayout::kListLinksAfterHeader:
      return "ListLinksAfterHeader";
    case LoggerLayout::kSignalDataFirst:
      return "SignalDataFirst";
    case LoggerLayout::kSignalDataAfter:
      return "SignalDataAfter";
    case LoggerLayout::kSignalDataAfterLinkedEarly:
      return "SignalDataAfterLinkedEarly";
    case LoggerLayout::kListChainGrowing:
      return "ListChainGrowing";
    case LoggerLayout::kListChainClosed:
      return "ListChainClosed";
    case LoggerLayout::kCommentBehindGrowingDt:
      return "CommentBehindGrowingDt";
    case LoggerLayout::kEventBehindGrowingDt:
      return "EventBehindGrowingDt";
    case LoggerLayout::kTwoBusGroupsGrowing:
      return "TwoBusGroupsGrowing";
    case LoggerLayout::kTwoBusGroupsGrowingLinFirst:
      return "TwoBusGroupsGrowingLinFirst";
    case LoggerLayout::kTwoBusGroupsClosed:
      return "TwoBusGroupsClosed";
    case LoggerLayout::kTwoBusGroupsClosedCounted:
      return "TwoBusGroupsClosedCounted";
    case LoggerLayout::kThreeBusGroupsGrowing:
      return "ThreeBusGroupsGrowing";
    case LoggerLayout::kThreeBusGroupsLinFirstClosed:
      return "ThreeBusGroupsLinFirstClosed";
    case LoggerLayout::kInvalidationBytes:
      return "InvalidationBytes";
    case LoggerLayout::kListInvalidationBytes:
      return "ListInvalidationBytes";
    case LoggerLayout::kListSplitUnaligned:
      return "ListSplitUnaligned";
    case LoggerLayout::kListSplitUnalignedClosed:
      return "ListSplitUnalignedClosed";
    case LoggerLayout::kListSplit244Closed:
      return "ListSplit244Closed";
    case LoggerLayout::kZippedListGrowingDt:
      return "ZippedListGrowingDt";
    case LoggerLayout::kHlZippedListGrowingDt:
      return "HlZippedListGrowingDt";
    case LoggerLayout::kTwoDataGroupsRunOn:
      return "TwoDataGroupsRunOn";
  }
  return "?";
}

inline void PrintTo(LoggerLayout layout, std::ostream* out) { *out << LayoutName(layout); }

/// True for the layouts whose DTs are not of a multiple of 8 data bytes: zeros align each next header.
inline bool IsUnalignedListLayout(LoggerLayout layout) {
  return layout == LoggerLayout::kListSplitUnaligned || layout == LoggerLayout::kListSplitUnalignedClosed ||
         layout == LoggerLayout::kListSplit244Closed;
}

/// The data bytes of each full DT of an unaligned list.
inline uint32_t UnalignedBlockDataBytes(LoggerLayout layout) {
  return layout == LoggerLayout::kListSplit244Closed ? 244 : 250;
}

/// True for the layouts whose full blocks are zipped.
inline bool IsZippedListLayout(LoggerLayout layout) {
  return layout == LoggerLayout::kZippedListGrowingDt || layout == LoggerLayout::kHlZippedListGrowingDt;
}

/// True for the layouts that keep their records in a DL of DT blocks of 256 data bytes.
inline bool IsListLayout(LoggerLayout layout) {
  return layout == LoggerLayout::kListLinkedBeforeHeader || layout == LoggerLayout::kListLinkedAfterHeader ||
         layout == LoggerLayout::kListGrowingLinkedBefore || layout == LoggerLayout::kListGrowingLinkedAfter ||
         layout == LoggerLayout::kListAlignedRecords || layout == LoggerLayout::kListAlignedRecordsOpen ||
         layout == LoggerLayout::kListLinksAfterHeader || layout == LoggerLayout::kListChainGrowing ||
         layout == LoggerLayout::kListChainClosed || layout == LoggerLayout::kListInvalidationBytes;
}

/// The invalidation bytes behind each fixed record of the layout.
inline uint32_t InvalidationBytesOf(LoggerLayout layout) {
  return layout == LoggerLayout::kInvalidationBytes ? 3 : layout == LoggerLayout::kListInvalidationBytes ? 2 : 0;
}

/// The data groups of a layout with one per bus; none for every other layout.
inline BusGroupLayout BusGroupsOf(LoggerLayout layout) {
  const auto groups = [](std::vector<Bus> buses, bool close_earlier, bool count_earlier, uint16_t flags) {
    BusGroupLayout made;
    made.buses = std::move(buses);
    made.close_earlier = close_earlier;
    made.count_earlier = count_earlier;
    made.flags = flags;
    return made;
  };
  switch (layout) {
    case LoggerLayout::kTwoBusGroupsGrowing:
      return groups({Bus::kCan, Bus::kLin}, false, false, 0x25);
    case LoggerLayout::kTwoBusGroupsGrowingLinFirst:
      return groups({Bus::kLin, Bus::kCan}, false, false, 0x05);
    case LoggerLayout::kTwoBusGroupsClosed:
      return groups({Bus::kCan, Bus::kLin}, true, false, 0x05);
    case LoggerLayout::kTwoBusGroupsClosedCounted:
      return groups({Bus::kLin, Bus::kCan}, true, true, 0x25);
    case LoggerLayout::kThreeBusGroupsGrowing:
      return groups({Bus::kCan, Bus::kCan, Bus::kLin}, false, true, 0x25);
    case LoggerLayout::kThreeBusGroupsLinFirstClosed:
      return groups({Bus::kLin, Bus::kCan, Bus::kCan}, true, true, 0x65);
    case LoggerLayout::kTwoDataGroupsRunOn: {
      // Chunks that split records of both kinds, one a multiple of 8 and one not.
      BusGroupLayout interleaved = groups({Bus::kCan, Bus::kLin}, false, false, 0x25);
      interleaved.chunk_bytes = {96, 52};
      return interleaved;
    }
    default:
      return {};
  }
}

/// True for the layouts that write the payloads in signal data after the records.
inline bool IsSignalDataAfterLayout(LoggerLayout layout) {
  return layout == LoggerLayout::kSignalDataAfter || layout == LoggerLayout::kSignalDataAfterLinkedEarly;
}

/// One frame of a recording and where its bytes lie.
struct LoggedFrame {
  bool is_can = false;
  CanFrameRecord can{};  // when is_can
  LinFrameRecord lin{};  // otherwise
  FrameExtent extent;
  /// The file size from which the block of its payload is linked, where that comes after its
  /// bytes (signal data linked once whole); 0 otherwise.
  uint64_t linked_at = 0;
};

/// One record as written: a CAN frame record, its payload (a VLSD record), a LIN record, or a
/// payload's entry in signal data (its 4-byte length and bytes).
struct LoggedRecord {
  enum Kind { kCanFrame, kPayload, kLin, kEntry } kind;
  size_t frame;        // index into Frames()
  FrameExtent extent;  // from its first piece's begin to its last one's end
  uint64_t bytes;      // record bytes, the record id included
  std::vector<RecordPiece> pieces;
  size_t group = 0;     // its data group, in the order of the chain
  uint64_t stream = 0;  // its offset in that group's record stream (an entry's in the signal data)
};

class TornRecording {
 public:
  /// The size a zero-padded cut is filled up to: a file system that grew the file by whole
  /// clusters before the data reached the card leaves zeros up to the next boundary.
  static constexpr uint64_t kPaddingBoundary = 4096;
  static constexpr uint32_t kListBlockDataBytes = 256;
  /// The blocks of a zipped list written zipped before its growing DT: the traffic fills them
  /// and holds a few hundred bytes more.
  static constexpr uint32_t kZippedBlocks = 4;
  /// The slots of each list in a chain of lists: a few, so that the traffic fills several.
  static constexpr uint32_t kChainedListSlots = 3;

  /// `finalized`: as the logger would have closed it, for checks of the kit itself. Its lists
  /// (but for a chain of lists) have the slots their blocks fill, none reserved unused.
  explicit TornRecording(LoggerLayout layout, bool finalized = false) : layout_(layout) {
    info_.finalized = finalized;
    info_.serial = "0000C0DE";
    const bool listed =
        finalized && layout != LoggerLayout::kListChainGrowing && layout != LoggerLayout::kListChainClosed;
    if (BusGroupLayout groups = BusGroupsOf(layout); !groups.buses.empty()) {
      if (listed && !groups.chunk_bytes.empty()) groups.list_slots = TornRecording(layout).ListedBlocks();
      WriteBusGroups(groups);
      return;
    }
    RecordingLayout places = PlacesOf(layout);
    if (listed && places.block_data_bytes > 0) places.list_slots = TornRecording(layout).ListedBlocks().front();
    LoggerRecordingWriter writer(journal_, info_, places);
    writer.NotePlaces();
    const std::vector<LoggedFrame> traffic = Traffic(layout);
    if (places.signal_data_first) {
      std::vector<std::vector<uint8_t>> payloads;
      for (const LoggedFrame& frame : traffic) {
        if (frame.is_can) payloads.push_back(frame.can.data);
      }
      writer.SignalData(payloads);
    }
    // The list is written whole with links of 0, as a logger leaves it between writing its
    // header and its links: a cut inside it is such a tear.
    if (layout == LoggerLayout::kListLinksAfterHeader) first_torn_ = static_cast<uint64_t>(writer.ListBlock());
    for (const LoggedFrame& frame : traffic) {
      Add(writer, frame, places.payload_first, places.signal_data_first || places.signal_data_after);
    }
    if (places.signal_data_after) AddSignalDataAfter(writer);
    if (layout == LoggerLayout::kCommentBehindGrowingDt || layout == LoggerLayout::kEventBehindGrowingDt) {
      writer.AppendPowerLossNote(layout == LoggerLayout::kEventBehindGrowingDt);
    }
    writer.Finish();
    lists_ = writer.ChainedLists();
    listed_ = {writer.ListedBlocks()};
    Place(writer);
  }

  [[nodiscard]] LoggerLayout Layout() const { return layout_; }
  [[nodiscard]] const RecordingInfo& Info() const { return info_; }
  /// The recording as the logger left it when it stopped without a power loss.
  [[nodiscard]] const std::vector<uint8_t>& Whole() const { return journal_.Image(); }
  /// The first data block's header (the list's, where its links are written after it): the
  /// first byte that a power loss can tear.
  [[nodiscard]] uint64_t DataStart() const { return first_torn_ != 0 ? first_torn_ : blocks_.front(); }
  /// Where each data block's header begins (a DZ block's too), in file order.
  [[nodiscard]] const std::vector<uint64_t>& DataBlocks() const { return blocks_; }
  /// Each data block, in file order, with its group and when the logger linked it and gave it
  /// its length.
  [[nodiscard]] const std::vector<LoggedBlock>& LoggedBlocks() const { return logged_blocks_; }
  /// The zeros written to align a data block's header behind the records, in file order.
  [[nodiscard]] const std::vector<FrameExtent>& AligningZeros() const { return zeros_; }
  /// The zipped blocks, whole, in file order.
  [[nodiscard]] const std::vector<FrameExtent>& ZippedBlocks() const { return zipped_; }
  /// The blocks each data group's (last) list links, in the order of the chain; 0 without one.
  [[nodiscard]] const std::vector<uint32_t>& ListedBlocks() const { return listed_; }
  /// The lists a chain of lists begins behind a full block, in file order.
  [[nodiscard]] const std::vector<FrameExtent>& ChainedLists() const { return lists_; }
  [[nodiscard]] const std::vector<LoggedFrame>& Frames() const { return frames_; }
  [[nodiscard]] const std::vector<LoggedRecord>& Records() const { return records_; }

  /// The file as the logger had left it when it was `size` bytes long; zero-padded, followed
  /// by zeros up to the next multiple of kPaddingBoundary (none when it ends on one).
  [[nodiscard]] std::vector<uint8_t> At(uint64_t size, bool zero_padded) const {
    std::vector<uint8_t> file = journal_.AsAt(size);
    if (zero_padded) file.resize((size + kPaddingBoundary - 1) / kPaddingBoundary * kPaddingBoundary, 0);
    return file;
  }

  /// The frames whole in the file at `size` (padded or not), in recording order.
  [[nodiscard]] std::vector<LoggedFrame> WholeAt(uint64_t size) const {
    std::vector<LoggedFrame> whole;
    for (const LoggedFrame& frame : frames_) {
      if (frame.extent.end <= size && frame.linked_at <= size) whole.push_back(frame);
    }
    return whole;
  }

  /// The record's bytes in a file cut at `size`.
  [[nodiscard]] static uint64_t BytesBefore(const LoggedRecord& record, uint64_t size) {
    uint64_t bytes = 0;
    for (const RecordPiece& piece : record.pieces) {
      if (piece.zipped) {
        bytes += size >= piece.end ? piece.bytes : 0;
      } else if (piece.begin < size) {
        bytes += std::min(piece.end, size) - piece.begin;
      }
    }
    return bytes;
  }

  /// Where a cut falls: `kind` in words without numbers (inside a data block's header, inside
  /// a record of a kind, between two records), so that cuts of one kind can be counted
  /// together, and `detail` with the block, the frame and the bytes of the torn record.
  struct CutPlace {
    std::string kind;
    std::string detail;
  };

  [[nodiscard]] CutPlace DescribeCut(uint64_t size) const {
    for (size_t list = 0; list < lists_.size(); ++list) {
      if (size >= lists_[list].begin && size < lists_[list].end) {
        return {"in a list chained behind a full block",
                "list " + std::to_string(list + 1) + ", " + std::to_string(size - lists_[list].begin) + " of its " +
                    std::to_string(lists_[list].end - lists_[list].begin) + " bytes"};
      }
    }
    for (size_t block = 0; block < zipped_.size(); ++block) {
      if (size >= zipped_[block].begin && size < zipped_[block].end) {
        return {"in a zipped block", "zipped block " + std::to_string(block) + ", " +
                                         std::to_string(size - zipped_[block].begin) + " of its " +
                                         std::to_string(zipped_[block].end - zipped_[block].begin) + " bytes"};
      }
    }
    for (size_t block = 0; block < blocks_.size(); ++block) {
      if (size >= blocks_[block] && size < blocks_[block] + 24) {
        return {"in a data block's header",
                "block " + std::to_string(block) + ", " + std::to_string(size - blocks_[block]) + " of its 24 bytes"};
      }
    }
    for (const FrameExtent& zeros : zeros_) {
      if (size > zeros.begin && size < zeros.end) {
        return {"in the zeros that align a data block's header",
                std::to_string(size - zeros.begin) + " of " + std::to_string(zeros.end - zeros.begin)};
      }
    }
    // The torn record: one with bytes in the file and bytes not yet, one whose piece the cut
    // falls in first (the records of interleaved groups lie between another's pieces).
    const auto falls_in = [size](const LoggedRecord& record) {
      return std::any_of(record.pieces.begin(), record.pieces.end(), [size](const RecordPiece& piece) {
        return !piece.zipped && piece.begin < size && size < piece.end;
      });
    };
    size_t torn = records_.size();
    for (size_t i = 0; i < records_.size(); ++i) {
      const FrameExtent& extent = records_[i].extent;
      if (size <= extent.begin || size >= extent.end) continue;
      if (falls_in(records_[i])) {
        torn = i;
        break;
      }
      if (torn == records_.size()) torn = i;
    }
    if (torn < records_.size()) {
      const LoggedRecord& record = records_[torn];
      uint64_t longest = 0;
      for (size_t i = 0; i < torn; ++i) {
        if (records_[i].kind == LoggedRecord::kPayload) longest = std::max(longest, records_[i].bytes - 5);
      }
      const uint64_t claimed = record.bytes - 5;
      const uint64_t present = BytesBefore(record, size);
      std::string kind = std::string("inside a ") + KindName(record.kind);
      if (record.kind == LoggedRecord::kEntry) {
        kind += present < 4 ? " (its length)" : "";
      } else if (record.kind == LoggedRecord::kPayload) {
        kind += present < 5         ? " (its id and length)"
                : claimed > longest ? " longer than every earlier one"
                                    : " no longer than an earlier one";
      }
      if (record.pieces.size() > 1 && size > record.pieces.front().end) kind += ", begun in an earlier data block";
      return {kind, "frame " + std::to_string(record.frame) + ", " + std::to_string(present) + " of " +
                        std::to_string(record.bytes) + " bytes"};
    }
    for (size_t i = 0; i < records_.size(); ++i) {
      const LoggedRecord& record = records_[i];
      if (size != record.extent.end) continue;
      if (record.kind == LoggedRecord::kEntry ||
          (i + 1 < records_.size() && records_[i + 1].kind == LoggedRecord::kEntry)) {
        return {std::string("after a ") + KindName(record.kind) +
                    (i + 1 < records_.size() ? ", before a payload entry" : ", the last one"),
                "frame " + std::to_string(record.frame)};
      }
      if (i + 1 < records_.size() && records_[i + 1].frame == record.frame) {
        return {std::string("after a ") + KindName(record.kind) + ", before its " + KindName(records_[i + 1].kind),
                "frame " + std::to_string(record.frame)};
      }
      return {"after a whole frame", "frame " + std::to_string(record.frame)};
    }
    const bool after_one = std::any_of(records_.begin(), records_.end(),
                                       [size](const LoggedRecord& record) { return record.extent.end < size; });
    return {after_one ? "between the records and the next block" : "before the first record", ""};
  }

 private:
  static const char* KindName(LoggedRecord::Kind kind) {
    return kind == LoggedRecord::kCanFrame  ? "CAN frame record"
           : kind == LoggedRecord::kPayload ? "payload"
           : kind == LoggedRecord::kEntry   ? "payload entry in the signal data"
                                            : "LIN record";
  }

  // Where the writer puts the records of a layout of one data group.
  static RecordingLayout PlacesOf(LoggerLayout layout) {
    RecordingLayout places;
    places.payload_first = layout == LoggerLayout::kPayloadBeforeFrame;
    if (IsListLayout(layout)) {
      places.block_data_bytes = kListBlockDataBytes;
      places.link_before_header = layout != LoggerLayout::kListLinkedAfterHeader &&
                                  layout != LoggerLayout::kListGrowingLinkedAfter &&
                                  layout != LoggerLayout::kListLinksAfterHeader;
      places.close_after_next_header = layout == LoggerLayout::kListGrowingLinkedBefore ||
                                       layout == LoggerLayout::kListGrowingLinkedAfter ||
                                       layout == LoggerLayout::kListChainGrowing;
      places.whole_records =
          layout == LoggerLayout::kListAlignedRecords || layout == LoggerLayout::kListAlignedRecordsOpen;
      places.lengths_never_written = layout == LoggerLayout::kListAlignedRecordsOpen;
      places.chain_lists = layout == LoggerLayout::kListChainGrowing || layout == LoggerLayout::kListChainClosed;
      if (places.chain_lists) {
        places.list_slots = kChainedListSlots;
        places.link_before_header = false;
      }
    }
    if (IsUnalignedListLayout(layout)) {
      places.block_data_bytes = UnalignedBlockDataBytes(layout);
      const bool closed = layout != LoggerLayout::kListSplitUnaligned;
      places.link_before_header = !closed;
      places.link_after_zeros = !closed;
      places.lengths_never_written = !closed;
      places.close_after_next_header = closed;
    }
    if (IsZippedListLayout(layout)) {
      places.block_data_bytes = kListBlockDataBytes;
      places.zipped_blocks = kZippedBlocks;
      places.header_list = layout == LoggerLayout::kHlZippedListGrowingDt;
    }
    if (layout == LoggerLayout::kVersion420) {
      places.version_text = "4.20";
      places.version = 420;
    }
    places.invalidation_bytes = InvalidationBytesOf(layout);
    places.signal_data_first = layout == LoggerLayout::kSignalDataFirst;
    places.signal_data_after = IsSignalDataAfterLayout(layout);
    places.link_signal_data_when_begun = layout == LoggerLayout::kSignalDataAfterLinkedEarly;
    return places;
  }

  // The data groups' records one group after the other, each group's in the order of the
  // traffic: a CAN group of one of two buses its channel's frames. With chunks, every frame in
  // the order of the traffic, each into its bus's group.
  void WriteBusGroups(const BusGroupLayout& groups) {
    BusGroupRecordingWriter writer(journal_, info_, groups);
    const std::vector<LoggedFrame> traffic = Traffic(LoggerLayout::kPayloadAfterFrame);
    if (!groups.chunk_bytes.empty()) {
      for (const LoggedFrame& frame : traffic) Add(writer, frame, false, false);
    } else {
      const auto can_buses = std::count(groups.buses.begin(), groups.buses.end(), Bus::kCan);
      int can_bus = 0;
      for (const Bus bus : groups.buses) {
        writer.NextGroup();
        if (bus == Bus::kCan) ++can_bus;
        for (const LoggedFrame& frame : traffic) {
          const bool ours =
              bus == Bus::kCan ? frame.is_can && (can_buses == 1 || frame.can.channel == can_bus) : !frame.is_can;
          if (ours) Add(writer, frame, false, false);
        }
      }
    }
    writer.Finish();
    listed_ = writer.ListedBlocks();
    Place(writer);
  }

  // The frame's records in the order the writer emits them; where they lie is the writer's
  // (Place), once every record is written.
  template <typename Writer>
  void Add(Writer& writer, const LoggedFrame& frame, bool payload_first, bool signal_data) {
    const size_t index = frames_.size();
    frames_.push_back(frame);
    if (frame.is_can) {
      writer.Add(frame.can);
    } else {
      writer.Add(frame.lin);
    }
    const uint32_t invalidation_bytes = InvalidationBytesOf(layout_);
    const auto record = [index](LoggedRecord::Kind kind, uint64_t bytes) {
      return LoggedRecord{kind, index, {}, bytes, {}, 0, 0};
    };
    if (!frame.is_can) {
      records_.push_back(record(LoggedRecord::kLin, 1 + LoggerRecordingWriter::kLinRecordBytes + invalidation_bytes));
      return;
    }
    const uint64_t frame_bytes = 1 + LoggerRecordingWriter::kCanRecordBytes + invalidation_bytes;
    if (signal_data) {  // its payload is not among the records
      records_.push_back(record(LoggedRecord::kCanFrame, frame_bytes));
      return;
    }
    const uint64_t payload_bytes = 5 + frame.can.data.size();
    records_.push_back(payload_first ? record(LoggedRecord::kPayload, payload_bytes)
                                     : record(LoggedRecord::kCanFrame, frame_bytes));
    records_.push_back(payload_first ? record(LoggedRecord::kCanFrame, frame_bytes)
                                     : record(LoggedRecord::kPayload, payload_bytes));
  }

  // The entries follow every record in the frames' order; a frame ends with its entry and is
  // whole once the block is linked.
  void AddSignalDataAfter(LoggerRecordingWriter& writer) {
    const std::vector<FrameExtent> entries = writer.SignalDataAfter();
    size_t entry = 0;
    uint64_t stream = 0;
    for (size_t index = 0; index < frames_.size(); ++index) {
      LoggedFrame& frame = frames_[index];
      if (!frame.is_can) continue;
      const FrameExtent extent = entries.at(entry++);
      const uint64_t bytes = 4 + frame.can.data.size();
      records_.push_back(
          {LoggedRecord::kEntry, index, extent, bytes, {{extent.begin, extent.end, false, 0, bytes}}, 0, stream});
      stream += bytes;
      frame.linked_at = writer.SignalDataLinkedAt();
    }
  }

  // Every record's place as the writer noted it, in the order they were written (an entry's is
  // its own), and each frame's extent from its records'.
  template <typename Writer>
  void Place(const Writer& writer) {
    const std::vector<RecordPlace>& places = writer.Places();
    size_t next = 0;
    for (LoggedRecord& record : records_) {
      if (record.kind == LoggedRecord::kEntry) continue;
      const RecordPlace& place = places.at(next++);
      if (place.pieces.empty()) throw std::logic_error("a record the writer never wrote");
      record.pieces = place.pieces;
      record.group = place.group;
      record.stream = place.stream;
      record.extent = {place.pieces.front().begin, place.pieces.back().end};
    }
    if (next != places.size()) throw std::logic_error("records the kit does not know");
    for (LoggedFrame& frame : frames_) frame.extent = {std::numeric_limits<uint64_t>::max(), 0};
    for (const LoggedRecord& record : records_) {
      FrameExtent& extent = frames_[record.frame].extent;
      extent.begin = std::min(extent.begin, record.extent.begin);
      extent.end = std::max(extent.end, record.extent.end);
    }
    blocks_ = writer.DataBlocks();
    logged_blocks_ = writer.Blocks();
    zeros_ = writer.AligningZeros();
    for (const LoggedRecord& record : records_) {
      for (const RecordPiece& piece : record.pieces) {
        if (piece.zipped && (zipped_.empty() || zipped_.back().begin != piece.begin)) {
          zipped_.push_back({piece.begin, piece.end});
        }
      }
    }
  }

  // ---- The traffic of each layout ----

  static uint8_t DlcLength(uint8_t dlc) {
    static constexpr uint8_t kLengths[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 20, 24, 32, 48, 64};
    return kLengths[dlc & 0x0F];
  }

  // Data bytes that differ from frame to frame; every other frame ends in a zero byte, so a
  // record torn before its last byte and filled with zeros may look whole, or may not.
  static std::vector<uint8_t> Data(size_t length, size_t frame) {
    std::vector<uint8_t> data(length);
    for (size_t i = 0; i < length; ++i) data[i] = static_cast<uint8_t>(0x11 * (i + 1) + 7 * frame + 1);
    if (length > 0) data.back() = frame % 2 == 0 ? 0 : static_cast<uint8_t>(0x80 | frame);
    return data;
  }

  static LoggedFrame Can(size_t frame, uint64_t time_us, uint8_t dlc, bool fd) {
    LoggedFrame logged;
    logged.is_can = true;
    CanFrameRecord& can = logged.can;
    can.time_us = time_us;
    can.channel = static_cast<uint8_t>(fd ? 2 : 1 + frame % 2);
    can.ide = frame % 3 == 1;
    can.id = can.ide ? 0x18FF0000u + static_cast<uint32_t>(frame) : 0x100u + static_cast<uint32_t>(frame % 0x700);
    can.dir = frame % 5 == 2;
    can.edl = fd;
    can.brs = fd && frame % 2 == 0;
    can.dlc = dlc;
    can.data = Data(DlcLength(dlc), frame);
    return logged;
  }

  static LoggedFrame Lin(size_t frame, uint64_t time_us, size_t length) {
    LoggedFrame logged;
    LinFrameRecord& lin = logged.lin;
    lin.time_us = time_us;
    lin.channel = static_cast<uint8_t>(1 + frame % 2);
    lin.id = static_cast<uint8_t>((frame * 7) & 0x3F);
    lin.dir = frame % 4 == 3;
    lin.data = Data(length, frame);
    return logged;
  }

  // Payload lengths grow through every length a DLC gives (0 to 64), so that torn payloads
  // longer than every earlier one occur, then come again in another order; LIN frames of 0 to
  // 8 bytes come between. The sizes keep a sweep of every byte within a few seconds.
  static std::vector<LoggedFrame> Traffic(LoggerLayout layout) {
    std::vector<LoggedFrame> frames;
    uint64_t time_us = 1000;
    const auto next_time = [&time_us, &frames] { return time_us += 250 + 13 * (frames.size() % 7); };
    if (layout == LoggerLayout::kLinOnly) {
      for (size_t i = 0; i < 40; ++i) frames.push_back(Lin(frames.size(), next_time(), i % 9));
      return frames;
    }
    if (layout == LoggerLayout::kCanFd64) {
      for (const uint8_t dlc : {9, 13, 15, 14, 15, 10, 15, 15, 12, 15, 15, 11, 15, 15}) {
        frames.push_back(Can(frames.size(), next_time(), dlc, true));
      }
      return frames;
    }
    for (uint8_t dlc = 0; dlc < 16; ++dlc) {
      frames.push_back(Can(frames.size(), next_time(), dlc, dlc > 8));
      if (dlc % 2 == 1) frames.push_back(Lin(frames.size(), next_time(), dlc / 2 + 1));
    }
    if (layout == LoggerLayout::kVersion420) return frames;
    size_t repeated = 0;
    for (const uint8_t dlc : {15, 3, 9, 0, 12, 8, 14, 1}) {
      frames.push_back(Can(frames.size(), next_time(), dlc, dlc > 8 || dlc == 3));
      if (++repeated % 2 == 0) frames.push_back(Lin(frames.size(), next_time(), repeated));
    }
    return frames;
  }

  LoggerLayout layout_;
  RecordingInfo info_;
  JournalOutput journal_;
  std::vector<LoggedFrame> frames_;
  std::vector<LoggedRecord> records_;
  std::vector<uint64_t> blocks_;  // where each data block's header begins
  std::vector<LoggedBlock> logged_blocks_;
  std::vector<FrameExtent> zeros_;   // written to align a data block's header
  std::vector<FrameExtent> zipped_;  // the zipped blocks
  std::vector<FrameExtent> lists_;   // the lists chained behind the first
  std::vector<uint32_t> listed_;     // the blocks each group's list links
  uint64_t first_torn_ = 0;          // where tears begin when not at the first data block
};

}  // namespace test
