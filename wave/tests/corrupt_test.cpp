// Damaged files: one table per format, each case with the code it must give, a table of
// mutations that once hung the readers, and a run of random mutations that must never
// crash, read out of bounds, hang or leave a position past the end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>

#include "fake_platform.h"
#include "mvw_format.h"
#include "wave_helpers.h"

using namespace wave_test;
using namespace mlv;

namespace {

using Bytes = std::vector<uint8_t>;

// Records `frames` frames of the test signal in the given layout and returns the finished file's
// bytes, so callers can damage copies in memory. The loop writes 1,000 frames at a time, which
// rounds other counts up: 2,500 would record 3,000.
Bytes make(TempDir& dir, const wchar_t* name, uint32_t flags, uint64_t frames, uint32_t mask,
           SampleFormat f = kDefaultSampleFormat) {
  const std::wstring path = dir.path(name);
  IMlvWaveFileWriter* w = new_writer();
  SampleType in{0, 16};
  EXPECT_EQ(w->SetFormat(0, 0, mask, &f, &in), 1);
  EXPECT_EQ(w->Start(path.c_str(), flags | kRecOverwrite), 1);
  uint64_t hz = 1000;
  float level = -3;
  std::vector<int16_t> s(1000 * 2);
  for (uint64_t done = 0; done < frames; done += 1000) {
    signal16(s.data(), done, 1000);
    // Both values change before every write, so a list enabled in `mask` for number 1 or 6 gets
    // fresh values throughout the recording rather than one at the start.
    hz += 7, level -= 1;
    w->SetInfo(1, &hz, 8);
    w->SetInfo(6, &level, 4);
    w->Write(s.data(), 1000, 0);
  }
  w->Stop();
  w->Release();
  Bytes b = read_file(path);
  // The bytes are already in memory, so the directory is left free of the base file before the
  // damaged copies are written.
  DeleteFileW(path.c_str());
  return b;
}

// T sets how many bytes are replaced, which is why callers spell it out: put<uint16_t> leaves the
// neighbouring field alone. Nothing checks the range, so at + sizeof(T) must not pass the end of
// `b`.
template <typename T> void put(Bytes& b, size_t at, T v) { memcpy(&b[at], &v, sizeof v); }

struct Case {
  const char* what;
  // Changes a private copy of the base file in place; it may also resize it, so one case never
  // affects the next.
  std::function<void(Bytes&)> damage;
  uint32_t open_error;  // 0: opens
};

// Every file, however damaged, must be done with in this time: opened or refused, read in
// every type, sought past its end, read again and played.
constexpr DWORD kBoundMs = 5000;

// The result of one run of exercise. It only reports; run_table, fuzz and the last test each
// decide what counts as a failure.
struct Outcome {
  uint32_t open_error = 0;
  DWORD ms = 0;
  const char* fault = nullptr;  // a fault beyond the open's answer
};

// Ignores every event. The player keeps a pointer to it, so it has to live until the player is
// released.
struct QuietListener : IMlvWavePlayerCallback {
  void MLVWAVE_CALL OnPlayerEvent(IMlvWavePlayer*, uint32_t, uintptr_t, uintptr_t, uint32_t) override {}
};

// Opens the damaged file; when it opens, reads every segment in every type to the end,
// sets positions past the end (which must land within the segment) and reads again, and
// with `play` plays the file for a few fills.
Outcome exercise(const std::wstring& path, bool play) {
  // The clock covers everything up to the reader's release, so a hang in closing counts as well. A
  // call that never returns is not cut short: the bound is only checked afterwards.
  const ULONGLONG t0 = GetTickCount64();
  Outcome o;
  IMlvWaveFileReader* r = new_reader();
  if (!r->Open(path.c_str(), 1)) {
    // Read straight after the failed Open, before another call can replace the thread's error
    // code.
    o.open_error = GetLastError();
  } else {
    uint32_t n = 0;
    // A file may open and still list no segments, as MvwTable shows with noindex.mvw; then there
    // is nothing to read here.
    if (r->GetSegmentCount(&n)) {
      // A damaged count could be huge, so at most four segments are tried and the time measures
      // the reader, not the number of segments.
      for (uint32_t s = 0; s < n && s < 4; ++s) {
        SegmentInfo si{};
        r->GetSegmentInfo(s, &si);
        for (SampleType t : {SampleType{0, 16}, SampleType{0, 24}, SampleType{1, 32}}) {
          // A refused start is a valid answer to damage, so the type is skipped without recording
          // a fault.
          if (!r->Start(s, &t)) continue;
          r->SetLoop(0);
          // Room for 8,192 frames of 8 bytes, which is two channels of the widest type tried, 32
          // bits.
          std::vector<uint8_t> buf(8192 * 8);
          uint32_t got = 0, flags = 0;
          // The cap of 64 reads gives at most 64 x 8,192 = 524,288 frames per type, so a reader
          // that never reports the end still leaves this loop.
          for (int i = 0; i < 64 && r->Read(buf.data(), 8192, &got, &flags); ++i) {
            uint8_t info[128];
            // Asks for each of the seven numbers with its own buffer size: 8 bytes for 0 and 1,
            // 128 for 2, 4 for 6 and 1 for the rest. The answers are ignored; the calls only have
            // to return without harm.
            for (uint32_t k = 0; k < 7; ++k)
              r->GetInfo(k, info, k == 2 ? 128 : k < 2 ? 8 : k == 6 ? 4 : 1);
            float curve[40];
            r->GetCurve(curve, 40);
          }
          // 2^64 - 1 and 2^63 - 1 catch arithmetic that wraps or turns negative; the other two sit
          // just past the end and exactly on it.
          for (uint64_t to : {~0ull, ~0ull / 2, si.frames + 1, si.frames}) {
            r->SetPosition(to);
            uint64_t at = 0;
            r->GetPosition(&at);
            // Being exactly at si.frames is allowed, as that is the end; only a larger position is
            // a fault.
            if (at > si.frames) o.fault = "a position past the end of the segment";
            // Reads from wherever the seek landed, since a bad position may do its damage only on
            // the next read.
            r->Read(buf.data(), 100, &got, &flags);
          }
        }
      }
    }
    if (play) {
      void* out = nullptr;
      CreateInstance(kMlvWaveTypePlayer, &out);
      auto* p = static_cast<IMlvWavePlayer*>(out);
      QuietListener quiet;
      p->SetCallback(&quiet);
      // The player gets the same reader that was just read and sought, so it starts from used
      // state. It is released before the reader below.
      p->SetReader(r);
      // A refusal to play is not a fault either; the outcome has no field for it.
      if (p->SetPlayList(nullptr, 0) && p->Play(0)) {
        std::vector<int32_t> buf(4800 * 2);
        uint32_t frames = 0, flags = 0;
        // Up to 40 fills of 4,800 frames. The byte size 4,800 x 8 = 38,400 matches the buffer of
        // 9,600 four-byte values.
        for (int i = 0; i < 40 && p->Fill(buf.data(), 4800, 4800 * 8, &frames, &flags); ++i) {
        }
        p->Stop();
      }
      p->Release();
    }
  }
  r->Release();
  o.ms = DWORD(GetTickCount64() - t0);
  return o;
}

// Runs each case on a fresh copy of `base`, written under one name that each case overwrites.
// `ext` has to match the format of `base`. Playing is left out to keep the tables quick.
void run_table(TempDir& dir, const Bytes& base, const wchar_t* ext, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    Bytes b = base;
    c.damage(b);
    const std::wstring path = dir.path(std::wstring(L"bad") + ext);
    write_file(path, b);
    const Outcome o = exercise(path, false);
    EXPECT_EQ(o.open_error, c.open_error) << c.what;
    // The text after << is evaluated only when the check fails, so a null fault is never streamed.
    EXPECT_EQ(o.fault, nullptr) << c.what << ": " << o.fault;
    EXPECT_LT(o.ms, kBoundMs) << c.what;
  }
}

