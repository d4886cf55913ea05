// How the gathered slices are merged.
#include "buslog/iterator_merge.h"

using namespace iterator_detail;

// Moves the gathered slices into the iterator; their summed sizes are the events the cursor passes
// before the default records.
void iterator_detail::mergeGathered(cMdfReaderIterator_t& iterator, Gathered& gathered) {
  iterator.default_records = gathered.default_records;
  iterator.fast_groups = gathered.fast_groups;
  for (const auto& slice : gathered.slices) iterator.events += slice->size();
  iterator.slices = std::move(gathered.slices);
  if (gathered.tags_usable) {
    iterator.order = cMdfReaderIterator_t::Order::kTags;
    iterator.tags = std::move(gathered.tags);
  } else {
    iterator.order = cMdfReaderIterator_t::Order::kMerge;
    for (uint32_t s = 0; s < iterator.slices.size(); ++s) {
      // Only slices with events left get a head, so Next never reads an empty slice.
      if (!iterator.slices[s]->Done()) iterator.heads.push_back({iterator.slices[s]->Head().time, s});
    }
    // Heapifies bottom-up from the last parent; with five heads this sifts index 1, then 0.
    for (size_t at = iterator.heads.size() / 2; at-- > 0;) siftDown(iterator.heads, at);
  }
}
