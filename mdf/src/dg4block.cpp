#include "dg4block.h"

#include <algorithm>
#include <array>
#include <exception>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "blockchain.h"
#include "blocklayout.h"
#include "cg4block.h"
#include "cn4block.h"
#include "dt4block.h"
#include "dz4block.h"
#include "mdf/ichannel.h"
#include "mdf/imetadata.h"
#include "mdf/mdflogstream.h"
#include "readcache.h"
#include "recordframer.h"
#include "sr4block.h"

namespace mdf::detail {

namespace {

constexpr size_t kNextLink = 0;
constexpr size_t kGroupLink = 1;
constexpr size_t kDataLink = 2;
constexpr size_t kCommentLink = 3;
constexpr uint64_t kBlockLength = 64;

uint8_t RecordIdSizeFor(uint64_t nof_groups) {
  if (nof_groups < 2) return 0;
  if (nof_groups < 0x100) return 1;
  if (nof_groups < 0x10000) return 2;
  if (nof_groups < 0x100000000) return 4;
  return 8;
}

}  // namespace

Dg4Block::Dg4Block() { block_id_ = "##DG"; }

Dg4Block::~Dg4Block() = default;

bool Dg4Block::IsValidRecordIdSize(uint8_t id_size) {
  return id_size == 0 || id_size == 1 || id_size == 2 || id_size == 4 || id_size == 8;
}

std::string Dg4Block::Description() const {
  const IMetaData* metadata = MetaDataInterface();
  return metadata != nullptr ? metadata->ElementValue("TX") : std::string();
}

void Dg4Block::Description(const std::string& description) {
  if (IMetaData* metadata = MakeMetaData(); metadata != nullptr) {
    metadata->SetElementValue("TX", description);
  }
}

void Dg4Block::RecordIdSize(uint8_t id_size) {
  if (!IsValidRecordIdSize(id_size)) {
    MDF_ERROR() << "Invalid record ID size. Size: " << static_cast<int>(id_size);
    return;
  }
  record_id_size_ = id_size;
}

std::vector<IChannelGroup*> Dg4Block::ChannelGroups() const {
  std::vector<IChannelGroup*> list;
  list.reserve(cg_list_.size());
  for (const auto& group : cg_list_) {
    if (group) {
      list.push_back(group.get());
    }
  }
  return list;
}

void Dg4Block::AddCg4(std::unique_ptr<Cg4Block> group) {
  if (group) {
    group->AttachToParent(this);
    cg_list_.push_back(std::move(group));
  }
}

IChannelGroup* Dg4Block::CreateChannelGroup() {
  auto group = std::make_unique<Cg4Block>();
  group->AttachToParent(this);
  group->RecordId(0);
  cg_list_.push_back(std::move(group));

  const uint64_t nof_groups = cg_list_.size();
  record_id_size_ = RecordIdSizeFor(nof_groups);
  uint64_t record_id = nof_groups < 2 ? 0 : 1;
  for (auto& entry : cg_list_) {
    if (entry) {
      entry->RecordId(nof_groups < 2 ? 0 : record_id++);
    }
  }
  return cg_list_.back().get();
}

int64_t Dg4Block::DataLink() const { return Link(kDataLink); }

void Dg4Block::SetDataLink(std::streambuf& buffer, int64_t link) { PatchLink(buffer, kDataLink, link); }

Cg4Block* Dg4Block::FindCgByRecordId(uint64_t record_id) const {
  if (cg_list_.size() == 1) {
    return cg_list_.front().get();
  }
  for (const auto& group : cg_list_) {
    if (group && group->RecordId() == record_id) {
      return group.get();
    }
  }
  return nullptr;
}

IChannelGroup* Dg4Block::FindParentChannelGroup(const IBlock& block) {
  // A channel is found by what it is: before anything is written every position is 0, and
  // a comparison of positions would answer with the first group for every channel.
  if (const auto* channel = dynamic_cast<const IChannel*>(&block); channel != nullptr) {
    for (const auto& group : cg_list_) {
      if (!group) continue;
      for (const IChannel* candidate : group->Channels()) {
        if (candidate == channel) {
          return group.get();
        }
      }
    }
  }
  const int64_t position = block.FilePosition();
  for (const auto& group : cg_list_) {
    if (group && group->FindByPosition(position) != nullptr) {
      return group.get();
    }
  }
  return nullptr;
}

MdfBlock* Dg4Block::FindByPosition(int64_t position) {
  for (const auto& group : cg_list_) {
    if (!group) continue;
    if (auto* found = group->FindByPosition(position); found != nullptr) {
      return found;
    }
  }
  return DataListBlock::FindByPosition(position);
}

void Dg4Block::GetBlockProperty(std::vector<BlockProperty>& dest) const {
  MdfBlock::GetBlockProperty(dest);
  dest.emplace_back("Links", "", "", BlockItemType::HeaderItem);
  dest.emplace_back("Next DG", AddressToText(Link(kNextLink)), "Link to next data group", BlockItemType::LinkItem);
  dest.emplace_back("First CG", AddressToText(Link(kGroupLink)), "Link to first channel group",
                    BlockItemType::LinkItem);
  dest.emplace_back("Link Data", AddressToText(Link(kDataLink)), "Link to Data", BlockItemType::LinkItem);
  dest.emplace_back("Comment MD", AddressToText(Link(kCommentLink)), CommentText(), BlockItemType::LinkItem);
  dest.emplace_back("", "", "", BlockItemType::BlankItem);
  dest.emplace_back("Information", "", "", BlockItemType::HeaderItem);
  dest.emplace_back("Record ID Size [byte]", std::to_string(record_id_size_));
  if (comment_) {
    comment_->GetBlockProperty(dest);
  }
}

size_t Dg4Block::Read(std::streambuf& buffer) {
  size_t bytes = ReadMdf4Header(buffer);
  bytes += ReadByte(buffer, record_id_size_);
  ByteArray reserved;
  ReadBytes(buffer, reserved, 7);
  if (!IsValidRecordIdSize(record_id_size_)) {
    // Kept for display; the records of such a group cannot be read or counted.
    MDF_DAMAGE(Damage::kInvalidRecordIdSize) << "Invalid record ID size. Size: " << static_cast<int>(record_id_size_)
                                             << ", Block: " << AddressToText(file_position_);
  }
  LoadMdComment(buffer, kCommentLink);
  ReadBlockList(buffer, kDataLink, true);
  file_size_ = GetLastStreamPosition(buffer);
  return bytes;
}

std::optional<uint64_t> Dg4Block::RecordBytesInFile() const {
  if (file_size_ <= 0) {
    return std::nullopt;
  }
  std::vector<DataBlock*> blocks;
  CollectDataBlocks(blocks);
  std::set<int64_t> counted;  // a block a list names twice holds its bytes once
  uint64_t bytes = 0;
  for (const DataBlock* block : blocks) {
    if (block == nullptr || !counted.insert(block->DataPosition()).second) continue;
    if (dynamic_cast<const Dz4Block*>(block) != nullptr) {
      return std::nullopt;  // a zipped block's claimed length is only proven by inflating it
    }
    // Blocks may overlap: what they hold together is never more than the file.
    bytes = std::min<uint64_t>(bytes + block->DataInFile(file_size_), static_cast<uint64_t>(file_size_));
  }
  return bytes;
}

void Dg4Block::ReadCgList(std::streambuf& buffer) {
  ReadGuard groups(Nesting::kChain);
  ReadCgList(buffer, groups);
}

void Dg4Block::ReadCgList(std::streambuf& buffer, ReadGuard& groups) {
  if (!cg_list_.empty() || link_list_.size() <= kGroupLink) {
    return;
  }
  group_list_cut_ = !ReadBlockChain(buffer, this, Link(kGroupLink), "##CG", cg_list_, groups);
}

size_t Dg4Block::ReadRecordId(std::streambuf& buffer, uint64_t& record_id) const {
  record_id = 0;
  switch (record_id_size_) {
    case 1: {
      uint8_t id = 0;
      ReadNumber(buffer, id);
      record_id = id;
      return 1;
    }
    case 2: {
      uint16_t id = 0;
      ReadNumber(buffer, id);
      record_id = id;
      return 2;
    }
    case 4: {
      uint32_t id = 0;
      ReadNumber(buffer, id);
      record_id = id;
      return 4;
    }
    case 8:
      ReadNumber(buffer, record_id);
      return 8;
    default:
      return 0;
  }
}

void Dg4Block::ClearData() {
  DataListBlock::ClearData();
  ResetSampleCounters();
  for (const auto& group : cg_list_) {
    if (!group) continue;
    for (const auto& reduction : group->Sr4List()) {
      if (reduction) {
        reduction->ClearData();
      }
    }
  }
  ReleaseSignalData();
}

void Dg4Block::ReleaseSignalData() {
  // Every channel a read may have loaded, the members of a composition too.
  for (const auto& group : cg_list_) {
    if (!group) continue;
    for (IChannel* channel : group->Channels()) {
      if (auto* block = dynamic_cast<Cn4Block*>(channel); block != nullptr) {
        block->ClearData();
      }
    }
  }
}

bool Dg4Block::ReadData(std::streambuf& buffer) {
  if (block_list_.empty()) {
    // Nothing to read; the counts must then say so.
    for (const auto& group : cg_list_) {
      if (group) ReportRecordCount(*group, group->RecordId(), 0);
    }
    return true;
  }
  const bool whole_stream = !BlocksLeftOut();
  if (!whole_stream && DataSize() == 0) {
    return true;  // every block is another's (damage reported): nothing of its own to read
  }
  BuildRecordObserverMap();
  // Whatever happens below, the signal data loaded for this read are released again, without
  // taking memory: the release may run because memory ran short.
  std::vector<Cn4Block*> loaded;
  struct Release {
    const std::vector<Cn4Block*>& channels;
    ~Release() {
      for (Cn4Block* channel : channels) channel->ClearData();
    }
  } release{loaded};

  // The signal and reduction data of every group are held together during the read, in the
  // file's memory account.
  for (const auto& group : cg_list_) {
    if (!group) continue;
    for (const auto& reduction : group->Sr4List()) {
      if (reduction) {
        reduction->ReadSrData(buffer);
      }
    }
    for (IChannel* channel : group->Channels()) {
      auto* block = dynamic_cast<Cn4Block*>(channel);
      if (block == nullptr || !IsSubscribingOnChannel(*block)) {
        continue;
      }
      const int64_t data_link = block->DataLink();
      if (data_link == 0) {
        continue;
      }
      const MdfBlock* data = FindByPosition(data_link);
      if (data == nullptr) {
        MDF_DEBUG() << "Missing data block in channel. Channel :" << block->Name() << ", Data Link: " << data_link;
        continue;
      }
      const std::string type = data->BlockType();
      if (block->ChannelType() == kVlsdChannel && IsSubscribingOnChannelVlsd(*block) &&
          (type == "SD" || type == "DZ" || type == "DL" || type == "HL")) {
        loaded.push_back(block);  // before the load, so that whatever it holds is released
        block->LoadSignalData(buffer);
      }
    }
  }
  for (const auto& group : cg_list_) {
    if (group) {
      group->ResetSampleCounter();
    }
  }
  std::vector<DataBlock*> blocks;
  CollectDataBlocks(blocks);
  RecordStreamRules rules;
  rules.whole_group_list = !group_list_cut_;
  rules.whole_stream = whole_stream;
  ReadCache cache(*this, RecordGroups(), record_id_size_, std::move(blocks), buffer, rules);
  return cache.ParseRecords();
}

std::vector<RecordGroup> Dg4Block::RecordGroups() const {
  std::vector<RecordGroup> groups;
  for (const auto& group : cg_list_) {
    if (group) {
      groups.push_back({group.get(), {group->RecordId(), group->RecordSize(), group->IsVlsd()}});
    }
  }
  return groups;
}

namespace {

/// The unit a file system grows a file by, and its multiples (clusters, pages).
constexpr int64_t kSectorBytes = 512;
constexpr auto kAlignment = static_cast<uint64_t>(kMdf4BlockAlignment);

// The zeros that may align the block behind a DT whose length its logger had not written, and
// which the finalization grew up to that block (Dt4Block::Grown): the records of such a DT end
// whole, followed by fewer than 8 zeros up to the multiple of 8 where that block begins. Its
// last bytes that are zeros, at most 7, as offsets in the record stream.
struct AlignmentTail {
  size_t block = 0;     // the DT's index among the blocks
  uint64_t begin = 0;   // its first byte
  uint64_t from = 0;    // the first of the zeros
  uint64_t end = 0;     // its end, where the next block's bytes begin
  bool last = false;    // no block of the stream follows
  bool listed = false;  // a list's: a record may run on into the block behind it
};

// True for a block that a data list links: the records of a data group's one block end in it.
bool Listed(const DataBlock& block) {
  return dynamic_cast<const DataListBlock*>(block.Parent()) != nullptr &&
         dynamic_cast<const Dg4Block*>(block.Parent()) == nullptr;
}

std::vector<AlignmentTail> AlignmentTails(std::streambuf& buffer, const std::vector<DataBlock*>& blocks,
                                          int64_t file_size) {
  std::vector<AlignmentTail> tails;
  size_t last_block = blocks.size();
  for (size_t i = 0; i < blocks.size(); ++i) {
    if (blocks[i] != nullptr) last_block = i;
  }
  uint64_t begin = 0;
  for (size_t i = 0; i < blocks.size(); ++i) {
    const DataBlock* block = blocks[i];
    if (block == nullptr) continue;
    const uint64_t size = block->DataInFile(file_size);
    const auto* dt = dynamic_cast<const Dt4Block*>(block);
    const int64_t data_end = block->DataPosition() + static_cast<int64_t>(size);
    // The next block begins at the data's end, or behind it where the file ended first.
    const int64_t next = dt != nullptr ? dt->NextBlock() : 0;
    if (next > 0 && size > 0 && next % kMdf4BlockAlignment == 0 && next >= data_end &&
        next - data_end < kMdf4BlockAlignment) {
      std::array<uint8_t, kAlignment - 1> bytes{};
      const auto count =
          static_cast<std::streamsize>(std::min<uint64_t>(size, bytes.size() - static_cast<uint64_t>(next - data_end)));
      try {
        SetStreamPosition(buffer, data_end - count);
        if (buffer.sgetn(reinterpret_cast<char*>(bytes.data()), count) == count) {
          uint64_t zeros = 0;
          while (zeros < static_cast<uint64_t>(count) && bytes[static_cast<size_t>(count) - 1 - zeros] == 0) ++zeros;
          if (zeros > 0)
            tails.push_back({i, begin, begin + size - zeros, begin + size, i == last_block, Listed(*block)});
        }
      } catch (const std::exception&) {
        // Unreadable: no zeros known, the records are framed as they stand.
      }
    }
    begin += size;
  }
  return tails;
}

// The tail that holds the stream offset (a record that begins there begins in its zeros).
const AlignmentTail* TailHolding(const std::vector<AlignmentTail>& tails, uint64_t offset) {
  const auto found = std::upper_bound(tails.begin(), tails.end(), offset,
                                      [](uint64_t at, const AlignmentTail& tail) { return at < tail.end; });
  return found != tails.end() && offset >= found->from ? &*found : nullptr;
}

// Counts the records of each channel group and the value bytes of the VLSD groups; no
// payload is read. It stops at the first record of a size its group's channels do not lay
// out, at the first record that reaches into the zeros at the end of the stream (from
// `zeros_from` on), which may be padding, or into a block header whose bytes may as well be
// records (from `header_from` on), and at the first record that begins in zeros that may
// align the block behind a grown DT (AlignmentTail): all are decided by the caller.
class CountingSink {
 public:
  struct Tally {
    uint64_t records = 0;
    uint64_t bytes = 0;  // without the record id and the VLSD length
  };
  /// A record as the stream holds it: its offset, its end and what it is.
  struct Framed {
    size_t group = 0;
    uint64_t record_id = 0;
    uint64_t size = 0;  // its payload bytes
    uint64_t start = 0;
    uint64_t end = 0;
  };
  CountingSink(const std::vector<RecordGroup>& groups, uint8_t id_size, uint64_t zeros_from, uint64_t header_from,
               uint64_t header_zeros_from, const std::vector<AlignmentTail>& tails, std::vector<uint64_t> block_starts,
               std::vector<uint64_t> block_sizes)
      : tallies_(groups.size()),
        id_size_(id_size),
        zeros_from_(zeros_from),
        header_from_(header_from),
        header_zeros_from_(header_zeros_from),
        tails_(tails),
        block_starts_(std::move(block_starts)),
        block_sizes_(std::move(block_sizes)) {
    for (const RecordGroup& group : groups) {
      vlsd_.push_back(group.layout.vlsd);
      record_ids_.push_back(group.layout.record_id);
      // A group without channels gives no values and lays out no size to hold its records to.
      const auto* block = static_cast<const Cg4Block*>(group.group);
      oversized_.push_back(!block->Channels().empty() && !block->RecordSizeFitsChannels());
    }
  }

