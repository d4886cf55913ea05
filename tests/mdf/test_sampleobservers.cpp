// Observer lists of a data group and the dispatch of records to them.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "mdf/ichannelobserver.h"
#include "mdf/isampleobserver.h"
#include "support/fakegroups.h"

namespace {

using test::FakeChannel;
using test::FakeDataGroup;

// Records every call; answers with `answer`.
class RecordingObserver : public mdf::ISampleObserver {
 public:
  // The base constructor attaches the observer to the group, as IsAttached in the next tests
  // shows. Only a reference to log is kept, so the vector must outlive the observer.
  RecordingObserver(mdf::IDataGroup& group, std::vector<std::string>& log, std::string name)
      : ISampleObserver(group), log_(log), name_(std::move(name)) {
    // Each call appends "name:sample/record_id"; for example, observer "a" given sample 5 of
    // record 1 logs "a:5/1". The result is answer, so a test can make dispatch stop at this
    // observer.
    DoOnSample = [this](uint64_t sample, uint64_t record_id, const std::vector<uint8_t>&) {
      log_.push_back(name_ + ":" + std::to_string(sample) + "/" + std::to_string(record_id));
      return answer;
    };
  }
  // Replaces the record ids taken at construction. Call it before BuildRecordObserverMap, because
  // the map is filled from these sets.
  void ListenTo(std::set<uint64_t> ids) { record_id_list_ = std::move(ids); }
  // A false answer makes NotifySampleObservers return false and skips the observers that come
  // after this one.
  bool answer = true;

