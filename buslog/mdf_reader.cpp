/*
 * Opens a logged file through the library's reader, reads everything but the data, and refuses any
 * file that is not the logger's own: its program id, a main version of 4 with a minor version of
 * 11 or 20, and a single file-history entry with the logger's tool id and an empty vendor. The
 * C-style functions at the end wrap each method, turning exceptions into a null result and memory
 * failures into an out-of-memory note. Damage the iterator records in `iterator_damage_` takes
 * precedence over the library's own damage in `firstDamage` and `outOfMemory`.
 */
#include "buslog/mdf_reader.h"

#include <cstring>
#include <exception>
#include <new>
#include <stdexcept>

#include "mdf/channeltypes.h"
#include "mdf/ichannelgroup.h"
#include "mdf/idatagroup.h"
#include "mdf/ifilehistory.h"
#include "mdf/iheader.h"
#include "mdf/imdftimestamp.h"
#include "mdf/imetadata.h"
#include "mdf/isourceinformation.h"
#include "mdf/mdffile.h"
#include "mdf/mdfreader.h"

namespace {

// Compared for exact equality with the file's program id and with the history's tool id; any other
// file is refused.
constexpr const char* kLoggerProgramId = "QX";
constexpr const char* kLoggerToolId = "QX";
constexpr int kAcceptedMainVersion = 4;
constexpr int kAcceptedMinorVersions[] = {11, 20};

[[noreturn]] void unsupported() { throw std::runtime_error("Unsupported file"); }
[[noreturn]] void unexpectedNull() { throw std::runtime_error("Unexpected NULL ptr"); }
// A file the reader did not get whole for want of memory lacks what it lacks for that reason,
// not because it is another's.
[[noreturn]] void refuse(const mdf::MdfReader& reader) {
  // A memory failure is rethrown as bad_alloc before the unsupported error, so that
  // `mdfReaderOpen` sets its out-of-memory flag and does not report a foreign file.
  if (reader.OutOfMemory()) throw std::bad_alloc();
  unsupported();
}

// A property's value text up to its first zero character.
cStrView_t untilZero(const std::string& text) {
  // For example, a value of "AB" followed by two zero characters gives a view of length 2; text
  // without a zero gives its whole size.
  const size_t zero = text.find('\0');
  return {text.data(), static_cast<int64_t>(zero == std::string::npos ? text.size() : zero)};
}

// Takes a bus source's comment into the field of its bus: the first text found sets it, an
// equal one is accepted, a different one is an error.
void mergeSourceComment(std::string& field, const std::string& text) {
  // For example, the first CAN source sets the field, a second source with the same text leaves it
  // unchanged, and one with a different text makes `getMetadata` fail as a whole.
  if (field.empty()) {
    field = text;
  } else if (field != text) {
    throw std::runtime_error("Different metadata");
  }
}

}  // namespace

void mdfMetadataFree(cMdfMetadata_t* metadata) { delete metadata; }

cMdfReader_t::cMdfReader_t(std::shared_ptr<cIO_wrapper> input, std::string name, mdf::MemoryAccount* memory)
    : reader_(std::make_unique<mdf::MdfReader>(std::move(input), std::move(name), memory)) {
  if (reader_->GetFile() == nullptr) throw std::runtime_error("Unable to read file");
  reader_->ReadEverythingButData();  // damage is logged by the library; what was read decides below
  // The file is fetched again after the read and checked for null once more before anything from
  // it is used.
  const mdf::MdfFile* file = reader_->GetFile();
  if (file == nullptr) throw std::runtime_error("Unable to read file");
  if (file->ProgramId() != kLoggerProgramId) refuse(*reader_);
  if (file->MainVersion() != kAcceptedMainVersion) refuse(*reader_);
  const int minor = file->MinorVersion();
  bool known_minor = false;
  // Sets the flag when the minor version equals any entry of the accepted list.
  for (const int accepted : kAcceptedMinorVersions) known_minor = known_minor || minor == accepted;
  if (!known_minor) refuse(*reader_);
  const mdf::IHeader* header = file->Header();
  if (header == nullptr) refuse(*reader_);
  const std::vector<mdf::IFileHistory*> histories = header->FileHistories();
  // Exactly one history entry is accepted; `getMetadata` relies on this when it reads entry 0.
  if (histories.size() != 1 || histories[0] == nullptr) refuse(*reader_);
  if (histories[0]->ToolId() != kLoggerToolId || !histories[0]->ToolVendor().empty()) refuse(*reader_);
}

cMdfReader_t::~cMdfReader_t() = default;

const char* cMdfReader_t::firstDamage() const {
  // A damage note the iterator recorded wins; otherwise the library's first damage is returned, or
  // null when the file is undamaged.
  if (!iterator_damage_.empty()) return iterator_damage_.c_str();
  return reader_->IsDamaged() ? reader_->FirstDamage().c_str() : nullptr;
}

bool cMdfReader_t::outOfMemory() const {
  // Once the iterator has noted damage, its own flag decides, which may be false when that damage
  // was not a memory failure.
  return iterator_damage_.empty() ? reader_->OutOfMemory() : iterator_out_of_memory_;
}

void cMdfReader_t::noteOutOfMemory() const {
  // Only the first damage is kept: if any is already known, a later memory failure leaves both the
  // message and the flag unchanged.
  if (firstDamage() != nullptr) return;
  iterator_damage_ = "Out of memory while reading the file.";
  iterator_out_of_memory_ = true;
}