// What a run of random mutations found.
struct Findings {
  long files = 0, faults = 0;
  DWORD slowest_ms = 0;
  std::string slowest, first_fault;
};

// Writes `rounds` mutated copies of `base`, runs each and adds the results to `found`, which the
// caller checks. Refusing a file and opening it are equally good here, so the open error is not
// looked at. `base` must not be empty, because its size is used as a divisor.
void fuzz(TempDir& dir, const Bytes& base, const wchar_t* ext, uint32_t seed, long rounds,
          Findings* found) {
  // One generator feeds all rounds in sequence, so file i can only be made again by running the
  // same base and seed from file 0.
  std::mt19937 rng(seed);
  for (long i = 0; i < rounds; ++i) {
    Bytes b = base;
    // Kind 0 writes random bytes, 1 flips single bits, 2 writes 0xFF and 3 cuts the file short.
    const int kind = int(rng() % 4);
    if (kind == 3) {
      // The new length runs from 0 to one less than the old, so an empty file can come up too.
      b.resize(rng() % b.size());
    } else {
      // One to eight bytes change in a file. Two hits may land on the same byte, and a random byte
      // may equal the old one.
      const int n = 1 + int(rng() % 8);
      for (int k = 0; k < n; ++k) {
        // Headers, first block headers and the file's tail are where the sizes live.
        size_t region = rng() % 3;
        // The three regions are the first 300 bytes, the whole file and the last 4,096 bytes. In a
        // file of 12,044 bytes the last region covers offsets 7,948 to 12,043.
        size_t at = region == 0 ? rng() % std::min<size_t>(b.size(), 300)
                    : region == 1 ? rng() % b.size()
                                  : b.size() - 1 - rng() % std::min<size_t>(b.size(), 4096);
        b[at] = kind == 0 ? uint8_t(rng()) : kind == 1 ? uint8_t(b[at] ^ (1u << (rng() % 8))) : 0xFF;
      }
    }
    const std::wstring path = dir.path(std::wstring(L"fuzz") + ext);
    write_file(path, b);
    // Only every eighth file is played, starting with file 0, since playing adds up to 40 fills to
    // the run.
    const Outcome o = exercise(path, i % 8 == 0);
    ++found->files;
    char what[80];
    snprintf(what, sizeof what, "%ls, seed %u, file %ld", ext, seed, i);
    // faults++ runs only for a file with a fault, so it counts them all while the text keeps the
    // first.
    if (o.fault && found->faults++ == 0) found->first_fault = std::string(what) + ": " + o.fault;
    // With >= even a first file of 0 ms gets its name recorded; among equal times the last one is
    // named.
    if (o.ms >= found->slowest_ms) found->slowest_ms = o.ms, found->slowest = what;
  }
}

