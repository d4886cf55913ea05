#pragma once
// The merge of the event slices by time, and the iterator that hands out the merged events:
// how the order is kept (the file order itself, or the earliest head of the slices), and the
// record made from the event under the cursor. Relies on the slices; the decodings never see it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "buslog/busmsg.h"
#include "buslog/iterator_slices.h"
#include "buslog/mdf_reader.h"

namespace iterator_detail {

// A slice's head in the merge. The earliest head goes first, among equal times the earlier
// slice's: the order of merging slice after slice into the events filled before it (the earlier
// first among equal times, each slice in its sample order), also where a slice is not in time
// order.
struct MergeHead {
  int64_t time;
  uint32_t slice;
};

inline bool goesBefore(const MergeHead& a, const MergeHead& b) {
  return a.time < b.time || (a.time == b.time && a.slice < b.slice);
}

// The heads are a heap with the first at its root: each event costs log(slices) steps, not a
// look at every slice. Moves heads[at] down until no head below it goes before it; a sift of
// its own, as std::pop_heap and push_heap took about a third longer per event over 850 slices
// (bench_manygroups).
inline void siftDown(std::vector<MergeHead>& heads, size_t at) {
  const MergeHead moving = heads[at];
  const size_t size = heads.size();
  for (size_t child = 2 * at + 1; child < size; child = 2 * at + 1) {
    if (child + 1 < size && goesBefore(heads[child + 1], heads[child])) ++child;
    if (!goesBefore(heads[child], moving)) break;
    heads[at] = heads[child];
    at = child;
  }
  heads[at] = moving;
}

// Fills the iterator's record from the event; the record's data bytes are reused.
inline bool materialize(cBusMsgHelper_t& record, const Slice& slice, const Event& event) {
  record.Timestamp = event.time;
  record.BusChannel = event.channel;
  record.ID = event.id;
  record.MsgType = event.kind;
  std::memcpy(&record.Flags, event.flags, sizeof(record.Flags));
  char* buffer = cStrResize(&record.DataBytes, event.length, '\0');
  if (buffer == nullptr) return false;
  if (event.stored > 0) std::memcpy(buffer, slice.DataOf(event), event.stored);
  if (event.stored < event.length) std::memset(buffer + event.stored, 0, event.length - event.stored);
  return true;
}

}  // namespace iterator_detail

/// The slices in merge order; the record under the cursor is made from their events.
struct cMdfReaderIterator_t {
  enum class Order : uint8_t {
    kTags,   // the events' file order is the merged order: one slice number per event says it
    kMerge,  // the earliest head of the slices, ties to the earlier slice
  };
  std::vector<std::unique_ptr<iterator_detail::Slice>> slices;
  Order order = Order::kTags;
  std::vector<uint8_t> tags;
  std::vector<iterator_detail::MergeHead> heads;  // kMerge: of the slices not done, a heap
  uint64_t events = 0;
  uint64_t default_records = 0;
  uint64_t fast_groups = 0;
  uint64_t cursor = 0;
  cBusMsgHelper_t record{};

  /// The record under the cursor, then the cursor advances; null at the end, or when memory
  /// for the record's data is short.
  cBusMsgHelper_t* Next() {
    if (cursor >= events) {
      if (cursor >= events + default_records) return nullptr;
      ++cursor;
      busMsgReset(&record);  // the default records end the array
      return &record;
    }
    iterator_detail::Slice& slice = *slices[order == Order::kTags ? tags[cursor] : heads[0].slice];
    if (!iterator_detail::materialize(record, slice, slice.Head())) return nullptr;
    slice.Pop();
    if (order == Order::kMerge) {
      // The slice's next head takes the root, or the last head when the slice is done.
      if (slice.Done()) {
        heads[0] = heads.back();
        heads.pop_back();
      } else {
        heads[0].time = slice.Head().time;
      }
      if (!heads.empty()) iterator_detail::siftDown(heads, 0);
    }
    ++cursor;
    return &record;
  }

  ~cMdfReaderIterator_t() { cStrRelease(&record.DataBytes); }
  cMdfReaderIterator_t() = default;
  cMdfReaderIterator_t(const cMdfReaderIterator_t&) = delete;
  cMdfReaderIterator_t& operator=(const cMdfReaderIterator_t&) = delete;
};

namespace iterator_detail {

/// Takes the gathered slices and counts into the iterator, and chooses how they are merged.
void mergeGathered(cMdfReaderIterator_t& iterator, Gathered& gathered);

}  // namespace iterator_detail
