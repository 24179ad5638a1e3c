/*
 * Runs a CtbMemory through its interface and checks the tree of folders and items it keeps, the
 * hot keys bound to items, the notices it sends and the binary and CSV files it reads and writes.
 * The fixture registers a NoticeLog with a fresh memory, so a test can make a call and then
 * compare the recorded words with the expected order. Files are checked from outside as well:
 * Python builds or reads them on its own, so a layout error shared by load and save would still
 * show.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>

#include <string>
#include <vector>

#include "services/memory.h"
#include "support/native_tool.h"
#include "support/temp_folder.h"

using halvex_test::NativeResult;
using halvex_test::ReadWholeFile;
using halvex_test::RunPython;
using halvex_test::ShellQuote;
using halvex_test::TempFolder;
using halvex_test::UnixPath;
using halvex_test::WriteWholeFile;

namespace {

// The record starts zeroed, so a test sets only the fields it cares about. wcsncpy copies at most
// 32 units and pads the rest with zeros; a callsign of 32 units or more would fill the count and
// leave no terminator.
MemoryItemRecord Station(uint64_t hz, const wchar_t* callsign = L"", uint32_t hot_key = 0) {
  MemoryItemRecord r = {};
  r.frequency = hz;
  wcsncpy(r.callsign, callsign, 32);
  r.hot_key = hot_key;
  return r;
}

// Writes every notice as one word, with the name or frequency of what it names.
class NoticeLog : public IMemoryCallback {
 public:
  std::vector<std::string> log;
  // The name is read inside the notice, so an item or folder must still be readable when its
  // removal is told. The order in a log is therefore the order of the calls, not of a later look
  // at the tree.
  static std::string Of(IMemoryItem* item) {
    return std::to_string(item->GetData()->frequency);
  }
  static std::string Of(IMemoryFolder* folder) { return folder->GetName(); }
  void OnItemAdded(IMemoryItem* i) override { log.push_back("ItemAdded " + Of(i)); }
  void OnItemChanged(IMemoryItem* i) override { log.push_back("ItemChanged " + Of(i)); }
  void OnItemRemoved(IMemoryItem* i) override { log.push_back("ItemRemoved " + Of(i)); }
  void OnFolderAdded(IMemoryFolder* f) override { log.push_back("FolderAdded " + Of(f)); }
  void OnFolderRenamed(IMemoryFolder* f) override { log.push_back("FolderRenamed " + Of(f)); }
  void OnFolderChanged(IMemoryFolder* f) override { log.push_back("FolderChanged " + Of(f)); }
  void OnFolderRemoved(IMemoryFolder* f) override { log.push_back("FolderRemoved " + Of(f)); }
  void OnFolderMoved(IMemoryFolder* f, IMemoryFolder* to, IMemoryFolder* from) override {
    log.push_back("FolderMoved " + Of(f) + " " + Of(to) + " " + Of(from));
  }
  void OnMemoryChanged(IMemory*) override { log.push_back("MemoryChanged"); }
  void OnMemoryReset(IMemory*) override { log.push_back("MemoryReset"); }
  void OnLockChanged(IMemory*) override { log.push_back("LockChanged"); }
  // Swapping hands over the words and leaves the log empty, so the next check sees only what came
  // after this call. Tests also call it just to drop the notices of their setup steps.
  std::vector<std::string> Take() {
    std::vector<std::string> out;
    out.swap(log);
    return out;
  }
};

using Log = std::vector<std::string>;

class MemoryTest : public ::testing::Test {
 protected:
  // The second registration must have no effect. If it had one, the exact logs compared in the
  // tests would hold each notice twice.
  void SetUp() override {
    memory.AddCallback(&notices);
    memory.AddCallback(&notices);  // listed once
  }
  CtbMemory memory;
  NoticeLog notices;
};

// Only the keys between F1 and F13 are in play here, and three ways of touching a key differ:
// adding takes the binding, updating takes it and clears the old holder's record, and copying
// leaves it alone.
TEST_F(MemoryTest, HotKeysBindTheLatestItem) {
  IMemoryFolder* root = memory.GetRootFolder();
  MemoryItemRecord f1 = Station(1000000, L"", 112), f13 = Station(2000000, L"", 124);
  memory.AddItem(root, &f1);
  memory.AddItem(root, &f13);
  EXPECT_EQ(memory.GetItemByKey(112), nullptr) << "F1 binds nothing";
  EXPECT_EQ(memory.GetItemByKey(124), nullptr) << "F13 binds nothing";

  MemoryItemRecord a = Station(3000000, L"A", VK_F3), b = Station(4000000, L"B", VK_F3);
  // Both records ask for F3. The binding goes to the later one, yet the first keeps its hot_key
  // value, so after AddItem the field alone does not tell which item the key reaches.
  IMemoryItem* first = memory.AddItem(root, &a);
  IMemoryItem* second = memory.AddItem(root, &b);
  EXPECT_EQ(memory.GetItemByKey(VK_F3), second);
  EXPECT_EQ(first->GetData()->hot_key, uint32_t(VK_F3)) << "the earlier item keeps its record";

  notices.Take();
  // UpdateItem takes the key back even though the record has not changed, and unlike AddItem it
  // sets the hot_key of the item that loses the key to 0.
  memory.UpdateItem(first, &a);  // the same key again
  EXPECT_EQ(memory.GetItemByKey(VK_F3), first);
  EXPECT_EQ(second->GetData()->hot_key, 0u);
  // The loser is told first, with its folder, then the updated item with its folder. One
  // MemoryChanged closes the whole step, although two items changed.
  EXPECT_EQ(notices.Take(), (Log{"ItemChanged 4000000", "FolderChanged Memory", "ItemChanged 3000000",
                                 "FolderChanged Memory", "MemoryChanged"}));

  MemoryItemRecord c = Station(5000000, L"C", VK_F5);
  IMemoryItem* f5 = memory.AddItem(root, &c);
  EXPECT_EQ(memory.GetItemByKey(VK_F5), f5);
  // Deleting must drop the binding as well, or the lookup would return a pointer to an item that
  // is gone.
  memory.DeleteItem(f5);
  EXPECT_EQ(memory.GetItemByKey(VK_F5), nullptr);
  // A copy carries the field but the key stays with the original.
  IMemoryItem* copy = memory.CopyItem(root, first);
  EXPECT_EQ(copy->GetData()->hot_key, uint32_t(VK_F3));
  EXPECT_EQ(memory.GetItemByKey(VK_F3), first);
  EXPECT_NE(copy->GetData()->id, first->GetData()->id);
}

TEST_F(MemoryTest, NearestItemPrefersTheFirstOfEqualDistances) {
  IMemoryFolder* sub = memory.CreateFolder(nullptr, "Sub");
  MemoryItemRecord a = Station(1000000), b = Station(1000200), c = Station(1000120);
  memory.AddItem(nullptr, &a);
  memory.AddItem(nullptr, &b);
  struct Case {
    uint32_t max_distance;
    uint64_t frequency;
    int64_t expected;  // frequency found, -1 for none
  };
  // The items lie at 1000000 and 1000200, so 1000100 is 100 from both and the item added first
  // wins. The limit is inclusive: 999000 is 1000 below the first item, found with a limit of 1000
  // and missed with 999. A limit of 0 still finds an exact match.
  const Case cases[] = {{100, 1000100, 1000000}, {50, 1000100, -1}, {0, 1000200, 1000200},
                        {1000, 999000, 1000000}, {999, 999000, -1}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.frequency);
    IMemoryItem* found = memory.FindNearest(k.max_distance, k.frequency);
    if (k.expected < 0) EXPECT_EQ(found, nullptr);
    else {
      ASSERT_NE(found, nullptr);
      EXPECT_EQ(found->GetData()->frequency, uint64_t(k.expected));
    }
  }
  // Items of sub-folders join the search; a closer one wins.
  memory.AddItem(sub, &c);
  // The new item is 20 away from 1000100, against 100 for the two in the root.
  EXPECT_EQ(memory.FindNearest(100, 1000100)->GetData()->frequency, 1000120u);
  // FALSE keeps the folder's search to its own items, so the closer one in Sub is passed over and
  // the tie goes to the first root item again.
  EXPECT_EQ(memory.GetRootFolder()->FindNearest(100, 1000100, FALSE)->GetData()->frequency,
            1000000u);
}

// Covers the rules that keep the tree sound: sibling names are unique without regard to case, a
// folder never ends up below itself, the root stays in place, and folders of another memory are
// refused.
TEST_F(MemoryTest, FolderRules) {
  IMemoryFolder* broadcast = memory.CreateFolder(nullptr, "Broadcast");
  ASSERT_NE(broadcast, nullptr);
  // A null parent means the root, so both calls aim at the same place and the names collide
  // although their case differs. Error 183 is ERROR_ALREADY_EXISTS.
  EXPECT_EQ(memory.CreateFolder(nullptr, "broadcast"), nullptr);
  EXPECT_EQ(GetLastError(), 183u);
  IMemoryFolder* fm = memory.CreateFolder(broadcast, "FM");
  IMemoryFolder* am = memory.CreateFolder(broadcast, "AM");
  // A successful call sets the last error to 0, so the 183 left by the refused folder does not
  // linger.
  EXPECT_EQ(GetLastError(), 0u);
  // MoveFolder takes the destination first and the folder to move second. Moving Broadcast into FM
  // would cut both off from the root in a closed ring.
  EXPECT_FALSE(memory.MoveFolder(fm, broadcast)) << "a folder cannot go into its own sub-folder";
  EXPECT_FALSE(memory.MoveFolder(broadcast, broadcast));
  EXPECT_FALSE(memory.MoveFolder(broadcast, memory.GetRootFolder())) << "the root stays";
  EXPECT_FALSE(memory.MoveFolder(nullptr, fm));
  EXPECT_TRUE(memory.MoveFolder(broadcast, fm)) << "already there";
  // AM is a sibling of FM, so the new name collides by case-insensitive comparison. A folder does
  // not collide with itself, which is why renaming FM to its present name succeeds.
  EXPECT_FALSE(memory.RenameFolder(fm, "am"));
  EXPECT_EQ(GetLastError(), 183u);
  EXPECT_TRUE(memory.RenameFolder(fm, "FM"));

  CtbMemory other;
  // A parent that belongs to a different memory is an invalid parameter, error 87. Accepting it
  // would tie together two trees with separate owners and id counters.
  EXPECT_EQ(memory.CreateFolder(other.GetRootFolder(), "X"), nullptr);
  EXPECT_EQ(GetLastError(), 87u);
  EXPECT_FALSE(memory.RenameFolder(other.GetRootFolder(), "X"));

  // Names keep 32 bytes; a longer name finds the folder by its cut.
  std::string long_name(40, 'n');
  IMemoryFolder* cut = memory.CreateFolder(nullptr, long_name.c_str());
  ASSERT_NE(cut, nullptr);
  EXPECT_EQ(strlen(cut->GetName()), 32u);
  EXPECT_EQ(memory.GetRootFolder()->FindFolder(long_name.c_str()), cut);
  // The 41-character name is cut to the same 32 bytes as the first one, so it counts as a
  // duplicate. The comparison has to use the cut name, or two folders with equal stored names
  // could exist.
  EXPECT_EQ(memory.CreateFolder(nullptr, (long_name + "x").c_str()), nullptr);

  notices.Take();
  EXPECT_TRUE(memory.MoveFolder(memory.GetRootFolder(), am));
  // The old parent is told before the new one, and the move itself comes after both. The words
  // after FolderMoved are the folder, its new parent and its old parent.
  EXPECT_EQ(notices.Take(), (Log{"FolderChanged Broadcast", "FolderChanged Memory",
                                 "FolderMoved AM Memory Broadcast", "MemoryChanged"}));
  EXPECT_EQ(broadcast->GetFirstChild(), fm);
  EXPECT_EQ(broadcast->GetLastChild(), fm);
  // A moved folder goes to the end of its new parent's children, behind the one with the cut name,
  // while FM is left as both first and last child of Broadcast.
  EXPECT_EQ(memory.GetRootFolder()->GetLastChild(), am);
  EXPECT_EQ(am->GetPreviousSibling(), cut);
  EXPECT_EQ(memory.FindFolderById(fm->GetId()), fm);
  EXPECT_TRUE(broadcast->IsAncestorOf(fm));
  EXPECT_FALSE(fm->IsAncestorOf(broadcast));

  MemoryItemRecord s = Station(97000000, L"", VK_F7);
  IMemoryItem* item = memory.AddItem(fm, &s);
  EXPECT_TRUE(broadcast->Contains(item));
  EXPECT_FALSE(am->Contains(item));
  notices.Take();
  memory.DeleteFolder(broadcast);
  // Deletion is told from the bottom up: the item, then FM that held it, then Broadcast. Only the
  // surviving parent gets a FolderChanged, and one MemoryChanged ends the batch.
  EXPECT_EQ(notices.Take(), (Log{"ItemRemoved 97000000", "FolderRemoved FM", "FolderRemoved Broadcast",
                                 "FolderChanged Memory", "MemoryChanged"}));
  EXPECT_EQ(memory.GetItemByKey(VK_F7), nullptr);
  EXPECT_EQ(memory.GetRootFolder()->GetFirstChild(), cut);
  // Deleting the root is ignored without a notice: the log taken after Clear holds the words of
  // Clear alone. Two folders remain, so the memory is not empty yet.
  memory.DeleteFolder(memory.GetRootFolder());
  EXPECT_FALSE(memory.IsEmpty());
  memory.Clear();
  EXPECT_TRUE(memory.IsEmpty());
  // Clear does not report the folders it drops one by one. A listener has to treat MemoryReset as
  // the loss of everything it knew below the root.
  EXPECT_EQ(notices.Take(), (Log{"FolderChanged Memory", "MemoryReset", "MemoryChanged"}));
}

TEST_F(MemoryTest, ItemsMoveSortAndLock) {
  IMemoryFolder* a = memory.CreateFolder(nullptr, "A");
  uint64_t freqs[] = {5, 3, 9, 1, 7};
  // Frequencies below 5 go to folder A and the others to the root, so A holds 3, 1 and the root 5,
  // 9, 7, in that order. The later index checks rest on this.
  for (uint64_t f : freqs) {
    MemoryItemRecord r = Station(f);
    if (f == 9) r.flags = kMemoryScanLockout;
    memory.AddItem(f < 5 ? a : nullptr, &r);
  }
  IMemoryItems* all = memory.GetRootFolder()->GetItems(TRUE, FALSE);
  ASSERT_EQ(all->GetCount(), 5u);
  // The comparison returns a sign instead of a difference, because subtracting unsigned 64-bit
  // frequencies would wrap and not fit an int.
  all->Sort([](const MemoryItemRecord* x, const MemoryItemRecord* y) {
    return x->frequency < y->frequency ? -1 : x->frequency > y->frequency ? 1 : 0;
  }, TRUE);
  std::vector<uint64_t> sorted;
  for (uint32_t i = 0; i < all->GetCount(); ++i) sorted.push_back(all->GetItem(i)->GetData()->frequency);
  EXPECT_EQ(sorted, (std::vector<uint64_t>{1, 3, 5, 7, 9}));
  // The caller owns the list returned by GetItems and gives it back with Release; the items
  // themselves stay in the memory, as the moves further down show.
  all->Release();
  // The second TRUE leaves out items flagged kMemoryScanLockout. Only 9 carries the flag, so four
  // of five remain.
  IMemoryItems* scan = memory.GetRootFolder()->GetItems(TRUE, TRUE);
  EXPECT_EQ(scan->GetCount(), 4u);
  scan->Release();

  IMemoryItem* first = memory.GetRootFolder()->GetItem(0);
  IMemoryItem* second = memory.GetRootFolder()->GetItem(1);
  notices.Take();
  memory.MoveItem(a, first);
  // Listeners see a move as a removal followed by an addition, but the item object is the same
  // one, and the pointer held by the caller stays valid.
  EXPECT_EQ(notices.Take(), (Log{"ItemRemoved 5", "FolderChanged Memory", "ItemAdded 5",
                                 "FolderChanged A", "MemoryChanged"}));
  EXPECT_EQ(second->GetIndex(), 0u) << "later items move up";
  // A already held 3 and 1, so the moved item is appended at index 2.
  EXPECT_EQ(first->GetIndex(), 2u);
  memory.MoveItem(a, first);
  EXPECT_TRUE(notices.Take().empty()) << "already there";

  memory.Lock(1 | 2);
  memory.Lock(1);
  EXPECT_EQ(memory.GetLockState(), 3u);
  memory.Unlock(2);
  EXPECT_EQ(memory.GetLockState(), 1u);
  memory.Unlock(1);
  memory.Unlock(1);
  memory.Unlock(1);
  EXPECT_EQ(memory.GetLockState(), 0u);
  // Six calls give three notices because only a change of the state is told: 0 to 3, 3 to 1 and 1
  // to 0. Locking a bit that is already held and unlocking past zero are silent.
  EXPECT_EQ(notices.Take(), (Log{"LockChanged", "LockChanged", "LockChanged"}));

  char text[8];
  MemoryItemRecord r = Station(1, L"ABCDEFGHIJ");
  IMemoryItem* named = memory.AddItem(nullptr, &r);
  EXPECT_TRUE(named->GetCallsign(text, sizeof(text)));
  // Eight bytes hold seven characters and the terminator. A cut text still counts as success; only
  // a missing buffer or a size of 0 fails.
  EXPECT_STREQ(text, "ABCDEFG");
  EXPECT_FALSE(named->GetCallsign(nullptr, 8));
  EXPECT_EQ(GetLastError(), 87u);
  EXPECT_FALSE(named->GetDescription(text, 0));
}

// A memory file built by Python's struct module from the layout alone.
const char kPythonMemoryFile[] = R"PY(
import struct, sys
def item(id, freq, callsign, hot_key=0, flags=0):
    cs = callsign.encode('utf-16-le').ljust(64, b'\0')
    body = struct.pack('<IIB', id, flags, 0) + cs + b'\0' * 128
    body += struct.pack('<QiIIiiIBh8xIIIiI', freq, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, hot_key)
    assert len(body) == 264
    return body
def folder(id, items, subs):
    out = struct.pack('<III', id, len(items), len(subs)) + b''.join(items)
    for name, body in subs:
        out += name.encode('utf-16-le').ljust(64, b'\0') + body
    return out
fm = folder(4, [item(11, 98500000, 'Radio 98', 0x72)], [])
broadcast = folder(2, [item(10, 1000000, 'MW One')], [('FM', fm)])
root = folder(0, [item(3, 153000, 'LW')], [('Broadcast', broadcast)])
header = struct.pack('<IIIII', 0xE651B291, 0x00010002, int(sys.argv[2]), int(sys.argv[3]), 0)
open(sys.argv[1], 'wb').write(header + root)
)PY";

TEST_F(MemoryTest, LoadsAFileWrittenByPythonAndSavesItBackTheSame) {
  TempFolder dir("mem");
  const std::string path = dir / "python.mem";
  // The two numbers become the folder and item counters of the header. They are one above the
  // highest ids in the file, folder 4 and item 11.
  NativeResult r = RunPython(kPythonMemoryFile, ShellQuote(UnixPath(path)) + " 5 12");
  ASSERT_TRUE(r.ran && r.exit_code == 0) << r.output;
  ASSERT_TRUE(memory.Load(path.c_str()));
  IMemoryFolder* root = memory.GetRootFolder();
  ASSERT_EQ(root->GetItemCount(), 1u);
  ASSERT_EQ(root->GetFolderCount(), 1u);
  IMemoryFolder* broadcast = root->GetFolder(0);
  EXPECT_STREQ(broadcast->GetName(), "Broadcast");
  EXPECT_EQ(broadcast->GetId(), 2u);
  IMemoryFolder* fm = broadcast->FindFolder("fm");
  ASSERT_NE(fm, nullptr);
  EXPECT_EQ(fm->GetId(), 4u);
  // Loading also binds the keys: the script stores 0x72, which is 114 or VK_F3, in the last four
  // bytes of the item.
  IMemoryItem* radio = memory.GetItemByKey(VK_F3);
  ASSERT_NE(radio, nullptr);
  EXPECT_EQ(radio->GetFolder(), fm);
  EXPECT_EQ(radio->GetData()->frequency, 98500000u);
  EXPECT_EQ(radio->GetData()->id, 11u);
  // The file says 7. The range index is worked out again at load and the stored value is not used.
  EXPECT_EQ(radio->GetData()->range_index, -1) << "no receiver: no range";
  char callsign[40];
  radio->GetCallsign(callsign, sizeof(callsign));
  EXPECT_STREQ(callsign, "Radio 98");
  EXPECT_EQ(memory.next_folder_id, 5u);
  EXPECT_EQ(memory.next_item_id, 12u);

  // Saved again, the file is the same bytes except the recomputed range index.
  const std::string copy = dir / "copy.mem";
  ASSERT_TRUE(memory.Save(copy.c_str()));
  std::string original = ReadWholeFile(path), saved = ReadWholeFile(copy);
  ASSERT_EQ(saved.size(), original.size());
  // The header takes 20 bytes, a folder's id and two counts 12, an item 264 and a sub-folder name
  // 64. The items therefore start at 32, 372 and 712, and the last one ends at 976, the size of
  // the file.
  const size_t item_at[] = {20 + 12, 20 + 12 + 264 + 64 + 12, 20 + 12 + 2 * (264 + 64 + 12)};
  // The range index follows id, flags, one byte, callsign, description and frequency: 4 + 4 + 1 +
  // 64 + 128 + 8 = 209.
  for (size_t at : item_at)
    for (int i = 0; i < 4; ++i) original[at + 209 + i] = char(0xFF);  // 7 -> -1
  EXPECT_EQ(saved, original);

  CtbMemory again;
  ASSERT_TRUE(again.Load(copy.c_str()));
  EXPECT_EQ(again.next_item_id, 12u);
  ASSERT_NE(again.GetItemByKey(VK_F3), nullptr);
  EXPECT_EQ(again.GetItemByKey(VK_F3)->GetData()->id, 11u);
  EXPECT_EQ(again.FindFolderById(4)->GetParent()->GetId(), 2u);
}

TEST_F(MemoryTest, RefusesBrokenFiles) {
  TempFolder dir("mem");
  const std::string good = dir / "good.mem";
  ASSERT_TRUE(RunPython(kPythonMemoryFile, ShellQuote(UnixPath(good)) + " 5 12").exit_code == 0);
  const std::string bytes = ReadWholeFile(good);
  // Changes four bytes at an offset in a copy, so each case differs from a good file in one value
  // only.
  auto with = [&](size_t at, uint32_t v) {
    std::string b = bytes;
    memcpy(&b[at], &v, 4);
    return b;
  };
  std::string deep;  // a chain of folders far deeper than anything real
  {
    uint32_t header[5] = {kMemoryFileMagic, kMemoryFileVersion, 1, 0, 0};
    deep.assign(reinterpret_cast<char*>(header), 20);
    // Each turn writes a folder with no items and one sub-folder, then that sub-folder's name. The
    // last record after the loop closes the chain, so the depth is the only thing wrong with the
    // file.
    for (int i = 0; i < 200; ++i) {
      uint32_t body[3] = {uint32_t(i), 0, 1};
      deep.append(reinterpret_cast<char*>(body), 12);
      deep.append(64, '\0');
    }
    uint32_t last[3] = {200, 0, 0};
    deep.append(reinterpret_cast<char*>(last), 12);
  }
  struct Case {
    const char* name;
    std::string data;
    DWORD error;
    uint32_t root_items;  // what stays in the memory
  };
  // Offsets 24 and 28 are the root's item and folder counts, right behind its id at 20. Cutting
  // 100 bytes leaves 876, inside the item of FM that starts at 712, so the root's own item has
  // been read and stays. Cutting to 26 leaves only 6 of the 12 bytes of the root's folder record.
  const Case cases[] = {
      {"bad magic", with(0, 0x12345678), ERROR_BAD_FORMAT, 0},
      {"newer version", with(4, 0x00010003), ERROR_BAD_FORMAT, 0},
      {"short header", bytes.substr(0, 10), ERROR_HANDLE_EOF, 0},
      {"cut inside the sub-folders", bytes.substr(0, bytes.size() - 100), ERROR_FILE_CORRUPT, 1},
      {"short folder header", bytes.substr(0, 26), ERROR_HANDLE_EOF, 0},
      {"item count beyond the file", with(24, 0x7FFFFFFF), ERROR_FILE_CORRUPT, 0},
      {"folder count beyond the file", with(28, 0x00FFFFFF), ERROR_FILE_CORRUPT, 0},
      {"nesting too deep", deep, ERROR_FILE_CORRUPT, 0},
  };
  // The cases share one memory, so order matters: the short folder header follows the case that
  // leaves one item, and must end with none. A load that fails there still discards the former
  // contents.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteWholeFile(dir / "bad.mem", c.data);
    notices.Take();
    EXPECT_FALSE(memory.Load((dir / "bad.mem").c_str()));
    EXPECT_EQ(GetLastError(), c.error);
    EXPECT_EQ(memory.GetRootFolder()->GetItemCount(), c.root_items);
    Log log = notices.Take();
    ASSERT_FALSE(log.empty());
    // A failed load ends with MemoryChanged too, because it may have left a part of the tree that
    // listeners must show.
    EXPECT_EQ(log.back(), "MemoryChanged");
  }
  EXPECT_FALSE(memory.Load((dir / "none.mem").c_str()));
  EXPECT_EQ(GetLastError(), uint32_t(ERROR_FILE_NOT_FOUND));

  // Counters in the header below the ids in the file are raised above them.
  WriteWholeFile(dir / "low.mem", with(8, 1).replace(12, 4, std::string(4, '\0')));
  ASSERT_TRUE(memory.Load((dir / "low.mem").c_str()));
  // The header was patched to folder counter 1 and item counter 0, while the highest ids are item
  // 11 and folder 4. Without the raise, new entries would get ids already in use.
  EXPECT_EQ(memory.next_item_id, 12u);
  EXPECT_EQ(memory.next_folder_id, 5u);
  MemoryItemRecord r = Station(1);
  EXPECT_EQ(memory.AddItem(nullptr, &r)->GetData()->id, 12u);
  EXPECT_NE(memory.CreateFolder(nullptr, "New")->GetId(), 4u);
}

TEST_F(MemoryTest, EmptyFileIs32Bytes) {
  TempFolder dir("mem");
  ASSERT_TRUE(memory.CreateEmptyFile((dir / "e.mem").c_str()));
  EXPECT_EQ(GetLastError(), 0u);
  NativeResult r = RunPython(
      "import struct, sys\n"
      "d = open(sys.argv[1], 'rb').read()\n"
      "print(len(d), ['%08X' % v for v in struct.unpack('<8I', d)])\n",
      ShellQuote(UnixPath(dir / "e.mem")));
  // The 20-byte header carries folder counter 1 and item counter 0, and the 12 bytes after it are
  // a root with id 0, no items and no sub-folders.
  EXPECT_EQ(r.output, "32 ['E651B291', '00010002', '00000001', '00000000', '00000000', "
                      "'00000000', '00000000', '00000000']\n");
  MemoryItemRecord s = Station(7);
  // The item makes the memory non-empty first, so the check after the load proves that loading
  // replaces the contents.
  memory.AddItem(nullptr, &s);
  ASSERT_TRUE(memory.Load((dir / "e.mem").c_str()));
  EXPECT_TRUE(memory.IsEmpty());
}

TEST_F(MemoryTest, CsvExportReadsBackInPython) {
  TempFolder dir("csv");
  MemoryItemRecord abc = Station(98500000, L"ABC");
  memory.AddItem(nullptr, &abc);
  IMemoryFolder* news = memory.CreateFolder(memory.CreateFolder(nullptr, "Broadcast"), "FM");
  // The leading blank, the comma, the inner quotes and the trailing blank are the cases in which a
  // careless CSV writer loses or splits text.
  MemoryItemRecord full = Station(1000000, L" lead");
  wcscpy(full.description, L"Rock, Pop");
  // The flags decide which columns are filled. The first item has none, so its line ends in eleven
  // empty fields after the frequency.
  full.flags = kMemoryBandwidth | kMemorySquelch | kMemoryAudioFilter | kMemoryScanLockout;
  full.bandwidth = 12500;
  full.squelch_kinds = 3;
  full.squelch_level = -95;
  full.filter_on = 1;
  full.filter_low = 300;
  full.filter_high = 3400;
  // De-emphasis is kept in tenths: 75 is written as 7.5 and read back as 75.
  full.deemphasis = 75;
  memory.AddItem(news, &full);
  MemoryItemRecord quote = Station(1500, L"say \"hi\"");
  wcscpy(quote.description, L"ends with a blank ");
  quote.flags = kMemorySquelch;  // squelch kinds not both set: no level column
  memory.AddItem(news, &quote);
  const std::string path = dir / "m.csv";
  ASSERT_TRUE(memory.ExportCsv(path.c_str()));
  EXPECT_EQ(GetLastError(), 0u);
  std::string text = ReadWholeFile(path);
  EXPECT_EQ(text.substr(0, text.find("\r\n")),
            "Folder,Callsign,Description,Frequency,Mode,Bandwidth,Level squelch,Noise squelch,"
            "Voice squelch,CTCSS squelch,DCS squelch,Audio filter low,Audio filter high,"
            "Audio filter de-emphasis,Memory scan lockout");
  EXPECT_NE(text.find("\r\nMemory,ABC,,98500.000kHz,,,,,,,,,,,\r\n"), std::string::npos);
  NativeResult r = RunPython(
      "import csv, sys\n"
      "for row in csv.reader(open(sys.argv[1], newline='')):\n"
      "    print(row)\n",
      ShellQuote(UnixPath(path)));
  ASSERT_EQ(r.exit_code, 0) << r.output;
  // The root's own items come before those of its sub-folders, and the folder column holds the
  // path from the root, joined with slashes.
  EXPECT_EQ(r.output,
            "['Folder', 'Callsign', 'Description', 'Frequency', 'Mode', 'Bandwidth', 'Level squelch', "
            "'Noise squelch', 'Voice squelch', 'CTCSS squelch', 'DCS squelch', 'Audio filter low', "
            "'Audio filter high', 'Audio filter de-emphasis', 'Memory scan lockout']\n"
            "['Memory', 'ABC', '', '98500.000kHz', '', '', '', '', '', '', '', '', '', '', '']\n"
            "['Memory/Broadcast/FM', ' lead', 'Rock, Pop', '1000.000kHz', '', '12.500kHz', '-95', '', "
            "'', '', '', '0.300kHz', '3.400kHz', '7.5', '1']\n"
            "['Memory/Broadcast/FM', 'say \"hi\"', 'ends with a blank ', '1.500kHz', '', '', '', '', "
            "'', '', '', '', '', '', '']\n");

  // The export imports back into an empty memory with the same values.
  CtbMemory copy;
  ASSERT_TRUE(copy.ImportCsv(path.c_str()));
  IMemoryFolder* fm = copy.GetRootFolder()->FindFolder("Broadcast")->FindFolder("FM");
  ASSERT_NE(fm, nullptr);
  ASSERT_EQ(fm->GetItemCount(), 2u);
  const MemoryItemRecord* got = fm->GetItem(0)->GetData();
  EXPECT_EQ(got->flags, full.flags);
  EXPECT_EQ(got->bandwidth, 12500u);
  EXPECT_EQ(got->squelch_level, -95);
  EXPECT_EQ(got->deemphasis, 75);
  EXPECT_EQ(got->filter_high, 3400u);
  // Compares the whole field, so the units behind the terminator must be zero after the import as
  // well.
  EXPECT_EQ(memcmp(got->description, full.description, sizeof(full.description)), 0);
}

TEST_F(MemoryTest, CsvImportTakesOnlyValidLines) {
  TempFolder dir("csv");
  const std::string long_folder(40, 'L');
  const std::string long_text(3000, 'x');
  // Python's csv writes the file; the lines are what other programs give us.
  NativeResult r = RunPython(
      "import csv, sys\n"
      "rows = [\n"
      " ['Folder','Callsign','Description','Frequency','Mode','Bandwidth','Level squelch','N','V','C','D','Low','High','De','Lock'],\n"
      " ['Memory/Broadcast/FM','A','','98.5 MHz','','','0','','','','','','','',''],\n"
      " ['Stations/FM','B','','1000.000kHz','','','','','','','','','','',''],\n"
      " ['Memory','C','two\\nlines','7','','abc','abc','','','','','1 kHz','2 kHz','7.25','1'],\n"
      " ['Memory','D','','1e3 kHz','','-5 kHz','','','','','','','','',''],\n"
      " ['Memory','E','','-1 kHz','','','','','','','','','','',''],\n"
      " ['Memory','F','','9' * 400,'','','','','','','','','','',''],\n"
      " ['Memory','G','','5 GHz','','99999 GHz','70000','','','','','1','','',''],\n"
      " ['Memory/" + long_folder + "','H','','1','','','','','','','','','',''],\n"
      " ['Memory/" + long_folder + "','I','" + long_text + "','2','','','','','','','','','',''],\n"
      " ['Memory','J','','3'],\n"
      " ['','K','','4','','','','','','','','','','',''],\n"
      "]\n"
      "csv.writer(open(sys.argv[1], 'w', newline=''), lineterminator='\\r\\n').writerows(rows)\n",
      ShellQuote(UnixPath(dir / "in.csv")));
  ASSERT_EQ(r.exit_code, 0) << r.output;
  notices.Take();
  // Skipped lines do not make the import fail; it returns true although five of the eleven data
  // lines are refused.
  ASSERT_TRUE(memory.ImportCsv((dir / "in.csv").c_str()));
  IMemoryFolder* root = memory.GetRootFolder();
  IMemoryFolder* fm = root->FindFolder("Broadcast")->FindFolder("FM");
  ASSERT_NE(fm, nullptr);
  ASSERT_EQ(fm->GetItemCount(), 1u);
  const MemoryItemRecord* a = fm->GetItem(0)->GetData();
  EXPECT_EQ(a->frequency, 98500000u);
  EXPECT_EQ(a->flags, kMemorySquelch) << "level 0 is a level";
  EXPECT_EQ(a->squelch_kinds, 3);
  // Root: C, D, G; B (wrong root), E (negative), F (endless) and J, K (fields) skipped.
  ASSERT_EQ(root->GetItemCount(), 3u);
  const MemoryItemRecord* c = root->GetItem(0)->GetData();
  EXPECT_EQ(c->frequency, 7u);
  EXPECT_EQ(c->flags, kMemoryAudioFilter | kMemoryScanLockout) << "abc sets nothing";
  EXPECT_EQ(c->filter_low, 1000u);
  EXPECT_EQ(c->filter_high, 2000u);
  // 7.25 is 72.5 tenths and is rounded up.
  EXPECT_EQ(c->deemphasis, 73);
  EXPECT_EQ(c->description[3], L'\n') << "a quoted line break is part of the field";
  const MemoryItemRecord* d = root->GetItem(1)->GetData();
  EXPECT_EQ(d->frequency, 1u) << "the exponent is not part of the number";
  EXPECT_EQ(d->flags, 0u) << "a negative bandwidth is no bandwidth";
  const MemoryItemRecord* g = root->GetItem(2)->GetData();
  EXPECT_EQ(g->frequency, 5000000000u);
  // The line also gives a lower filter edge without an upper one, and this sets no filter flag
  // either.
  EXPECT_EQ(g->flags, 0u) << "a bandwidth beyond 32 bits and a level beyond 16 bits are invalid";
  // Both lines of the long folder name land in the one folder, cut to 32 bytes; the long
  // description is cut to its 64 units.
  ASSERT_EQ(root->GetFolderCount(), 2u);
  IMemoryFolder* cut = root->GetFolder(1);
  EXPECT_EQ(std::string(cut->GetName()), long_folder.substr(0, 32));
  ASSERT_EQ(cut->GetItemCount(), 2u);
  // Index 63 is the last unit, so a description cut this way has no terminator. Code that reads
  // the field must stop at 64 units by itself.
  EXPECT_EQ(cut->GetItem(1)->GetData()->description[63], L'x');
  // One notice per changed folder after the batch, then one for the memory.
  Log log = notices.Take();
  // The import does not tell single items, so a listener must read the folder again when its
  // FolderChanged arrives.
  EXPECT_EQ(std::count(log.begin(), log.end(), "ItemAdded 7"), 0);
  EXPECT_EQ(log.back(), "MemoryChanged");
  EXPECT_EQ(std::count(log.begin(), log.end(), "FolderChanged FM"), 1) << "once, after the batch";
  EXPECT_EQ(std::count(log.begin(), log.end(), "FolderAdded FM"), 1) << "folders are told at once";
}

TEST(MemoryValues, ParseLikeTheCsvColumns) {
  struct Case {
    const char* text;
    bool valid;
    uint64_t hz;
  };
  // Without a known unit the number counts as Hz, and reading stops at the first character that is
  // not part of it: 1e3 kHz gives 1. Half a hertz is rounded up, so 0.0005 kHz gives 1 as well. A
  // text without a digit or with a minus sign is refused.
  const Case cases[] = {
      {"98.5 MHz", true, 98500000},  {"1000.000kHz", true, 1000000}, {"7", true, 7},
      {"1e3 kHz", true, 1},          {"  12.5khz", true, 12500},     {"0.0005 kHz", true, 1},
      {"2 GHz", true, 2000000000},   {"", false, 0},                 {"kHz", false, 0},
      {"-3 kHz", false, 0},          {"-", false, 0},                {".", false, 0},
      {"5000000 GHz", true, 5000000000000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    uint64_t v = 0;
    EXPECT_EQ(ParseMemoryValue(c.text, UINT64_MAX, &v), c.valid);
    if (c.valid) {
      EXPECT_EQ(v, c.hz);
    }
  }
  uint64_t v = 0;
  // The limit itself is still allowed; one above it fails.
  EXPECT_FALSE(ParseMemoryValue("4294967296", UINT32_MAX, &v));
  EXPECT_TRUE(ParseMemoryValue("4294967295", UINT32_MAX, &v));
  // The digits alone fit 64 bits, but times 1000000000 they come to about 1e20, above the largest
  // value of about 1.8e19. The multiplication must be checked, or it would wrap to a wrong
  // frequency.
  EXPECT_FALSE(ParseMemoryValue("99999999999 GHz", UINT64_MAX, &v));
}

TEST_F(MemoryTest, FailedSaveAndExportKeepTheOldFile) {
  TempFolder dir("mem");
  const std::string path = dir / "keep.mem";
  WriteWholeFile(path, "old");
  // Share mode 0 keeps others from opening, replacing or deleting the file while the handle is
  // open, which makes the three writes fail.
  HANDLE holder = CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  MemoryItemRecord s = Station(1);
  memory.AddItem(nullptr, &s);
  EXPECT_FALSE(memory.Save(path.c_str()));
  EXPECT_NE(GetLastError(), 0u);
  EXPECT_FALSE(memory.ExportCsv(path.c_str()));
  EXPECT_FALSE(memory.CreateEmptyFile(path.c_str()));
  // The handle must be closed before the file is read back, since it locks out readers too.
  CloseHandle(holder);
  EXPECT_EQ(ReadWholeFile(path), "old");
  // The folder may hold nothing else, so a failed write must not leave a temporary file behind.
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"keep.mem"});
}

}  // namespace
