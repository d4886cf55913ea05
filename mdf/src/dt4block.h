#pragma once
// The plain MDF4 data blocks: a 24-byte header without links, then the payload. DT holds
// the records of a data group, SD signal data, RD/RI/RV sample reduction data, DI/DV the
// invalidation bits and values of column storage. Only DT and SD are ever written.
#include <cstdint>
#include <streambuf>
#include <string>

#include "datablock.h"

namespace mdf::detail {

/// The header-only read that every plain data block shares: the payload stays in the file.
class PlainDataBlock : public DataBlock {
 public:
  size_t Read(std::streambuf& buffer) override;
  /// Blocks this system only reads: a block in the file is never rewritten, a new one
  /// cannot be written (its layout would be unknown to the writer).
  size_t Write(std::streambuf& buffer) override;

 protected:
  /// Header rows, then "Information" / "Data Size [byte]".
  void AddDataSizeRows(std::vector<BlockProperty>& dest) const;
};

class Dt4Block : public PlainDataBlock {
 public:
  Dt4Block();
  void GetBlockProperty(std::vector<BlockProperty>& dest) const override;
  /// Also takes the parent as the data group when it is one.
  void AttachToParent(MdfBlock* parent) override;
  /// A new block is appended with the bytes held in memory; a written one is not rewritten
  /// (the stream is left at its data section).
  size_t Write(std::streambuf& buffer) override;
  /// The last DT of an unfinalized file runs to the end of the file: the length becomes
  /// (end of stream - data position) + 24. A length that a block header follows stands
  /// (BlockHeaderBehind), as does one that `next_block` (a block known to begin behind the
  /// data, 0 when none) lies behind; a length not written yet (24) ends at `next_block`
  /// instead when that lies before the end, at it or behind the zeros that align it there: the
  /// block a logger began after this one, or linked before writing its header (GrowTo).
  /// Changes memory only.
  void UpdateDataSize(std::streambuf& buffer, int64_t next_block = 0);
  /// A DT whose length its logger had not written yet (24) when it began the next block, at
  /// `next_block`: its records run up to that header, or to `file_end` (when not 0) where the
  /// file ends before it. Any other block is left as it is. Changes memory only.
  void GrowTo(int64_t next_block, int64_t file_end = 0);
  /// True once GrowTo gave the block its length: its last bytes may be the zeros that align
  /// the next block as well as records.
  [[nodiscard]] bool Grown() const { return next_block_ > 0; }
  /// Where the block that GrowTo ended it at begins; 0 when it was not grown.
  [[nodiscard]] int64_t NextBlock() const { return next_block_; }
  /// A DT whose length its logger had not written yet (24) takes the length its list gives
  /// it (the next block's offset less its own, or the list's equal length) where the data
  /// then end at `end` (the next block, or the end of the file before it) or behind fewer
  /// than 8 zeros that align what begins there: a record run on into the next block takes
  /// its bytes from there, not from those zeros. False, and nothing changed, where the bytes
  /// do not agree with the list. Changes memory only.
  bool TakeListedLength(std::streambuf& buffer, uint64_t length, int64_t end);
  /// True once UpdateDataSize let the block run to the end of the file: no length its logger
  /// wrote ends it, and its last zeros may align a block not begun yet.
  [[nodiscard]] bool RunsToEnd() const { return runs_to_end_; }
  bool CutDataSize(uint64_t size) override;

 private:
  int64_t next_block_ = 0;
  bool runs_to_end_ = false;
};

class Sd4Block : public PlainDataBlock {
 public:
  /// A written block returns its length without moving the stream.
  size_t Write(std::streambuf& buffer) override;
};

class Rd4Block : public PlainDataBlock {};
class Ri4Block : public PlainDataBlock {};
class Rv4Block : public PlainDataBlock {};

class Di4Block : public PlainDataBlock {
 public:
  void GetBlockProperty(std::vector<BlockProperty>& dest) const override { AddDataSizeRows(dest); }
};

class Dv4Block : public PlainDataBlock {
 public:
  void GetBlockProperty(std::vector<BlockProperty>& dest) const override { AddDataSizeRows(dest); }
};

}  // namespace mdf::detail
