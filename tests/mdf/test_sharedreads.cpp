// What a read makes from a block that many blocks link is made once: the conversion tree, the
// composition and the name that the channels of a group link are one object, and each channel
// gives from it what a read of its own gives; the bounds of a conversion tree hold where it is
// shared; what is read again for each linking block (the channels of groups that link one
// chain) is its own and counted in the file's memory account.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "cg4block.h"
#include "cn4block.h"
#include "damage.h"
#include "dg4block.h"
#include "mdf/filedamage.h"
#include "mdf/ichannelconversion.h"
#include "mdf/memoryaccount.h"
#include "support/channelfixtures.h"
#include "support/groupfixtures.h"
#include "support/logcapture.h"

namespace {

using mdf::MemoryAccount;
using test::Bytes;
using test::FileImage;

constexpr size_t kCompositionLink = 1;
constexpr size_t kNameLink = 2;
constexpr size_t kConversionLink = 4;

// Appends a chain of channels of a byte each (of bytes 8 to 15), named each by a text of its
// own ("c1000" on), link `index` of each to `to` (0: none); returns the first, and each one's
// position in `positions` when given.
int64_t AppendChannels(FileImage& image, size_t count, size_t index = 0, int64_t to = 0,
                       std::vector<int64_t>* positions = nullptr) {
  int64_t next = 0;
  for (size_t i = count; i-- > 0;) {
    test::CnFields cn;
    cn.links = {next, 0, image.Append(test::TextBlock("c" + std::to_string(1000 + i))), 0, 0, 0, 0, 0};
    if (to != 0) cn.links[index] = to;
    cn.byte_offset = static_cast<uint32_t>(8 + i % 8);
    cn.bit_count = 8;
    next = image.Append(test::ChannelBlock(cn));
    if (positions != nullptr) positions->push_back(next);
  }
  return next;
}

// Appends a chain of `count` members, each composed of the chain again: a cycle below each, as
// no writer lays it out. The first.
int64_t AppendCyclicMembers(FileImage& image, size_t count) {
  std::vector<int64_t> members;
  const int64_t first = AppendChannels(image, count, 0, 0, &members);
  for (const int64_t member : members) image.PatchLink(member, kCompositionLink, first);
  return first;
}

// A data group at 64 with `groups` channel groups of records of 16 bytes, each linking the
// channels that `channels` appends.
FileImage DataGroup(size_t groups, const std::function<int64_t(FileImage&)>& channels) {
  FileImage image;
  image.Place(64, test::DgBlock(0, 0, 0, 0, 1));
  int64_t next = 0;
  for (size_t i = groups; i-- > 0;) {
    const int64_t first = channels(image);
    next = image.Append(test::CgBlock(test::CgFields().Next(next).FirstCn(first).Id(i + 1).DataBytes(16)));
  }
  image.PatchLink(64, 1, next);
  return image;
}

// A conversion of values to texts whose two references lead to one conversion a level down,
// `levels` deep (2^levels - 1 blocks read as a tree). Value 1 gives "one", any other "other".
int64_t AppendConversionTree(FileImage& image, int levels) {
  const auto table = [](double value) { return Bytes().U8(7).U8(0).U16(0).U16(2).U16(1).F64(0).F64(0).F64(value); };
  int64_t below =
      image.Append("##CC", {0, 0, 0, 0, image.Append(test::TextBlock("one")), image.Append(test::TextBlock("other"))},
                   table(1).Data());
  for (int level = 1; level < levels; ++level) {
    below = image.Append("##CC", {0, 0, 0, 0, below, below}, table(static_cast<double>(level + 1)).Data());
  }
  return below;
}

// What one channel gives from the block it links, as text.
using Gives = std::function<std::string(mdf::detail::Cn4Block&)>;

struct Shape {
  const char* name;
  size_t index;                            // the channels' link to the block
  std::function<int64_t(FileImage&)> add;  // appends the block
  Gives gives;
  // The block the channel holds for it, when it is one the channel can show.
  std::function<const void*(mdf::detail::Cn4Block&)> held;
};

std::vector<Shape> Shapes() {
  return {
      {"a conversion tree", kConversionLink, [](FileImage& image) { return AppendConversionTree(image, 5); },
       [](mdf::detail::Cn4Block& channel) {
         std::string all;
         for (const double value : {1.0, 2.0, 3.0}) {
           std::string text;
           channel.ChannelConversion()->ValueToText(value, text);
           all += text + ";";
         }
         return all;
       },
       [](mdf::detail::Cn4Block& channel) -> const void* { return channel.ChannelConversion(); }},
      {"a chain of members", kCompositionLink, [](FileImage& image) { return AppendChannels(image, 4); },
       [](mdf::detail::Cn4Block& channel) {
         std::string all;
         for (const mdf::IChannel* member : channel.ChannelCompositions()) {
           all += member->Name() + "@" + std::to_string(member->ByteOffset()) + ";";
         }
         return all;
       },
       [](mdf::detail::Cn4Block& channel) -> const void* { return channel.Compositions().data(); }},
      {"a name", kNameLink, [](FileImage& image) { return image.Append(test::TextBlock(std::string(4000, 'n'))); },
       [](mdf::detail::Cn4Block& channel) { return channel.Name(); }, nullptr},
  };
}

// The channels of the group read, within `account` when given; what each gives.
struct Read {
  explicit Read(const FileImage& image, MemoryAccount* account) : file(image) {
    if (account != nullptr) file.group.SetMemoryAccount(account);
    file.group.Cg4List()[0]->ReadCnList(file.buffer);
  }
  [[nodiscard]] const mdf::detail::Cg4Block::ChannelList& Channels() const {
    return file.group.Cg4List()[0]->Cn4List();
  }
  test::LoadedGroup file;
};

// Each channel that links the block gives what a read of its own gives, from one object; the
// account holds the block once however many channels link it.
TEST(SharedReads, ABlockThatTheChannelsOfAGroupLinkIsReadOnceForAll) {
  for (const Shape& shape : Shapes()) {
    SCOPED_TRACE(shape.name);
    const auto image = [&shape](size_t channels) {
      return DataGroup(1,
                       [&](FileImage& file) { return AppendChannels(file, channels, shape.index, shape.add(file)); });
    };
    MemoryAccount account;
    test::LogCapture log;
    Read shared(image(30), &account);
    const Read own(image(30), nullptr);  // without an account every channel reads its own
    EXPECT_TRUE(log.entries.empty()) << log.entries[0].text;
    ASSERT_EQ(shared.Channels().size(), 30U);
    const std::string first = shape.gives(*own.Channels()[0]);
    EXPECT_FALSE(first.empty());
    for (size_t i = 0; i < 30; ++i) {
      EXPECT_EQ(shape.gives(*shared.Channels()[i]), first) << i;
      EXPECT_EQ(shape.gives(*own.Channels()[i]), first) << i;
      if (shape.held) {
        EXPECT_EQ(shape.held(*shared.Channels()[i]), shape.held(*shared.Channels()[0])) << i;
      }
    }

    // Each channel more adds its own block, never the one they link.
    const auto held = [&image](size_t channels) {
      MemoryAccount counted;
      const Read read(image(channels), &counted);
      return counted.Held();
    };
    const uint64_t one = held(1);
    const uint64_t channel = held(2) - one;
    EXPECT_EQ(held(30), one + 29 * channel);
    EXPECT_LT(channel, 1024U);
    EXPECT_GT(one - channel, 1024U) << "what the block takes";
  }
}

// The members a composition shares are listed once among the group's channels.
TEST(SharedReads, MembersThatManyChannelsComposeAreListedOnce) {
  MemoryAccount account;
  const Read read(
      DataGroup(1,
                [](FileImage& image) { return AppendChannels(image, 10, kCompositionLink, AppendChannels(image, 4)); }),
      &account);
  const std::vector<mdf::IChannel*> listed = read.file.group.Cg4List()[0]->Channels();
  ASSERT_EQ(listed.size(), 14U);
  EXPECT_EQ(listed[1]->Name(), "c1000");
  EXPECT_EQ(listed[4]->Name(), "c1003");
  EXPECT_EQ(listed[5]->Name(), "c1001");
}

// A channel group's channels are its own: groups that link one chain of channels, or channels
// of two groups that link one composition, each read it for themselves, and the account counts
// every copy, so that a ceiling stops what a small file would make of it.
TEST(SharedReads, ChannelsThatGroupsLinkAreEachGroupsAndCounted) {
  const auto groups_linking = [](size_t groups) {
    return DataGroup(groups, [first = int64_t{0}](FileImage& image) mutable {
      if (first == 0) first = AppendChannels(image, 3, kCompositionLink, AppendChannels(image, 2));
      return first;
    });
  };
  const auto read_all = [](test::LoadedGroup& file) {
    for (const auto& group : file.group.Cg4List()) group->ReadCnList(file.buffer);
  };
  MemoryAccount account;
  test::LoadedGroup file(groups_linking(2));
  file.group.SetMemoryAccount(&account);
  read_all(file);
  for (const auto& group : file.group.Cg4List()) {
    ASSERT_EQ(group->Cn4List().size(), 3U);
    for (const mdf::IChannel* channel : group->Channels()) EXPECT_EQ(channel->ChannelGroup(), group.get());
  }
  EXPECT_NE(file.group.Cg4List()[0]->Channels()[1], file.group.Cg4List()[1]->Channels()[1]);

  const auto held = [&](size_t groups) {
    MemoryAccount counted;
    test::LoadedGroup more(groups_linking(groups));
    more.group.SetMemoryAccount(&counted);
    read_all(more);
    return counted.Held();
  };
  const uint64_t group = held(2) - held(1);
  EXPECT_EQ(held(3), held(2) + group);
  EXPECT_GT(group, 5 * sizeof(mdf::detail::Cn4Block));

  MemoryAccount short_of(held(2) + group / 2);
  test::LoadedGroup past(groups_linking(3));
  past.group.SetMemoryAccount(&short_of);
  EXPECT_THROW(read_all(past), std::bad_alloc);
  EXPECT_LE(short_of.Peak(), short_of.Limit());
}

// A conversion tree read once for every link to it still counts, where it is linked, the blocks
// and levels a read there would enter: a tree that passes a bound where it is linked again is
// read there, and cut as before. A tree cut where it was read is kept so, and shared by the next
// link, its damage logged once. Two channels link the tree; shared, they log what one read
// logs, and each of them what a read without sharing logs.
TEST(SharedReads, TheBoundsOfAConversionTreeHoldWhereItIsShared) {
  // A references X (10 levels down its inverse links) and a chain of 60 inverse links that
  // ends at X again: read whole below A, X does not fit at the end of the chain.
  const auto deep_again = [](FileImage& image) {
    int64_t x = 0;
    for (int i = 0; i < 10; ++i) x = image.Append("##CC", {0, 0, 0, x}, Bytes().U8(0).Zeros(23).Data());
    int64_t chain = x;
    for (int i = 0; i < 60; ++i) chain = image.Append("##CC", {0, 0, 0, chain}, Bytes().U8(0).Zeros(23).Data());
    return image.Append("##CC", {0, 0, 0, 0, x, chain},
                        Bytes().U8(7).U8(0).U16(0).U16(2).U16(1).Zeros(16).F64(1).Data());
  };
  const struct {
    const char* name;
    std::function<int64_t(FileImage&)> add;
    const char* logged;  // null: nothing
  } cases[] = {
      {"a tree of 8,191 blocks", [](FileImage& image) { return AppendConversionTree(image, 13); }, nullptr},
      {"a tree of 16,383 blocks", [](FileImage& image) { return AppendConversionTree(image, 14); },
       "more than 10000 nested conversions"},
      {"a tree whose shared part is linked too deep", deep_again, "nest deeper than 64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const FileImage image =
        DataGroup(1, [&c](FileImage& file) { return AppendChannels(file, 2, kConversionLink, c.add(file)); });
    size_t logged[2] = {};  // own reads, shared
    for (const bool shared : {false, true}) {
      MemoryAccount account;
      test::LogCapture log;
      const Read read(image, shared ? &account : nullptr);
      EXPECT_EQ(read.Channels()[0]->ChannelConversion() == read.Channels()[1]->ChannelConversion(), shared);
      logged[shared] = log.entries.size();
      if (c.logged == nullptr) {
        EXPECT_EQ(logged[shared], 0U) << shared;
      } else {
        EXPECT_TRUE(log.Contains(c.logged)) << shared;
      }
    }
    EXPECT_EQ(logged[0], 2 * logged[1]);
  }
}

// A composition that a cycle cuts is read once for every channel of its group that links it,
// kept as it was cut: one list of members, each member's cyclic link logged once, where each
// channel reading its own would log all of them again.
TEST(SharedReads, ACutCompositionIsReadOnceForTheChannelsThatLinkIt) {
  for (const bool shared : {false, true}) {
    SCOPED_TRACE(shared ? "shared" : "own reads");
    MemoryAccount account;
    test::LogCapture log;
    const Read read(DataGroup(1,
                              [](FileImage& image) {
                                return AppendChannels(image, 30, kCompositionLink, AppendCyclicMembers(image, 4));
                              }),
                    shared ? &account : nullptr);
    const size_t reads = shared ? 1 : 30;
    EXPECT_EQ(log.entries.size(), 4 * reads);
    EXPECT_TRUE(log.Contains("Stopped reading a cyclic composition."));
    EXPECT_EQ(read.file.group.Cg4List()[0]->Channels().size(), 30 + 4 * reads);
    const auto& first = read.Channels()[0]->Compositions();
    ASSERT_EQ(first.size(), 4U);
    for (size_t i = 1; i < read.Channels().size(); ++i) {
      const auto& composition = read.Channels()[i]->Compositions();
      ASSERT_EQ(composition.size(), 4U) << i;
      EXPECT_EQ(&composition == &first, shared) << i;
    }
  }
}

// A block that a read meets damaged is named once for the file, by kind of damage, however many
// reads meet it: the channel groups that link one chain each read it for themselves (their
// channels are their own), and the damage of its blocks is logged for the first: the cyclic
// links of members that the chain's channels compose, and a channel of a bit count its data
// type cannot have.
TEST(SharedReads, ADamagedBlockIsNamedOnceForAllReadsThatMeetIt) {
  const struct {
    const char* name;
    std::function<int64_t(FileImage&)> chain;  // appends the chain the groups link
    size_t channels;                           // each group lists
    size_t logged;
    const char* first;
  } cases[] = {
      {"members that compose their own chain",
       [](FileImage& file) { return AppendChannels(file, 2, kCompositionLink, AppendCyclicMembers(file, 5)); }, 2 + 5,
       5, "Stopped reading a cyclic composition."},
      {"a float of 8 bits",
       [](FileImage& file) {
         test::CnFields cn;
         cn.links = {AppendChannels(file, 2), 0, file.Append(test::TextBlock("odd")), 0, 0, 0, 0, 0};
         cn.data_type = 4;  // a float of 4 or 8 bytes
         cn.bit_count = 8;
         return file.Append(test::ChannelBlock(cn));
       },
       3, 1, "Bit count impossible for the data type."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const FileImage image = DataGroup(3, [&c, first = int64_t{0}](FileImage& file) mutable {
      if (first == 0) first = c.chain(file);
      return first;
    });
    MemoryAccount account;
    test::LoadedGroup file(image);
    file.group.SetMemoryAccount(&account);
    mdf::FileDamage damage;
    test::LogCapture log;
    {
      const mdf::detail::DamageScope scope(damage);
      for (const auto& group : file.group.Cg4List()) group->ReadCnList(file.buffer);
    }
    for (const auto& group : file.group.Cg4List()) EXPECT_EQ(group->Channels().size(), c.channels);
    EXPECT_EQ(log.entries.size(), c.logged);
    EXPECT_TRUE(damage.met);
    EXPECT_EQ(damage.first.rfind(c.first, 0), 0U) << damage.first;
  }
}

}  // namespace