 private:
  std::vector<std::string>& log_;
  std::string name_;
};

// A channel observer without values: only its channel and VLSD flag matter here.
class BareChannelObserver : public mdf::IChannelObserver {
 public:
  using IChannelObserver::IChannelObserver;
  // Every typed getter fails, because these tests never read values.
  bool GetSampleUnsigned(uint64_t, uint64_t&, uint64_t) const override { return false; }
  bool GetSampleSigned(uint64_t, int64_t&, uint64_t) const override { return false; }
  bool GetSampleFloat(uint64_t, double&, uint64_t) const override { return false; }
  bool GetSampleText(uint64_t, std::string&, uint64_t) const override { return false; }
  // Writes the single marker byte 0xAB, so a test can tell that GetByteArray reached this method.
  bool GetSampleByteArray(uint64_t, std::vector<uint8_t>& value) const override {
    value = {0xAB};
    return true;
  }
  [[nodiscard]] uint64_t NofSamples() const override { return 0; }
};

// Three bytes: the size check in OnSampleWithoutCallbackAnswersTrue fails on it, and the other
// tests only pass it along.
const std::vector<uint8_t> kRecord = {1, 2, 3};

// The record id set is built from the groups present at construction, and duplicates collapse:
// groups 4, 9 and 4 give {4, 9}.
TEST(SampleObserver, ListensToEveryGroupKnownAtConstruction) {
  FakeDataGroup group;
  group.AddGroup(4);
  group.AddGroup(9);
  group.AddGroup(4);
  std::vector<std::string> log;
  RecordingObserver observer(group, log, "a");
  EXPECT_EQ(observer.RecordIds(), (std::set<uint64_t>{4, 9}));
  group.AddGroup(12);  // groups created later are not added
  EXPECT_FALSE(observer.HasRecordId(12));

  FakeDataGroup empty;
  RecordingObserver deaf(empty, log, "b");
  EXPECT_TRUE(deaf.RecordIds().empty());
  empty.AddGroup(1);
  empty.BuildRecordObserverMap();
  EXPECT_FALSE(empty.NotifySampleObservers(0, 1, kRecord)) << "nobody listens: the read stops";
  EXPECT_TRUE(log.empty());
}

// Attach appends to the list and Detach removes every entry of an observer. The list order is the
// order in which records are delivered.
TEST(SampleObserver, AttachDetachAndDestruction) {
  FakeDataGroup group;
  group.AddGroup(1);
  std::vector<std::string> log;
  {
    RecordingObserver first(group, log, "a");
    RecordingObserver second(group, log, "b");
    EXPECT_TRUE(first.IsAttached());
    ASSERT_EQ(group.SampleObservers().size(), 2U);

    first.Detach();
    EXPECT_FALSE(first.IsAttached());
    first.Attach();  // back at the end of the list
    ASSERT_EQ(group.SampleObservers().size(), 2U);
    EXPECT_EQ(group.SampleObservers()[0], &second);
    EXPECT_EQ(group.SampleObservers()[1], &first);

    group.AttachSampleObserver(&second);  // twice: both entries receive the record
    group.BuildRecordObserverMap();
    // Dispatch follows the list order second, first, second, so one record is logged three times.
    EXPECT_TRUE(group.NotifySampleObservers(5, 1, kRecord));
    EXPECT_EQ(log, (std::vector<std::string>{"b:5/1", "a:5/1", "b:5/1"}));
    group.DetachSampleObserver(&second);  // removes both
    ASSERT_EQ(group.SampleObservers().size(), 1U);
  }
  EXPECT_TRUE(group.SampleObservers().empty()) << "destruction detaches";
}

// With no DoOnSample set, OnSample answers true. Once a callback is set, its result is returned.
TEST(SampleObserver, OnSampleWithoutCallbackAnswersTrue) {
  FakeDataGroup group;
  group.AddGroup(0);
  mdf::ISampleObserver observer(group);
  EXPECT_TRUE(observer.OnSample(0, 0, kRecord));
  observer.DoOnSample = [](uint64_t, uint64_t, const std::vector<uint8_t>& record) { return record.size() == 2; };
  EXPECT_FALSE(observer.OnSample(0, 0, kRecord));
}

// Only group 1 among the existing ids has a listener, because 7 is not a group. Record 2 still
// reaches both observers, in attach order, so here the record id filters nothing.
TEST(DataGroupDispatch, SingleInterestedGroupFeedsEveryObserver) {
  FakeDataGroup group;
  group.AddGroup(1);
  group.AddGroup(2);
  std::vector<std::string> log;
  RecordingObserver listener(group, log, "a");
  listener.ListenTo({1});
  RecordingObserver other(group, log, "b");
  other.ListenTo({7});
  group.BuildRecordObserverMap();
  EXPECT_TRUE(group.NotifySampleObservers(3, 2, kRecord));
  EXPECT_EQ(log, (std::vector<std::string>{"a:3/2", "b:3/2"}));
}

// "both" keeps the ids from construction, {1, 2}, so it receives records of either group after the
// specific listeners.
TEST(DataGroupDispatch, SeveralGroupsDispatchByRecordId) {
  FakeDataGroup group;
  group.AddGroup(1);
  group.AddGroup(2);
  group.AddGroup(1);  // a later group with a known id adds nothing
  std::vector<std::string> log;
  RecordingObserver one(group, log, "one");
  one.ListenTo({1});
  RecordingObserver two(group, log, "two");
  two.ListenTo({2});
  RecordingObserver both(group, log, "both");
  group.BuildRecordObserverMap();

  // Record 3 reaches nobody, yet the call still answers true.
  EXPECT_TRUE(group.NotifySampleObservers(0, 3, kRecord));
  EXPECT_TRUE(log.empty()) << "an id without entry reaches nobody";
  EXPECT_TRUE(group.NotifySampleObservers(4, 2, kRecord));
  EXPECT_EQ(log, (std::vector<std::string>{"two:4/2", "both:4/2"}));

  log.clear();
  one.answer = false;
  // "one" comes first for record 1 and answers false, so "both" is never called.
  EXPECT_FALSE(group.NotifySampleObservers(1, 1, kRecord));
  EXPECT_EQ(log, (std::vector<std::string>{"one:1/1"})) << "observers after a false answer are skipped";

  // Observers detached after the map was built are not called any more.
  one.Detach();
  log.clear();
  // The map is rebuilt from the remaining list, so record 1 now reaches only "both".
  group.BuildRecordObserverMap();
  EXPECT_TRUE(group.NotifySampleObservers(2, 1, kRecord));
  EXPECT_EQ(log, (std::vector<std::string>{"both:2/1"}));
}

// Which channels a read loads (IsSubscribing...), and which observers each record reaches, are
// the same from the map (built at the start of a read, without a look at every observer for
// each channel and group) as from a look at every observer; observers detached in either order,
// also one attached twice, leave neither the list nor the map.
TEST(DataGroupDispatch, TheMapAnswersWhatTheObserversSay) {
  // Fourteen channels, numbered in creation order: groups 1 to 4 hold channels 0 to 11, group 5
  // holds 12 and group 6 holds 13. Each file position is 64 times the index plus 64, so no channel
  // has position zero.
  FakeDataGroup group;
  std::vector<FakeChannel*> channels;  // groups 1 to 4 of three channels, 5 and 6 of one
  for (uint64_t id = 1; id <= 6; ++id) {
    auto& channel_group = group.AddGroup(id);
    for (int i = 0; i < (id <= 4 ? 3 : 1); ++i) {
      FakeChannel& channel = channel_group.AddChannel("c" + std::to_string(channels.size()));
      channel.file_position = static_cast<int64_t>(64 * channels.size() + 64);
      channels.push_back(&channel);
    }
  }
  // Every other channel of groups 1 to 4 observed, half of them with their VLSD data.
  std::vector<std::unique_ptr<BareChannelObserver>> observers;
  // Observes channels 0, 2, 4, 6, 8 and 10 as observers 0 to 5. Channels 0, 4 and 8 also read VLSD
  // data, because i % 4 == 0 for them.
  for (size_t i = 0; i < 12; i += 2) {
    observers.push_back(std::make_unique<BareChannelObserver>(group, *channels[i]));
    observers.back()->ReadVlsdData(i % 4 == 0);
  }
  // Per channel: observed, observed with VLSD data; per record id 0 to 6: listened to.
  const auto answers = [&] {
    std::string all;
    for (const FakeChannel* channel : channels) {
      all += group.IsSubscribingOnChannel(*channel) ? 'c' : '-';
      all += group.IsSubscribingOnChannelVlsd(*channel) ? 'v' : '-';
    }
    all += ' ';
    for (uint64_t id = 0; id <= 6; ++id) all += group.IsSubscribingOnRecord(id) ? 'r' : '-';
    return all;
  };
  // Lists, in map order, the observers the map holds for one record id; an id with no entry gives
  // an empty list.
  const auto reached = [&](uint64_t id) {
    std::vector<const mdf::ISampleObserver*> all;
    if (const std::vector<mdf::RecordListener>* listeners = group.Listeners(id); listeners != nullptr) {
      for (const mdf::RecordListener& listener : *listeners) all.push_back(listener.observer);
    }
    return all;
  };
  // Trace: channel 0 gives "cv", channel 2 gives "c-", and unobserved channels give "--". Records
  // 1 to 4 are wanted because each has an observed channel; 0, 5 and 6 are not.
  const std::string observed = "cv--c---cv--c---cv--c------- -rrrr--";
  EXPECT_EQ(answers(), observed);
  group.BuildRecordObserverMap();
  EXPECT_EQ(answers(), observed);
  EXPECT_EQ(reached(2), (std::vector<const mdf::ISampleObserver*>{observers[2].get()}));
  // Record 3 reaches the observers of channels 6 and 8, both in group 3.
  EXPECT_EQ(reached(3), (std::vector<const mdf::ISampleObserver*>{observers[3].get(), observers[4].get()}));

  // An observer of whole records makes every channel wanted whose records anyone listens to.
  std::vector<std::string> log;
  RecordingObserver whole(group, log, "whole");
  whole.ListenTo({5});
  group.AttachSampleObserver(&whole);  // twice
  // "whole" listens to 5, so channel 12 joins, and every channel of records 1 to 5 becomes wanted
  // together with its VLSD data. Only channel 13 of group 6 stays unwanted.
  const std::string with_whole = "cvcvcvcvcvcvcvcvcvcvcvcvcv-- -rrrrr-";
  EXPECT_EQ(answers(), with_whole);
  group.BuildRecordObserverMap();
  EXPECT_EQ(answers(), with_whole);
  EXPECT_EQ(reached(5), (std::vector<const mdf::ISampleObserver*>{&whole, &whole}));

  group.DetachSampleObserver(&whole);
  observers.front().reset();  // the first attached
  observers.pop_back();       // and the last
  // What remains is channels 2, 4, 6 and 8, with VLSD data on 4 and 8, so only records 1 to 3 are
  // wanted.
  const std::string left = "----c---cv--c---cv---------- -rrr---";
  EXPECT_EQ(answers(), left);
  EXPECT_EQ(group.SampleObservers().size(), 4U);
  // These checks run before any rebuild, so detaching has already removed the observers from the
  // map.
  EXPECT_EQ(reached(1), (std::vector<const mdf::ISampleObserver*>{observers[1].get()}));
  EXPECT_EQ(reached(3), (std::vector<const mdf::ISampleObserver*>{observers[3].get(), observers[4].get()}));
  EXPECT_TRUE(reached(4).empty());
  EXPECT_TRUE(reached(5).empty());
  group.BuildRecordObserverMap();
  EXPECT_EQ(answers(), left);
  // After the rebuild, an id with no listener has no entry at all rather than an empty one.
  EXPECT_EQ(group.Listeners(4), nullptr) << "nobody listens to group 4";
}

// ClearData sets the sample counter of every channel group back to zero.
TEST(DataGroupDispatch, ResetCountersAndClearData) {
  FakeDataGroup group;
  auto& first = group.AddGroup(1);
  auto& second = group.AddGroup(2);
  first.IncrementSampleCounter();
  second.IncrementSampleCounter();
  second.IncrementSampleCounter();
  EXPECT_EQ(second.SampleCounter(), 2U);
  group.ClearData();
  EXPECT_EQ(first.SampleCounter(), 0U);
  EXPECT_EQ(second.SampleCounter(), 0U);
}

TEST(DataGroupDispatch, GetOrCreateChannelGroup) {
  FakeDataGroup group;
  auto* named = group.GetOrCreateChannelGroup("CAN_DataFrame");
  ASSERT_NE(named, nullptr);
  EXPECT_EQ(named->Name(), "CAN_DataFrame");
  EXPECT_EQ(group.GetOrCreateChannelGroup("CAN_DataFrame"), named);
  // Names match only when the whole name is equal, so a prefix creates a new group.
  EXPECT_NE(group.GetOrCreateChannelGroup("CAN_Data"), named) << "names compare whole";

  auto* unnamed = group.GetOrCreateChannelGroup("");
  EXPECT_NE(group.GetOrCreateChannelGroup(""), unnamed) << "an empty name never matches";
  // The groups are CAN_DataFrame, CAN_Data and two unnamed ones.
  EXPECT_EQ(group.groups.size(), 4U);

  group.can_create = false;
  // When the group may not create one, an unknown name gives nullptr.
  EXPECT_EQ(group.GetOrCreateChannelGroup("LIN_Frame"), nullptr);
}

TEST(ChannelGroupInterface, ChannelLookUpsAndRecordIds) {
  test::FakeChannelGroup group;
  group.record_id = 42;
  FakeChannel& time = group.AddChannel("t");
  FakeChannel& data = group.AddChannel("CAN_DataFrame.DataLength");
  // A channel takes its record id from its channel group.
  EXPECT_EQ(time.RecordId(), 42U);

  // GetChannel matches any channel whose name contains the text.
  EXPECT_EQ(group.GetChannel("DataLength"), &data) << "contains";
  EXPECT_EQ(group.GetChannel(""), &time) << "an empty text matches the first channel";
  EXPECT_EQ(group.GetChannel("tt"), nullptr) << "a shorter name never matches";
  EXPECT_EQ(group.GetOrCreateChannel(std::string_view("t\0junk", 6)), &time) << "the name ends at a zero";
  // GetOrCreateChannel matches whole names, so "Data" creates a third channel even though
  // GetChannel would find it inside "CAN_DataFrame.DataLength".
  mdf::IChannel* created = group.GetOrCreateChannel("Data");
  ASSERT_NE(created, nullptr);
  EXPECT_EQ(created->Name(), "Data");
  EXPECT_EQ(group.channels.size(), 3U);

  FakeChannel orphan;
  EXPECT_EQ(orphan.RecordId(), 0U) << "a channel without group";
}

TEST(ChannelObserverInterface, RecordIdsNameAndByteArrays) {
  FakeDataGroup group;
  auto& fixed = group.AddGroup(3);
  group.AddGroup(4);
  group.AddGroup(5);
  FakeChannel& channel = fixed.AddChannel("Payload");
  channel.channel_type = 1;
  channel.VlsdRecordId(4);
  BareChannelObserver observer(group, channel);
  // The ids are the channel's own group 3 plus its VLSD record 4; group 5 is left out.
  EXPECT_EQ(observer.RecordIds(), (std::set<uint64_t>{3, 4}));
  EXPECT_EQ(observer.ChannelName(), "Payload");
  EXPECT_EQ(&observer.Channel(), &channel);

  std::vector<uint8_t> bytes = {1, 2};
  channel.data_type = 10;
  // With data type 10 the call reaches GetSampleByteArray and replaces the old contents.
  EXPECT_TRUE(observer.GetByteArray(0, bytes));
  EXPECT_EQ(bytes, (std::vector<uint8_t>{0xAB}));
  channel.data_type = 7;
  // With data type 7 the call fails and leaves the buffer empty.
  EXPECT_FALSE(observer.GetByteArray(0, bytes));
  EXPECT_TRUE(bytes.empty());
}

}  // namespace