  [[nodiscard]] bool Wants(size_t, uint64_t) const { return false; }
  FrameStep OnRecord(size_t, uint64_t, const uint8_t*, uint64_t) { return FrameStep::kContinue; }
  FrameStep OnSkipped(size_t group, uint64_t record_id, uint64_t size) {
    const uint64_t head = id_size_ + (vlsd_[group] ? sizeof(uint32_t) : 0);
    const Framed record{group, record_id, size, offset_, offset_ + head + size};
    if (oversized_[group]) {
      oversized_record_ = record;
      return FrameStep::kStop;
    }
    if (record.end > header_from_) {
      into_header_ = record;
      return FrameStep::kStop;
    }
    if (record.start < header_zeros_from_ && record.end > header_zeros_from_ && MaySplit(record) &&
        MayEndIn(LastBlockStart(), std::max(header_zeros_from_, record.start + 1),
                 std::min(record.end, header_from_))) {
      into_tail_ = record;  // it ends in the zeros that may align that header: as in a tail
      return FrameStep::kStop;
    }
    // Records only move forwards: the tails behind them are passed once.
    while (next_tail_ < tails_.size() && tails_[next_tail_].end <= record.start) ++next_tail_;
    // It ends in the zeros of a tail, or runs on past them: where they align the next block, the
    // record's last bytes are that block's. The bytes cannot tell. A record longer than the
    // blocks it runs through meets each of their tails.
    for (size_t tail = next_tail_; tail < tails_.size() && tails_[tail].from < record.end; ++tail) {
      if (IntoListedTail(record, tails_[tail])) {
        into_tail_ = record;
        return FrameStep::kStop;
      }
    }
    if (next_tail_ < tails_.size() && record.start >= tails_[next_tail_].from) {
      if (!MayBegin(group, record_id)) {
        aligning_ = true;
        return FrameStep::kStop;
      }
      // The end of the stream, or zeros that more blocks follow.
      (tails_[next_tail_].last ? into_zeros_ : into_tail_) = record;
      return FrameStep::kStop;
    }
    if (record.end > zeros_from_) {
      into_zeros_ = record;
      return FrameStep::kStop;
    }
    Take(record);
    return FrameStep::kContinue;
  }
  /// False where a record of the group framed with the id cannot begin in zeros: its id is not
  /// its group's (a single group takes any), while the records before carry theirs.
  [[nodiscard]] bool MayBegin(size_t group, uint64_t record_id) const {
    return !last_ || record_ids_[last_->group] != last_->record_id || record_ids_[group] == record_id;
  }
  /// Goes on at a later offset of the stream, as the framing of the blocks from there on.
  void Resume(uint64_t offset) {
    offset_ = offset;
    aligning_ = false;
  }
  /// Counts a record the sink stopped at.
  void Take(const Framed& record) {
    Tally& tally = tallies_[record.group];
    ++tally.records;
    tally.bytes += record.size;
    last_ = record;
    offset_ = record.end;
    while (next_start_ < block_starts_.size() && block_starts_[next_start_] <= record.start) ++next_start_;
    split_seen_ = split_seen_ || (next_start_ < block_starts_.size() && block_starts_[next_start_] < record.end);
  }
  /// True where a record may have been split by the end of the block it lies in: its logger was
  /// seen to run records on from one block into the next, or no block of the stream ended before
  /// it, so nothing shows that its logger does not.
  [[nodiscard]] bool MaySplit(const Framed& record) const {
    return split_seen_ || block_starts_.empty() || block_starts_.front() > record.start;
  }
  /// True where the logger may have ended the block that begins at `block_start` at an offset
  /// from `from` to before `to`: at the size it gave the other blocks of the stream, where any
  /// have a size it wrote or its list gives; at any where none has.
  [[nodiscard]] bool MayEndIn(uint64_t block_start, uint64_t from, uint64_t to) const {
    if (from >= to || from < block_start) return false;
    if (block_sizes_.empty()) return true;
    const auto found = std::lower_bound(block_sizes_.begin(), block_sizes_.end(), from - block_start);
    return found != block_sizes_.end() && *found < to - block_start;
  }
  /// A record that begins before the zeros of a listed DT grown up to the next block and ends
  /// in them or runs on past them: where the DT's records may end within them, the record's
  /// last bytes may be the next block's, and the bytes cannot tell.
  [[nodiscard]] bool IntoListedTail(const Framed& record, const AlignmentTail& tail) const {
    if (!tail.listed || record.start >= tail.from || record.end <= tail.from) return false;
    if (record.end <= tail.end && !MaySplit(record)) return false;
    return MayEndIn(tail.begin, std::max(tail.from, record.start + 1), std::min(record.end, tail.end));
  }
  /// Leaves the last record counted out again: the stream ends before it.
  void DropLast() {
    if (!last_) return;
    Tally& tally = tallies_[last_->group];
    --tally.records;
    tally.bytes -= last_->size;
    offset_ = last_->start;
    last_.reset();
  }

