// Unfinalized recordings in each layout loggers write, torn where a logger lost power: the
// built logmend with "-d" over a folder of every cut of one layout, plain and zero-padded to
// the next 512 bytes and 4 KiB. The whole frames of each cut are known from the bytes the test kit wrote
// (tornrecording.h), not from our reader. An input that "-d" removes must give exactly those
// frames; one it keeps must be damage (status 8, one line) and its output may hold no frame
// that is not whole. A plain cut is what a power loss leaves: it must convert (but for the
// cuts of signal data written after the records, see MayBeKeptAsDamage, and for records that
// end in zeros that may align the next DT of a list, see EndsInZerosThatMayAlign).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "e2e/logmendrun.h"
#include "support/tornrecording.h"

namespace {

using namespace e2e;  // NOLINT(google-build-using-namespace): the kit is this file's vocabulary
using test::LoggerLayout;
using test::TornRecording;

// Every byte in the release build. Under the sanitizers, where that takes minutes, every
// nineteenth: no record size (20, 24, 5 to 69) and no block (280, 274, 268, chunks of 120 and 76)
// is a multiple of it, so the cuts still meet every field of every kind of record, in and across
// blocks.
#ifdef LOGMEND_SANITIZED
constexpr uint64_t kTearStride = 19;
#else
constexpr uint64_t kTearStride = 1;
#endif

// A plain cut the bytes cannot tell from a torn record that padding completed may keep its
// input with status 8 (its output still holding no frame that is not whole): a file that ends
// where a file system's padding may end (a multiple of 512 bytes) in a zero byte.
bool Unresolvable(const std::vector<uint8_t>& bytes) {
  return !bytes.empty() && bytes.size() % 512 == 0 && bytes.back() == 0;
}

// A logger that runs records on across the DTs of a list closes each DT at the size it gives
// them (256, 250 or 244 bytes, or chunks of its memory) and writes the zeros that align the next
// header where that size leaves it unaligned; the record that does not fit goes on in the next
// DT of its list. The file tells where a DT's data end by its length or by the offset of the
// next DT its list links; until it tells either, they reach the next header (or the end of the
// file), and the logger may have closed the DT at a size it gave another block of its list, at
// any while none shows one. A record of the list that begins before zeros that follow such a
// size and align the next header (or would align one at the end of the file), and that ends in
// them read on through them (or in a header cut within its id behind them), cannot be told from
// one whose last bytes the next DT was to hold: the cut may be kept. Only where records may run
// on: in the list's first DT, or once the logger was seen to run one on.
bool EndsInZerosThatMayAlign(const TornRecording& recording, const std::vector<uint8_t>& bytes) {
  const uint64_t size = bytes.size();
  const std::vector<test::LoggedBlock>& blocks = recording.LoggedBlocks();
  const std::vector<test::LoggedRecord>& records = recording.Records();
  // Where the next header begins behind a position: any data block's, or a chained list's.
  std::vector<uint64_t> headers;
  for (const test::LoggedBlock& block : blocks) headers.push_back(block.header);
  for (const test::FrameExtent& list : recording.ChainedLists()) headers.push_back(list.begin);
  std::sort(headers.begin(), headers.end());
  const auto linked = [size](const test::LoggedBlock& block) {
    return block.linked_at != 0 && block.linked_at <= size;
  };
  for (size_t group = 0; group < recording.ListedBlocks().size(); ++group) {
    if (recording.ListedBlocks()[group] == 0) continue;  // one DT: no list to run on in
    std::vector<size_t> own;                             // the group's blocks, in the order of its list
    for (size_t i = 0; i < blocks.size(); ++i) {
      if (blocks[i].group == group) own.push_back(i);
    }
    // Each block's data size as written, from the record bytes it holds.
    std::vector<uint64_t> data(own.size(), 0);
    bool split_seen = false;
    for (const test::LoggedRecord& record : records) {
      if (record.group != group) continue;
      for (size_t piece = 0; piece < record.pieces.size(); ++piece) {
        const test::RecordPiece& part = record.pieces[piece];
        split_seen = split_seen || (piece > 0 && part.begin < size);
        for (size_t k = own.size(); k-- > 0;) {
          const test::LoggedBlock& block = blocks[own[k]];
          if (block.header > part.begin) continue;
          data[k] = std::max(data[k], part.zipped ? part.inflated_at + part.bytes : part.end - (block.header + 24));
          break;
        }
      }
    }
    // The last block the list links, a DT whose header is whole and whose size the file does not tell.
    size_t last = own.size();
    for (size_t k = 0; k < own.size(); ++k) {
      if (linked(blocks[own[k]])) last = k;
    }
    if (last == own.size()) continue;
    const test::LoggedBlock& open = blocks[own[last]];
    const bool sized = open.sized_at != 0 && open.sized_at <= size;
    if (open.zipped || sized || open.header + 24 > size || (last > 0 && !split_seen)) continue;
    std::set<uint64_t> shown;  // the sizes the file tells of the list's other blocks
    for (size_t k = 0; k < own.size(); ++k) {
      const test::LoggedBlock& block = blocks[own[k]];
      const bool told = block.zipped ? linked(block)
                                     : (block.sized_at != 0 && block.sized_at <= size) ||
                                           (k + 1 < own.size() && linked(blocks[own[k + 1]]));
      if (k != last && told) shown.insert(data[k]);
    }
    const uint64_t begin = open.header + 24;
    const auto behind = std::upper_bound(headers.begin(), headers.end(), open.header);
    const uint64_t next = behind != headers.end() && *behind < size ? *behind : size;  // a header begun, or the end
    const bool id_cut = next < size && size - next <= 3;
    uint64_t zeros = next;
    while (zeros > begin && bytes[zeros - 1] == 0) --zeros;
    for (uint64_t at = std::max(zeros, begin + 1); at < next; ++at) {
      const uint64_t aligned = (at + 7) / 8 * 8;
      if (at % 8 == 0 || (next < size ? aligned != next : aligned < size)) continue;
      if (!shown.empty() && shown.count(at - begin) == 0) continue;
      for (const test::LoggedRecord& record : records) {
        if (record.group != group) continue;
        uint64_t before = 0;  // its bytes in earlier pieces
        for (const test::RecordPiece& part : record.pieces) {
          if (!part.zipped && part.begin >= begin && part.begin < at) {
            const uint64_t end = part.begin + (record.bytes - before);  // read on through the zeros
            if (end > at && (end <= next || (id_cut && end <= size))) return true;
          }
          before += part.bytes;
        }
      }
    }
  }
  return false;
}

// Payloads in signal data after the records: until that block is whole and linked, the records
// stand with a data link of 0 (a CAN record needs it) or with a growing SD block, which the
// reader takes for damage. Keeping such an input is conservative (nothing removed, nothing
// invented), so in these layouts a plain cut from the first record up to the whole file may
// be kept; it is still held to every other rule, and its clean share is printed.
bool MayBeKeptAsDamage(const TornRecording& recording, uint64_t size) {
  return test::IsSignalDataAfterLayout(recording.Layout()) && !recording.Records().empty() &&
         size > recording.Records().front().extent.begin && size < recording.Whole().size();
}

// How a cut ends: as the logger's last byte left it, or zero-padded up to the next sector (the
// least a file system grows a file by) or 4 KiB page.
enum Padding : size_t { kPlain, kToSector, kToPage, kPaddings };
constexpr uint64_t kPaddingBoundary[kPaddings] = {0, 512, TornRecording::kPaddingBoundary};
constexpr const char* kPaddingName[kPaddings] = {"plain", "padded to 512 bytes", "padded to 4 KiB"};
constexpr const char* kPaddingPrefix[kPaddings] = {"p-", "s-", "z-"};

struct Cut {
  uint64_t size;
  Padding padding;
  std::string name;  // below "in/", without ".MF4"
};

/// The damage line of each input by its name below "in/", and the inputs that failed.
struct Outcomes {
  std::map<std::string, std::string> damage;
  std::set<std::string> failed;
};

Outcomes OutcomesOf(const test::ProgramResult& result) {
  Outcomes outcomes;
  const std::string damaged = "E Damaged input file in/";
  const std::string failed = "E Error during conversion of in/";
  for (const std::string& line : result.Lines()) {
    if (line.rfind(damaged, 0) == 0) {
      const size_t colon = line.find(".MF4: ", damaged.size());
      if (colon != std::string::npos) {
        outcomes.damage[line.substr(damaged.size(), colon - damaged.size())] = line.substr(colon + 6);
      }
    }
    if (line.rfind(failed, 0) == 0) outcomes.failed.insert(line.substr(failed.size(), line.size() - failed.size() - 4));
  }
  return outcomes;
}

/// A damage text with its numbers left out, so that the cuts one kind of damage keeps count
/// together.
std::string WithoutNumbers(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (std::isdigit(static_cast<unsigned char>(text[i])) != 0) {
      if (text.compare(i, 2, "0x") == 0) ++i;
      while (i + 1 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) != 0) ++i;
      out += 'N';
    } else {
      out += text[i];
    }
  }
  return out;
}

