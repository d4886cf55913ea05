#pragma once
// What the reads of one file make once, however many blocks link to what they read. A small
// file may link one block from many parents: a text from a thousand channels, a conversion tree
// from every channel (and each nested conversion twice from the one above it), one chain of
// members from the composition of every channel of a group. Read again for each parent, such a
// file holds and does what all the copies hold and do. So the reads keep what they made from a
// block by its position, for the next link to it, as long as anything holds it; a later link
// shares the object, for the context it was read in: a conversion for the channel's data type, a
// composition for its channel group. What a bound or a cycle of its nesting cut (readguard.h) is
// kept too, as it was read where it was cut, and its damage is logged there only: read again for
// every link, a cut tree of a few blocks would be read, held and logged a thousand times over.
// A tree read whole elsewhere stays what later links share: a cut read never takes its place.
// An undamaged file cuts nothing, so what it reads is the same either way. What is not shared
// (the channel chains of groups that link one chain, which each group reads for itself) is
// counted in the file's memory account (every block object a read makes), so its ceiling holds
// either way.
//
// The registry lives at the root of the file's block tree (MdfBlock::Shares) and holds nothing:
// the holders own what they share. A shared block keeps the parent it was read below; the
// holders are parts of one tree, which is freed as a whole.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <utility>

namespace mdf::detail {

/// What is shared, each kind of one type.
enum class SharedKind : uint8_t {
  kText,         ///< const std::string: a TX or MD block's text as read (and judged)
  kTrimmedText,  ///< const std::string: a TX block's whole text, trimmed (a name)
  kConversion,   ///< Cc4Block: a conversion tree, for a channel data type
  kComposition,  ///< DataListBlock::BlockList: the composition of a channel read on its own, for its group
};

class SharedReads {
 public:
  /// What a read made of the kind at the position for the context, while anything holds it;
  /// else null. T is the kind's type.
  template <typename T>
  [[nodiscard]] std::shared_ptr<T> Find(SharedKind kind, int64_t position, uint64_t context = 0) const {
    return std::const_pointer_cast<T>(std::static_pointer_cast<const T>(FindMade(kind, position, context)));
  }
  /// Keeps what a read made for later links to the position in the same context: `whole` when
  /// nothing cut it. What is kept and held stays, unless it was cut and this is whole.
  void Keep(SharedKind kind, int64_t position, uint64_t context, const std::shared_ptr<const void>& made,
            bool whole = true);

 private:
  struct Made {
    std::weak_ptr<const void> made;
    bool whole = false;
  };
  [[nodiscard]] std::shared_ptr<const void> FindMade(SharedKind kind, int64_t position, uint64_t context) const;

  std::map<std::tuple<SharedKind, int64_t, uint64_t>, Made> made_;
};

/// A text a block holds: read from a TX block, the one copy every block naming it shares (held
/// and counted once); set by a writer, the block's own.
class SharedText {
 public:
  SharedText() = default;
  // Implicit both ways: a holder sets and hands out its text as the plain string it stands for.
  SharedText(std::string text) : text_(std::make_shared<const std::string>(std::move(text))) {}
  explicit SharedText(std::shared_ptr<const std::string> text) : text_(std::move(text)) {}

  [[nodiscard]] const std::string& Text() const { return text_ ? *text_ : Empty(); }
  operator const std::string&() const { return Text(); }
  [[nodiscard]] bool empty() const { return Text().empty(); }
  /// The text shared, null for none.
  [[nodiscard]] const std::shared_ptr<const std::string>& Shared() const { return text_; }

 private:
  static const std::string& Empty();

  std::shared_ptr<const std::string> text_;
};

}  // namespace mdf::detail
