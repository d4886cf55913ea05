#pragma once
// MDF4 channel conversion block "##CC". It owns its unit and its text references, and shares
// its inverse and nested conversions (a tree read from a file may link one conversion many
// times; sharedreads.h); the numeric formulas are those of IChannelConversion.
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "md4block.h"
#include "mdf/ichannelconversion.h"
#include "mdfblock.h"

namespace mdf::detail {

class Cc4Block;
class ReadGuard;

/// The conversion at `link` read below `holder`, for a channel of `data_type`: nested in the
/// tree that `nesting` guards, or the root of a tree of its own (null). Every link to it in the
/// file shares one read (MdfBlock::Shares), also one that a bound or a cycle cut, where it fits
/// the bounds of the nesting it is linked into again, its blocks counted as a read would count
/// them; else it is read there. Null when the guard refuses the link (and logs why).
std::shared_ptr<Cc4Block> ReadConversion(std::streambuf& buffer, MdfBlock& holder, int64_t link, uint8_t data_type,
                                         ReadGuard* nesting);

class Cc4Block : public MdfBlock, public IChannelConversion {
 public:
  Cc4Block();
  ~Cc4Block() override;

  [[nodiscard]] int64_t FilePosition() const override { return MdfBlock::FilePosition(); }
  [[nodiscard]] std::string BlockType() const override { return MdfBlock::BlockType(); }
  IMetaData* MakeMetaData() override { return MdfBlock::MakeMetaData(); }
  [[nodiscard]] const IMetaData* MetaDataInterface() const override { return MdfBlock::MetaDataInterface(); }

  [[nodiscard]] std::string Name() const override { return name_; }
  void SetName(const std::string& name) override { name_ = name; }
  /// The comment's display text.
  [[nodiscard]] std::string Description() const override { return CommentText(); }
  void SetDescription(const std::string& description) override;
  [[nodiscard]] std::string Unit() const override;
  void SetUnit(const std::string& unit) override;
  [[nodiscard]] bool IsUnitValid() const override { return Link(1) != 0; }

  [[nodiscard]] uint8_t Type() const override { return type_; }
  void SetType(uint8_t type) override { type_ = type; }
  [[nodiscard]] bool IsDecimalUsed() const override { return (flags_ & kDecimalFlag) != 0; }
  [[nodiscard]] uint8_t Decimals() const override { return IsDecimalUsed() ? precision_ : 17; }
  void SetDecimals(uint8_t decimals) override;

  IChannelConversion* CreateInverse() override;
  [[nodiscard]] IChannelConversion* Inverse() const override { return inverse_.get(); }
  [[nodiscard]] std::optional<std::pair<double, double>> Range() const override;
  /// Stores both; the range counts as valid only when min < max.
  void SetRange(double min, double max) override;
  [[nodiscard]] uint16_t Flags() const override { return flags_; }
  void SetFlags(uint16_t flags) override { flags_ = flags; }

  /// The text of reference 0 (the algebraic formula), "" when it is no text.
  [[nodiscard]] const std::string& Formula() const override;
  void SetFormula(const std::string& formula) override;
  [[nodiscard]] uint16_t NofReferences() const override { return nof_references_; }
  /// A text reference's text; "Not TX" for anything else, "Invalid" for a TX of another class.
  [[nodiscard]] std::string Reference(uint16_t index) const override;
  /// Grows the list with empty texts up to the index, then sets a text entry's text.
  void SetReference(uint16_t index, const std::string& text) override;

  bool ConvertValueToText(double x, std::string& out) const override;
  bool ConvertValueRangeToText(double x, std::string& out) const override;
  bool ConvertTextToValue(const std::string& x, double& out) const override;
  bool ConvertTextToText(const std::string& x, std::string& out) const override;

  void GetBlockProperty(std::vector<BlockProperty>& dest) const override;
  [[nodiscard]] MdfBlock* FindByPosition(int64_t position) override;
  /// Reads the block with its name, unit, comment, inverse and references, as the root of
  /// its conversion tree.
  size_t Read(std::streambuf& buffer) override;
  /// Reads the block as a nested conversion of the tree that `conversions` guards.
  size_t ReadNested(std::streambuf& buffer, ReadGuard& conversions);
  /// The blocks of the tree as read (this one and every inverse and nested conversion below
  /// it, as often as the tree links them) and its levels: what reading it again would count.
  [[nodiscard]] size_t TreeBlocks() const { return tree_blocks_; }
  [[nodiscard]] size_t TreeLevels() const { return tree_levels_; }
  /// Writes name, unit, comment, inverse and references first, then the block, once.
  size_t Write(std::streambuf& buffer) override;

  [[nodiscard]] uint8_t Precision() const { return precision_; }
  [[nodiscard]] const std::vector<std::shared_ptr<MdfBlock>>& References() const { return reference_list_; }

 private:
  static constexpr uint16_t kDecimalFlag = 0x0001;
  static constexpr uint16_t kRangeFlag = 0x0002;

  /// The loop bound of the text look-ups over the values.
  [[nodiscard]] size_t ValueBound() const;
  bool ReferenceOutput(size_t index, double x, std::string& out) const;

  uint8_t type_ = 0;
  uint8_t precision_ = 0;
  uint16_t flags_ = 0;
  uint16_t nof_references_ = 0;
  double range_min_ = 0.0;
  double range_max_ = 0.0;
  SharedText name_;
  bool read_from_file_ = false;
  size_t tree_blocks_ = 1;
  size_t tree_levels_ = 1;

  std::shared_ptr<Cc4Block> inverse_;
  std::unique_ptr<Md4Block> unit_;
  std::vector<std::shared_ptr<MdfBlock>> reference_list_;
};

}  // namespace mdf::detail