// A number given on the test program's command line as name=value, or the fallback.
long command_line_number(const char* name, long fallback) {
  // Finds the first match anywhere in the command line. `name` has to include the equals sign,
  // because the number is read from right behind it: "--seed=" in "--seed=7" gives 7. Text that is
  // no number gives 0, not the fallback.
  const char* at = strstr(GetCommandLineA(), name);
  return at ? atol(at + strlen(name)) : fallback;
}

}  // namespace

TEST(CorruptInput, WavTable) {
  FakePlatform fake;
  TempDir dir(L"corrupt_wav");
  const Bytes base = make(dir, L"base.wav", kRecWav, 3000, 0);
  // Recorded at 24 bits, this base has a longer fmt chunk, so offsets from 36 on mean something
  // else than in the 16-bit file. The two tables cannot share a base.
  const Bytes ext = make(dir, L"ext.wav", kRecWav, 3000, 0, MakeSampleFormat(0, 2, 24, 48000));
  // In the plain header, 50 is expected where tag, channels, bits or rate describe a format that
  // is not taken, and 11 where the layout itself does not hold together. A data size beyond the
  // file is tolerated.
  run_table(dir, base, L".wav", {
      {"valid", [](Bytes&) {}, 0},
      {"truncated header", [](Bytes& b) { b.resize(30); }, 11},
      {"header only", [](Bytes& b) { b.resize(44); }, 11},
      {"block align 0", [](Bytes& b) { put<uint16_t>(b, 32, 0); }, 11},
      {"block align 3", [](Bytes& b) { put<uint16_t>(b, 32, 3); }, 11},
      {"oversized fmt chunk", [](Bytes& b) { put<uint32_t>(b, 16, 5000); }, 11},
      {"fmt size near 4 GiB", [](Bytes& b) { put<uint32_t>(b, 16, 0xFFFFFFF0u); }, 11},
      {"fmt size 8", [](Bytes& b) { put<uint32_t>(b, 16, 8); }, 11},
      {"LIST chunk before data", [](Bytes& b) { memcpy(&b[36], "LIST", 4); }, 11},
      {"tag 2", [](Bytes& b) { put<uint16_t>(b, 20, 2); }, 50},
      {"three channels", [](Bytes& b) { put<uint16_t>(b, 22, 3); }, 50},
      {"8 bits", [](Bytes& b) { put<uint16_t>(b, 34, 8); }, 50},
      {"rate 0", [](Bytes& b) { put<uint32_t>(b, 24, 0); }, 50},
      {"float of 16 bits", [](Bytes& b) { put<uint16_t>(b, 20, 3); }, 50},
      {"no RIFF", [](Bytes& b) { memcpy(&b[0], "RIFX", 4); }, 11},
      {"data size far beyond the file", [](Bytes& b) { put<uint32_t>(b, 40, 0xFFFFFFF0u); }, 0},
  });
  // These cases damage the extension that starts at offset 36, which exists only in `ext`. Cutting
  // the fmt size to 16 hides that extension and changes the answer from 11 to 50.
  run_table(dir, ext, L".wav", {
      {"extensible valid", [](Bytes&) {}, 0},
      {"extensible of fmt size 16", [](Bytes& b) { put<uint32_t>(b, 16, 16); }, 50},
      {"extension size 0", [](Bytes& b) { put<uint16_t>(b, 36, 0); }, 11},
      {"unknown sub-format", [](Bytes& b) { b[44] = 9; }, 11},
      {"valid bits differ", [](Bytes& b) { put<uint16_t>(b, 38, 20); }, 11},
      {"channel mask set", [](Bytes& b) { put<uint32_t>(b, 40, 3); }, 11},
  });
}