  [[nodiscard]] const Tally& Of(size_t group) const { return tallies_[group]; }
  /// The bytes of the records counted, ids and VLSD lengths included.
  [[nodiscard]] uint64_t Offset() const { return offset_; }
  [[nodiscard]] const std::optional<Framed>& Last() const { return last_; }
  [[nodiscard]] const std::optional<Framed>& Oversized() const { return oversized_record_; }
  [[nodiscard]] const std::optional<Framed>& IntoZeros() const { return into_zeros_; }
  [[nodiscard]] const std::optional<Framed>& IntoHeader() const { return into_header_; }
  /// A record begun in the zeros of a DT that more blocks follow.
  [[nodiscard]] const std::optional<Framed>& IntoTail() const { return into_tail_; }
  /// The counting stopped where zeros that may align a block begin and no record can.
  [[nodiscard]] bool Aligning() const { return aligning_; }

 private:
  std::vector<Tally> tallies_;
  std::vector<bool> vlsd_;
  std::vector<uint64_t> record_ids_;
  std::vector<bool> oversized_;  // a fixed record size its channels do not lay out
  uint8_t id_size_;
  uint64_t zeros_from_;
  uint64_t header_from_;
  uint64_t header_zeros_from_;  // the zeros before header_from_ that may align it, in a list
  const std::vector<AlignmentTail>& tails_;
  [[nodiscard]] uint64_t LastBlockStart() const { return block_starts_.empty() ? 0 : block_starts_.back(); }

