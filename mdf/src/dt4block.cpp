#include "dt4block.h"

#include <algorithm>
#include <array>
#include <exception>

#include "blocklayout.h"
#include "damage.h"
#include "datalistblock.h"
#include "mdf/mdflogstream.h"

namespace mdf::detail {

size_t PlainDataBlock::Read(std::streambuf& buffer) {
  const size_t bytes = ReadMdf4Header(buffer);
  data_position_ = GetStreamPosition(buffer);
  return bytes;
}

size_t PlainDataBlock::Write(std::streambuf&) {
  if (file_position_ > 0) {
    return block_length_;
  }
  throw MdfRuntimeError("Writing a new " + (BlockType().empty() ? std::string("data") : BlockType()) +
                        " block is not supported.");
}

void PlainDataBlock::AddDataSizeRows(std::vector<BlockProperty>& dest) const {
  MdfBlock::GetBlockProperty(dest);
  dest.emplace_back("Information", "", "", BlockItemType::HeaderItem);
  dest.emplace_back("Data Size [byte]", std::to_string(DataSize()));
}

Dt4Block::Dt4Block() { block_id_ = "##DT"; }

void Dt4Block::GetBlockProperty(std::vector<BlockProperty>& dest) const { AddDataSizeRows(dest); }

void Dt4Block::AttachToParent(MdfBlock* parent) {
  auto* list = dynamic_cast<DataListBlock*>(parent);
  data_group_ = list != nullptr ? list->DataGroupInterface() : nullptr;
  MdfBlock::AttachToParent(parent);
}

size_t Dt4Block::Write(std::streambuf& buffer) {
  if (file_position_ > 0) {
    SeekToData(buffer);
    return block_length_;
  }
  block_id_ = "##DT";
  block_length_ = 24 + data_.size();
  link_list_.clear();
  const size_t header = MdfBlock::Write(buffer);
  data_position_ = GetLastStreamPosition(buffer);
  return header + WriteBytes(buffer, data_);
}

void Dt4Block::UpdateDataSize(std::streambuf& buffer, int64_t next_block) {
  const int64_t end = GetLastStreamPosition(buffer);
  if (file_position_ > 0 && block_length_ > 24 && block_length_ < static_cast<uint64_t>(end - file_position_)) {
    // A whole block that a block header follows, at once or behind the zeros that align it: its
    // length stands, those bytes are no records. A header begun at the end of the file is the
    // block a logger begins before it links it (or links once its header is written).
    const auto claimed_end = static_cast<int64_t>(static_cast<uint64_t>(file_position_) + block_length_);
    if (next_block >= claimed_end) {
      // A block known behind its length, such as the next one its list links.
      MDF_TRACE() << "The last DT block is whole; a block begun after it. Position: " << AddressToText(next_block);
      return;
    }
    if (const HeaderBehind behind = BlockHeaderBehind(buffer, claimed_end); behind.found != HeaderAtEnd::kNone) {
      if (!behind.followed) NoteCutHeader(static_cast<uint64_t>(behind.position));
      MDF_TRACE() << "The last DT block is whole; a block header begun after it. Position: "
                  << AddressToText(behind.position);
      return;
    }
  }
  // A next block known to begin at the end of the file, or behind the zeros that align it there
  // (linked, its header not written yet), ends this one as much as one whose header is written:
  // the data end with the file, and their last zeros may align that block.
  if (file_position_ > 0 && block_length_ <= 24 && next_block >= data_position_ &&
      (next_block <= end || next_block == AlignUp(end))) {
    GrowTo(next_block, end);
    return;
  }
  const int64_t size = end - data_position_;
  if (size > 0) {
    runs_to_end_ = block_length_ <= 24;
    block_length_ = static_cast<uint64_t>(size) + 24;
    NoteBlockEnd(static_cast<uint64_t>(file_position_) + block_length_);  // the block now reaches the end
  }
  MDF_TRACE() << "Updated the last DT block data size. Size: " << size;
}

void Dt4Block::GrowTo(int64_t next_block, int64_t file_end) {
  if (file_position_ <= 0 || block_length_ > 24 || next_block < data_position_) return;
  const int64_t data_end = file_end > 0 ? std::max(data_position_, std::min(next_block, file_end)) : next_block;
  block_length_ = static_cast<uint64_t>(data_end - data_position_) + 24;
  next_block_ = next_block;
  NoteBlockEnd(static_cast<uint64_t>(data_end));  // what follows is the next block's
  MDF_TRACE() << "A DT block still growing ends where the next block begins. Position: " << AddressToText(next_block);
}

bool Dt4Block::TakeListedLength(std::streambuf& buffer, uint64_t length, int64_t end) {
  if (file_position_ <= 0 || block_length_ > 24 || length == 0 || data_position_ <= 0 || end <= data_position_ ||
      length > static_cast<uint64_t>(end - data_position_)) {
    return false;
  }
  const int64_t data_end = data_position_ + static_cast<int64_t>(length);
  const int64_t gap = end - data_end;
  if (gap >= kMdf4BlockAlignment) return false;
  // Only the zeros that align the next block may lie between: any other byte is a record's.
  std::array<char, kMdf4BlockAlignment> zeros{};
  try {
    SetStreamPosition(buffer, data_end);
    if (gap > 0 && buffer.sgetn(zeros.data(), gap) != gap) return false;
  } catch (const std::exception&) {
    return false;
  }
  if (std::any_of(zeros.begin(), zeros.begin() + gap, [](char byte) { return byte != 0; })) return false;
  block_length_ = length + 24;
  NoteBlockEnd(static_cast<uint64_t>(data_end));
  MDF_TRACE() << "A DT block still growing takes the length its list gives. Length: " << length;
  return true;
}

bool Dt4Block::CutDataSize(uint64_t size) {
  if (size < DataSize()) {
    block_length_ = size + 24;
  }
  return true;
}

size_t Sd4Block::Write(std::streambuf& buffer) {
  if (file_position_ > 0) {
    return block_length_;
  }
  block_id_ = "##SD";
  link_list_.clear();
  block_length_ = 24 + data_.size();
  const size_t header = MdfBlock::Write(buffer);
  return header + WriteBytes(buffer, data_);
}

}  // namespace mdf::detail
