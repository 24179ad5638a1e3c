// The memory file (binary folder tree) and the CSV exchange form of the frequency memory.
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "services/memory.h"
#include "services/safe_file.h"

namespace {

#pragma pack(push, 1)
// Read and written as raw bytes at the very start of the memory file, hence the packing. The root
// folder's header follows at once, so an empty memory takes 20 + 12 = 32 bytes.
struct MemoryFileHeader {
  uint32_t magic;
  uint32_t version;
  uint32_t next_folder_id;
  uint32_t next_item_id;
  uint32_t reserved;
};
// In the file this is followed by item_count item records and then folder_count subfolders. Each
// subfolder is a 64-byte name field and then its own header and content. The root has no name
// field.
struct MemoryFolderHeader {
  uint32_t id;
  uint32_t item_count;
  uint32_t folder_count;
};
#pragma pack(pop)
static_assert(sizeof(MemoryFileHeader) == 20);
static_assert(sizeof(MemoryFolderHeader) == 12);

// Deeper trees than any operator builds; a file that claims more is corrupt.
constexpr int kMaxFolderDepth = 64;
// Serves both ways: the chunk ImportCsv reads at a time and the longest line ExportFolder may
// write.
constexpr uint32_t kCsvLineBuffer = 256 * 1024;
// Characters beyond this are dropped, but the field is still parsed to its end, so the columns
// after it stay in place.
constexpr size_t kCsvFieldLimit = 1023;

// ReadFile succeeds with fewer bytes at the end of a file, so a short read is turned into an error
// here. The count in `remaining` is what LoadBody checks claimed sizes against.
bool ReadExact(HANDLE file, void* data, DWORD size, uint64_t* remaining) {
  DWORD got = 0;
  if (!ReadFile(file, data, size, &got, nullptr)) return false;
  if (got != size) {
    SetLastError(ERROR_HANDLE_EOF);
    return false;
  }
  *remaining -= got;
  return true;
}

// Returns false so that a caller can set the error and leave in one statement.
bool Corrupt() {
  SetLastError(ERROR_FILE_CORRUPT);
  return false;
}

// ANSI text into a zero-padded UTF-16 field of `units` code units, cut to fit.
void AnsiToField(const char* text, wchar_t* field, int units) {
  memset(field, 0, size_t(units) * sizeof(wchar_t));
  if (text == nullptr || text[0] == 0) return;
  // The length -1 makes the count include the terminating zero.
  int needed = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
  if (needed <= 0) return;
  std::vector<wchar_t> wide(size_t(needed) + 1);
  MultiByteToWideChar(CP_ACP, 0, text, -1, wide.data(), needed);
  int length = int(wcslen(wide.data()));
  // Text that fills the field leaves no terminating zero: 40 characters into 32 units store the
  // first 32. FieldToText therefore stops at the unit count as well as at a zero.
  memcpy(field, wide.data(), size_t(length < units ? length : units) * sizeof(wchar_t));
}

std::string FieldToText(const wchar_t* field, int units) {
  int length = 0;
  while (length < units && field[length] != 0) ++length;
  if (length == 0) return std::string();
  // Room for two bytes per unit of the longest field, the 64-unit description.
  char buffer[64 * 2 + 1];
  int n = WideCharToMultiByte(CP_ACP, 0, field, length, buffer, sizeof(buffer) - 1, nullptr,
                              nullptr);
  // A failed conversion returns 0 and so gives empty text.
  return std::string(buffer, size_t(n > 0 ? n : 0));
}

// Half away from zero.
double RoundHalfAway(double v) { return v < 0 ? -floor(-v + 0.5) : floor(v + 0.5); }

// One CSV field: quoted when it starts or ends with a blank or control character or holds
// a comma or a double quote; inside quotes a double quote doubles and control
// characters become blanks.
void AppendCsvField(std::string* line, const std::string& text) {
  // An absent value leaves nothing between its commas, which ImportCsv reads back as an empty
  // field.
  if (text.empty()) return;
  // The cast keeps characters above 127 from counting as negative and thus as low.
  auto low = [](char c) { return static_cast<unsigned char>(c) <= 32; };
  bool quote = low(text.front()) || low(text.back()) ||
               text.find_first_of(",\"") != std::string::npos;
  if (!quote) {
    *line += text;
    return;
  }
  *line += '"';
  // For example, the text a "b",c becomes "a ""b"",c", which CsvReader turns back into the
  // original.
  for (char c : text) {
    if (c == '"') *line += "\"\"";
    else if (static_cast<unsigned char>(c) < 32) *line += ' ';
    else *line += c;
  }
  *line += '"';
}

// Three decimals of a kilohertz keep single hertz: 7100500 becomes "7100.500kHz", and
// ParseMemoryValue returns 7100500 from it.
std::string FormatKHz(uint64_t hz) {
  char text[64];
  snprintf(text, sizeof(text), "%.3fkHz", double(hz) * 0.001);
  return text;
}

// The root is written as "Memory" whatever its own name, because ImportCsv accepts only paths that
// start with that word.
std::string FolderPath(CtbMemoryFolder* folder) {
  if (folder->parent == nullptr) return "Memory";
  return FolderPath(folder->parent) + "/" + folder->name;
}

// Splits CSV lines into fields; a quoted field may run across line breaks.
class CsvReader {
 public:
  // The file is borrowed, and the caller closes it. A failed allocation leaves the buffer null, so
  // Ready must be checked before the first Next.
  explicit CsvReader(FILE* file) : file_(file), buffer_(new (std::nothrow) char[kCsvLineBuffer]) {}
  bool Ready() const { return buffer_ != nullptr; }

