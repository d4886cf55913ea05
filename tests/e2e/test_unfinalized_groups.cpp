// Unfinalized recordings through the whole tool where more than the last DT block was left
// for finalization: a logger writing one data group per bus that began the next group's DT
// before it wrote the length of the one it filled, lists of DTs none given its length, counts
// the flags call stale in groups whose DT is whole, and blocks a logger appends behind its
// growing DT when it loses power (a comment, an event, a list it begins). Each converts exactly
// its whole frames and the input is removed; where the zeros that align the next DT may be a
// record, or the flags call the counts final and they differ from the records, it is kept.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "e2e/logmendrun.h"
#include "support/runprogram.h"

namespace {

using namespace e2e;  // NOLINT(google-build-using-namespace): the kit is this file's vocabulary

std::string Corpus(const std::string& name) {
  return test::ReadWholeFile(std::string(LOGMEND_CONVERSION_CORPUS) + "/" + name);
}

// The frames of a corpus file's finalized control, converted once.
class UnfinalizedGroups : public LogmendRun {
 protected:
  std::vector<Frame> ControlFrames(const std::string& control) {
    const std::string name = "controls/" + control;
    if (!Exists(name)) {
      dir_.MakeDir("controls");
      dir_.MakeDir("controls_out");
      Write(name, Corpus(control));
      EXPECT_EQ(Run({"-O", "controls_out", name}).status, 0) << control;
    }
    return SortedFrames("controls_out", control);
  }
  /// The frames of the output of `input` in the folder, in order.
  std::vector<Frame> SortedFrames(const std::string& folder, const std::string& input) {
    std::vector<Frame> frames = ReadFrames(dir_.Path(folder + "/" + input.substr(0, input.size() - 4) + "_out.MF4"));
    std::sort(frames.begin(), frames.end());
    return frames;
  }
  /// The corpus file written under its name and converted with -d into "out".
  test::ProgramResult ConvertCorpus(const std::string& name) {
    Write(name, Corpus(name));
    return Run({"-d", "-O", "out", name});
  }
};

// Every CAN FD frame of these files holds the bytes its DLC gives, so that only how the groups
// end decides the outcome (one with fewer bytes is damage of its own).
TEST_F(UnfinalizedGroups, EveryDataGroupConvertsItsWholeFramesAndTheInputGoesOnlyWithAllOfThem) {
  const struct {
    const char* name;
    size_t frames;  // whole in the input: all of the control's, or its first ones
    const char* control;
  } cases[] = {
      // CAN in the first data group, LIN in the second: the first's DT still 24 when the second's
      // was begun, the counts 0 (flags 0x25). Whole, torn where the second DT begins (linked, its
      // header not yet written), torn inside the second group's records.
      {"earlier-group-dt-growing-next-group-whole.MF4", 69, "earlier-group-dt-closed-counted-control.MF4"},
      {"earlier-group-dt-growing-next-dt-not-begun.MF4", 41, "earlier-group-dt-closed-counted-control.MF4"},
      {"earlier-group-dt-growing-torn-in-next-group.MF4", 50, "earlier-group-dt-closed-counted-control.MF4"},
      // Two CAN groups before the LIN group, both left growing; LIN first, then CAN.
      {"two-earlier-groups-dt-growing.MF4", 69, "earlier-group-dt-closed-counted-control.MF4"},
      {"earlier-lin-group-dt-growing.MF4", 69, "earlier-group-dt-closed-counted-control.MF4"},
      // Three data groups, the two earlier ones whole with their lengths written, every count 0
      // under flags that say the counts were not updated (0x05).
      {"three-groups-stale-counts-0.MF4", 200, "three-groups-stale-counts-0-control.MF4"},
      // A comment, and an event with its comment, appended behind the growing DT; the last record
      // before them ends in a zero byte.
      {"comment-appended-behind-growing-dt.MF4", 69, "earlier-group-dt-closed-counted-control.MF4"},
      {"event-appended-behind-growing-dt.MF4", 69, "earlier-group-dt-closed-counted-control.MF4"},
      // A list's next DT header cut within its id behind the zeros that align it; a list begun
      // behind the last DT (still growing, or closed and the file padded to 512 bytes), cut in its
      // fields and linked only once whole.
      {"torn-dt-id-behind-alignment-of-growing-dt.MF4", 51, nullptr},
      {"torn-in-chained-list-behind-growing-dt.MF4", 56, nullptr},
      {"torn-in-chained-list-behind-closed-dt-padded.MF4", 56, nullptr},
      // DTs of whole records in a list, none given its length (the list's offsets written), each
      // next header behind 1 to 3 zeros that align it: one data group, whole or torn inside a
      // record of its third DT; a CAN and a LIN group whose DTs interleave.
      {"list-dts-no-lengths-whole-records.MF4", 69, "two-groups-interleaved-dts-closed-control.MF4"},
      {"list-dts-no-lengths-torn-in-third-dt.MF4", 25, "two-groups-interleaved-dts-closed-control.MF4"},
      {"two-groups-interleaved-dts-no-lengths.MF4", 69, "two-groups-interleaved-dts-closed-control.MF4"},
      // Records of 6 bytes without record ids in a DT never given its length, the next group's DT
      // linked behind 2 zeros (fewer than a record) and not begun: the file ends there.
      {"short-records-2-zeros-align-dt-not-begun.MF4", 13, "short-records-6-zeros-dt-closed-control.MF4"},
  };
  dir_.MakeDir("out");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = c.name;
    const test::ProgramResult result = ConvertCorpus(name);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_FALSE(Exists(name)) << "removed";
    EXPECT_EQ(result.err.find("E "), std::string::npos) << result.err;
    const std::vector<Frame> written = SortedFrames("out", name);
    EXPECT_EQ(written.size(), c.frames);
    if (c.control == nullptr) continue;
    const std::vector<Frame> control = ControlFrames(c.control);
    EXPECT_TRUE(std::includes(control.begin(), control.end(), written.begin(), written.end()))
        << "every frame written is one of the control's";
    if (c.frames == control.size()) {
      EXPECT_EQ(written, control);
    }
  }
  ExpectCheckerAcceptsEach("out");
}