/// The faults of a sweep, by what the tool did and where the cut fell, with the cuts that show
/// each; they are reported one failure per kind, so a sweep names every kind it meets.
class Faults {
 public:
  void Add(const std::string& kind, const Cut& cut, const std::string& detail) {
    Entry& entry = faults_[kind];
    ++entry.count;
    if (entry.examples.size() < kExamples) {
      entry.examples.push_back(std::string(kPaddingName[cut.padding]) + " " + std::to_string(cut.size) + " (" + detail +
                               ")");
    }
  }
  void Report(const char* layout) const {
    for (const auto& [kind, entry] : faults_) {
      std::string examples;
      for (const std::string& example : entry.examples) examples += "\n    " + example;
      ADD_FAILURE() << layout << ": " << entry.count << " cuts: " << kind << examples;
    }
  }

 private:
  static constexpr size_t kExamples = 6;
  struct Entry {
    size_t count = 0;
    std::vector<std::string> examples;
  };
  std::map<std::string, Entry> faults_;
};

std::string Counted(size_t count, const char* what) { return std::to_string(count) + " " + what; }

double Percent(size_t part, size_t whole) {
  return whole == 0 ? 0.0 : 100.0 * static_cast<double>(part) / static_cast<double>(whole);
}

class TornRecordings : public LogmendRun, public ::testing::WithParamInterface<LoggerLayout> {
 protected:
  // Thousands of inputs, each removed after two syncs: in memory where there is such a file system.
  TornRecordings() : LogmendRun(FastBase()) {}