  // The next record's fields; false at the end of the file.
  bool Next(std::vector<std::string>* fields) {
    fields->clear();
    if (fgets(buffer_.get(), int(kCsvLineBuffer), file_) == nullptr) return false;
    std::string field;
    bool quoted = false;
    auto add = [&field](char c) {
      if (field.size() < kCsvFieldLimit) field += c;
    };
    const char* p = buffer_.get();
    for (;;) {
      char c = *p;
      if (quoted) {
        // A zero here ends the chunk, not the field. fgets keeps the line break, so it has already
        // been added to the field. If the file ends inside the quotes, the record is still
        // returned with what was gathered.
        if (c == 0) {
          // The quoted field goes on in the next line.
          if (fgets(buffer_.get(), int(kCsvLineBuffer), file_) == nullptr) break;
          p = buffer_.get();
          continue;
        }
        if (c == '"') {
          // Looking one character ahead stays inside the buffer, since at worst it meets the
          // terminating zero.
          if (p[1] == '"') {
            add('"');
            p += 2;
            continue;
          }
          // Text between the closing quote and the next comma is still appended, so "ab"c reads as
          // abc.
          quoted = false;
          ++p;
          continue;
        }
        add(c);
        ++p;
        continue;
      }
      if (c == 0 || c == '\r' || c == '\n') break;
      if (c == ',') {
        fields->push_back(field);
        field.clear();
        ++p;
        continue;
      }
      // A quote opens a quoted field only at its start; in a"b it is an ordinary character.
      if (c == '"' && field.empty()) {
        quoted = true;
        ++p;
        continue;
      }
      add(c);
      ++p;
    }
    // The last field has no comma after it and is stored here. A blank line thus yields one empty
    // field, which ImportCsv rejects by its field count.
    fields->push_back(field);
    return true;
  }

 private:
  FILE* file_;
  std::unique_ptr<char[]> buffer_;
};

}  // namespace