TEST(CorruptInput, CvwTable) {
  FakePlatform fake;
  TempDir dir(L"corrupt_cvw");
  const Bytes base = make(dir, L"base.cvw", kRecCvw, 70000, 0x4A);  // two blocks
  run_table(dir, base, L".cvw", {
      {"valid", [](Bytes&) {}, 0},
      {"block size 1", [](Bytes& b) { put<uint32_t>(b, 20, 1); }, 11},
      {"block size 0", [](Bytes& b) { put<uint32_t>(b, 20, 0); }, 11},
      {"block size 2 GiB", [](Bytes& b) { put<uint32_t>(b, 20, 0x80000000u); }, 11},
      {"blocks of 24 bytes, one frame each", [](Bytes& b) {
         // Consistent in every field: 20,000 stamped blocks of a header and one frame.
         const uint32_t n = 20000;
         // The header of 256 bytes and 20,000 blocks of 24 make 480,256 bytes.
         b.resize(256 + 24 * n);
         // With no list flags a block header takes 20 bytes, so a block of 24 has room for exactly
         // one frame of 4 bytes.
         put<uint32_t>(b, 20, 24), put<uint32_t>(b, 24, n), put<uint32_t>(b, 28, 0);
         for (uint32_t i = 0; i < n; ++i) {
           const size_t at = 256 + 24 * i;
           // At 48 kHz, 48 one-frame blocks share a millisecond, so the stamp moves on by one
           // every 48 blocks from 12:00:00.
           put<uint32_t>(b, at, 43200000 + i / 48), put<uint32_t>(b, at + 4, 738886);
           // The length in milliseconds is 0, as 1 x 1,000 / 48,000 rounds down; then come one
           // frame and its 4 bytes.
           put<uint32_t>(b, at + 8, 0), put<uint32_t>(b, at + 12, 1), put<uint32_t>(b, at + 16, 4);
           put<uint32_t>(b, at + 20, i * 2654435761u);
         }
       }, 11},
      {"block count 0 before two whole blocks", [](Bytes& b) { put<uint32_t>(b, 24, 0); }, 0},
      {"block count 0 before no whole block", [](Bytes& b) { put<uint32_t>(b, 24, 0); put<uint32_t>(b, 256 + 12, 0); }, 11},
      {"no whole block", [](Bytes& b) { b.resize(300); }, 11},
      {"header only", [](Bytes& b) { b.resize(256); }, 11},
      {"block align 0", [](Bytes& b) { put<uint16_t>(b, 72, 0); }, 11},
      {"tag 7", [](Bytes& b) { put<uint16_t>(b, 60, 7); }, 50},
      {"three channels", [](Bytes& b) { put<uint16_t>(b, 62, 3); }, 50},
      {"rate 0", [](Bytes& b) { put<uint32_t>(b, 64, 0); }, 50},
      {"12 bits", [](Bytes& b) { put<uint16_t>(b, 74, 12); }, 50},
      {"frames beyond the block", [](Bytes& b) { put<uint32_t>(b, 256 + 12, 70000); }, 11},
      {"bytes beyond the block", [](Bytes& b) { put<uint32_t>(b, 256 + 16, 0x7FFFFFFF); }, 11},
      {"list counts beyond the block", [](Bytes& b) { put<uint32_t>(b, 256 + 20, 0xFFFFFFF); }, 0},
      {"first block index beyond", [](Bytes& b) { put<uint32_t>(b, 40, 0xFFFFFFFF); }, 0},
      {"all list flags", [](Bytes& b) { put<uint32_t>(b, 28, 0xFFFFFFFF); }, 0},
      {"text damaged", [](Bytes& b) { b[3] = 'X'; }, 11},
  });
}

