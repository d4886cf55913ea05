#include "blockfactory.h"

#include <algorithm>
#include <set>

#include "blockchain.h"
#include "datalistblock.h"
#include "dl4block.h"
#include "dt4block.h"
#include "dz4block.h"
#include "hl4block.h"
#include "ld4block.h"
#include "md4block.h"
#include "mdf/ixmlfile.h"
#include "readguard.h"
#include "sr4block.h"
#include "tx3block.h"
#include "tx4block.h"

namespace mdf::detail {

namespace {

enum class ReadKind { None, Single, Chain };

ReadKind KindOfType(const std::string& type) {
  static const std::set<std::string> kSingle = {"DT", "DZ", "DV", "DI", "RD", "RV", "RI", "SD", "HL"};
  static const std::set<std::string> kChain = {"DL", "LD", "SR"};
  if (kSingle.count(type) > 0) return ReadKind::Single;
  if (kChain.count(type) > 0) return ReadKind::Chain;
  return ReadKind::None;
}

// The positions of a block and the blocks above it, the nearest first: the open levels of
// a read below it. Beyond the bound the read is too deep anyway.
std::vector<int64_t> PathOf(const MdfBlock& block, size_t bound) {
  std::vector<int64_t> path;
  for (const MdfBlock* level = &block; level != nullptr && path.size() <= bound; level = level->Parent()) {
    path.push_back(level->FilePosition());
  }
  return path;
}

// A data block named a second time below one data group, channel or reduction: a file holds
// its bytes once, so they are read once.
void ReportNamedTwice(int64_t list, int64_t block) {
  MDF_DAMAGE(Damage::kBlockNamedTwice) << "Data block named twice. List: " << AddressToText(list)
                                       << ", Block: " << AddressToText(block);
}

// A block of the class made to be read below the parent, or made on its own.
template <typename Block>
std::unique_ptr<MdfBlock> MakeDataBlock(MdfBlock* parent) {
  if (parent != nullptr) return MakeBlockToRead<Block>(*parent);
  return std::make_unique<Block>();
}

// The block of the type, below the parent when there is one.
std::unique_ptr<MdfBlock> MakeDataBlockOfType(const std::string& type, MdfBlock* parent) {
  if (type == "DT") return MakeDataBlock<Dt4Block>(parent);
  if (type == "DZ") return MakeDataBlock<Dz4Block>(parent);
  if (type == "DV") return MakeDataBlock<Dv4Block>(parent);
  if (type == "DI") return MakeDataBlock<Di4Block>(parent);
  if (type == "RD") return MakeDataBlock<Rd4Block>(parent);
  if (type == "RV") return MakeDataBlock<Rv4Block>(parent);
  if (type == "RI") return MakeDataBlock<Ri4Block>(parent);
  if (type == "SD") return MakeDataBlock<Sd4Block>(parent);
  if (type == "HL") return MakeDataBlock<Hl4Block>(parent);
  if (type == "DL") return MakeDataBlock<Dl4Block>(parent);
  if (type == "LD") return MakeDataBlock<Ld4Block>(parent);
  if (type == "SR") return MakeDataBlock<Sr4Block>(parent);
  return {};
}

}  // namespace

std::unique_ptr<MdfBlock> CreateDataBlock(const std::string& type) { return MakeDataBlockOfType(type, nullptr); }

// ---- A list's children ----

bool DataListBlock::ReadChild(std::streambuf& buffer, int64_t position, const std::string& type) {
  auto block = MakeDataBlockOfType(type, this);
  if (!block) {
    return false;
  }
  SetStreamPosition(buffer, position);
  block->Read(buffer);
  block_list_.push_back(std::move(block));
  return true;
}

void DataListBlock::ReadBlockList(std::streambuf& buffer, size_t index, bool data_only) {
  if (!block_list_.empty() || index >= link_list_.size()) {
    return;
  }
  const int64_t link = Link(index);
  if (link <= 0) {
    return;
  }
  if (PassCutHeader(buffer, link)) {
    return;  // a block begun where the recording ends: no data yet
  }
  // Lists nest through the blocks' own reads: the blocks above are the open levels.
  ReadGuard guard(Nesting::kDataList, PathOf(*this, BoundsOf(Nesting::kDataList).depth));
  SetStreamPosition(buffer, link);
  const auto type = ReadBlockTypeText(buffer);
  SetStreamPosition(buffer, link);

  switch (KindOfType(type)) {
    case ReadKind::Single:
      if (guard.MayEnter(FilePosition(), link)) {
        ReadChild(buffer, link, type);
      }
      break;
    case ReadKind::Chain:
      // The first block's type is the type of every block in the chain.
      WalkChain(
          buffer, guard, FilePosition(), link, "##" + type, 0,
          [&](int64_t position) -> const MdfBlock* {
            return ReadChild(buffer, position, type) ? block_list_.back().get() : nullptr;
          },
          type == "DL" || type == "LD");
      break;
    case ReadKind::None:
      if (data_only) {
        guard.LogWrongKind(FilePosition(), link, "a data block", type);  // the data it links are missing
      }
      break;
  }
  std::set<int64_t> named;
  Repeat first;
  if (LeaveOutNamed(named, first)) ReportNamedTwice(first.list, first.block);
}

bool DataListBlock::LeaveOutNamed(std::set<int64_t>& named, Repeat& first) {
  // The tree was read within the nesting bounds, so the recursion is bounded by them.
  bool left_out = false;
  for (auto& block : block_list_) {
    if (!block) continue;
    if (named.insert(block->FilePosition()).second) {
      if (auto* list = dynamic_cast<DataListBlock*>(block.get()); list != nullptr) {
        left_out = list->LeaveOutNamed(named, first) || left_out;
      }
      continue;
    }
    if (first.block == 0) first = {FilePosition(), block->FilePosition()};
    blocks_left_out_ = true;
    left_out = true;
    block.reset();
  }
  return left_out;
}

bool DataListBlock::BlocksLeftOut() const {
  if (blocks_left_out_) return true;
  return std::any_of(block_list_.begin(), block_list_.end(), [](const auto& block) {
    const auto* list = dynamic_cast<const DataListBlock*>(block.get());
    return list != nullptr && list->BlocksLeftOut();
  });
}

void DataListBlock::ReadDataLinks(std::streambuf& buffer, size_t first, uint64_t count) {
  if (!block_list_.empty()) {
    return;
  }
  // The count comes from the file; only links that exist are visited. Their blocks hold
  // data and no links, so nothing below them nests. A link to anything else (or beyond the
  // end of the file) holds no data: the records it should have held are missing.
  const ReadGuard guard(Nesting::kDataList, file_position_);
  std::set<int64_t> named;
  for (uint64_t i = 0; i < count && first + i < link_list_.size(); ++i) {
    const int64_t link = link_list_[first + i];
    if (link <= 0) {
      continue;
    }
    if (!named.insert(link).second) {
      // Once: a list may repeat one block thousands of times.
      if (!blocks_left_out_) ReportNamedTwice(file_position_, link);
      blocks_left_out_ = true;
      continue;
    }
    if (PassCutHeader(buffer, link)) {
      continue;  // a block begun where the recording ends: no data yet
    }
    SetStreamPosition(buffer, link);
    const auto type = ReadBlockTypeText(buffer);
    if (type != "HL" && KindOfType(type) == ReadKind::Single) {
      ReadChild(buffer, link, type);
    } else {
      guard.LogWrongKind(file_position_, link, "a data block", type);
    }
  }
}

// ---- A block's comment and texts ----

std::string MdfBlock::CommentText() const {
  const auto* text_block = dynamic_cast<const Tx4Block*>(comment_.get());
  return text_block != nullptr ? text_block->Text() : std::string();
}

IMetaData* MdfBlock::MakeMetaData() {
  if (Md4Block* current = CommentAsMd4(); current != nullptr && current->BlockType() == "MD") {
    return current;
  }
  auto document = MakeXmlFile("Expat");
  IXmlNode* root = document->SetRootName(BlockType() + "comment");
  if (const auto* old_text = dynamic_cast<const Tx4Block*>(comment_.get())) {
    root->NewChild("TX")->SetValueText(old_text->FullText());
  }
  auto metadata = std::make_unique<Md4Block>();
  metadata->SetXmlText(document->WriteToString(true));
  metadata->AttachToParent(this);
  Md4Block* result = metadata.get();
  comment_ = std::move(metadata);
  return result;
}

const IMetaData* MdfBlock::MetaDataInterface() const {
  const Md4Block* current = CommentAsMd4();
  return current != nullptr && current->BlockType() == "MD" ? current : nullptr;
}

Md4Block* MdfBlock::CommentAsMd4() const { return dynamic_cast<Md4Block*>(comment_.get()); }

std::string MdfBlock::RawComment() const {
  if (const Md4Block* metadata = CommentAsMd4()) {
    return metadata->Text();
  }
  if (const auto* text_block = dynamic_cast<const Tx4Block*>(comment_.get())) {
    return text_block->FullText();
  }
  return {};
}

void MdfBlock::AssignMdComment(const std::string& text) {
  auto comment = std::make_unique<Md4Block>(text);
  comment->AttachToParent(this);
  comment_ = std::move(comment);
}

void MdfBlock::LoadMdComment(std::streambuf& buffer, size_t index) {
  if (comment_ || Link(index) <= 0) {
    return;
  }
  // Held locally until the read succeeds, so a damaged comment leaves no half-read block.
  auto comment = MakeBlockToRead<Md4Block>(*this);
  SetStreamPosition(buffer, Link(index));
  comment->Read(buffer);
  comment_ = std::move(comment);
}

SharedText MdfBlock::LoadTx4Text(std::streambuf& buffer, size_t index) {
  const int64_t link = Link(index);
  if (link <= 0) {
    return {};
  }
  SharedReads* shares = Shares();
  if (shares != nullptr) {
    if (auto held = shares->Find<const std::string>(SharedKind::kTrimmedText, link)) {
      return SharedText(std::move(held));  // its block read (and judged) already
    }
  }
  Tx4Block text_block;
  text_block.AttachToParent(this);
  SetStreamPosition(buffer, link);
  text_block.Read(buffer);
  SharedText text = text_block.SharedFullText();
  if (shares != nullptr) shares->Keep(SharedKind::kTrimmedText, link, 0, text.Shared());
  return text;
}

std::string MdfBlock::LoadTx3Text(std::streambuf& buffer, size_t index) {
  if (Link(index) <= 0) {
    return {};
  }
  Tx3Block text_block;
  text_block.AttachToParent(this);
  SetStreamPosition(buffer, Link(index));
  text_block.Read(buffer);
  return text_block.Text();
}

void MdfBlock::StoreTx4Text(std::streambuf& buffer, size_t index, const std::string& text) {
  if (text.empty()) {
    return;
  }
  if (index >= link_list_.size()) {
    throw MdfRuntimeError("index is out of bounds");
  }
  if (link_list_[index] != 0) {
    return;
  }
  Tx4Block text_block(text);
  text_block.AttachToParent(this);
  text_block.Write(buffer);
  PatchLink(buffer, index, text_block.FilePosition());
}

}  // namespace mdf::detail