// Reads a number with an optional unit in any case, and takes hertz when there is none: "7.1 MHz"
// gives 7100000. Text after that is ignored, and `value` is left untouched on failure.
bool ParseMemoryValue(const char* text, uint64_t limit, uint64_t* value) {
  if (text == nullptr) return false;
  const char* p = text;
  while (*p != 0 && static_cast<unsigned char>(*p) <= 32) ++p;
  // Only digits, dots and minus signs reach strtod, so exponents, hexadecimal forms and words like
  // "inf" are never interpreted.
  const char* run = p;
  while ((*p >= '0' && *p <= '9') || *p == '.' || *p == '-') ++p;
  if (p == run) return false;
  std::string number(run, size_t(p - run));
  while (*p == ' ' || *p == '\t') ++p;
  char* end = nullptr;
  double v = strtod(number.c_str(), &end);
  // Catches runs without a number in them, such as "-" or ".".
  if (end == number.c_str()) return false;
  if (_strnicmp(p, "kHz", 3) == 0) v *= 1e3;
  else if (_strnicmp(p, "MHz", 3) == 0) v *= 1e6;
  else if (_strnicmp(p, "GHz", 3) == 0) v *= 1e9;
  // UINT64_MAX as a double rounds up to 2^64, so the limit test alone would let that value through
  // to a cast that cannot hold it. The separate bound below stops it.
  v = RoundHalfAway(v);
  // Negative, endless and too large values are no frequencies.
  if (!isfinite(v) || v < 0 || v > double(limit) || v >= 18446744073709551616.0) return false;
  *value = uint64_t(v);
  return true;
}

// ---- memory file -------------------------------------------------------------------------

bool CtbMemory::LoadBody(HANDLE file, uint64_t* remaining, CtbMemoryFolder* folder, int depth,
                         uint32_t* max_item_id, uint32_t* max_folder_id) {
  // Fills one folder and calls itself for each subfolder, in exactly the order SaveBody writes.
  MemoryFolderHeader header;
  if (!ReadExact(file, &header, sizeof(header), remaining)) return false;
  folder->id = header.id;
  if (header.id > *max_folder_id) *max_folder_id = header.id;
  // Counts must fit in what the file still holds.
  if (uint64_t(header.item_count) * sizeof(MemoryItemRecord) > *remaining) return Corrupt();
  // A subfolder needs at least 64 + 12 = 76 bytes, so a claim of two with 100 bytes left is
  // refused before anything is allocated. The subtraction cannot wrap, because the items were just
  // found to fit.
  if (uint64_t(header.folder_count) * (64 + sizeof(MemoryFolderHeader)) >
      *remaining - uint64_t(header.item_count) * sizeof(MemoryItemRecord))
    return Corrupt();
  for (uint32_t i = 0; i < header.item_count; ++i) {
    MemoryItemRecord record;
    if (!ReadExact(file, &record, sizeof(record), remaining)) return false;
    // The stored index is replaced by one worked out from the frequency, so the file's value is
    // not relied on.
    record.range_index = RangeIndexOf(record.frequency);
    auto* item = new CtbMemoryItem(this, folder, record);
    folder->AppendItem(item);
    BindHotKey(item);
    // This holds one past the highest item id, while max_folder_id holds the highest id itself.
    // Load depends on the difference.
    if (record.id >= *max_item_id) *max_item_id = record.id + 1;
  }
  // The root is depth 0. A folder at depth 64 may hold items but no subfolders, which bounds the
  // recursion.
  if (header.folder_count > 0 && depth >= kMaxFolderDepth) return Corrupt();
  for (uint32_t i = 0; i < header.folder_count; ++i) {
    wchar_t name_field[32];
    if (!ReadExact(file, name_field, sizeof(name_field), remaining)) return false;
    std::string name = FieldToText(name_field, 32);
    // The id 0 is a placeholder that the nested LoadBody replaces from the child's header.
    auto* child = new CtbMemoryFolder(this, folder, name.c_str(), 0);
    if (!LoadBody(file, remaining, child, depth + 1, max_item_id, max_folder_id)) {
      // The error is kept across the delete, which may change it.
      DWORD code = GetLastError();
      delete child;
      SetLastError(code);
      return false;
    }
    // A child joins the tree only once it is complete, so a failed one can be deleted without
    // unlinking it.
    folder->AppendFolder(child);
  }
  return true;
}