// Records of 6 or 4 bytes without record ids in a DT never given its length, followed by the
// zeros that align the next group's DT, exactly one record long: linked and not begun (the file
// ends where it would), its first byte written, or not linked yet. The zeros cannot be told from a
// record of zeros, so the input stays, with every whole frame and none of zeros.
TEST_F(UnfinalizedGroups, ZerosThatAlignTheNextDtAndMayBeARecordKeepTheInputWithEveryWholeFrame) {
  const struct {
    const char* name;
    size_t frames;
    const char* offset;  // of the zeros in the records
    const char* control;
  } cases[] = {
      {"short-records-6-zeros-align-dt-not-begun.MF4", 15, "90", "short-records-6-zeros-dt-closed-control.MF4"},
      {"short-records-6-zeros-align-dt-begun.MF4", 15, "90", "short-records-6-zeros-dt-closed-control.MF4"},
      {"short-records-6-zeros-next-link-not-written.MF4", 15, "90", "short-records-6-zeros-dt-closed-control.MF4"},
      {"short-records-4-zeros-align-dt-not-begun.MF4", 13, "52", nullptr},
  };
  dir_.MakeDir("out");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = c.name;
    const test::ProgramResult result = ConvertCorpus(name);
    EXPECT_EQ(result.status, 8) << result.err;
    EXPECT_TRUE(Exists(name)) << "kept";
    EXPECT_TRUE(HasLine(result, "E Damaged input file " + name +
                                    ": The end of the records cannot be told from padding. Offset: " + c.offset))
        << result.err;
    const std::vector<Frame> written = SortedFrames("out", name);
    EXPECT_EQ(written.size(), c.frames);
    if (c.control != nullptr) {
      EXPECT_EQ(written, ControlFrames(c.control));
    }
  }
  ExpectCheckerAcceptsEach("out");
}

// The same three groups under flags that call the counts final (only the last DT's length is
// stale): their counts of 0 differ from the records, which is damage, and the input stays.
TEST_F(UnfinalizedGroups, CountsTheFlagsCallFinalThatDifferFromTheRecordsKeepTheInput) {
  std::string file = Corpus("three-groups-stale-counts-0.MF4");
  ASSERT_EQ(file[60], 0x05);
  file[60] = 0x04;
  Write("final.MF4", file);
  dir_.MakeDir("out");
  const test::ProgramResult result = Run({"-d", "-O", "out", "final.MF4"});
  EXPECT_EQ(result.status, 8) << result.err;
  EXPECT_TRUE(Exists("final.MF4"));
  EXPECT_TRUE(HasLine(result,
                      "E Damaged input file final.MF4: Records differ from the cycle count. Group: CAN_RemoteFrame, "
                      "Record ID: 1, Cycle count: 0, Records: 4"))
      << result.err;
  const std::vector<Frame> written = SortedFrames("out", "final.MF4");
  const std::vector<Frame> control = ControlFrames("three-groups-stale-counts-0-control.MF4");
  EXPECT_TRUE(std::includes(control.begin(), control.end(), written.begin(), written.end()));
}

}  // namespace