TEST(CorruptInput, MvwTable) {
  FakePlatform fake;
  TempDir dir(L"corrupt_mvw");
  const Bytes base = make(dir, L"base.mvw", 0, 200000, 0x7F);  // two blocks with lists
  MvwHeaderPage h;
  memcpy(&h, base.data(), 4096);
  // Stops the test here if the base has another shape, since the cases below write at fixed places
  // in the first and second block.
  ASSERT_EQ(h.block_count, 2u);
  const size_t tr = size_t(h.trailer_offset);
  // The first segment's descriptor lies 32 bytes into the trailer, and the first block entry 56
  // bytes after that.
  const size_t seg = tr + 32, entries = tr + 32 + 56;
  run_table(dir, base, L".mvw", {
      {"valid", [](Bytes&) {}, 0},
      {"truncated header", [](Bytes& b) { b.resize(2000); }, 11},
      {"version 257", [](Bytes& b) { put<uint16_t>(b, 8, 257); }, 11},
      {"exponent 7", [](Bytes& b) { b[10] = 7; }, 11},
      {"exponent 0", [](Bytes& b) { b[10] = 0; }, 11},
      {"no blocks", [](Bytes& b) { b.resize(4096); put<uint32_t>(b, 12, 0); }, 4306},
      {"header counting no blocks before two", [](Bytes& b) { put<uint32_t>(b, 12, 0); }, 0},
      {"more blocks than the file", [](Bytes& b) { put<uint32_t>(b, 12, 100); }, 11},
      {"wrap at the count", [](Bytes& b) { put<uint32_t>(b, 16, 2); }, 11},
      {"last slot of no pages", [](Bytes& b) { put<uint32_t>(b, 20, 0); }, 11},
      {"descriptor of 3 channels", [&](Bytes& b) { put<uint64_t>(b, seg + 8, MakeSampleFormat(0, 3, 16, 48000)); }, 11},
      {"descriptor of rate 0", [&](Bytes& b) { put<uint64_t>(b, seg + 8, MakeSampleFormat(0, 2, 16, 0)); }, 11},
      {"descriptor of 8 bits", [&](Bytes& b) { put<uint64_t>(b, seg + 8, MakeSampleFormat(0, 2, 8, 48000)); }, 11},
      {"trailer frames fewer than the blocks", [&](Bytes& b) { put<uint64_t>(b, seg + 32, 199999); }, 1392},
      {"trailer bytes disagree", [&](Bytes& b) { put<uint64_t>(b, seg + 40, 5); }, 1392},
      {"trailer totals more, not frames x size", [&](Bytes& b) { put<uint64_t>(b, seg + 32, 300000); }, 1392},
      {"trailer totals more over the whole ring", [&](Bytes& b) {
         // Frames and bytes agree here, 300,000 x 4 = 1,200,000, so totals above what the blocks
         // hold are accepted. The case before changes the frames alone and is refused.
         put<uint64_t>(b, seg + 32, 300000); put<uint64_t>(b, seg + 40, 1200000); }, 0},
      {"block entry beyond its slot", [&](Bytes& b) { put<uint32_t>(b, entries, 0x10000000); put<uint32_t>(b, entries + 4, 0x40000000); }, 1392},
      {"block entry bytes not frames x size", [&](Bytes& b) { put<uint32_t>(b, entries + 4, 7); }, 1392},
      {"trailer magic damaged", [&](Bytes& b) { b[tr] ^= 1; }, 0},
      {"segment slot beyond the count", [&](Bytes& b) { put<uint32_t>(b, seg + 24, 9); }, 0},
      {"info-list counts larger than the space", [](Bytes& b) { put<uint16_t>(b, 4096 + 32 + 4 * 131064 - 8, 0xFFFF); put<uint16_t>(b, 4096 + 524288 + 32 + 4000, 0xFFFF); }, 0},
      {"block header claims more frames", [](Bytes& b) { put<uint32_t>(b, 4096 + 20, 0xFFFFFFFF); }, 0},
  });
  // A damaged trailer is rebuilt from the blocks; without plausible blocks either, the
  // file opens but lists no segments.
  Bytes b = base;
  b[tr] ^= 1;
  write_file(dir.path(L"rebuilt.mvw"), b);
  EXPECT_TRUE(read_all(dir.path(L"rebuilt.mvw"), {0, 16}) == expected16(0, 200000));
  // The trailer in `b` is still damaged, so spoiling a field in both block headers takes away the
  // second source of the index too.
  put<uint32_t>(b, 4096 + 24, 7);
  put<uint32_t>(b, 4096 + 524288 + 24, 7);
  write_file(dir.path(L"noindex.mvw"), b);
  IMlvWaveFileReader* r = new_reader();
  ASSERT_EQ(r->Open(dir.path(L"noindex.mvw").c_str(), 1), 1);
  // `has` starts at 1, so the 0 expected below proves that the call wrote it.
  uint32_t has = 1, n = 0;
  EXPECT_EQ(r->HasIndex(&has), 1);
  EXPECT_EQ(has, 0u);
  EXPECT_EQ(r->GetSegmentCount(&n), 0);
  EXPECT_EQ(GetLastError(), 1611u);
  SampleType t{0, 16};
  EXPECT_EQ(r->Start(0, &t), 0);
  EXPECT_EQ(GetLastError(), 21u);
  r->Release();
}

