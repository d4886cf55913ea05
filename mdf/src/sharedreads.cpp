/*
 * Keeps weak links to what reads made, keyed by kind, position and context, and hands back those
 * still held; also keeps the one empty string SharedText returns.
 */
#include "sharedreads.h"

namespace mdf::detail {

void SharedReads::Keep(SharedKind kind, int64_t position, uint64_t context, const std::shared_ptr<const void>& made,
                       bool whole) {
  Made& kept = made_[{kind, position, context}];
  // operator[] adds an expired entry on first use, which is then filled; a held entry is replaced
  // only when it was cut and this one is whole.
  if (!kept.made.expired() && (kept.whole || !whole)) return;
  kept = {made, whole};
}

std::shared_ptr<const void> SharedReads::FindMade(SharedKind kind, int64_t position, uint64_t context) const {
  const auto found = made_.find({kind, position, context});
  return found != made_.end() ? found->second.made.lock() : nullptr;
}

const std::string& SharedText::Empty() {
  static const std::string empty;
  return empty;
}

}  // namespace mdf::detail
