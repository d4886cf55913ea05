/*
 * Keeps a data group's observer list and routes each read record to the observers of its record
 * id. Observers attach from their constructors and leave through their destructors or Detach;
 * every attach or detach marks the subscription summary invalid. NotifySampleObservers delivers
 * nothing until BuildRecordObserverMap has filled observer_map_, the 256-slot table
 * small_id_entries_ and the summary, which the IsSubscribing queries then use instead of asking
 * every observer.
 */
#include "mdf/idatagroup.h"

#include <algorithm>
#include <cstddef>
#include <set>
#include <unordered_set>
#include <utility>

#include "mdf/ichannel.h"
#include "mdf/ichannelgroup.h"
#include "mdf/isampleobserver.h"

namespace mdf {

namespace {

// Removes the last `count` occurrences of the observer, looking from the back: the one attached
// last is found at once.
template <typename Entry, typename ObserverOf>
void EraseFromBack(std::vector<Entry>& entries, const ISampleObserver* observer, size_t count, ObserverOf observer_of) {
  // i-- > 0 tests before decrementing, so indices run from size-1 down to 0 without unsigned
  // wraparound, stopping after count erasures. Example: [A, B, A] with count 1 erases only the A
  // at index 2.
  for (size_t i = entries.size(); i-- > 0 && count > 0;) {
    if (observer_of(entries[i]) == observer) {
      entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(i));
      --count;
    }
  }
}

const ISampleObserver* ListenerObserver(const RecordListener& listener) { return listener.observer; }
const ISampleObserver* Itself(const ISampleObserver* observer) { return observer; }

}  // namespace

void IDataGroup::AttachSampleObserver(ISampleObserver* observer) {
  observer_list_.push_back(observer);
  // The count of list entries for this observer, so a detach erases exactly that many.
  ++attached_[observer];
  // Until the next build the IsSubscribing queries scan observer_list_ instead.
  subscriptions_.valid = false;
}

void IDataGroup::DetachSampleObserver(const ISampleObserver* observer) {
  const auto attached = attached_.find(observer);
  // Detaching an observer that is not attached does nothing.
  if (attached == attached_.end()) return;
  const size_t count = attached->second;
  attached_.erase(attached);
  subscriptions_.valid = false;
  EraseFromBack(observer_list_, observer, count, Itself);
  // The map built for a read must not keep a detached observer, which may be destroyed.
  EraseFromBack(every_listener_, observer, count, ListenerObserver);
  // Only the record ids this observer was entered under are visited, not the whole map.
  if (const auto mapped = mapped_ids_.find(observer); mapped != mapped_ids_.end()) {
    for (const uint64_t record_id : mapped->second) {
      if (const auto entry = observer_map_.find(record_id); entry != observer_map_.end()) {
        EraseFromBack(entry->second, observer, count, ListenerObserver);
      }
    }
    mapped_ids_.erase(mapped);
  }
}

void IDataGroup::ResetSampleCounters() const {
  for (IChannelGroup* group : ChannelGroups()) {
    if (group != nullptr) {
      group->ResetSampleCounter();
    }
  }
}

IChannelGroup* IDataGroup::GetOrCreateChannelGroup(std::string_view name) {
  if (!name.empty()) {
    for (IChannelGroup* group : ChannelGroups()) {
      if (group != nullptr && group->Name() == name) {
        return group;
      }
    }
  }
  IChannelGroup* group = CreateChannelGroup();
  if (group != nullptr) {
    group->Name(std::string(name));
  }
  return group;
}

void IDataGroup::BuildRecordObserverMap() {
  observer_map_.clear();
  // Ids below 256 get a direct slot; a null slot means nobody listens to that id.
  small_id_entries_.assign(256, nullptr);
  every_listener_.clear();
  mapped_ids_.clear();
  subscriptions_ = {};
  std::unordered_set<uint64_t> group_ids;
  for (const IChannelGroup* group : ChannelGroups()) {
    if (group != nullptr) group_ids.insert(group->RecordId());
  }
  // Each observer is entered under the ids it listens to, in the order of the list: a look at
  // every observer for every group would cost groups x channels.
  for (ISampleObserver* observer : observer_list_) {
    if (observer == nullptr) continue;
    const RecordListener listener{observer, observer->RecordShortcut()};
    every_listener_.push_back(listener);
    bool vlsd_data = false;
    if (const IChannel* observed = observer->ObservedChannel(vlsd_data); observed != nullptr) {
      // Observers of the same channel merge: it counts as wanted for VLSD data when any of them
      // wants it.
      bool& vlsd = subscriptions_.channels[observed->FilePosition()];
      vlsd = vlsd || vlsd_data;
    } else {
      subscriptions_.whole_records = true;
    }
    std::vector<uint64_t>* mapped = nullptr;
    for (const uint64_t record_id : observer->RecordIds()) {
      // Every id is kept for IsSubscribingOnRecord, including ids of no group in this data group.
      subscriptions_.record_ids.insert(record_id);
      if (group_ids.count(record_id) == 0) continue;  // groups nobody listens to get no entry
      observer_map_[record_id].push_back(listener);
      // Made on first use, so an observer listening to no group here gets no mapped_ids_ entry.
      if (mapped == nullptr) mapped = &mapped_ids_[observer];
      mapped->push_back(record_id);
    }
  }
  for (const auto& [record_id, listeners] : observer_map_) {
    // The table points at the map's vectors; a detach only erases inside them, so the pointers
    // hold until the next build clears the map.
    if (record_id < small_id_entries_.size()) small_id_entries_[record_id] = &listeners;
  }
  subscriptions_.valid = true;
}