// Random mutations of a WAV, a CVW and an MVW file (a quarter, a quarter and a half of the
// files). The command line scales the run: --mutations=N files (2,000 by default) from
// --seed=S (1 by default), for example
//   wine wave_read_test.exe --gtest_filter=CorruptInput.Random* --mutations=500000 --seed=7
TEST(CorruptInput, RandomMutationsEndInBoundedTime) {
  FakePlatform fake;
  TempDir dir(L"corrupt_fuzz");
  // At least four files, so that the quarters for WAV and CVW are never empty.
  const long files = std::max(4L, command_line_number("--mutations=", 2000));
  const uint32_t seed = uint32_t(command_line_number("--seed=", 1));
  Findings found;
  // Each format has its own seed, and messages show that one: a CVW file reported with seed 8
  // comes from --seed=7.
  fuzz(dir, make(dir, L"f.wav", kRecWav, 3000, 0), L".wav", seed, files / 4, &found);
  fuzz(dir, make(dir, L"f.cvw", kRecCvw, 3000, 0x4A), L".cvw", seed + 1, files / 4, &found);
  // MVW takes the remainder, so the total is exact: 2,003 files split into 500, 500 and 1,003.
  fuzz(dir, make(dir, L"f.mvw", 0, 3000, 0x7F), L".mvw", seed + 2, files - 2 * (files / 4), &found);
  printf("%ld mutated files, the slowest %lu ms (%s)\n", found.files, found.slowest_ms,
         found.slowest.c_str());
  EXPECT_EQ(found.faults, 0) << found.first_fault;
  EXPECT_LT(found.slowest_ms, kBoundMs) << found.slowest;
  EXPECT_TRUE(fake.violations().empty()) << fake.violations().at(0);
}