  std::vector<uint64_t> block_starts_;  // where each block but the first begins in the stream
  std::vector<uint64_t> block_sizes_;   // the data sizes blocks were given, sorted
  size_t next_start_ = 0;               // the first of them after the records counted
  bool split_seen_ = false;             // a record counted runs on from one block into the next
  size_t next_tail_ = 0;                // the first tail that does not end before the records counted
  bool aligning_ = false;
  uint64_t offset_ = 0;
  std::optional<Framed> last_;
  std::optional<Framed> oversized_record_;
  std::optional<Framed> into_zeros_;
  std::optional<Framed> into_header_;
  std::optional<Framed> into_tail_;
};

// The bytes of a record stream that the file holds, and the offset just after its last byte
// other than zero: the zeros behind it may be padding (a file system that grew the file
// before the data reached it).
struct StreamBytes {
  uint64_t readable = 0;
  uint64_t nonzero_end = 0;
};

StreamBytes ScanStreamBytes(std::streambuf& buffer, const std::vector<DataBlock*>& blocks, int64_t file_size) {
  StreamBytes bytes;
  bool zipped = false;
  for (const DataBlock* block : blocks) {
    if (block == nullptr) continue;
    zipped = zipped || dynamic_cast<const Dz4Block*>(block) != nullptr;
    bytes.readable += block->DataInFile(file_size);
  }
  bytes.nonzero_end = bytes.readable;  // bytes that cannot be had are no zeros
  const auto last_nonzero = [](const uint8_t* data, uint64_t size) -> std::optional<uint64_t> {
    for (uint64_t i = size; i > 0; --i) {
      if (data[i - 1] != 0) return i;
    }
    return std::nullopt;
  };
  try {
    if (zipped) {
      // Zipped blocks inflate only from their start: the stream is read forwards.
      BlockStream stream(buffer, blocks);
      uint64_t end = 0;
      const uint8_t* data = nullptr;
      uint64_t size = 0;
      while (stream.NextPiece(data, size)) {
        if (const auto found = last_nonzero(data, size)) end = stream.Consumed() - size + *found;
      }
      bytes.nonzero_end = end;
      return bytes;
    }
    // Plain blocks are read backwards from the end, which is where the zeros are, if any.
    constexpr uint64_t kChunk = 64 * 1024;
    ByteArray chunk;
    uint64_t block_end = bytes.readable;
    for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) {
      if (*it == nullptr) continue;
      const uint64_t size = (*it)->DataInFile(file_size);
      const uint64_t block_start = block_end - size;
      for (uint64_t left = size; left > 0;) {
        const uint64_t step = std::min(left, kChunk);
        chunk.resize(static_cast<size_t>(step));
        SetStreamPosition(buffer, (*it)->DataPosition() + static_cast<int64_t>(left - step));
        if (buffer.sgetn(reinterpret_cast<char*>(chunk.data()), static_cast<std::streamsize>(step)) !=
            static_cast<std::streamsize>(step)) {
          return bytes;
        }
        if (const auto found = last_nonzero(chunk.data(), step)) {
          bytes.nonzero_end = block_start + left - step + *found;
          return bytes;
        }
        left -= step;
      }
      block_end = block_start;
    }
    bytes.nonzero_end = 0;
  } catch (const std::exception&) {
    bytes.nonzero_end = bytes.readable;
  }
  return bytes;
}

// True when the stream offset lies in a block that another block of the stream follows: its
// bytes were written before that block's header, so zeros there are no padding. An offset
// at a boundary lies in the later block.
bool LaterBlockFollows(const std::vector<DataBlock*>& blocks, int64_t file_size, uint64_t offset) {
  uint64_t before = 0;
  bool in_block = false;
  for (const DataBlock* block : blocks) {
    if (block == nullptr) continue;
    if (in_block) return true;
    before += block->DataInFile(file_size);
    in_block = offset < before;
  }
  return false;
}

// Cuts the record stream to its first `offset` bytes (the whole records before its torn end
// or its padding), so that a read of the records ends where the counting did: the block the
// offset falls in ends there, and the blocks after it hold nothing. The torn record may have
// begun in any block: a zipped one too, but a zipped block is one its logger closed whole, and
// none lies wholly behind the records. Only what the blocks hold for a read changes, in
// memory; when a block that must change cannot be cut, nothing is cut and the read finds the
// rest as damage.
void CutStreamAt(std::streambuf& buffer, const std::vector<DataBlock*>& blocks, uint64_t offset) {
  const int64_t file_size = GetLastStreamPosition(buffer);
  std::vector<std::pair<DataBlock*, uint64_t>> cuts;
  uint64_t before = 0;
  for (DataBlock* block : blocks) {
    if (block == nullptr) continue;
    const uint64_t in_file = block->DataInFile(file_size);
    const uint64_t keep = offset > before ? std::min(in_file, offset - before) : 0;
    before += in_file;
    if (keep == block->DataSize()) continue;
    const bool zipped = dynamic_cast<Dz4Block*>(block) != nullptr;
    if ((dynamic_cast<Dt4Block*>(block) == nullptr && !zipped) || (zipped && keep == 0)) return;
    cuts.emplace_back(block, keep);
  }
  for (const auto& [block, keep] : cuts) block->CutDataSize(keep);
}

// Reads `count` bytes of the record stream from `offset` on; false when they cannot be read.
bool StreamBytesAt(std::streambuf& buffer, const std::vector<DataBlock*>& blocks, uint64_t offset, uint64_t count,
                   uint8_t* dest) {
  if (count == 0) return true;
  try {
    BlockStream stream(buffer, blocks);
    stream.SkipBytes(offset);
    stream.ReadRecordBytes(dest, count);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// True when the `count` bytes (at most 8) of the record stream from `offset` on are zeros (also
// when there are none); false when they are not or cannot be read.
bool ZerosInStream(std::streambuf& buffer, const std::vector<DataBlock*>& blocks, uint64_t offset, uint64_t count) {
  std::array<uint8_t, kAlignment> bytes{};
  if (count > bytes.size() || !StreamBytesAt(buffer, blocks, offset, count, bytes.data())) return false;
  return std::all_of(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(count),
                     [](uint8_t byte) { return byte == 0; });
}

// Where each block with data but the first begins in the record stream.
std::vector<uint64_t> BlockStartsInStream(const std::vector<DataBlock*>& blocks, int64_t file_size) {
  std::vector<uint64_t> starts;
  uint64_t begin = 0;
  for (const DataBlock* block : blocks) {
    const uint64_t size = block != nullptr ? block->DataInFile(file_size) : 0;
    if (size == 0) continue;
    if (begin > 0) starts.push_back(begin);
    begin += size;
  }
  return starts;
}

// The data sizes the blocks of the stream were given (written, or by their list), sorted and
// each once; not those of DTs grown up to the next block or run to the end of the file.
std::vector<uint64_t> GivenBlockSizes(const std::vector<DataBlock*>& blocks, int64_t file_size) {
  std::vector<uint64_t> sizes;
  for (const DataBlock* block : blocks) {
    if (block == nullptr) continue;
    if (const auto* dt = dynamic_cast<const Dt4Block*>(block); dt != nullptr && (dt->Grown() || dt->RunsToEnd()))
      continue;
    if (const uint64_t size = block->DataInFile(file_size); size > 0) sizes.push_back(size);
  }
  std::sort(sizes.begin(), sizes.end());
  sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());
  return sizes;
}

// Where the zeros before a header cut within its id at `header_from` (a stream offset in the
// last block) begin, when that block is a list's and they may align the header: the records of
// a list may run on into the block behind, so a record that ends in them may be one whose last
// bytes that block was to hold. The maximum offset when there are none.
uint64_t AligningZerosBefore(std::streambuf& buffer, const std::vector<DataBlock*>& blocks, const DataBlock* last,
                             uint64_t begins, uint64_t header_from) {
  constexpr uint64_t kNone = std::numeric_limits<uint64_t>::max();
  if (header_from == kNone || last == nullptr || !Listed(*last) || header_from < begins) return kNone;
  const uint64_t count = std::min<uint64_t>(kAlignment - 1, header_from - begins);
  std::array<uint8_t, kAlignment> bytes{};
  if (count == 0 || !StreamBytesAt(buffer, blocks, header_from - count, count, bytes.data())) return kNone;
  uint64_t zeros = 0;
  while (zeros < count && bytes[count - 1 - zeros] == 0) ++zeros;
  return zeros > 0 ? header_from - zeros : kNone;
}

// True when the stream's bytes from `from` to `end`, zeros at the end of a listed DT whose
// length its logger had not written (it runs to the end of the file), may hold the zeros that
// align a block begun behind it: the DT's records may end at one of them (CountingSink::MayEndIn),
// and a record run on into that block, not yet written, would take its last bytes from there.
bool MayAlignNextBlock(const DataBlock* last, uint64_t begins, int64_t file_size, uint64_t from, uint64_t end,
                       const CountingSink& sink) {
  const auto* dt = dynamic_cast<const Dt4Block*>(last);
  if (dt == nullptr || !dt->RunsToEnd() || !Listed(*dt)) return false;  // a group's one block: none of its follows
  if (from >= end || from < begins || end > begins + dt->DataInFile(file_size)) return false;
  // The data may end at any of them but one at a multiple of 8, which no zeros align: the file
  // then ends within the zeros before the next header, or where it would begin.
  for (uint64_t at = std::max(from, end > kAlignment ? end - kAlignment : 0); at < end; ++at) {
    const int64_t position = dt->DataPosition() + static_cast<int64_t>(at - begins);
    if (position % kMdf4BlockAlignment != 0 && AlignUp(position) >= file_size && sink.MayEndIn(begins, at, at + 1)) {
      return true;
    }
  }
  return false;
}

// True when the stream ends in a record as a power loss leaves it: cut in its id or VLSD
// length, or in a payload. A fixed record longer than its channels lay out is no record torn
// by the end of a recording but a size that lies. What a VLSD payload may claim is the
// reader's to judge (StreamEnd): the library knows no frames.
bool TornByPowerLoss(const RecordFramer& framer, const std::vector<RecordGroup>& groups, StreamEnd& end) {
  size_t index = 0;
  uint64_t length = 0;
  switch (framer.Torn(index, length)) {
    case RecordFramer::TornPart::kNothing:  // the stream ended between records
      return true;
    case RecordFramer::TornPart::kRecordId:
      end.cut = StreamEnd::Cut::kRecordId;
      return true;
    case RecordFramer::TornPart::kVlsdLength:
      end.cut = StreamEnd::Cut::kVlsdLength;
      end.cut_record_id = groups[index].layout.record_id;
      return true;
    case RecordFramer::TornPart::kPayload:
      break;
  }
  const auto* group = static_cast<const Cg4Block*>(groups[index].group);
  end.cut = StreamEnd::Cut::kPayload;
  end.cut_record_id = groups[index].layout.record_id;
  end.cut_length = length;
  return group->IsVlsd() || group->RecordSizeFitsChannels();
}

}  // namespace

bool Dg4Block::CountRecords(std::streambuf& buffer, const std::vector<DataBlock*>& blocks, bool update_cycle_counts,
                            bool update_vlsd_sizes, bool closed, bool run_on) {
  const std::vector<RecordGroup> groups = RecordGroups();
  if (groups.empty()) {
    return true;
  }
  std::vector<RecordLayout> layouts;
  for (const RecordGroup& group : groups) layouts.push_back(group.layout);
  const int64_t file_size = GetLastStreamPosition(buffer);
  const StreamBytes bytes = ScanStreamBytes(buffer, blocks, file_size);
  // A header cut within its id at the end of the last block (Hd4Block::FinalizeDtBlocks): its
  // offset in the stream.
  uint64_t header_from = std::numeric_limits<uint64_t>::max();
  if (header_begun_at_ > 0 && !blocks.empty() && blocks.back() != nullptr) {
    const DataBlock& last = *blocks.back();
    if (header_begun_at_ >= last.DataPosition() &&
        static_cast<uint64_t>(header_begun_at_ - last.DataPosition()) <= last.DataInFile(file_size)) {
      header_from =
          bytes.readable - last.DataInFile(file_size) + static_cast<uint64_t>(header_begun_at_ - last.DataPosition());
    }
  }
  // Behind a closed stream the file goes on, and so it does behind a DT grown up to the block
  // known to begin behind it, and behind every block but the last: their zeros are no padding,
  // unless they may be the zeros that align the next block, as may those of every grown DT.
  const std::vector<AlignmentTail> tails = AlignmentTails(buffer, blocks, file_size);
  const auto last_block =
      std::find_if(blocks.rbegin(), blocks.rend(), [](const DataBlock* block) { return block != nullptr; });
  const auto* last_dt = last_block != blocks.rend() ? dynamic_cast<const Dt4Block*>(*last_block) : nullptr;
  const DataBlock* last_data = last_block != blocks.rend() ? *last_block : nullptr;
  const uint64_t last_begins = last_data != nullptr ? bytes.readable - last_data->DataInFile(file_size) : 0;
  const bool followed = closed || (last_dt != nullptr && last_dt->Grown());
  CountingSink sink(groups, record_id_size_,
                    followed ? std::numeric_limits<uint64_t>::max() : std::max(bytes.nonzero_end, last_begins),
                    header_from, AligningZerosBefore(buffer, blocks, last_data, last_begins, header_from), tails,
                    BlockStartsInStream(blocks, file_size), GivenBlockSizes(blocks, file_size));
  // The DTs that more blocks follow whose last zeros align the next one, and their records' size.
  std::vector<std::pair<Dt4Block*, uint64_t>> aligned;
  StreamFramer<CountingSink> framer(buffer, blocks, record_id_size_, layouts, 0, !group_list_cut_);
  FramingResult result;
  bool ended_in_zeros = false;           // at an unknown id, a record torn by the end, or none of zeros
  std::optional<uint64_t> untold_zeros;  // zeros that more blocks follow where a torn record may begin
  for (size_t resumed = 0;;) {
    result = FramingResult{};
    framer.Run(sink, result);
    // Where no record can begin in the zeros of a DT that more blocks follow (their id 0 is no
    // group's, or no record of its group), they align the next block: the records go on there.
    ended_in_zeros =
        sink.Aligning() ||
        (result.damaged && (result.damage == Damage::kUnknownRecordId || result.damage == Damage::kTruncatedRecord));
    const AlignmentTail* tail = ended_in_zeros ? TailHolding(tails, sink.Offset()) : nullptr;
    if (tail == nullptr || tail->last || tail->block < resumed) break;
    size_t index = 0;
    uint64_t claimed = 0;
    const RecordFramer::TornPart torn = framer.Framer().Torn(index, claimed);
    if ((torn == RecordFramer::TornPart::kVlsdLength || torn == RecordFramer::TornPart::kPayload) &&
        sink.MayBegin(index, framer.Framer().DamagedRecordId())) {
      // A record begun in them runs past the data: it may be one the power loss tore, run on
      // into the next block, whose bytes are then no records of their own.
      untold_zeros = sink.Offset();
      break;
    }
    aligned.emplace_back(static_cast<Dt4Block*>(blocks[tail->block]), sink.Offset() - tail->begin);
    // The records go on in the next block: framed on from there, not from the first block again,
    // so that a list of many such DTs costs one pass.
    sink.Resume(tail->end);
    resumed = tail->block + 1;
    framer.RestartAt(resumed, tail->end);
  }
  if (result.out_of_memory) {
    ReportOutOfMemory(MdfLocation{__LINE__, 0, __FILE__, "FinalizeCgAndVlsdBlocks"}, "counting the records.");
    return false;
  }

  // The end a power loss leaves: the last record torn, or zeros after the last whole one.
  // Anything else that ends the stream early stays in place: the read finds it as damage.
  StreamEnd end;
  std::optional<uint64_t> cut_at;
  std::optional<Damage> damage;
  RecordPath path = RecordPath::kCounting;
  std::string text;
  const auto location = MdfLocation{__LINE__, 0, __FILE__, "FinalizeCgAndVlsdBlocks"};
  if (const auto& record = sink.Oversized()) {
    damage = Damage::kOversizedRecord;
    text = DamageText(Damage::kOversizedRecord, RecordPath::kCounting, record->record_id, record_id_size_);
    cut_at = record->start;
  } else if (sink.IntoTail() || untold_zeros) {
    // A record of zeros, or one that runs on into the next block: the zeros may as well align
    // that block. The bytes cannot tell; the records end before them, and the file is kept.
    const uint64_t start = sink.IntoTail() ? sink.IntoTail()->start : *untold_zeros;
    damage = Damage::kPaddedEnd;
    text = "The end of the records cannot be told from padding. Offset: " + std::to_string(start);
    cut_at = start;
  } else if (const auto& into = sink.IntoHeader()) {
    // A record whole only with the bytes of a header cut within its id: the bytes cannot tell
    // which they are. It is left out, and the file kept.
    damage = Damage::kPaddedEnd;
    text = "The end of the records cannot be told from a block header. Offset: " + std::to_string(into->start);
    cut_at = into->start;
  } else if (result.damaged && result.damage == Damage::kUnknownRecordId && sink.Offset() <= header_from &&
             header_from - sink.Offset() < kAlignment &&
             ZerosInStream(buffer, blocks, sink.Offset(), header_from - sink.Offset())) {
    MDF_DEBUG() << "A block header begun after the last whole record is cut. Offset: " << sink.Offset();
    cut_at = sink.Offset();
  } else if (closed && ended_in_zeros && bytes.readable - sink.Offset() < kAlignment &&
             sink.Offset() >= bytes.nonzero_end && !LaterBlockFollows(blocks, file_size, sink.Offset())) {
    MDF_DEBUG() << "The zeros that align the next block are cut. Offset: " << sink.Offset();
    cut_at = sink.Offset();
  } else if (const auto& reach = sink.IntoZeros()) {
    // Zeros a file system added end where one of its sectors does (a file grown to the next
    // 4 KiB, say): a record that ends there in zeros may be a torn one they completed.
    const bool sector_end = file_size > 0 && file_size % kSectorBytes == 0;
    // Fewer than 8 zeros behind it up to an end that no sector ends at, where no record can
    // begin in a zero: no file system added them, they are the zeros that align the block its
    // logger was to begin behind the records.
    bool aligning_behind = false;
    if (last_dt != nullptr && reach->end < bytes.readable && bytes.readable - reach->end < kAlignment &&
        reach->end >= last_begins && record_id_size_ > 0 &&
        std::none_of(groups.begin(), groups.end(),
                     [](const RecordGroup& group) { return group.layout.record_id == 0; })) {
      const int64_t at = last_dt->DataPosition() + static_cast<int64_t>(reach->end - last_begins);
      aligning_behind = AlignUp(at) >= file_size;
    }
    if (reach->start < bytes.nonzero_end && (reach->end == bytes.readable || aligning_behind) && !sector_end &&
        !(sink.MaySplit(*reach) &&
          MayAlignNextBlock(last_data, last_begins, file_size, std::max(bytes.nonzero_end, reach->start + 1),
                            reach->end, sink))) {
      sink.Take(*reach);    // it ends where the data do, or where the zeros behind it align: nothing shows padding
      cut_at = reach->end;  // the blocks may claim more than the file holds
    } else {
      // A record torn and completed by the zeros, or a whole one that ends in zeros: the
      // bytes cannot tell. It is left out, and the file kept.
      damage = Damage::kPaddedEnd;
      text = "The end of the records cannot be told from padding. Offset: " + std::to_string(reach->start);
      cut_at = reach->start;
    }
  } else if (!closed && ended_in_zeros && sink.Offset() >= bytes.nonzero_end &&
             !LaterBlockFollows(blocks, file_size, sink.Offset())) {
    MDF_DEBUG() << "Zeros after the last whole record are cut. Offset: " << sink.Offset();
    cut_at = sink.Offset();
  } else if (result.damaged && result.damage == Damage::kUnknownRecordId && result.record_id == 0) {
    // Zeros where records must be (before a later block, or before more records): no power
    // loss leaves them. A record that ends in a zero before them may be one they completed:
    // it is left out too. The read ends at the cut, so the damage is the read's.
    damage = result.damage;
    path = RecordPath::kReading;
    text = DamageText(result.damage, RecordPath::kCounting, result.record_id, record_id_size_);
    const auto& last = sink.Last();
    if (last && last->end == sink.Offset() && ZerosInStream(buffer, blocks, last->end - 1, 1)) sink.DropLast();
    cut_at = sink.Offset();
  } else if ((!closed || run_on) && result.damaged && result.damage == Damage::kTruncatedRecord &&
             TornByPowerLoss(framer.Framer(), groups, end)) {
    ReportDamage(location, result.damage, RecordPath::kCounting,
                 DamageText(result.damage, RecordPath::kCounting, result.record_id, record_id_size_));
    cut_at = sink.Offset();
  } else if (result.damaged) {
    end.cut = StreamEnd::Cut::kNone;
    damage = result.damage;
    text = DamageText(result.damage, RecordPath::kCounting, result.record_id, record_id_size_, result.cause);
  }
  DamageOutcome outcome{MdfLogSeverity::kTrace, false, true, false};
  if (damage.has_value()) {
    outcome = OutcomeOf(*damage, path);
    ReportDamage(location, *damage, path, text);  // under the finalization step that counts
  }
  if (!outcome.keeps_data) {
    return !outcome.fails;
  }
  // The counts are set, not added: the records counted are all the stream holds, so a
  // stale count in the file can neither double them nor invent samples.
  for (size_t i = 0; i < groups.size(); ++i) {
    if (!framer.Framer().Frames(i)) continue;  // a later group with the same id has no records
    auto* group = static_cast<Cg4Block*>(groups[i].group);
    const CountingSink::Tally& tally = sink.Of(i);
    if (update_cycle_counts) {
      group->NofSamples(tally.records);
    }
    if (update_vlsd_sizes && group->IsVlsd()) {
      // Value bytes only, as the writers count them: without the length in front of each.
      group->NofDataBytes(static_cast<uint32_t>(tally.bytes));
      group->NofInvalidBytes(static_cast<uint32_t>(tally.bytes >> 32));
    }
  }
  if (cut_at.has_value()) {
    CutStreamAt(buffer, blocks, *cut_at);  // offsets with the aligning zeros: before they are left out
  }
  for (const auto& [dt, size] : aligned) dt->CutDataSize(size);
  if (const auto& last = sink.Last()) {
    end.has_last = true;
    end.last_record_id = last->record_id;
    end.last_size = last->size;
  }
  stream_end_ = end;
  return !outcome.fails;
}

size_t Dg4Block::Write(std::streambuf& buffer) {
  const bool is_new = file_position_ <= 0;
  if (is_new) {
    block_id_ = "##DG";
    block_length_ = kBlockLength;
    link_list_.resize(4, 0);
  }
  for (size_t i = 0; i < cg_list_.size(); ++i) {
    auto& group = cg_list_[i];
    if (!group) continue;
    group->Write(buffer);
    if (i == 0) {
      PatchLink(buffer, kGroupLink, group->FilePosition());
    } else if (auto& previous = cg_list_[i - 1]; previous) {
      previous->PatchLink(buffer, kNextLink, group->FilePosition());
    }
  }
  StoreMdComment(buffer, kCommentLink);

  size_t bytes = static_cast<size_t>(block_length_);
  if (is_new) {
    bytes = MdfBlock::Write(buffer);
    bytes += WriteByte(buffer, record_id_size_);
    bytes += WriteZeroBytes(buffer, 7);
    PatchBlockLength(buffer, bytes);
    // A VLSD group carries the record id of its owner + 1: the owner's VLSD channel gets
    // the group as its data link.
    for (const auto& group : cg_list_) {
      if (!group || !group->IsVlsd()) continue;
      const Cg4Block* owner = nullptr;
      if (cg_list_.size() == 1) {
        owner = group.get();
      } else {
        for (const auto& candidate : cg_list_) {
          if (candidate && group->RecordId() > 0 && candidate->RecordId() == group->RecordId() - 1) {
            owner = candidate.get();
            break;
          }
        }
      }
      if (owner == nullptr) continue;
      if (Cn4Block* channel = owner->VlsdChannelByRecordId(group->RecordId()); channel != nullptr) {
        channel->SetDataLink(buffer, group->FilePosition());
      }
    }
  } else {
    SeekToData(buffer);
  }

  for (size_t i = 0; i < block_list_.size(); ++i) {
    auto& block = block_list_[i];
    if (!block) continue;
    block->Write(buffer);
    if (i == 0) {
      PatchLink(buffer, kDataLink, block->FilePosition());
    } else if (auto& previous = block_list_[i - 1]; previous) {
      previous->PatchLink(buffer, kNextLink, block->FilePosition());
    }
  }
  return bytes;
}

}  // namespace mdf::detail
