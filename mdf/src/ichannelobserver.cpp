/*
 * Binds a sample observer to one channel: it listens to the channel's record id and, when nonzero,
 * its VLSD record id, and yields byte-array values only for byte-array and MIME data types.
 */
#include "mdf/ichannelobserver.h"

#include <algorithm>
#include <set>

#include "mdf/channeltypes.h"
#include "mdf/ichannel.h"

namespace mdf {

namespace {

// The records that hold the channel's values: its group's, and its VLSD group's.
std::set<uint64_t> RecordIdsOf(const IChannel& channel) {
  std::set<uint64_t> ids = {channel.RecordId()};
  if (channel.VlsdRecordId() != 0) ids.insert(channel.VlsdRecordId());
  return ids;
}

}  // namespace

IChannelObserver::IChannelObserver(IDataGroup& data_group, const IChannel& channel)
    : ISampleObserver(data_group, RecordIdsOf(channel)), channel_(channel) {}

std::string IChannelObserver::ChannelName() const { return channel_.Name(); }

// The smaller of the observed sample count and the size of valid_list_, so the count never exceeds
// the entries held.
uint64_t IChannelObserver::NofHeldSamples() const { return std::min<uint64_t>(NofSamples(), valid_list_.size()); }

bool IChannelObserver::GetByteArray(uint64_t sample, std::vector<uint8_t>& value) const {
  value.clear();
  switch (channel_.DataType()) {
    case kByteArray:
    case kMimeSample:
    case kMimeStream:
      return GetSampleByteArray(sample, value);
    default:
      return false;
  }
}

}  // namespace mdf
