// The container control: columns, records, emphasis, details view settings.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "os2/pm/internal.h"

namespace pm::detail {
namespace {

// Answers the CM_* messages of a container window, which keep its records, columns, emphasis and
// view settings in a ContainerModel. containerProc takes the state lock, finds the window and lets
// handle try the record messages, then the column and information messages. The handlers change
// the model and note in a CnrResult what to tell others; the display driver and the owner are told
// after the lock is released. Records and columns are allocated here, linked into chains by the
// application and then inserted. Cell texts are copied from record memory by captureCellsLocked,
// so a later change in that memory shows after the next capture.
constexpr std::uintptr_t kOrderFirst = CMA_FIRST;
constexpr std::uintptr_t kOrderEnd = CMA_END;

// Copies a T out of the record at a byte offset counted from the start of the record, header
// included. False means that the value would run past the block: with a block of 64 bytes, an
// 8-byte value fits at offset 56 but not at 57.
template <typename T>
bool readField(const RecordBlock& block, PRECORDCORE record, ULONG offset, T& out) {
  if (static_cast<std::size_t>(offset) + sizeof(T) > block.size) return false;
  // The application chooses the offset, which need not be aligned for T, so the bytes are copied
  // rather than read through a T pointer.
  std::memcpy(&out, reinterpret_cast<const char*>(record) + offset, sizeof(T));
  return true;
}

// Turns one column of a record into text. The type flags are tried in the order string, number,
// date, time and the first one set decides; a value outside the block, or a column with none of
// these flags, gives an empty cell.
std::string cellText(const RecordBlock& block, PRECORDCORE record, const FIELDINFO& field) {
  char buffer[32];
  if (field.flData & CFA_STRING) {
    // The record holds a pointer to the text, not the characters, so that pointer must still be
    // good whenever cells are captured. A null pointer gives an empty cell.
    const char* text = nullptr;
    if (!readField(block, record, field.offStruct, text) || !text) return "";
    return text;
  }
  if (field.flData & CFA_ULONG) {
    unsigned long long shown = 0;
    // The width decides how many bytes are read from the record: eight with CFA_64BIT, otherwise
    // four. Reading eight for a 32-bit column would mix in the bytes that follow it.
    if (field.flData & CFA_64BIT) {
      ULONGLONG value = 0;
      if (!readField(block, record, field.offStruct, value)) return "";
      shown = value;
    } else {
      ULONG value = 0;
      if (!readField(block, record, field.offStruct, value)) return "";
      shown = value;
    }
    std::snprintf(buffer, sizeof buffer, "%llu", shown);
    return buffer;
  }
  if (field.flData & CFA_DATE) {
    CDATE date{};
    if (!readField(block, record, field.offStruct, date)) return "";
    // Zero padding keeps the parts at a fixed width: year 2024, month 3, day 7 becomes 2024-03-07.
    std::snprintf(buffer, sizeof buffer, "%04u-%02u-%02u", static_cast<unsigned>(date.year),
                  static_cast<unsigned>(date.month), static_cast<unsigned>(date.day));
    return buffer;
  }
  if (field.flData & CFA_TIME) {
    CTIME time{};
    if (!readField(block, record, field.offStruct, time)) return "";
    std::snprintf(buffer, sizeof buffer, "%02u:%02u:%02u", static_cast<unsigned>(time.hours),
                  static_cast<unsigned>(time.minutes), static_cast<unsigned>(time.seconds));
    return buffer;
  }
  return "";
}

// Looks the address up without reading through it, so a null, freed or foreign pointer simply
// answers false.
bool isInserted(const ContainerModel& container, PRECORDCORE record) {
  auto found = container.blocks.find(record);
  return found != container.blocks.end() && found->second.inserted;
}

// Frees a record only if this container allocated it. The entry goes from blocks first, so a
// second call with the same pointer finds nothing and does nothing. The caller must have taken the
// record out of container.records, or that list would keep a dangling pointer.
void freeRecordLocked(ContainerModel& container, PRECORDCORE record) {
  if (container.blocks.erase(record)) std::free(record);
}

// What a handler leaves for containerProc to act on once the lock is released: the answer, the
// display:: bits that changed, and the emphasis changes in the order they happened.
struct CnrResult {
  MRESULT result = nullptr;
  unsigned changes = 0;
  std::vector<std::pair<PRECORDCORE, ULONG>> emphasisChanged;  // record, mask
};

// Allocates count zeroed records, each with extra bytes for the application after the header, and
// returns the first of a chain linked by preccNextRecord. If memory runs out the chain is shorter
// than asked, or null when not even one record was allocated. The records belong to the container
// but are not inserted yet.
MRESULT allocRecords(State& s, ContainerModel& container, ULONG extra, ULONG count) {
  PRECORDCORE first = nullptr;
  PRECORDCORE previous = nullptr;
  std::size_t size = sizeof(MINIRECORDCORE) + extra;
  for (ULONG i = 0; i < count; ++i) {
    auto* record = static_cast<PRECORDCORE>(std::calloc(1, size));
    if (!record) break;
    record->cb = sizeof(MINIRECORDCORE);
    RecordBlock& block = container.blocks[record];
    block.size = size;
    // The counter belongs to the shared State, not to this container, so records of different
    // containers get different serials too.
    block.serial = s.nextRecordSerial++;
    if (previous) {
      previous->preccNextRecord = record;
    } else {
      first = record;
    }
    previous = record;
  }
  return MRFROMP(first);
}

// Inserts a chain of allocated records and returns the new total, or 0 when refused. The chain and
// the position are both checked before the model changes, so a refusal leaves it as it was.
MRESULT insertRecords(ContainerModel& container, PRECORDCORE first, const RECORDINSERT* insert,
                      CnrResult& out) {
  if (!first || !insert || insert->cRecordsInsert == 0) return MRFROMLONG(0);
  std::vector<PRECORDCORE> chain;
  PRECORDCORE record = first;
  for (ULONG i = 0; i < insert->cRecordsInsert && record; ++i) {
    auto found = container.blocks.find(record);
    // The lookup comes before preccNextRecord is read, so a pointer that this container did not
    // allocate is never followed. A record already in the list is refused, since it would appear
    // twice.
    if (found == container.blocks.end() || found->second.inserted) return MRFROMLONG(0);
    chain.push_back(record);
    record = record->preccNextRecord;
  }
  // A chain that ends early is refused as a whole: with a count of 3 and two linked records, chain
  // holds 2 and nothing is inserted. A longer chain is cut at the count.
  if (chain.size() != insert->cRecordsInsert) return MRFROMLONG(0);
  // pRecordOrder holds either a small constant (CMA_FIRST or CMA_END) or a record's address, so it
  // is compared as an integer before it is taken for a record.
  auto order = reinterpret_cast<std::uintptr_t>(insert->pRecordOrder);
  auto at = container.records.end();
  if (order == kOrderFirst) {
    at = container.records.begin();
  } else if (order != kOrderEnd) {
    at = std::find(container.records.begin(), container.records.end(), insert->pRecordOrder);
    if (at == container.records.end()) return MRFROMLONG(0);
    // The new records go behind the one named: inserting X after A into A, B gives A, X, B.
    ++at;
  }
  container.records.insert(at, chain.begin(), chain.end());
  for (PRECORDCORE inserted : chain) {
    container.blocks[inserted].inserted = true;
    captureCellsLocked(container, inserted);
  }
  // Without this flag the records are in the model with their cells captured, but the driver is
  // not told. An application that inserts in several steps can send CM_INVALIDATERECORD once at
  // the end.
  if (insert->fInvalidateRecord) out.changes |= display::containerRecords;
  return MRFROMLONG(static_cast<LONG>(container.records.size()));
}

// Removes the records given, or every inserted record when array is null, whatever the count.
// Returns how many remain, or -1 when refused; 0 therefore means that the container is now empty.
// Without CMA_FREE the records stay allocated and can be inserted again.
MRESULT removeRecords(ContainerModel& container, PRECORDCORE* array, USHORT count, USHORT flags,
                      CnrResult& out) {
  std::vector<PRECORDCORE> victims;
  if (!array || count == 0) {
    if (array && count == 0) return MRFROMLONG(-1);
    victims = container.records;
  } else {
    for (USHORT i = 0; i < count; ++i) {
      // The whole array is checked before anything is removed, so one record that is not inserted
      // leaves the list unchanged.
      if (!isInserted(container, array[i])) return MRFROMLONG(-1);
      victims.push_back(array[i]);
    }
  }
  if (victims.size() == container.records.size() && (!array || count == 0)) {
    container.records.clear();  // all of them: no search per record
  }
  for (PRECORDCORE record : victims) {
    // Only pointer values are compared here, so a record listed twice in the array does no harm:
    // the second time it is found neither in the list nor in blocks.
    if (!container.records.empty()) std::erase(container.records, record);
    if (flags & CMA_FREE) {
      freeRecordLocked(container, record);
    } else if (auto found = container.blocks.find(record); found != container.blocks.end()) {
      found->second.inserted = false;
    }
  }
  if (!victims.empty()) out.changes |= display::containerRecords;
  return MRFROMLONG(static_cast<LONG>(container.records.size()));
}

// CMA_FIRST and CMA_LAST ignore the reference; CMA_NEXT and CMA_PREV search for it and step from
// there. Null stands for an empty container, the end of the list in that direction, an unknown
// reference or another command.
MRESULT queryRecord(const ContainerModel& container, PRECORDCORE reference, USHORT command) {
  const auto& records = container.records;
  if (records.empty()) return nullptr;
  if (command == CMA_FIRST) return MRFROMP(records.front());
  if (command == CMA_LAST) return MRFROMP(records.back());
  auto at = std::find(records.begin(), records.end(), reference);
  if (at == records.end()) return nullptr;  // an unknown reference has no neighbours
  if (command == CMA_NEXT) return ++at == records.end() ? nullptr : MRFROMP(*at);
  if (command == CMA_PREV) return at == records.begin() ? nullptr : MRFROMP(*(at - 1));
  return nullptr;
}

// Finds the next record with the given emphasis behind after, or from the start when after is
// CMA_FIRST. An application walks through the matches by passing each answer back in until it gets
// null.
MRESULT queryEmphasis(const ContainerModel& container, PRECORDCORE after, USHORT emphasis) {
  const auto& records = container.records;
  auto at = records.begin();
  if (reinterpret_cast<std::uintptr_t>(after) != kOrderFirst) {
    at = std::find(records.begin(), records.end(), after);
    if (at == records.end()) return nullptr;
    ++at;
  }
  for (; at != records.end(); ++at) {
    // Every bit asked for must be set: a query for CRA_SELECTED and CRA_CURSORED together passes
    // over a row that has just one of them.
    if (((*at)->flRecordAttr & emphasis) == emphasis) return MRFROMP(*at);
  }
  return nullptr;
}

// Sets or clears emphasis bits on an inserted record, first taking selection or cursor from other
// rows where only one may have it. Rows that lose a bit are noted before the record itself, so the
// owner hears of the old row before the new one. Clearing a bit never gives it to another row.
MRESULT setEmphasis(ContainerModel& container, ULONG style, PRECORDCORE record, bool on,
                    USHORT emphasis, CnrResult& out) {
  if (!isInserted(container, record)) return MRFROMLONG(FALSE);
  if (on && (emphasis & CRA_SELECTED) && !(style & (CCS_MULTIPLESEL | CCS_EXTENDSEL))) {
    // Single selection: selecting one row takes the selection from the others.
    for (PRECORDCORE other : container.records) {
      if (other != record && (other->flRecordAttr & CRA_SELECTED)) {
        other->flRecordAttr &= ~CRA_SELECTED;
        out.emphasisChanged.emplace_back(other, CRA_SELECTED);
      }
    }
  }
  if (on && (emphasis & CRA_CURSORED)) {
    // One row carries the cursor: it leaves the row that had it.
    for (PRECORDCORE other : container.records) {
      if (other != record && (other->flRecordAttr & CRA_CURSORED)) {
        other->flRecordAttr &= ~CRA_CURSORED;
        out.emphasisChanged.emplace_back(other, CRA_CURSORED);
      }
    }
  }
  // The earlier value tells a real change from a repeated request: selecting a row that is already
  // selected sends the owner no notice about it.
  ULONG before = record->flRecordAttr;
  if (on) {
    record->flRecordAttr |= emphasis;
  } else {
    record->flRecordAttr &= ~static_cast<ULONG>(emphasis);
  }
  if (record->flRecordAttr != before) out.emphasisChanged.emplace_back(record, emphasis);
  if (!out.emphasisChanged.empty()) out.changes |= display::containerEmphasis;
  return MRFROMLONG(TRUE);
}

// Allocates zeroed columns linked by pNextFieldInfo. Each is entered in allocatedFields, which
// decides what may be inserted or freed later; as with records, a lack of memory gives a shorter
// chain.
MRESULT allocFields(ContainerModel& container, USHORT count) {
  PFIELDINFO first = nullptr;
  PFIELDINFO previous = nullptr;
  for (USHORT i = 0; i < count; ++i) {
    auto* field = static_cast<PFIELDINFO>(std::calloc(1, sizeof(FIELDINFO)));
    if (!field) break;
    field->cb = sizeof(FIELDINFO);
    container.allocatedFields.push_back(field);
    if (previous) {
      previous->pNextFieldInfo = field;
    } else {
      first = field;
    }
    previous = field;
  }
  return MRFROMP(first);
}

// Compares addresses without reading through field, so it can be asked about any pointer before
// that pointer is used.
bool ownsField(const ContainerModel& container, PFIELDINFO field) {
  return std::find(container.allocatedFields.begin(), container.allocatedFields.end(), field) !=
         container.allocatedFields.end();
}

// Inserts a chain of columns by the same rules as insertRecords: each must be allocated here and
// not yet inserted, the count must be met, and a refusal returns 0 with nothing changed.
MRESULT insertFields(ContainerModel& container, PFIELDINFO first, const FIELDINFOINSERT* insert,
                     CnrResult& out) {
  if (!first || !insert || insert->cFieldInfoInsert == 0) return MRFROMLONG(0);
  std::vector<PFIELDINFO> chain;
  PFIELDINFO field = first;
  for (ULONG i = 0; i < insert->cFieldInfoInsert && field; ++i) {
    if (!ownsField(container, field) || std::find(container.fields.begin(), container.fields.end(),
                                                  field) != container.fields.end()) {
      return MRFROMLONG(0);
    }
    chain.push_back(field);
    field = field->pNextFieldInfo;
  }
  if (chain.size() != insert->cFieldInfoInsert) return MRFROMLONG(0);
  auto order = reinterpret_cast<std::uintptr_t>(insert->pFieldInfoOrder);
  auto at = container.fields.end();
  if (order == kOrderFirst) {
    at = container.fields.begin();
  } else if (order != kOrderEnd) {
    at = std::find(container.fields.begin(), container.fields.end(), insert->pFieldInfoOrder);
    if (at == container.fields.end()) return MRFROMLONG(0);
    ++at;
  }
  container.fields.insert(at, chain.begin(), chain.end());
  // Cells are stored by column position, so a column put in the middle shifts those behind it. The
  // rows are captured again even if no repaint was asked for, or their texts would stand under the
  // wrong columns.
  captureCellsLocked(container, nullptr);
  if (insert->fInvalidateFieldInfo) out.changes |= display::containerFields;
  return MRFROMLONG(static_cast<LONG>(container.fields.size()));
}

// Removes the columns given, or all of them when array is null, and returns how many remain.
// Unlike removeRecords it does not refuse a pointer that is not inserted; such an entry changes
// nothing in the column list.
MRESULT removeFields(ContainerModel& container, PFIELDINFO* array, USHORT count, USHORT flags,
                     CnrResult& out) {
  std::vector<PFIELDINFO> victims;
  if (!array) {
    victims = container.fields;
  } else {
    victims.assign(array, array + count);
  }
  for (PFIELDINFO field : victims) {
    std::erase(container.fields, field);
    // Cleared so that CM_QUERYCNRINFO does not hand out a column that is no longer in the view and
    // may be freed just below.
    if (container.lastLeftField == field) container.lastLeftField = nullptr;
    if ((flags & CMA_FREE) && ownsField(container, field)) {
      // The entry must go before the memory does. If the array names the column twice, ownsField
      // is then false the second time and it is not freed again.
      std::erase(container.allocatedFields, field);
      std::free(field);
    }
  }
  captureCellsLocked(container, nullptr);
  out.changes |= display::containerFields;
  return MRFROMLONG(static_cast<LONG>(container.fields.size()));
}

// Takes over only the members of info whose flag is set; the others may hold anything. A null
// title with CMA_CNRTITLE clears the title.
MRESULT setInfo(ContainerModel& container, const CNRINFO* info, ULONG flags, CnrResult& out) {
  if (!info) return MRFROMLONG(FALSE);
  if (flags & CMA_CNRTITLE) container.title = info->pszCnrTitle ? info->pszCnrTitle : "";
  if (flags & CMA_FLWINDOWATTR) container.windowAttr = info->flWindowAttr;
  if (flags & CMA_PFIELDINFOLAST) container.lastLeftField = info->pFieldInfoLast;
  if (flags & CMA_XVERTSPLITBAR) container.splitBar = info->xVertSplitbar;
  if (flags & CMA_DELTA) container.delta = info->cDelta;
  if (flags & CMA_PTLORIGIN) container.origin = info->ptlOrigin;
  out.changes |= display::containerInfo;
  return MRFROMLONG(TRUE);
}

// Fills a complete CNRINFO, then copies at most size bytes of it and returns the number copied, so
// a caller with a shorter structure gets the leading members.
MRESULT queryInfo(ContainerModel& container, CNRINFO* info, USHORT size) {
  if (!info) return MRFROMLONG(0);
  CNRINFO full{};
  full.cb = sizeof(CNRINFO);
  // The caller receives a pointer to the title, which must outlive this call, so the text is kept
  // in the model. The next CM_QUERYCNRINFO rewrites this copy; setting a new title does not touch
  // it.
  container.titleCopy.assign(container.title.begin(), container.title.end());
  container.titleCopy.push_back('\0');
  full.pszCnrTitle = container.titleCopy.data();
  full.flWindowAttr = container.windowAttr;
  full.pFieldInfoLast = container.lastLeftField;
  full.xVertSplitbar = container.splitBar;
  full.cDelta = container.delta;
  full.ptlOrigin = container.origin;
  full.cRecords = static_cast<ULONG>(container.records.size());
  full.cFields = static_cast<ULONG>(container.fields.size());
  std::size_t bytes = std::min<std::size_t>(size, sizeof(CNRINFO));
  std::memcpy(info, &full, bytes);
  return MRFROMLONG(static_cast<LONG>(bytes));
}

// Walks the columns in view order as queryRecord walks the records, with null at either end and
// for an unknown reference.
MRESULT queryField(const ContainerModel& container, PFIELDINFO reference, USHORT command) {
  const auto& fields = container.fields;
  if (fields.empty()) return nullptr;
  if (command == CMA_FIRST) return MRFROMP(fields.front());
  if (command == CMA_LAST) return MRFROMP(fields.back());
  auto at = std::find(fields.begin(), fields.end(), reference);
  if (at == fields.end()) return nullptr;
  if (command == CMA_NEXT) return ++at == fields.end() ? nullptr : MRFROMP(*at);
  if (command == CMA_PREV) return at == fields.begin() ? nullptr : MRFROMP(*(at - 1));
  return nullptr;
}

// CM_FREERECORD: frees the records, or none when one of them is still inserted.
MRESULT freeRecords(ContainerModel& container, PRECORDCORE* array, USHORT count) {
  if (!array) return nullptr;
  // A first pass over the whole array, so that a refusal comes before any record has been freed.
  for (USHORT i = 0; i < count; ++i) {
    if (isInserted(container, array[i])) return nullptr;  // still shown: refuse
  }
  for (USHORT i = 0; i < count; ++i) freeRecordLocked(container, array[i]);
  return MRFROMLONG(TRUE);
}

// CM_INVALIDATERECORD: the cells of the inserted records given, or of every record for none.
void invalidateRecords(ContainerModel& container, PRECORDCORE* array, USHORT count) {
  if (!array || count == 0) {
    captureCellsLocked(container, nullptr);
    return;
  }
  for (USHORT i = 0; i < count; ++i) {
    // A record that is not inserted is skipped silently; it gets its cells when it is inserted.
    if (isInserted(container, array[i])) captureCellsLocked(container, array[i]);
  }
}

// CM_FREEDETAILFIELDINFO: frees the fields, or none when one of them is still inserted.
MRESULT freeFields(ContainerModel& container, PFIELDINFO* array, USHORT count) {
  if (!array) return nullptr;
  for (USHORT i = 0; i < count; ++i) {
    PFIELDINFO field = array[i];
    if (std::find(container.fields.begin(), container.fields.end(), field) !=
        container.fields.end()) {
      return nullptr;  // still inserted: refuse
    }
  }
  for (USHORT i = 0; i < count; ++i) {
    // Pointers that this container did not allocate, or that an earlier entry of the array has
    // already freed, are passed over.
    if (ownsField(container, array[i])) {
      std::erase(container.allocatedFields, array[i]);
      std::free(array[i]);
    }
  }
  return MRFROMLONG(TRUE);
}

// Each kind of CM_* message has its handler, which answers false for a message of another kind.

// The records: allocating, inserting, removing, freeing, asking, emphasis, repainting.
bool recordMessage(State& s, Window& window, ULONG msg, MPARAM mp1, MPARAM mp2, CnrResult& out) {
  // containerProc has checked that the window has a container before it comes here, and holds the
  // state lock for the whole call.
  ContainerModel& container = *window.container;
  switch (msg) {
    case CM_ALLOCRECORD:
      out.result = allocRecords(s, container, LONGFROMMP(mp1), SHORT1FROMMP(mp2));
      break;
    case CM_FREERECORD:
      out.result =
          freeRecords(container, static_cast<PRECORDCORE*>(PVOIDFROMMP(mp1)), SHORT1FROMMP(mp2));
      break;
    case CM_INSERTRECORD:
      out.result = insertRecords(container, static_cast<PRECORDCORE>(PVOIDFROMMP(mp1)),
                                 static_cast<const RECORDINSERT*>(PVOIDFROMMP(mp2)), out);
      break;
    case CM_REMOVERECORD:
      out.result = removeRecords(container, static_cast<PRECORDCORE*>(PVOIDFROMMP(mp1)),
                                 SHORT1FROMMP(mp2), SHORT2FROMMP(mp2), out);
      break;
    case CM_QUERYRECORD:
      out.result =
          queryRecord(container, static_cast<PRECORDCORE>(PVOIDFROMMP(mp1)), SHORT1FROMMP(mp2));
      break;
    case CM_QUERYRECORDEMPHASIS:
      out.result =
          queryEmphasis(container, static_cast<PRECORDCORE>(PVOIDFROMMP(mp1)), SHORT1FROMMP(mp2));
      break;
    case CM_SETRECORDEMPHASIS:
      out.result = setEmphasis(container, window.style, static_cast<PRECORDCORE>(PVOIDFROMMP(mp1)),
                               SHORT1FROMMP(mp2) != 0, SHORT2FROMMP(mp2), out);
      break;
    case CM_INVALIDATERECORD:
      invalidateRecords(container, static_cast<PRECORDCORE*>(PVOIDFROMMP(mp1)), SHORT1FROMMP(mp2));
      // Set even if no cell text changed, because the application asks for a repaint with this
      // message.
      out.changes |= display::containerRecords;
      out.result = MRFROMLONG(TRUE);
      break;
    default: return false;
  }
  return true;
}

// The details view's columns and the container's information.
bool fieldMessage(ContainerModel& container, ULONG msg, MPARAM mp1, MPARAM mp2, CnrResult& out) {
  switch (msg) {
    case CM_ALLOCDETAILFIELDINFO: out.result = allocFields(container, SHORT1FROMMP(mp1)); break;
    case CM_FREEDETAILFIELDINFO:
      out.result =
          freeFields(container, static_cast<PFIELDINFO*>(PVOIDFROMMP(mp1)), SHORT1FROMMP(mp2));
      break;
    case CM_INSERTDETAILFIELDINFO:
      out.result = insertFields(container, static_cast<PFIELDINFO>(PVOIDFROMMP(mp1)),
                                static_cast<const FIELDINFOINSERT*>(PVOIDFROMMP(mp2)), out);
      break;
    case CM_REMOVEDETAILFIELDINFO:
      out.result = removeFields(container, static_cast<PFIELDINFO*>(PVOIDFROMMP(mp1)),
                                SHORT1FROMMP(mp2), SHORT2FROMMP(mp2), out);
      break;
    case CM_INVALIDATEDETAILFIELDINFO:
      // A changed column may read another offset or type, so the texts of all rows are taken
      // afresh.
      captureCellsLocked(container, nullptr);
      out.changes |= display::containerFields;
      out.result = MRFROMLONG(TRUE);
      break;
    case CM_QUERYDETAILFIELDINFO:
      out.result =
          queryField(container, static_cast<PFIELDINFO>(PVOIDFROMMP(mp1)), SHORT1FROMMP(mp2));
      break;
    case CM_SETCNRINFO:
      out.result =
          setInfo(container, static_cast<const CNRINFO*>(PVOIDFROMMP(mp1)), LONGFROMMP(mp2), out);
      break;
    case CM_QUERYCNRINFO:
      out.result = queryInfo(container, static_cast<CNRINFO*>(PVOIDFROMMP(mp1)), SHORT1FROMMP(mp2));
      break;
    default: return false;
  }
  return true;
}

// Tries the record messages first, then the others. If neither handler knows the message, the
// result stays null with no changes, so nobody is notified.
CnrResult handle(State& s, Window& window, ULONG msg, MPARAM mp1, MPARAM mp2) {
  CnrResult out;
  if (!recordMessage(s, window, msg, mp1, mp2, out))
    fieldMessage(*window.container, msg, mp1, mp2, out);
  return out;
}

// Tests a range of ids, so one inside it without a handler is answered with null by handle and
// does not reach WinDefWindowProc.
bool isContainerMessage(ULONG msg) { return msg >= CM_ALLOCDETAILFIELDINFO && msg <= 0x0356; }

}  // namespace

// Rebuilds the cell texts of one record, or of every inserted record when only is null. The cells
// follow the order of container.fields, so cell i belongs to column i. The caller holds the state
// lock, and the memory of the records must still be allocated.
void captureCellsLocked(ContainerModel& container, PRECORDCORE only) {
  auto capture = [&](PRECORDCORE record) {
    auto found = container.blocks.find(record);
    if (found == container.blocks.end()) return;
    RecordBlock& block = found->second;
    block.cells.clear();
    for (PFIELDINFO field : container.fields)
      block.cells.push_back(cellText(block, record, *field));
  };
  if (only) {
    capture(only);
  } else {
    for (PRECORDCORE record : container.records) capture(record);
  }
}

// Frees what the container allocated, inserted or not, by going through blocks and allocatedFields
// rather than the lists of what is shown. The lists are cleared as well because their pointers are
// now dangling.
void freeContainerLocked(ContainerModel& container) {
  for (auto& [record, block] : container.blocks) std::free(record);
  container.blocks.clear();
  container.records.clear();
  for (PFIELDINFO field : container.allocatedFields) std::free(field);
  container.allocatedFields.clear();
  container.fields.clear();
  container.lastLeftField = nullptr;
}

// The window procedure of the container. It changes the model under the lock and then, with the
// lock released, tells the driver and sends the owner its notices.
MRESULT containerProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_CHAR) {
    // The arrows and the space bar are the display's own; any other key goes to the owner,
    // as a control passes on the keys it does not use.
    HWND owner = WinQueryWindow(hwnd, QW_OWNER);
    return owner ? WinSendMsg(owner, WM_CHAR, mp1, mp2) : MRFROMLONG(FALSE);
  }
  if (!isContainerMessage(msg)) return WinDefWindowProc(hwnd, msg, mp1, mp2);
  CnrResult out;
  HWND owner = 0;
  ULONG id = 0;
  {
    State& s = state();
    std::lock_guard held(s.lock);
    Window* window = findLocked(s, hwnd);
    // The window may have been destroyed by now, or have no container model; either way the answer
    // is null.
    if (!window || !window->container) return nullptr;
    out = handle(s, *window, msg, mp1, mp2);
    // Owner and id are copied while the lock is held, since the Window must not be used after it
    // is released.
    owner = window->owner;
    id = window->id;
    if (out.changes) bumpLocked(s);
  }
  // Outside the lock on purpose, like the notices below: the owner may answer a notice by sending
  // this container another CM_* message, which takes s.lock again.
  if (out.changes) {
    if (auto d = driver()) d->containerChanged(hwnd, out.changes);
  }
  if (owner) {
    for (auto& [record, mask] : out.emphasisChanged) {
      // The notice lives on the stack, which is enough because WinSendMsg returns after the owner
      // has handled it. The owner must not keep the pointer.
      NOTIFYRECORDEMPHASIS notify{hwnd, record, mask};
      WinSendMsg(owner, WM_CONTROL, MPFROM2SHORT(id, CN_EMPHASIS), &notify);
    }
  }
  return out.result;
}

// The record a serial number names in a container, or null when it has gone.
PRECORDCORE recordBySerialLocked(ContainerModel& container, ULONG serial) {
  // Searches the inserted records only, so a record that was removed but not freed counts as gone.
  // A serial is a surer name than an address, because the allocator can give a freed record's
  // address to a new one.
  for (PRECORDCORE record : container.records) {
    auto found = container.blocks.find(record);
    if (found != container.blocks.end() && found->second.serial == serial) return record;
  }
  return nullptr;
}

}  // namespace pm::detail