  /// The frames of an output, read once per distinct content.
  const std::vector<Frame>& FramesOf(const std::string& name) {
    const std::string content = Read(name);
    auto found = read_.find(content);
    if (found == read_.end()) found = read_.emplace(content, ReadFrames(dir_.Path(name))).first;
    return found->second;
  }

  std::map<std::string, std::vector<Frame>> read_;
};

// A power loss at any byte of the data leaves a torn end, never damage: status 0 with exactly
// the whole frames. Zeros after the cut (a file system that grew the file first) may hide
// where the records end: then the input is kept as damage, with no frame that is not whole.
TEST_P(TornRecordings, EveryCutGivesExactlyItsWholeFramesOrIsKeptWithNoneInvented) {
  const LoggerLayout layout = GetParam();
  const TornRecording recording(layout);
  const RecordingInfo& info = recording.Info();
  std::vector<Cut> cuts;
  for (uint64_t size = recording.DataStart(); size <= recording.Whole().size(); size += kTearStride) {
    for (const Padding padding : {kPlain, kToSector, kToPage}) {
      const uint64_t boundary = kPaddingBoundary[padding];
      if (padding != kPlain && size % boundary == 0) continue;  // nothing to pad
      cuts.push_back({size, padding, kPaddingPrefix[padding] + std::to_string(size)});
      std::vector<uint8_t> bytes = recording.At(size, false);
      if (padding != kPlain) bytes.resize((size + boundary - 1) / boundary * boundary, 0);
      Write("in/" + cuts.back().name + ".MF4", {bytes.begin(), bytes.end()});
    }
  }
  const test::ProgramResult result = Run({"-d", "in"});
  EXPECT_TRUE(result.status == 0 || result.status == 8) << result.status << "\n" << result.err.substr(0, 4000);
  const Outcomes outcomes = OutcomesOf(result);

  Faults faults;
  size_t clean[kPaddings] = {};  // status 0
  size_t exact[kPaddings] = {};  // of them, with exactly the whole frames
  size_t total[kPaddings] = {};
  for (const Cut& cut : cuts) {
    ++total[cut.padding];
    std::vector<Frame> whole;
    for (const test::LoggedFrame& frame : recording.WholeAt(cut.size)) {
      whole.push_back(frame.is_can ? Expected(info, frame.can) : Expected(info, frame.lin));
    }
    std::sort(whole.begin(), whole.end());
    const std::string output = "in_out/" + cut.name + "_out.MF4";
    static const std::vector<Frame> kNone;
    const std::vector<Frame>& written = Exists(output) ? FramesOf(output) : kNone;
    std::vector<Frame> invented;
    std::set_difference(written.begin(), written.end(), whole.begin(), whole.end(), std::back_inserter(invented));
    std::vector<Frame> lost;
    std::set_difference(whole.begin(), whole.end(), written.begin(), written.end(), std::back_inserter(lost));
    const TornRecording::CutPlace place = recording.DescribeCut(cut.size);
    const std::string variant = std::string(kPaddingName[cut.padding]) + ", ";
    const std::string invented_text =
        invented.empty() ? "" : ", invented " + ::testing::PrintToString(invented.front());

    if (!Exists("in/" + cut.name + ".MF4")) {
      ++clean[cut.padding];
      exact[cut.padding] += invented.empty() && lost.empty();
      if (!invented.empty() || !lost.empty()) {
        const char* what = lost.empty()       ? "invented frames"
                           : invented.empty() ? "lost whole frames"
                                              : "lost and invented frames";
        faults.Add(variant + "removed (status 0), " + what + "; cut " + place.kind, cut,
                   place.detail + ", " + Counted(lost.size(), "lost") + ", " + Counted(invented.size(), "invented") +
                       invented_text);
      }
      continue;
    }
    const auto damage = outcomes.damage.find(cut.name);
    if (damage == outcomes.damage.end()) {
      faults.Add(variant + "kept without a damage line; cut " + place.kind, cut,
                 place.detail + (outcomes.failed.count(cut.name) > 0 ? ", failed" : ", no failure line"));
    }
    if (!invented.empty()) {
      faults.Add(variant + "kept (status 8) with invented frames; cut " + place.kind, cut,
                 place.detail + ", " + Counted(invented.size(), "invented") + invented_text);
    }
    if (cut.padding == kPlain && !Unresolvable(recording.At(cut.size, false)) &&
        !MayBeKeptAsDamage(recording, cut.size) && !EndsInZerosThatMayAlign(recording, recording.At(cut.size, false))) {
      const std::string text = damage == outcomes.damage.end() ? "?" : damage->second;
      faults.Add("plain, kept (status 8) \"" + WithoutNumbers(text) + "\"; cut " + place.kind, cut,
                 place.detail + ", " + Counted(written.size(), "frames") + " of " + std::to_string(whole.size()));
    }
  }
  faults.Report(test::LayoutName(layout));
  // The clean share: cuts that gave status 0, and of them those with exactly their whole frames.
  std::string shares;
  for (const Padding padding : {kPlain, kToSector, kToPage}) {
    char share[160];
    std::snprintf(share, sizeof share, "%s %s %zu/%zu (%.1f %%; exact %zu)", padding == kPlain ? "" : ",",
                  kPaddingName[padding], clean[padding], total[padding], Percent(clean[padding], total[padding]),
                  exact[padding]);
    shares += share;
  }
  std::printf("[ share    ] %s: status 0 at%s\n", test::LayoutName(layout), shares.c_str());
  const size_t checked = ExpectCheckerAcceptsEach("in_out");
  if (!test::Mdf4CheckTool().empty()) {
    EXPECT_GT(checked, 1U);
  }
}

INSTANTIATE_TEST_SUITE_P(EachLayout, TornRecordings, ::testing::ValuesIn(test::AllLoggerLayouts()),
                         [](const ::testing::TestParamInfo<LoggerLayout>& param) {
                           return std::string(test::LayoutName(param.param));
                         });

}  // namespace
