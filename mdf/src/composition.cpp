#include "composition.h"

#include "blockchain.h"
#include "ca4block.h"
#include "cn4block.h"
#include "mdf/mdflogstream.h"

namespace mdf::detail {

namespace {
constexpr size_t kNextLink = 0;
}  // namespace

std::shared_ptr<BlockList> ReadComposition(std::streambuf& buffer, int64_t first, MdfBlock& owner, ReadGuard& guard) {
  // Only the composition of the tree's root is shared: below it a read meets the blocks the
  // tree entered before, which a shared list would not show to the guard.
  SharedReads* shares = guard.Depth() == 1 ? owner.Shares() : nullptr;
  const MdfBlock* group = owner.FindAncestorCg();
  const uint64_t context = group != nullptr ? static_cast<uint64_t>(group->FilePosition()) : 0;
  if (shares != nullptr) {
    if (auto read = shares->Find<BlockList>(SharedKind::kComposition, first, context)) return read;
  }
  auto list = std::make_shared<BlockList>();
  const size_t cuts = guard.Cuts();
  const std::string id = BlockIdAt(buffer, first);
  if (id == "##CA") {
    // An array has no next link: its first link is its own composition.
    if (!guard.MayEnter(owner.FilePosition(), first)) return list;
    auto array = MakeBlockToRead<Ca4Block>(owner);
    SetStreamPosition(buffer, first);
    const ReadGuard::Level level(guard, first);
    array->ReadNested(buffer, guard);
    list->push_back(std::move(array));
  } else if (id == "##CN") {
    WalkChain(buffer, guard, owner.FilePosition(), first, id, kNextLink, [&](int64_t position) -> const MdfBlock* {
      auto channel = MakeBlockToRead<Cn4Block>(owner);
      SetStreamPosition(buffer, position);
      const ReadGuard::Level level(guard, position);
      channel->ReadNested(buffer, guard);
      list->push_back(std::move(channel));
      return list->back().get();
    });
  } else {
    // Not a chain link: the composition link itself leads to neither kind of block.
    MDF_DAMAGE(Damage::kWrongBlockKind) << "Unexpected composition block. Block: "
                                        << AddressToText(owner.FilePosition()) << ", Type: " << id;
    return list;
  }
  // Cut, it is kept as read here: every channel linking it would read and log the cut again.
  if (shares != nullptr) shares->Keep(SharedKind::kComposition, first, context, list, guard.Cuts() == cuts);
  return list;
}

// ---- The channel's members that make or look into its channel array ----

namespace {
const BlockList& NoComposition() {
  static const BlockList none;
  return none;
}
}  // namespace

void Cn4Block::LoadComposition(std::streambuf& buffer, size_t index, ReadGuard& composition) {
  if (!composition_ && Link(index) > 0) {
    composition_ = ReadComposition(buffer, Link(index), *this, composition);
  }
}

const BlockList& Cn4Block::Compositions() const { return composition_ ? *composition_ : NoComposition(); }

BlockList& Cn4Block::OwnComposition() {
  if (!composition_) composition_ = std::make_shared<BlockList>();
  return *composition_;
}

IChannelArray* Cn4Block::ChannelArray() const {
  // By its id first: asked of every channel, of member chains that many channels share.
  for (const auto& block : Compositions()) {
    if (block && block->BlockId() == "##CA") {
      if (auto* array = dynamic_cast<Ca4Block*>(block.get()); array != nullptr) return array;
    }
  }
  return nullptr;
}

IChannelArray* Cn4Block::CreateChannelArray() {
  if (ChannelArray() == nullptr) {
    auto array = std::make_unique<Ca4Block>();
    array->SetChannel(this);
    // Attached so that it shares the channel's byte order and finds the header.
    array->AttachToParent(this);
    OwnComposition().push_back(std::move(array));
  }
  return ChannelArray();
}

void Cn4Block::PrepareArrayForWriting() {
  if (auto* array = dynamic_cast<Ca4Block*>(ChannelArray()); array != nullptr) {
    array->ByteOffsetBase(static_cast<int32_t>(DataBytes()));
    array->InvalidationBitBase(0);
  }
}

// ---- The array's member that makes its member channels ----

void Ca4Block::LoadComposition(std::streambuf& buffer, size_t index, ReadGuard& composition) {
  if (!composition_ && Link(index) > 0) {
    composition_ = ReadComposition(buffer, Link(index), *this, composition);
  }
}

const BlockList& Ca4Block::Compositions() const { return composition_ ? *composition_ : NoComposition(); }

}  // namespace mdf::detail