void cMdfReader_t::getFileInfo(cFileInfo_t* info) const {
  if (info == nullptr) return;
  const mdf::IHeader* header = reader_->FileHeader();
  if (header == nullptr) return;
  info->StartTime = header->StartTime();
  if (const mdf::IMdfTimestamp* start = header->StartTimestamp(); start != nullptr) {
    info->TzOffsetMin = start->GetTzOffsetMin();
    info->DstOffsetMin = start->GetDstOffsetMin();
    info->TimeFlags = start->GetTimeFlags();
  }
  const mdf::IMetaData* comment = header->MetaDataInterface();
  if (comment == nullptr) return;
  // Only the children of each top-level property are read; when a name repeats, the last value
  // wins.
  for (const mdf::MetaProperty& entry : comment->ReadPropertyList()) {
    for (const mdf::MetaProperty& property : entry.Children()) {
      const std::string& name = property.Name();
      if (name == "serial number") {
        cStr_t serial{};
        // The new string is built before the old one is released, so a failed allocation leaves
        // the previous serial number in place.
        if (!cStrInit(&serial, untilZero(property.Value()))) throw std::bad_alloc();
        cStrRelease(&info->SerialNumber);
        info->SerialNumber = serial;
      } else if (name == "session") {
        info->Session = property.IntValue();
      } else if (name == "split") {
        info->Split = property.IntValue();
      }
    }
  }
}

cMdfMetadata_t* cMdfReader_t::getMetadata() const {
  // Held by a unique_ptr so that any throw below frees it; ownership passes to the caller only at
  // the end, and `mdfMetadataFree` deletes it.
  auto metadata = std::make_unique<cMdfMetadata_t>();
  const mdf::IHeader* header = reader_->FileHeader();
  if (header == nullptr) unexpectedNull();
  const mdf::IMetaData* header_comment = header->MetaDataInterface();
  if (header_comment == nullptr) unexpectedNull();
  metadata->HeaderComment = header_comment->XmlText();

  const std::vector<mdf::IFileHistory*> histories = header->FileHistories();
  if (histories.empty() || histories[0] == nullptr) unexpectedNull();
  const mdf::IFileHistory& history = *histories[0];
  metadata->FileHistoryTime = history.Time();
  metadata->FileHistoryText = history.CommentTx();
  metadata->ToolId = history.ToolId();
  metadata->ToolVendor = history.ToolVendor();
  metadata->ToolVersion = history.ToolVersion();
  const mdf::IMetaData* history_comment = history.MetaData();
  if (history_comment == nullptr) unexpectedNull();
  metadata->FileHistoryComment = history_comment->XmlText();

  for (const mdf::IDataGroup* data_group : header->DataGroups()) {
    if (data_group == nullptr) continue;
    for (const mdf::IChannelGroup* group : data_group->ChannelGroups()) {
      // A group counts as a bus source only when both flags are set.
      constexpr uint16_t kBusSourceFlags = mdf::kChannelGroupBusEventFlag | mdf::kChannelGroupPlainBusEventFlag;
      if (group == nullptr || (group->Flags() & kBusSourceFlags) != kBusSourceFlags) continue;
      const mdf::ISourceInformation* source = group->SourceInformation();
      if (source == nullptr || source->Type() != kSourceTypeBus) continue;
      const mdf::IMetaData* comment = source->MetaDataInterface();
      if (comment == nullptr) continue;
      if (source->Bus() == kBusTypeMdfCan) {
        mergeSourceComment(metadata->CanSourceComment, comment->XmlText());
      } else if (source->Bus() == kBusTypeMdfLin) {
        mergeSourceComment(metadata->LinSourceComment, comment->XmlText());
      }
    }
  }
  return metadata.release();
}

cMdfReader_t* mdfReaderOpen(cStream_t* stream, cStrView_t name, mdf::MemoryAccount* memory, bool* out_of_memory) {
  try {
    // A name of length zero or less gives an empty name.
    std::string text = name.length > 0 ? std::string(name.data, static_cast<size_t>(name.length)) : std::string();
    return new cMdfReader_t(std::make_shared<cIO_wrapper>(stream), std::move(text), memory);
  } catch (const std::bad_alloc&) {
    // The flag is only ever set here, never cleared, so the caller must initialise it.
    if (out_of_memory != nullptr) *out_of_memory = true;
    return nullptr;
  } catch (const std::exception&) {
    return nullptr;
  }
}

void mdfReaderClose(cMdfReader_t* reader) { delete reader; }

const char* mdfReaderFirstDamage(const cMdfReader_t* reader) {
  return reader != nullptr ? reader->firstDamage() : nullptr;
}

bool mdfReaderOutOfMemory(const cMdfReader_t* reader) { return reader != nullptr && reader->outOfMemory(); }

void mdfReaderGetFileInfo(cMdfReader_t* reader, cFileInfo_t* info) {
  if (reader == nullptr) return;
  try {
    reader->getFileInfo(info);
  } catch (const std::bad_alloc&) {
    // The info fields filled before the failure keep their values, and the failure becomes the
    // reader's damage if none is known yet.
    reader->noteOutOfMemory();  // the fields filled so far stay
  } catch (const std::exception&) {
    // the fields filled so far stay
  }
}

cMdfMetadata_t* mdfReaderGetMetadata(cMdfReader_t* reader) {
  if (reader == nullptr) return nullptr;
  try {
    return reader->getMetadata();
  } catch (const std::bad_alloc&) {
    reader->noteOutOfMemory();
    return nullptr;
  } catch (const std::exception&) {
    return nullptr;
  }
}
