/*
 * Reads, writes and describes the MDF4 channel array block: its fixed fields, the dimension sizes,
 * any fixed axis values, any cycle counts, and a link list whose layout depends on the storage
 * type, the flags and the number of dimensions. LayoutLinkCount, ResolveReferences, Write and
 * GetBlockProperty all walk that list in the same section order: composition, data links, dynamic
 * size, input quantity, output quantity, comparison quantity, axis conversions, axis triples.
 * Reading bounds every file-sized list by the block length and the stream end, then loads the
 * composition and turns links into channel triples and conversions through the header's lookup.
 * Writing writes the composition first, then fills the links from blocks that already have a file
 * position.
 */
#include "ca4block.h"

#include <algorithm>
#include <array>
#include <exception>
#include <limits>
#include <utility>

#include "damage.h"
#include "flagtext.h"
#include "mdf/ichannel.h"
#include "mdf/ichannelconversion.h"
#include "mdf/ichannelgroup.h"
#include "mdf/idatagroup.h"
#include "mdf/mdflogstream.h"
#include "mdf/numbertext.h"
#include "readguard.h"

namespace mdf::detail {

namespace {

// The fixed fields take 1 + 1 + 2 + 4 + 4 + 4 = 16 bytes.
constexpr uint64_t kFixedDataSize = 16;  // type, storage, dimensions, flags, the two bases
constexpr uint64_t kMaxCount = std::numeric_limits<uint64_t>::max();

// Clamps at the maximum instead of wrapping, so a damaged shape gives a huge count that fails
// every size check; e.g. a = max - 1, b = 5 gives max.
uint64_t SaturatingAdd(uint64_t a, uint64_t b) { return b > kMaxCount - a ? kMaxCount : a + b; }

// One run of links of the layout with the label of its display rows.
struct LinkSection {
  // Row label for every link in this run.
  const char* label;
  // Number of link slots in the run; 0 when the flags or storage type leave the section out.
  uint64_t count;
};

}  // namespace

std::string ArrayTypeText(uint8_t type) {
  static constexpr std::array<const char*, 5> kTexts = {"Array", "Scaling Axis", "Look-Up", "Interval Axis",
                                                        "Classification Result"};
  return type < kTexts.size() ? kTexts[type] : "Unknown";
}

std::string ArrayStorageText(uint8_t storage) {
  static constexpr std::array<const char*, 3> kTexts = {"CN Template", "CG Template", "DG Template"};
  return storage < kTexts.size() ? kTexts[storage] : "Unknown";
}

std::string ArrayFlagsText(uint32_t flags) {
  static constexpr std::array<const char*, 8> kWords = {"Dynamic", "Input", "Output",  "Comparison",
                                                        "Axis",    "Fixed", "Inverse", "Left-Open"};
  return FlagNamesText(flags, kWords);
}

Ca4Block::Ca4Block() { block_id_ = "##CA"; }

Ca4Block::~Ca4Block() = default;

// Returns the number of sizes kept, so a caller can see the cut: 70000 sizes keep 65535. shape_
// and nof_dimensions_ are always set together here.
size_t Ca4Block::SetShape(const std::vector<uint64_t>& shape) {
  // The count is stored in 16 bits; a longer list cannot be described by the block.
  const size_t size = std::min<size_t>(shape.size(), std::numeric_limits<uint16_t>::max());
  shape_.assign(shape.begin(), shape.begin() + static_cast<std::ptrdiff_t>(size));
  nof_dimensions_ = static_cast<uint16_t>(size);
  return size;
}

// An index past the shape gives 0; Write relies on this when nof_dimensions_ exceeds shape_, as
// after a rejected read.
uint64_t Ca4Block::DimensionSize(size_t index) const { return index < shape_.size() ? shape_[index] : 0; }

// With a fixed axis, the list grows to the count SumOfDimensions returns, but only when that count
// fits kMaxListSize; it never shrinks here, and without the flag it is returned as is.
std::vector<double>& Ca4Block::AxisValues() {
  if ((flags_ & CaFlag::FixedAxis) != 0) {
    const uint64_t sum = SumOfDimensions();
    if (sum != 0 && axis_values_.size() < sum && sum <= kMaxListSize) {
      axis_values_.resize(static_cast<size_t>(sum), 0.0);
    }
  }
  return axis_values_;
}

// Storage types 1 and 2 carry one cycle count per element, so the list grows to ElementCount when
// that fits kMaxListSize; other storage types leave it unchanged.
std::vector<uint64_t>& Ca4Block::CycleCounts() {
  if (storage_ == 1 || storage_ == 2) {
    const uint64_t count = ElementCount();
    if (cycle_counts_.size() < count && count <= kMaxListSize) {
      cycle_counts_.resize(static_cast<size_t>(count), 0);
    }
  }
  return cycle_counts_;
}

// Slot 0 is the composition. Example with storage 0, d = 2, and flags DynamicSize and Axis without
// FixedAxis: 1 + 6 + 2 + 6 = 15 links. 3 * d cannot overflow, since d is at most 65535.
uint64_t Ca4Block::LayoutLinkCount() const {
  const uint64_t d = nof_dimensions_;
  uint64_t count = 1;
  if (storage_ == 2) count = SaturatingAdd(count, ElementCount());
  if ((flags_ & CaFlag::DynamicSize) != 0) count = SaturatingAdd(count, 3 * d);
  if ((flags_ & CaFlag::InputQuantity) != 0) count = SaturatingAdd(count, 3 * d);
  if ((flags_ & CaFlag::OutputQuantity) != 0) count = SaturatingAdd(count, 3);
  if ((flags_ & CaFlag::ComparisonQuantity) != 0) count = SaturatingAdd(count, 3);
  if ((flags_ & CaFlag::Axis) != 0) {
    count = SaturatingAdd(count, d);
    if ((flags_ & CaFlag::FixedAxis) == 0) count = SaturatingAdd(count, 3 * d);
  }
  return count;
}

// Starts a composition guard at the block's own position, so nested compositions read from here
// are bounded by it.
size_t Ca4Block::Read(std::streambuf& buffer) {
  ReadGuard composition(Nesting::kComposition, GetStreamPosition(buffer));
  return ReadNested(buffer, composition);
}

size_t Ca4Block::ReadNested(std::streambuf& buffer, ReadGuard& composition) {
  size_t bytes = ReadMdf4Header(buffer);
  bytes += ReadByte(buffer, type_);
  bytes += ReadByte(buffer, storage_);
  bytes += ReadNumber(buffer, nof_dimensions_);
  bytes += ReadNumber(buffer, flags_);
  bytes += ReadNumber(buffer, byte_offset_base_);
  bytes += ReadNumber(buffer, invalidation_bit_base_);

  // Every list below is sized from the file: each must fit the rest of the block, and the
  // block the rest of the stream, before anything is allocated.
  const uint64_t fixed = 24 + 8 * link_count_ + kFixedDataSize;
  uint64_t room = block_length_ > fixed ? (block_length_ - fixed) / 8 : 0;
  // The position is set back after asking for the end, so reading continues right after the fixed
  // data.
  const int64_t here = GetStreamPosition(buffer);
  const int64_t end = GetLastStreamPosition(buffer);
  SetStreamPosition(buffer, here);
  // The room is also capped by the whole 8-byte entries left in the stream.
  room = std::min<uint64_t>(room, end > here ? static_cast<uint64_t>(end - here) / 8 : 0);

  // Cleared first so a second read keeps nothing from an earlier one, and a rejected list stays
  // empty.
  shape_.clear();
  axis_values_.clear();
  cycle_counts_.clear();
  // When the sizes do not fit, room drops to 0 so that the axis values and cycle counts after them
  // are rejected as well, since their place in the block is unknown.
  if (nof_dimensions_ > room) {
    MDF_DAMAGE(Damage::kUnreadableBlock) << "Channel array dimensions exceed the block length. Block: "
                                         << AddressToText(file_position_) << ", Dimensions: " << nof_dimensions_;
    room = 0;
  } else {
    shape_.resize(nof_dimensions_, 0);
    for (auto& size : shape_) {
      bytes += ReadNumber(buffer, size);
    }
    // Room is used up in layout order: sizes, then axis values, then cycle counts.
    room -= nof_dimensions_;
  }

  // Fixed axis values are stored as one double per entry.
  if ((flags_ & CaFlag::FixedAxis) != 0) {
    const uint64_t nof_values = SumOfDimensions();
    if (nof_values > room) {
      MDF_DAMAGE(Damage::kUnreadableBlock)
          << "Channel array axis values exceed the block length. Block: " << AddressToText(file_position_)
          << ", Values: " << nof_values;
      room = 0;
    } else {
      axis_values_.resize(static_cast<size_t>(nof_values), 0.0);
      for (auto& value : axis_values_) {
        bytes += ReadValue(buffer, value);
      }
      room -= nof_values;
    }
  }

  // Cycle counts follow only for storage types 1 and 2.
  if (storage_ == 1 || storage_ == 2) {
    const uint64_t nof_counts = ElementCount();
    if (nof_counts > room) {
      MDF_DAMAGE(Damage::kUnreadableBlock)
          << "Channel array cycle counts exceed the block length. Block: " << AddressToText(file_position_)
          << ", Elements: " << nof_counts;
    } else {
      cycle_counts_.resize(static_cast<size_t>(nof_counts), 0);
      for (auto& count : cycle_counts_) {
        bytes += ReadNumber(buffer, count);
      }
    }
  }

  // LoadComposition uses link 0. Links to blocks not yet read resolve to null here; calling
  // ResolveReferences again later rebuilds the lists.
  LoadComposition(buffer, 0, composition);
  ResolveReferences();
  return bytes;
}

// Walks link_list_ from slot 1 in layout order. When a section cannot be read, index still skips
// over it, so later sections stay at their layout places. With no header, every triple is empty
// and every conversion is null.
void Ca4Block::ResolveReferences() {
  MdfBlock* header = FindAncestorHd();
  const uint64_t d = nof_dimensions_;
  uint64_t index = 1;
  // A slot past the list reads as link 0.
  const auto next_link = [this, &index]() {
    const int64_t link = index < link_list_.size() ? link_list_[static_cast<size_t>(index)] : 0;
    index = SaturatingAdd(index, 1);
    return link;
  };
  // Takes three consecutive slots (data group, channel group, channel) and moves past them.
  const auto next_triple = [this, header, &index]() {
    const ChannelTriple triple = ChannelTripleAt(header, static_cast<size_t>(std::min<uint64_t>(index, kMaxCount)));
    index = SaturatingAdd(index, 3);
    return triple;
  };

  if (storage_ == 2) {
    data_links_.clear();
    // One link per element: more elements than links can only come from a damaged shape.
    const uint64_t nof_elements = ElementCount();
    // Links left after the current slot; if there are not enough, the data links are not read.
    const uint64_t available = link_list_.size() > index ? link_list_.size() - index : 0;
    if (nof_elements <= available) {
      data_links_.reserve(static_cast<size_t>(nof_elements));
      for (uint64_t i = 0; i < nof_elements; ++i) {
        data_links_.push_back(next_link());
      }
    } else {
      MDF_DAMAGE(Damage::kUnreadableBlock)
          << "Channel array data links exceed the link count. Block: " << AddressToText(file_position_)
          << ", Elements: " << nof_elements;
      // Skips the element count anyway, so the quantity and axis sections keep their places.
      index = SaturatingAdd(index, nof_elements);
    }
  }
  // Fills a list with exactly d triples, one per dimension, even when some links are missing.
  const auto triples = [&](std::vector<ChannelTriple>& list) {
    list.clear();
    list.reserve(static_cast<size_t>(d));
    for (uint64_t i = 0; i < d; ++i) {
      list.push_back(next_triple());
    }
  };
  if ((flags_ & CaFlag::DynamicSize) != 0) triples(dynamic_size_list_);
  if ((flags_ & CaFlag::InputQuantity) != 0) triples(input_quantity_list_);
  if ((flags_ & CaFlag::OutputQuantity) != 0) output_quantity_ = next_triple();
  if ((flags_ & CaFlag::ComparisonQuantity) != 0) comparison_quantity_ = next_triple();
  // One conversion link per dimension; the axis triples follow only without a fixed axis, whose
  // values are stored in the block's data instead.
  if ((flags_ & CaFlag::Axis) != 0) {
    axis_conversion_list_.clear();
    axis_conversion_list_.reserve(static_cast<size_t>(d));
    for (uint64_t i = 0; i < d; ++i) {
      axis_conversion_list_.push_back(ConversionAt(header, static_cast<size_t>(std::min<uint64_t>(index, kMaxCount))));
      index = SaturatingAdd(index, 1);
    }
    if ((flags_ & CaFlag::FixedAxis) == 0) triples(axis_list_);
  }
}

// Each of the three pointers is null when its slot is out of range or not positive, when the
// lookup throws, or when the block found has another type.
ChannelTriple Ca4Block::ChannelTripleAt(MdfBlock* header, size_t index) const {
  ChannelTriple triple;
  if (header == nullptr) return triple;
  const auto lookup = [this, header](size_t link_index) -> MdfBlock* {
    if (link_index >= link_list_.size() || link_list_[link_index] <= 0) return nullptr;
    try {
      return header->FindByPosition(link_list_[link_index]);
    } catch (const std::exception&) {
      return nullptr;
    }
  };
  triple.data_group = dynamic_cast<IDataGroup*>(lookup(index));
  // These guards keep index + 1 and index + 2 from wrapping to small slots when the index has
  // saturated.
  if (index < kMaxCount) triple.channel_group = dynamic_cast<IChannelGroup*>(lookup(index + 1));
  if (index < kMaxCount - 1) triple.channel = dynamic_cast<IChannel*>(lookup(index + 2));
  return triple;
}

// A missing or zero link gives null, which GetBlockProperty shows as a 1:1 conversion.
IChannelConversion* Ca4Block::ConversionAt(MdfBlock* header, size_t index) const {
  if (header == nullptr || index >= link_list_.size() || link_list_[index] <= 0) return nullptr;
  try {
    return dynamic_cast<IChannelConversion*>(header->FindByPosition(link_list_[index]));
  } catch (const std::exception&) {
    return nullptr;
  }
}

// A block that already has a file position is not written again; its stored length is returned.
size_t Ca4Block::Write(std::streambuf& buffer) {
  if (file_position_ > 0) {
    return static_cast<size_t>(block_length_);
  }
  const uint64_t d = nof_dimensions_;
  const bool element_lists = storage_ == 1 || storage_ == 2;
  const uint64_t nof_elements = ElementCount();
  // One link and one cycle count per element: a shape beyond any list cannot be written.
  if (element_lists && nof_elements > kMaxListSize) {
    throw MdfRuntimeError("Channel array too large to write");
  }
  // Axis values are written only with a fixed axis.
  const uint64_t nof_axis_values = (flags_ & CaFlag::FixedAxis) != 0 ? SumOfDimensions() : 0;
  if (nof_axis_values > kMaxListSize) {
    throw MdfRuntimeError("Channel array too large to write");
  }
  const uint64_t nof_links = LayoutLinkCount();
  block_id_ = "##CA";
  // Example: storage 0, d = 2 and only DynamicSize set give 7 links, so 24 + 56 + 16 + 16 = 112
  // bytes.
  block_length_ =
      24 + 8 * nof_links + kFixedDataSize + 8 * d + 8 * nof_axis_values + (element_lists ? 8 * nof_elements : 0);
  link_list_.resize(static_cast<size_t>(nof_links), 0);

  // The composition first: a list of channels is chained through their next links.
  const BlockList& composition = Compositions();
  // Blocks already in the file are skipped. The first block written is linked from this block's
  // slot 0, and each later one from slot 0 of the block before it in the list.
  for (size_t i = 0; i < composition.size(); ++i) {
    const auto& block = composition[i];
    if (!block || block->FilePosition() > 0) continue;
    block->Write(buffer);
    if (i == 0) {
      PatchLink(buffer, 0, block->FilePosition());
    } else if (const auto& previous = composition[i - 1]; previous) {
      previous->PatchLink(buffer, 0, block->FilePosition());
    }
  }

  // The slots are filled in the same order that ResolveReferences reads them, starting after the
  // composition slot.
  size_t index = 1;
  // A block that is not yet in the file gives link 0, so references must be written before the
  // array to be linked.
  const auto position_of = [](const IBlock* block) -> int64_t {
    if (block == nullptr) return 0;
    const int64_t position = block->FilePosition();
    return position > 0 ? position : 0;
  };
  const auto put_triple = [&](const ChannelTriple& triple) {
    link_list_[index++] = position_of(triple.data_group);
    link_list_[index++] = position_of(triple.channel_group);
    link_list_[index++] = position_of(triple.channel);
  };
  const auto put_triples = [&](const std::vector<ChannelTriple>& list) {
    for (uint64_t i = 0; i < d; ++i) {
      // Entries missing from a shorter list are written as an empty triple, that is, three zero
      // links.
      put_triple(i < list.size() ? list[static_cast<size_t>(i)] : ChannelTriple{});
    }
  };
  if (storage_ == 2) {
    for (uint64_t i = 0; i < nof_elements; ++i) {
      // Data links are kept as raw file positions and are written unchanged, with 0 for missing
      // entries.
      link_list_[index++] = i < data_links_.size() ? data_links_[static_cast<size_t>(i)] : 0;
    }
  }
  if ((flags_ & CaFlag::DynamicSize) != 0) put_triples(dynamic_size_list_);
  if ((flags_ & CaFlag::InputQuantity) != 0) put_triples(input_quantity_list_);
  if ((flags_ & CaFlag::OutputQuantity) != 0) put_triple(output_quantity_);
  if ((flags_ & CaFlag::ComparisonQuantity) != 0) put_triple(comparison_quantity_);
  if ((flags_ & CaFlag::Axis) != 0) {
    for (uint64_t i = 0; i < d; ++i) {
      link_list_[index++] =
          i < axis_conversion_list_.size() ? position_of(axis_conversion_list_[static_cast<size_t>(i)]) : 0;
    }
    if ((flags_ & CaFlag::FixedAxis) == 0) put_triples(axis_list_);
  }

  size_t bytes = MdfBlock::Write(buffer);
  bytes += WriteByte(buffer, type_);
  bytes += WriteByte(buffer, storage_);
  bytes += WriteNumber(buffer, nof_dimensions_);
  bytes += WriteNumber(buffer, flags_);
  bytes += WriteNumber(buffer, byte_offset_base_);
  bytes += WriteNumber(buffer, invalidation_bit_base_);
  // DimensionSize pads missing sizes with 0, so the data always matches nof_dimensions_ and the
  // block length above.
  for (uint64_t i = 0; i < d; ++i) {
    bytes += WriteNumber(buffer, DimensionSize(static_cast<size_t>(i)));
  }
  // Missing axis values are written as 0.0 and missing cycle counts as 0, keeping the length
  // computed above.
  for (uint64_t i = 0; i < nof_axis_values; ++i) {
    bytes += WriteValue(buffer, i < axis_values_.size() ? axis_values_[static_cast<size_t>(i)] : 0.0);
  }
  if (element_lists) {
    for (uint64_t i = 0; i < nof_elements; ++i) {
      bytes += WriteNumber(buffer, i < cycle_counts_.size() ? cycle_counts_[static_cast<size_t>(i)] : uint64_t{0});
    }
  }
  // The length field is patched with the number of bytes written here.
  PatchBlockLength(buffer, bytes);
  return bytes;
}

// Rounds the channel's bit count up to whole bytes: 12 bits give 2, 16 bits give 2, 17 bits give
// 3. Without a channel nothing changes.
void Ca4Block::UpdateByteOffsetBase() {
  if (channel_ == nullptr) return;
  const uint32_t bits = channel_->BitCount();
  byte_offset_base_ = static_cast<int32_t>(bits / 8 + (bits % 8 != 0 ? 1 : 0));
  invalidation_bit_base_ = 0;
}

MdfBlock* Ca4Block::FindByPosition(int64_t position) {
  for (const auto& block : Compositions()) {
    if (!block) continue;
    if (MdfBlock* found = block->FindByPosition(position)) return found;
  }
  return MdfBlock::FindByPosition(position);
}

// Picks the text by the block's type code. Channel groups, channels and conversions show the name
// first, then the description, then the comment; data groups show the description, then the
// comment. A CC block that fails the cast reads "1:1". Any other type gives an empty text, and
// exceptions are turned into an error text.
std::string Ca4Block::LinkDescription(const MdfBlock* block) const {
  if (block == nullptr) return {};
  try {
    const std::string type = block->BlockType();
    const auto first_of = [block](const std::string& first, const std::string& second) {
      if (!first.empty()) return first;
      if (!second.empty()) return second;
      return block->CommentText();
    };
    if (type == "DG") {
      const auto* group = dynamic_cast<const IDataGroup*>(block);
      return group == nullptr ? "DG: Invalid link" : "DG: " + first_of(group->Description(), {});
    }
    if (type == "CG") {
      const auto* group = dynamic_cast<const IChannelGroup*>(block);
      return group == nullptr ? "CG: Invalid link" : "CG: " + first_of(group->Name(), group->Description());
    }
    if (type == "CN") {
      const auto* channel = dynamic_cast<const IChannel*>(block);
      return channel == nullptr ? "CN: Invalid link" : "CN: " + first_of(channel->Name(), channel->Description());
    }
    if (type == "CC") {
      const auto* conversion = dynamic_cast<const IChannelConversion*>(block);
      return conversion == nullptr ? "CC: 1:1" : "CC: " + first_of(conversion->Name(), conversion->Description());
    }
    if (type == "CA") {
      const auto* array = dynamic_cast<const IChannelArray*>(block);
      return array == nullptr ? "CA: Invalid link" : "CA: " + ArrayTypeText(array->Type());
    }
    return {};
  } catch (const std::exception& error) {
    return std::string("Link error. Error: ") + error.what();
  }
}

void Ca4Block::GetBlockProperty(std::vector<BlockProperty>& dest) const {
  MdfBlock::GetBlockProperty(dest);
  dest.emplace_back("Links", "", "", BlockItemType::HeaderItem);
  // The header owns this block, not the other way round: a const array may search it.
  MdfBlock* header = Parent() != nullptr ? Parent()->FindAncestorHd() : nullptr;
  if (header != nullptr) {
    const uint64_t d = nof_dimensions_;
    const bool axis = (flags_ & CaFlag::Axis) != 0;
    // The sections mirror LayoutLinkCount; when their counts add up to the link list's size, every
    // link gets a row under its section's label.
    const std::array<LinkSection, 8> sections = {{
        {"Composition Block", 1},
        {"Data Block", storage_ == 2 ? ElementCount() : 0},
        {"Dynamic Size Block ", (flags_ & CaFlag::DynamicSize) != 0 ? 3 * d : 0},
        {"InputQuantity Block ", (flags_ & CaFlag::InputQuantity) != 0 ? 3 * d : 0},
        {"Output Quantity Block ", (flags_ & CaFlag::OutputQuantity) != 0 ? uint64_t{3} : 0},
        {"Comparison Quantity Block ", (flags_ & CaFlag::ComparisonQuantity) != 0 ? uint64_t{3} : 0},
        {"Axis Conversion Block ", axis ? d : 0},
        {"Axis Block ", axis && (flags_ & CaFlag::FixedAxis) == 0 ? 3 * d : 0},
    }};
    // section_end is the running total of the counts up to the current section; the while loop
    // steps past sections with a count of 0. Example with counts 1, 0, 6: slot 0 is Composition;
    // slot 1 passes the empty data section (end 1) and lands in the dynamic size section (end 7).
    size_t section = 0;
    uint64_t section_end = sections[0].count;
    for (size_t i = 0; i < link_list_.size(); ++i) {
      while (section < sections.size() && i >= section_end) {
        ++section;
        if (section < sections.size()) section_end = SaturatingAdd(section_end, sections[section].count);
      }
      if (section >= sections.size()) break;  // links beyond the layout have no row
      const int64_t link = link_list_[i];
      // Section 6 holds the axis conversions, where a zero link means a 1:1 conversion rather than
      // a missing block.
      const bool conversion = section == 6;
      std::string description;
      if (conversion && link == 0) {
        description = "1:1";
      } else {
        MdfBlock* target = nullptr;
        try {
          // A link that finds no block leaves the description empty.
          target = header->FindByPosition(link);
        } catch (const std::exception& error) {
          description = std::string("Link error. Error: ") + error.what();
        }
        if (target != nullptr) description = LinkDescription(target);
      }
      dest.emplace_back(sections[section].label, AddressToText(link), description, BlockItemType::LinkItem);
    }
  }
  dest.emplace_back("", "", "", BlockItemType::BlankItem);
  dest.emplace_back("Information", "", "", BlockItemType::HeaderItem);
  dest.emplace_back("Array Type", ArrayTypeText(type_));
  dest.emplace_back("Storage Type", ArrayStorageText(storage_));
  dest.emplace_back("Nof Dimensions", std::to_string(nof_dimensions_));
  dest.emplace_back("Flags", ArrayFlagsText(flags_));
  dest.emplace_back("Byte Offset", std::to_string(byte_offset_base_));
  dest.emplace_back("Invalid Bit Position", std::to_string(invalidation_bit_base_));
  if (comment_) {
    comment_->GetBlockProperty(dest);
  }
  // The stored lists are listed as they were read or set, not as the layout would size them.
  for (size_t i = 0; i < shape_.size(); ++i) {
    dest.emplace_back("Dimension " + std::to_string(i) + " Size:", std::to_string(shape_[i]));
  }
  for (size_t i = 0; i < axis_values_.size(); ++i) {
    dest.emplace_back("Axis " + std::to_string(i) + ":", FixedPointText(axis_values_[i], 6));
  }
  for (size_t i = 0; i < cycle_counts_.size(); ++i) {
    dest.emplace_back("Cycle Count " + std::to_string(i) + ":", std::to_string(cycle_counts_[i]));
  }
}

}  // namespace mdf::detail
