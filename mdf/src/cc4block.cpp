/*
 * Reads, writes and evaluates the MDF4 conversion block: its fixed fields and value list (bit
 * masks for the bitfield type, doubles otherwise), its name, unit and comment, an optional
 * inverse, and references that are either texts or nested conversions. Nested conversions are read
 * through ReadConversion, which reuses conversions already read at the same link and data type,
 * and which lets a nesting guard refuse loops or endless nesting. The text conversions look up an
 * input among the values or references and fall back to the last entry as the default. Writing
 * writes every referenced block without a file position first, patches its link, and then writes
 * this block.
 */
#include "cc4block.h"

#include <algorithm>
#include <array>

#include "damage.h"
#include "flagtext.h"
#include "mdf/channeltypes.h"
#include "mdf/imetadata.h"
#include "mdf/mdflogstream.h"
#include "mdf/numbertext.h"
#include "readguard.h"
#include "tx4block.h"

namespace mdf::detail {

namespace {

// Link slots of the block: name, unit, comment and inverse, then one slot per reference.
constexpr size_t kNameLink = 0;
constexpr size_t kUnitLink = 1;
constexpr size_t kCommentLink = 2;
constexpr size_t kInverseLink = 3;
constexpr size_t kFirstReferenceLink = 4;
// 24 header bytes, 4 links of 8 bytes, and 1 + 1 + 2 + 2 + 2 + 8 + 8 = 24 data bytes give 80.
constexpr uint64_t kFixedLength = 80;  // header, four links and the data before the values

// A text reference whose text can be replaced.
class TextReference : public Tx4Block {
 public:
  explicit TextReference(std::string text = {}) : Tx4Block(std::move(text)) { block_id_ = "##TX"; }
  void SetText(const std::string& text) { SetRawText(text); }
};

// Types past the last entry, which is the bitfield conversion at 11, read "Unknown".
std::string TypeText(uint8_t type) {
  static constexpr std::array<const char*, 12> kTexts = {"1:1",
                                                         "Linear",
                                                         "Rational",
                                                         "Algebraic",
                                                         "Value to Value, Interpolation",
                                                         "Value to Value",
                                                         "Value Range to Value",
                                                         "Value to Text",
                                                         "Value Range to Text",
                                                         "Text to Value",
                                                         "Text to Text",
                                                         "Bitfield to Text"};
  return type < kTexts.size() ? kTexts[type] : "Unknown";
}

std::string FlagsText(uint16_t flags) {
  static constexpr std::array<const char*, 3> kWords = {"Decimal", "Range", "Status"};
  return FlagNamesText(flags, kWords);
}

// The type code is checked before the cast, so any block that is not TX gives null.
const Tx4Block* AsText(const MdfBlock* block) {
  return block != nullptr && block->BlockType() == "TX" ? dynamic_cast<const Tx4Block*>(block) : nullptr;
}

}  // namespace

Cc4Block::Cc4Block() { block_id_ = "##CC"; }

Cc4Block::~Cc4Block() = default;

// The description is stored as the "TX" element of the block's metadata; nothing is stored if no
// metadata object is returned.
void Cc4Block::SetDescription(const std::string& description) {
  if (IMetaData* metadata = MakeMetaData()) {
    metadata->SetElementValue("TX", description);
  }
}

std::string Cc4Block::Unit() const {
  if (!unit_) return {};
  return unit_->IsTxBlock() ? unit_->FullText() : unit_->Text();
}

void Cc4Block::SetUnit(const std::string& unit) { unit_ = std::make_unique<Md4Block>(unit); }

// The decimal flag is set together with the count, so the count is taken as valid.
void Cc4Block::SetDecimals(uint8_t decimals) {
  flags_ |= kDecimalFlag;
  precision_ = decimals;
}

// Replaces any earlier inverse; the returned pointer is owned by this block.
IChannelConversion* Cc4Block::CreateInverse() {
  auto inverse = std::make_shared<Cc4Block>();
  inverse->AttachToParent(this);
  inverse_ = std::move(inverse);
  return inverse_.get();
}

// The limits are returned only when the range flag is set.
std::optional<std::pair<double, double>> Cc4Block::Range() const {
  if ((flags_ & kRangeFlag) == 0) return std::nullopt;
  return std::make_pair(range_min_, range_max_);
}

// The flag is set only for min < max and is never cleared here: SetRange(5, 5) stores both limits
// but keeps the earlier flag.
void Cc4Block::SetRange(double min, double max) {
  range_min_ = min;
  range_max_ = max;
  if (min < max) flags_ |= kRangeFlag;
}

// The formula is reference 0 when that is a text block; it is copied into formula_ so a reference
// can be returned.
const std::string& Cc4Block::Formula() const {
  const auto* text = reference_list_.empty() ? nullptr : dynamic_cast<const Tx4Block*>(reference_list_[0].get());
  formula_ = text != nullptr ? text->FullText() : std::string();
  return formula_;
}

// Creates an empty text as reference 0 when there is none. A reference 0 that is not a
// TextReference keeps its block, while formula_ still takes the new text.
void Cc4Block::SetFormula(const std::string& formula) {
  if (reference_list_.empty()) {
    reference_list_.push_back(std::make_unique<TextReference>());
  }
  if (auto* text = dynamic_cast<TextReference*>(reference_list_[0].get())) {
    text->SetText(formula);
  }
  formula_ = formula;
}

// Missing, empty and non-TX references all read "Not TX".
std::string Cc4Block::Reference(uint16_t index) const {
  if (index >= reference_list_.size() || !reference_list_[index] || reference_list_[index]->BlockType() != "TX") {
    return "Not TX";
  }
  const auto* text = dynamic_cast<const Tx4Block*>(reference_list_[index].get());
  return text != nullptr ? text->FullText() : "Invalid";
}

// Pads the list with empty texts up to index, so setting reference 3 on an empty list creates four
// references.
void Cc4Block::SetReference(uint16_t index, const std::string& text) {
  while (reference_list_.size() <= index) {
    reference_list_.push_back(std::make_unique<TextReference>());
  }
  if (auto* reference = dynamic_cast<TextReference*>(reference_list_[index].get())) {
    reference->SetText(text);
  }
}

size_t Cc4Block::ValueBound() const {
  // A block read from a file is bounded by its stored count as well; one built in memory
  // has no stored count until it is written, so its lists alone bound the search.
  return read_from_file_ ? std::min<size_t>(nof_values_, value_list_.size()) : value_list_.size();
}

// Returns false for an index past the list or a block of another type. A null reference gives an
// empty text and true. A nested conversion converts x itself.
bool Cc4Block::ReferenceOutput(size_t index, double x, std::string& out) const {
  if (index >= reference_list_.size()) return false;
  const MdfBlock* reference = reference_list_[index].get();
  if (reference == nullptr) {
    out.clear();
    return true;
  }
  const std::string type = reference->BlockType();
  if (type == "TX") {
    const auto* text = dynamic_cast<const Tx4Block*>(reference);
    if (text == nullptr) return false;
    out = text->FullText();
    return true;
  }
  if (type == "CC") {
    const auto* nested = dynamic_cast<const IChannelConversion*>(reference);
    return nested != nullptr && nested->ValueToText(x, out);
  }
  return false;
}

// Example: values {1, 2} and references {A, B, Default}; x = 2 picks B, and x = 3 falls to
// Default.
bool Cc4Block::ConvertValueToText(double x, std::string& out) const {
  if (reference_list_.empty()) return false;
  size_t index = reference_list_.size() - 1;  // the default
  const size_t bound = ValueBound();
  for (size_t i = 0; i < bound; ++i) {
    if (x == ParameterAsDouble(static_cast<uint16_t>(i))) {  // NaN equals nothing
      index = i;
      break;
    }
  }
  return ReferenceOutput(index, x, out);
}

// Value pairs at 2i and 2i + 1 bound range i. Integer channels include the upper limit, float
// channels exclude it: with values {0, 10, 10, 20}, x = 10 picks range 0 for integers and range 1
// for floats. A channel that is neither always gets the default.
bool Cc4Block::ConvertValueRangeToText(double x, std::string& out) const {
  if (reference_list_.empty()) return false;
  size_t index = reference_list_.size() - 1;
  const bool integer = IsChannelInteger();
  const bool floating = IsChannelFloat();
  const size_t bound = ValueBound();
  for (size_t i = 0; (integer || floating) && i < bound; ++i) {
    // An odd last value cannot close a range, so the search stops there.
    if (2 * i + 1 >= value_list_.size()) break;
    const double lower = ParameterAsDouble(static_cast<uint16_t>(2 * i));
    const double upper = ParameterAsDouble(static_cast<uint16_t>(2 * i + 1));
    if (integer ? (lower <= x && x <= upper) : (lower <= x && x < upper)) {
      index = i;
      break;
    }
  }
  return ReferenceOutput(index, x, out);
}

// Reference i is the key for value i, and the last value is the default. Any key that is not a
// text makes the whole conversion fail.
bool Cc4Block::ConvertTextToValue(const std::string& x, double& out) const {
  if (value_list_.empty()) return false;
  size_t index = value_list_.size() - 1;  // the default value
  const size_t bound = std::min(ValueBound(), reference_list_.size());
  for (size_t i = 0; i < bound; ++i) {
    const Tx4Block* key = AsText(reference_list_[i].get());
    if (key == nullptr) return false;
    if (key->FullText() == x) {
      index = i;
      break;
    }
  }
  out = ParameterAsDouble(static_cast<uint16_t>(index));
  return true;
}

// References alternate key, output, key, output, and the last reference is the default. Example
// {"a", "x", "b", "y", "z"}: "b" gives "y", and "c" gives "z".
bool Cc4Block::ConvertTextToText(const std::string& x, std::string& out) const {
  if (reference_list_.empty()) return false;
  size_t index = reference_list_.size() - 1;
  for (size_t key_index = 0; key_index + 1 < reference_list_.size(); key_index += 2) {
    const Tx4Block* key = AsText(reference_list_[key_index].get());
    if (key == nullptr) return false;
    if (key->FullText() == x) {
      index = key_index + 1;
      break;
    }
  }
  const Tx4Block* output = AsText(reference_list_[index].get());
  if (output == nullptr) return false;
  out = output->FullText();
  return true;
}

void Cc4Block::GetBlockProperty(std::vector<BlockProperty>& dest) const {
  MdfBlock::GetBlockProperty(dest);
  dest.emplace_back("Links", "", "", BlockItemType::HeaderItem);
  dest.emplace_back("Name TX", AddressToText(Link(kNameLink)), name_, BlockItemType::LinkItem);
  dest.emplace_back("Unit TX/MD", AddressToText(Link(kUnitLink)), unit_ ? unit_->Text() : "<Invalid>",
                    BlockItemType::LinkItem);
  dest.emplace_back("Comment MD", AddressToText(Link(kCommentLink)), CommentText(), BlockItemType::LinkItem);
  dest.emplace_back("Inverse CC", AddressToText(Link(kInverseLink)), "Link to inverse formula",
                    BlockItemType::LinkItem);
  for (const auto& reference : reference_list_) {
    if (!reference) continue;
    const std::string type = reference->BlockType();
    if (type == "TX") {
      const auto* text = dynamic_cast<const Tx4Block*>(reference.get());
      dest.emplace_back("Reference Link TX", AddressToText(reference->FilePosition()),
                        text != nullptr ? text->FullText() : std::string(), BlockItemType::LinkItem);
    } else if (type == "CC") {
      const auto* nested = dynamic_cast<const Cc4Block*>(reference.get());
      dest.emplace_back("Reference Link CC", AddressToText(reference->FilePosition()),
                        nested != nullptr ? nested->Name() : std::string(), BlockItemType::LinkItem);
    }
  }
  dest.emplace_back("", "", "", BlockItemType::BlankItem);
  dest.emplace_back("Information", "", "", BlockItemType::HeaderItem);
  if (Link(kNameLink) > 0) dest.emplace_back("Name", name_);
  if (Link(kUnitLink) > 0) dest.emplace_back("Unit", Unit());
  // 255 means no decimal count is given.
  if (precision_ != 255) dest.emplace_back("Nof Decimals", std::to_string(precision_));
  dest.emplace_back("Conversion Type", TypeText(type_));
  dest.emplace_back("Flags", FlagsText(flags_));
  dest.emplace_back("Nof References", std::to_string(nof_references_));
  dest.emplace_back("Nof Values", std::to_string(nof_values_));
  dest.emplace_back("Min Range", DoubleToText(range_min_));
  dest.emplace_back("Max Range", DoubleToText(range_max_));
  for (size_t i = 0; i < value_list_.size(); ++i) {
    dest.emplace_back("Value " + std::to_string(i), DoubleToText(ParameterAsDouble(static_cast<uint16_t>(i))));
  }
  if (comment_) {
    comment_->GetBlockProperty(dest);
  }
}

// Searches the inverse, the unit and the references before the block itself and its own children.
MdfBlock* Cc4Block::FindByPosition(int64_t position) {
  if (inverse_) {
    if (MdfBlock* found = inverse_->FindByPosition(position)) return found;
  }
  if (unit_) {
    if (MdfBlock* found = unit_->FindByPosition(position)) return found;
  }
  for (const auto& reference : reference_list_) {
    if (!reference) continue;
    if (MdfBlock* found = reference->FindByPosition(position)) return found;
  }
  return MdfBlock::FindByPosition(position);
}

// A conversion already kept for this link and data type is reused if the guard allows sharing a
// tree of its size. Otherwise the guard may refuse the step from holder to link, which gives null.
// A new read marks the conversion whole only when the guard made no cuts during it; without a
// guard, a fresh conversion guard is used.
std::shared_ptr<Cc4Block> ReadConversion(std::streambuf& buffer, MdfBlock& holder, int64_t link, uint8_t data_type,
                                         ReadGuard* nesting) {
  SharedReads* shares = holder.Shares();
  if (shares != nullptr) {
    auto read = shares->Find<Cc4Block>(SharedKind::kConversion, link, data_type);
    if (read && (nesting == nullptr || nesting->MayShare(link, read->TreeBlocks(), read->TreeLevels()))) return read;
  }
  if (nesting != nullptr && !nesting->MayEnter(holder.FilePosition(), link)) return nullptr;
  std::shared_ptr<Cc4Block> conversion = MakeBlockToRead<Cc4Block>(holder);
  conversion->SetChannelDataType(data_type);
  SetStreamPosition(buffer, link);
  bool whole = false;
  if (nesting == nullptr) {
    ReadGuard conversions(Nesting::kConversion, link);
    conversion->ReadNested(buffer, conversions);
    whole = conversions.Cuts() == 0;
  } else {
    const size_t cuts = nesting->Cuts();
    // Level keeps this link entered in the guard until the read returns.
    const ReadGuard::Level level(*nesting, link);
    conversion->ReadNested(buffer, *nesting);
    whole = nesting->Cuts() == cuts;
  }
  // Cut, it is kept as read here, so that no other link reads, holds and logs it again.
  if (shares != nullptr) shares->Keep(SharedKind::kConversion, link, data_type, conversion, whole);
  return conversion;
}

size_t Cc4Block::Read(std::streambuf& buffer) {
  // Nested conversions (inverse and references) may point anywhere in a damaged file: they
  // may loop back, nest without end or fan out to the same block many times over.
  ReadGuard conversions(Nesting::kConversion, GetStreamPosition(buffer));
  return ReadNested(buffer, conversions);
}

size_t Cc4Block::ReadNested(std::streambuf& buffer, ReadGuard& conversions) {
  size_t bytes = ReadMdf4Header(buffer);
  bytes += ReadByte(buffer, type_);
  bytes += ReadByte(buffer, precision_);
  bytes += ReadNumber(buffer, flags_);
  bytes += ReadNumber(buffer, nof_references_);
  bytes += ReadNumber(buffer, nof_values_);
  CheckCountedLinks(nof_references_);
  bytes += ReadValue(buffer, range_min_);
  bytes += ReadValue(buffer, range_max_);

  // Bitfield conversions store masks as integers, all others store doubles; Write tells the two
  // apart by the variant's alternative.
  value_list_.clear();
  for (uint16_t i = 0; i < nof_values_; ++i) {
    if (type_ == kBitfieldTextConversion) {
      uint64_t mask = 0;
      bytes += ReadNumber(buffer, mask);
      value_list_.emplace_back(mask);
    } else {
      double value = 0.0;
      bytes += ReadValue(buffer, value);
      value_list_.emplace_back(value);
    }
  }
  // From here, ValueBound also limits searches by the stored value count.
  read_from_file_ = true;

  name_ = LoadTx4Text(buffer, kNameLink);
  // An unknown type is logged, but the block is still read in full.
  if (type_ > kBitfieldTextConversion) {
    // MDF 4 conversions have the types up to this one; a value through another is not known.
    MDF_DAMAGE(Damage::kUnreadableBlock) << "Unknown conversion type. Conversion: " << name_.Text()
                                         << ", Type: " << std::to_string(type_)
                                         << ", Block: " << AddressToText(file_position_);
  }

  if (Link(kUnitLink) > 0) {
    SetStreamPosition(buffer, Link(kUnitLink));
    auto unit = MakeBlockToRead<Md4Block>(*this);
    unit->Read(buffer);
    unit_ = std::move(unit);
  }

  LoadMdComment(buffer, kCommentLink);

  // tree_blocks_ counts this block and every nested conversion read under it, and tree_levels_
  // counts their depth; ReadConversion passes both to the guard when deciding whether to share.
  tree_blocks_ = 1;
  tree_levels_ = 1;
  const auto count = [this](const Cc4Block& nested) {
    tree_blocks_ += nested.TreeBlocks();
    tree_levels_ = std::max(tree_levels_, nested.TreeLevels() + 1);
  };
  if (Link(kInverseLink) > 0) {
    // An inverse converts to the channel's values: it is told no channel data type.
    inverse_ = ReadConversion(buffer, *this, Link(kInverseLink), 0, &conversions);
    if (inverse_) count(*inverse_);
  }

  // References are read only into an empty list, so reading again does not add them twice.
  if (reference_list_.empty()) {
    for (size_t j = 0; j < nof_references_; ++j) {
      const int64_t link = Link(kFirstReferenceLink + j);
      // A missing link keeps a null entry, so every entry stays at the same index as its link;
      // ReferenceOutput turns a null entry into an empty text.
      if (link <= 0) {
        reference_list_.emplace_back();
        continue;
      }
      SetStreamPosition(buffer, link);
      // The type code is read first, then the stream is set back so the chosen block reads from
      // its start.
      const std::string type = ReadBlockTypeText(buffer);
      SetStreamPosition(buffer, link);
      if (type == "TX") {
        auto text = MakeBlockToRead<TextReference>(*this);
        text->Read(buffer);
        reference_list_.push_back(std::move(text));
      } else if (type == "CC") {
        // Unlike the inverse, a nested reference converts the same channel values and gets the
        // channel's data type. A refused read still adds a null entry, keeping indices aligned.
        std::shared_ptr<Cc4Block> nested = ReadConversion(buffer, *this, link, channel_data_type_, &conversions);
        if (nested) count(*nested);
        reference_list_.push_back(std::move(nested));
      } else {
        reference_list_.emplace_back();
      }
    }
  }
  return bytes;
}

size_t Cc4Block::Write(std::streambuf& buffer) {
  if (file_position_ > 0) {
    return static_cast<size_t>(block_length_);
  }
  // Both counts are stored in 16 bits.
  if (reference_list_.size() > 0xFFFF || value_list_.size() > 0xFFFF) {
    throw MdfRuntimeError("Too many conversion references or values");
  }
  nof_references_ = static_cast<uint16_t>(reference_list_.size());
  nof_values_ = static_cast<uint16_t>(value_list_.size());
  block_id_ = "##CC";
  // Example: 3 references and 2 values give 80 + 8 * 5 = 120 bytes.
  block_length_ = kFixedLength + 8 * (static_cast<uint64_t>(nof_references_) + nof_values_);
  link_list_.resize(kFirstReferenceLink + nof_references_, 0);

  // Each linked block without a file position is written first and its link patched, so the links
  // point at written blocks.
  StoreTx4Text(buffer, kNameLink, name_);
  if (unit_ && unit_->FilePosition() <= 0) {
    unit_->Write(buffer);
    PatchLink(buffer, kUnitLink, unit_->FilePosition());
  }
  StoreMdComment(buffer, kCommentLink);
  if (inverse_ && inverse_->FilePosition() <= 0) {
    inverse_->Write(buffer);
    PatchLink(buffer, kInverseLink, inverse_->FilePosition());
  }
  for (size_t i = 0; i < reference_list_.size(); ++i) {
    auto& reference = reference_list_[i];
    if (reference && reference->FilePosition() <= 0) {
      reference->Write(buffer);
      PatchLink(buffer, kFirstReferenceLink + i, reference->FilePosition());
    }
  }

  size_t bytes = MdfBlock::Write(buffer);
  bytes += WriteByte(buffer, type_);
  bytes += WriteByte(buffer, precision_);
  bytes += WriteNumber(buffer, flags_);
  bytes += WriteNumber(buffer, nof_references_);
  bytes += WriteNumber(buffer, nof_values_);
  bytes += WriteValue(buffer, range_min_);
  bytes += WriteValue(buffer, range_max_);
  // A value of neither alternative is written as 0.0, keeping the length computed above.
  for (const auto& value : value_list_) {
    if (const auto* mask = std::get_if<uint64_t>(&value)) {
      bytes += WriteNumber(buffer, *mask);
    } else if (const auto* real = std::get_if<double>(&value)) {
      bytes += WriteValue(buffer, *real);
    } else {
      bytes += WriteValue(buffer, 0.0);
    }
  }
  // The length field is patched with the number of bytes written for this block.
  PatchBlockLength(buffer, bytes);
  return bytes;
}

}  // namespace mdf::detail