bool IDataGroup::NotifySampleObservers(uint64_t sample, uint64_t record_id, const std::vector<uint8_t>& record) const {
  return NotifySampleObservers(sample, record_id, record.data(), record.size());
}

bool IDataGroup::NotifySampleObservers(uint64_t sample, uint64_t record_id, const uint8_t* record, size_t size) const {
  // Before any build, or when no observer listens to a group here, no record is delivered and
  // false is returned.
  if (observer_map_.empty()) {
    return false;
  }
  const std::vector<RecordListener>* listeners = Listeners(record_id);
  // A record id without listeners counts as handled and gives true; otherwise the listeners'
  // result is returned.
  return listeners == nullptr || NotifyListeners(*listeners, sample, record_id, record, size);
}

const std::vector<RecordListener>* IDataGroup::Listeners(uint64_t record_id) const {
  if (observer_map_.empty()) {
    return nullptr;
  }
  if (observer_map_.size() == 1) {
    // With one channel group read, its records carry no meaningful id: everybody gets them.
    return &every_listener_;
  }
  // Ids under 256 are answered from the table; larger ids search the map.
  if (record_id < small_id_entries_.size()) {
    return small_id_entries_[record_id];
  }
  const auto entry = observer_map_.find(record_id);
  return entry != observer_map_.end() ? &entry->second : nullptr;
}

bool IDataGroup::IsSubscribingOnRecord(uint64_t record_id) const {
  // A valid summary answers from its id set; otherwise every observer is asked.
  if (subscriptions_.valid) return subscriptions_.record_ids.count(record_id) > 0;
  return std::any_of(observer_list_.begin(), observer_list_.end(), [record_id](const ISampleObserver* observer) {
    return observer != nullptr && observer->HasRecordId(record_id);
  });
}

bool IDataGroup::IsSubscribing(const IChannel& channel, bool vlsd_only) const {
  if (subscriptions_.valid) {
    const auto watched = subscriptions_.channels.find(channel.FilePosition());
    if (watched != subscriptions_.channels.end() && (!vlsd_only || watched->second)) return true;
    // Not watched by channel: when some observer wants whole records, any listener of the
    // channel's record id makes it wanted, as the scan below decides.
    return subscriptions_.whole_records && IsSubscribingOnRecord(channel.RecordId());
  }
  for (const ISampleObserver* observer : observer_list_) {
    if (observer == nullptr) {
      continue;
    }
    bool vlsd_data = false;
    if (const IChannel* observed = observer->ObservedChannel(vlsd_data); observed != nullptr) {
      if (observed->FilePosition() == channel.FilePosition() && (!vlsd_only || vlsd_data)) {
        return true;
      }
      continue;
    }
    // A plain sample observer wants whole records: any listener of the channel's record
    // id makes the channel wanted.
    if (IsSubscribingOnRecord(channel.RecordId())) {
      return true;
    }
  }
  return false;
}

bool IDataGroup::IsSubscribingOnChannel(const IChannel& channel) const { return IsSubscribing(channel, false); }

bool IDataGroup::IsSubscribingOnChannelVlsd(const IChannel& channel) const { return IsSubscribing(channel, true); }

// ---- An observer's attaching ----
// Defined beside the group's observer list that it changes: the group hands records to its
// observers and so stands above them.

ISampleObserver::ISampleObserver(IDataGroup& data_group) : data_group_(data_group) {
  attached_ = true;
  data_group_.AttachSampleObserver(this);
  // Without explicit ids the observer takes every channel group present now; groups created later
  // are not added.
  for (const IChannelGroup* group : data_group_.ChannelGroups()) {
    if (group != nullptr) {
      record_id_list_.insert(group->RecordId());
    }
  }
}

ISampleObserver::ISampleObserver(IDataGroup& data_group, std::set<uint64_t> record_ids)
    : record_id_list_(std::move(record_ids)), data_group_(data_group) {
  attached_ = true;
  data_group_.AttachSampleObserver(this);
}

ISampleObserver::~ISampleObserver() {
  // Only an attached observer leaves the group, which would otherwise keep a pointer to it.
  if (attached_) {
    data_group_.DetachSampleObserver(this);
    attached_ = false;
  }
}

void ISampleObserver::Attach() {
  if (!attached_) {
    attached_ = true;
    data_group_.AttachSampleObserver(this);
  }
}

void ISampleObserver::Detach() {
  if (attached_) {
    data_group_.DetachSampleObserver(this);
    attached_ = false;
  }
}

}  // namespace mdf