// Mutations that made the readers hang or leave a position past the end: rates of a few
// hertz in a WAV header, alone or in every part of a split recording, and positions up to
// 2^64 - 1, also in a file of no frames. Each file is played too.
TEST(CorruptInput, MutationsThatHungTheReadersEndInBoundedTime) {
  FakePlatform fake;
  TempDir dir(L"corrupt_slow");
  const Bytes wav = make(dir, L"big.wav", kRecWav, 300000, 0);
  // One file, or the parts of a split recording, and which of them to open. The first letter of
  // `what` also picks the extension of a single file, so it has to be W, C or M.
  struct Target {
    std::string what;
    std::vector<Bytes> parts;  // a split recording's parts, from the first
    size_t open;               // the part opened
  };
  std::vector<Target> targets;
  for (uint32_t rate = 1; rate <= 7; ++rate) {
    Bytes b = wav;
    // Only the rate changes, so the same 300,000 frames now claim to last 300,000 seconds at 1 Hz,
    // over 83 hours. Work done per second of sound would grow with that.
    put<uint32_t>(b, 24, rate);
    targets.push_back({"WAV of " + std::to_string(rate) + " Hz", {b}, 0});
  }
  // 44 bytes of header and 2 of a 4-byte frame. Unlike the bare header in WavTable, which is
  // refused, this file must open, with no whole frame to read.
  Bytes empty(wav.begin(), wav.begin() + 46);  // a header and half a frame
  targets.push_back({"WAV of no frames", {empty}, 0});
  {
    Recorder rec;
    ASSERT_EQ(rec.w->SetPartSize(1), 1);
    ASSERT_EQ(rec.w->Start(dir.path(L"chain.wav").c_str(), kRecWav | kRecSplit | kRecOverwrite), 1);
    // 700,000 frames of 4 bytes are 2,800,000 bytes, which fill two parts of 1 MiB and some of a
    // third.
    rec.feed(0, 700000, 48000);
    rec.w->Stop();
  }
  std::vector<Bytes> chain = {read_file(dir.path(L"chain.wav")), read_file(dir.path(L"chain-^001.wav")),
                              read_file(dir.path(L"chain-^002.wav"))};
  ASSERT_GT(chain[2].size(), 44u);
  std::vector<Bytes> slow = chain;
  for (Bytes& b : slow) put<uint32_t>(b, 24, 1);
  targets.push_back({"WAV chain of 1 Hz in every part", slow, 1});
  slow = chain;
  // Only the middle part changes, so the rates disagree within one chain; it must still open.
  put<uint32_t>(slow[1], 24, 3);
  targets.push_back({"WAV chain of 3 Hz in its middle part", slow, 1});
  Bytes cvw = make(dir, L"c.cvw", kRecCvw, 150000, 0);
  put<uint32_t>(cvw, 64, 1);
  targets.push_back({"CVW of 1 Hz", {cvw}, 0});
  Bytes mvw = make(dir, L"m.mvw", 0, 300000, 0);
  MvwHeaderPage h;
  memcpy(&h, mvw.data(), 4096);
  // In an MVW file the rate is part of the format in the trailer's segment descriptor, the same
  // field that MvwTable damages.
  put<uint64_t>(mvw, size_t(h.trailer_offset) + 32 + 8, MakeSampleFormat(0, 2, 16, 1));
  targets.push_back({"MVW of 1 Hz", {mvw}, 0});
  for (const Target& t : targets) {
    const bool wav_parts = t.parts.size() > 1;
    std::vector<std::wstring> names;
    for (size_t i = 0; i < t.parts.size(); ++i) {
      // Parts after the first need the name suffix the recorder uses, -^001 and -^002, so that the
      // reader finds them as one chain. All are written before any is opened.
      names.push_back(wav_parts ? dir.path(i ? L"s-^00" + std::to_wstring(i) + L".wav" : L"s.wav")
                                : dir.path(t.what[0] == 'W' ? L"s.wav" : t.what[0] == 'C' ? L"s.cvw" : L"s.mvw"));
      write_file(names.back(), t.parts[i]);
    }
    const Outcome o = exercise(names[t.open], true);
    EXPECT_EQ(o.open_error, 0u) << t.what;
    EXPECT_EQ(o.fault, nullptr) << t.what << ": " << o.fault;
    EXPECT_LT(o.ms, kBoundMs) << t.what;
    // Targets reuse the same names, so a part left behind would sit beside the next target's file
    // and could be taken for its continuation.
    for (const std::wstring& n : names) DeleteFileW(n.c_str());
  }
  EXPECT_TRUE(fake.violations().empty()) << fake.violations().at(0);
}