BOOL CtbMemory::Load(const char* path) {
  // Runs before any check, so the old content is given up even when the path is null or the file
  // does not open.
  Clear();
  if (path == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return FALSE;
  LARGE_INTEGER size;
  uint64_t remaining = GetFileSizeEx(file, &size) ? uint64_t(size.QuadPart) : 0;
  MemoryFileHeader header;
  if (!ReadExact(file, &header, sizeof(header), &remaining)) {
    DWORD code = GetLastError();
    CloseHandle(file);
    SetLastError(code);
    return FALSE;
  }
  // Older versions are accepted and read with the same layout; only newer ones are refused.
  if (header.magic != kMemoryFileMagic || header.version > kMemoryFileVersion) {
    CloseHandle(file);
    SetLastError(ERROR_BAD_FORMAT);
    return FALSE;
  }
  next_folder_id = header.next_folder_id;
  next_item_id = header.next_item_id;
  uint32_t max_item_id = 0, max_folder_id = 0;
  bool ok = LoadBody(file, &remaining, &root, 0, &max_item_id, &max_folder_id);
  // Taken before CloseHandle and the notifications, which may overwrite the last error.
  DWORD code = ok ? 0 : GetLastError();
  CloseHandle(file);
  // Ids handed out later must not meet the ids read, whatever the header claimed.
  if (next_item_id < max_item_id) next_item_id = max_item_id;
  // If the highest folder id read is 7 and the header says 5, the next one becomes 8. For items
  // the addition of one was already made in LoadBody.
  if (next_folder_id <= max_folder_id) next_folder_id = max_folder_id + 1;
  // Sent after a failed body too, since the root may by then hold the items and whole subfolders
  // read before the error.
  NotifyFolderChanged(&root);
  Notify([&](IMemoryCallback* c) { c->OnMemoryReset(this); });
  NotifyMemoryChanged();
  SetLastError(code);
  return ok ? TRUE : FALSE;
}

// Must stay in step with LoadBody: header, all items, then each child's name and body. The counts
// in the header are the only thing that marks where a list ends.
bool CtbMemory::SaveBody(TSafeFileWriter* writer, CtbMemoryFolder* folder) {
  MemoryFolderHeader header = {folder->id, uint32_t(folder->items.size()),
                               uint32_t(folder->folders.size())};
  if (!writer->Write(&header, sizeof(header))) return false;
  for (CtbMemoryItem* item : folder->items)
    if (!writer->Write(&item->record, sizeof(item->record))) return false;
  for (CtbMemoryFolder* child : folder->folders) {
    wchar_t name_field[32];
    AnsiToField(child->name, name_field, 32);
    if (!writer->Write(name_field, sizeof(name_field)) || !SaveBody(writer, child)) return false;
  }
  return true;
}

BOOL CtbMemory::Save(const char* path) {
  TSafeFileWriter writer;
  if (!writer.Open(path)) return FALSE;
  MemoryFileHeader header = {kMemoryFileMagic, kMemoryFileVersion, next_folder_id, next_item_id,
                             0};
  if (writer.Write(&header, sizeof(header))) SaveBody(&writer, &root);
  return writer.Commit() ? TRUE : FALSE;
}

BOOL CtbMemory::CreateEmptyFile(const char* path) {
  TSafeFileWriter writer;
  if (!writer.Open(path)) return FALSE;
  // Folder numbering goes on from 1 and item numbering from 0. The tree in memory is not touched.
  MemoryFileHeader header = {kMemoryFileMagic, kMemoryFileVersion, 1, 0, 0};
  MemoryFolderHeader body = {root.id, 0, 0};
  if (writer.Write(&header, sizeof(header))) writer.Write(&body, sizeof(body));
  return writer.Commit() ? TRUE : FALSE;
}

// ---- CSV ---------------------------------------------------------------------------------

static const char kCsvHeader[] =
    "Folder,Callsign,Description,Frequency,Mode,Bandwidth,Level squelch,Noise squelch,"
    "Voice squelch,CTCSS squelch,DCS squelch,Audio filter low,Audio filter high,"
    "Audio filter de-emphasis,Memory scan lockout\r\n";

// Writes a folder's own items before those of its subfolders. A folder without items gets no line
// of its own, so empty branches do not survive an export.
bool CtbMemory::ExportFolder(TSafeFileWriter* writer, CtbMemoryFolder* folder, char* line_buffer,
                             DWORD* error) {
  std::string path = FolderPath(folder);
  for (CtbMemoryItem* item : folder->items) {
    const MemoryItemRecord& r = item->record;
    // Mode and the noise, voice, CTCSS and DCS squelch columns (4 and 7 to 10) stay empty, and
    // ImportCsv ignores them.
    std::string fields[15];
    fields[0] = path;
    fields[1] = FieldToText(r.callsign, 32);
    fields[2] = FieldToText(r.description, 64);
    fields[3] = FormatKHz(r.frequency);
    if (r.flags & kMemoryBandwidth) fields[5] = FormatKHz(r.bandwidth);
    // Both low bits must be set; ImportCsv stores 3 here when it reads a level.
    if ((r.flags & kMemorySquelch) && (r.squelch_kinds & 3) == 3)
      fields[6] = std::to_string(int(r.squelch_level));
    if ((r.flags & kMemoryAudioFilter) && r.filter_on != 0) {
      fields[11] = FormatKHz(r.filter_low);
      fields[12] = FormatKHz(r.filter_high);
      char text[64];
      // De-emphasis is kept in tenths: 60 is written as "6.0", and the import multiplies by ten
      // again.
      snprintf(text, sizeof(text), "%.1f", double(r.deemphasis) * 0.1);
      fields[13] = text;
    }
    if (r.flags & kMemoryScanLockout) fields[14] = "1";
    std::string line;
    for (int i = 0; i < 15; ++i) {
      if (i > 0) line += ',';
      AppendCsvField(&line, fields[i]);
    }
    line += "\r\n";
    // The line must fit the one buffer shared by the whole recursion. No terminating zero is
    // copied, as the length is passed along.
    if (line.size() > kCsvLineBuffer) {
      *error = ERROR_NOT_ENOUGH_MEMORY;
      return false;
    }
    memcpy(line_buffer, line.data(), line.size());
    if (!writer->Write(line_buffer, uint32_t(line.size()))) {
      *error = writer->Error();
      return false;
    }
  }
  for (CtbMemoryFolder* child : folder->folders)
    if (!ExportFolder(writer, child, line_buffer, error)) return false;
  return true;
}

BOOL CtbMemory::ExportCsv(const char* path) {
  TSafeFileWriter writer;
  if (!writer.Open(path)) return FALSE;
  std::unique_ptr<char[]> line(new (std::nothrow) char[kCsvLineBuffer]);
  if (line == nullptr) {
    writer.Discard();
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  DWORD error = 0;
  bool ok = writer.Write(kCsvHeader, sizeof(kCsvHeader) - 1) &&
            ExportFolder(&writer, &root, line.get(), &error);
  if (!ok) {
    // The error is still 0 when the header line failed, because only ExportFolder sets it.
    if (error == 0) error = writer.Error();
    writer.Discard();
    SetLastError(error);
    return FALSE;
  }
  return writer.Commit() ? TRUE : FALSE;
}

// Adds to the present tree without clearing it. Rows that cannot be used are skipped silently, so
// TRUE means that the file was read, not that anything was added.
BOOL CtbMemory::ImportCsv(const char* path) {
  if (path == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  FILE* file = fopen(path, "rt");
  if (file == nullptr) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  CsvReader reader(file);
  if (!reader.Ready()) {
    fclose(file);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  // The count stays raised for the whole loop. Touched folders are gathered in changed_folders, so
  // each is announced once at the end and not once per row.
  ++batch;
  changed = false;
  std::vector<std::string> fields;
  while (reader.Next(&fields)) {
    // Rows of 14 fields lack the last column, the scan lockout.
    if (fields.size() != 14 && fields.size() != 15) continue;
    if (fields[0].empty() || _stricmp(fields[0].c_str(), "Folder") == 0) continue;
    MemoryItemRecord record = {};
    uint64_t frequency = 0;
    // The frequency is the one value a row must have; a bad optional value only leaves its flag
    // unset.
    if (!ParseMemoryValue(fields[3].c_str(), UINT64_MAX, &frequency)) continue;
    record.frequency = frequency;
    record.range_index = RangeIndexOf(frequency);
    AnsiToField(fields[1].c_str(), record.callsign, 32);
    AnsiToField(fields[2].c_str(), record.description, 64);
    uint64_t v = 0;
    if (ParseMemoryValue(fields[5].c_str(), UINT32_MAX, &v)) {
      record.bandwidth = uint32_t(v);
      record.flags |= kMemoryBandwidth;
    }
    const char* squelch = fields[6].c_str();
    while (*squelch == ' ' || *squelch == '\t') ++squelch;
    if (*squelch != 0) {
      char* end = nullptr;
      long level = strtol(squelch, &end, 10);
      // strtol returns 0 for plain text too, so a digit must have been consumed to tell a real "0"
      // from a word. The range test then guards the narrowing to 16 bits.
      bool digits = false;
      for (const char* q = squelch; q < end; ++q) digits |= *q >= '0' && *q <= '9';
      if (digits && level >= INT16_MIN && level <= INT16_MAX) {
        record.squelch_kinds = 3;
        record.squelch_level = int16_t(level);
        record.flags |= kMemorySquelch;
      }
    }
    uint64_t low = 0, high = 0;
    // Both edges are needed; a row with only one gets no audio filter.
    if (ParseMemoryValue(fields[11].c_str(), UINT32_MAX, &low) &&
        ParseMemoryValue(fields[12].c_str(), UINT32_MAX, &high)) {
      double d = RoundHalfAway(strtod(fields[13].c_str(), nullptr) * 10.0);
      // Tested before the cast, which is undefined for values outside the int32_t range.
      record.deemphasis = isfinite(d) && d >= INT32_MIN && d <= INT32_MAX ? int32_t(d) : 0;
      record.filter_low = uint32_t(low);
      record.filter_high = uint32_t(high);
      record.filter_on = 1;
      record.flags |= kMemoryAudioFilter;
    }
    // The size test must come first, since a 14-field row has no fields[14].
    if (fields.size() == 15 && fields[14] == "1") record.flags |= kMemoryScanLockout;

    // "Memory/Broadcast/FM": the first part is the root, the rest are made as needed.
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
      size_t slash = fields[0].find('/', start);
      parts.push_back(fields[0].substr(start, slash == std::string::npos ? slash : slash - start));
      if (slash == std::string::npos) break;
      start = slash + 1;
    }
    // Checked before the walk, so a foreign path creates no folders.
    if (_stricmp(parts[0].c_str(), "Memory") != 0) continue;
    CtbMemoryFolder* folder = &root;
    // "Memory" alone skips the loop and puts the item into the root. If a folder cannot be created
    // the row is dropped, but parents already made for it stay and count as a change.
    for (size_t i = 1; i < parts.size() && folder != nullptr; ++i) {
      auto* next = static_cast<CtbMemoryFolder*>(folder->FindFolder(parts[i].c_str()));
      if (next == nullptr) {
        next = static_cast<CtbMemoryFolder*>(CreateFolder(folder, parts[i].c_str()));
        if (next != nullptr) changed = true;
      }
      folder = next;
    }
    if (folder == nullptr) continue;
    AddItem(folder, &record);
    if (std::find(changed_folders.begin(), changed_folders.end(), folder) ==
        changed_folders.end())
      changed_folders.push_back(folder);
    changed = true;
  }
  --batch;
  if (changed) {
    for (CtbMemoryFolder* folder : changed_folders) NotifyFolderChanged(folder);
    NotifyMemoryChanged();
  }
  // Emptied so that the next import does not announce these folders again.
  changed_folders.clear();
  fclose(file);
  SetLastError(0);
  return TRUE;
}
