// Damaged files: one table per format, each case with the code it must give, then a loop
// of random mutations that must never crash or read out of bounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <random>

#include "fake_platform.h"
#include "mvw_format.h"
#include "wave_helpers.h"

using namespace wave_test;
using namespace mlv;

namespace {

using Bytes = std::vector<uint8_t>;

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
    hz += 7, level -= 1;
    w->SetInfo(1, &hz, 8);
    w->SetInfo(6, &level, 4);
    w->Write(s.data(), 1000, 0);
  }
  w->Stop();
  w->Release();
  Bytes b = read_file(path);
  DeleteFileW(path.c_str());
  return b;
}

template <typename T> void put(Bytes& b, size_t at, T v) { memcpy(&b[at], &v, sizeof v); }

struct Case {
  const char* what;
  std::function<void(Bytes&)> damage;
  uint32_t open_error;  // 0: opens
};

// Opens the damaged file; when it opens, reads every segment in every type to the end.
uint32_t exercise(const std::wstring& path) {
  IMlvWaveFileReader* r = new_reader();
  uint32_t result = 0;
  if (!r->Open(path.c_str(), 1)) {
    result = GetLastError();
  } else {
    uint32_t n = 0;
    if (r->GetSegmentCount(&n)) {
      for (uint32_t s = 0; s < n && s < 4; ++s) {
        for (SampleType t : {SampleType{0, 16}, SampleType{0, 24}, SampleType{1, 32}}) {
          if (!r->Start(s, &t)) continue;
          r->SetLoop(0);
          std::vector<uint8_t> buf(8192 * 8);
          uint32_t got = 0, flags = 0;
          for (int i = 0; i < 64 && r->Read(buf.data(), 8192, &got, &flags); ++i) {
            uint8_t info[128];
            for (uint32_t k = 0; k < 7; ++k)
              r->GetInfo(k, info, k == 2 ? 128 : k < 2 ? 8 : k == 6 ? 4 : 1);
            float curve[40];
            r->GetCurve(curve, 40);
          }
          r->SetPosition(uint64_t(-1) / 2);
          r->Read(buf.data(), 100, &got, &flags);
        }
      }
    }
  }
  r->Release();
  return result;
}

void run_table(TempDir& dir, const Bytes& base, const wchar_t* ext, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    Bytes b = base;
    c.damage(b);
    const std::wstring path = dir.path(std::wstring(L"bad") + ext);
    write_file(path, b);
    EXPECT_EQ(exercise(path), c.open_error) << c.what;
  }
}

void fuzz(TempDir& dir, const Bytes& base, const wchar_t* ext, uint32_t seed, int rounds) {
  std::mt19937 rng(seed);
  for (int i = 0; i < rounds; ++i) {
    Bytes b = base;
    const int kind = int(rng() % 4);
    if (kind == 3) {
      b.resize(rng() % b.size());
    } else {
      const int n = 1 + int(rng() % 8);
      for (int k = 0; k < n; ++k) {
        // Headers, first block headers and the file's tail are where the sizes live.
        size_t region = rng() % 3;
        size_t at = region == 0 ? rng() % std::min<size_t>(b.size(), 300)
                    : region == 1 ? rng() % b.size()
                                  : b.size() - 1 - rng() % std::min<size_t>(b.size(), 4096);
        b[at] = kind == 0 ? uint8_t(rng()) : kind == 1 ? uint8_t(b[at] ^ (1u << (rng() % 8))) : 0xFF;
      }
    }
    const std::wstring path = dir.path(std::wstring(L"fuzz") + ext);
    write_file(path, b);
    exercise(path);
  }
}

}  // namespace

TEST(CorruptInput, WavTable) {
  FakePlatform fake;
  TempDir dir(L"corrupt_wav");
  const Bytes base = make(dir, L"base.wav", kRecWav, 3000, 0);
  const Bytes ext = make(dir, L"ext.wav", kRecWav, 3000, 0, MakeSampleFormat(0, 2, 24, 48000));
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
         b.resize(256 + 24 * n);
         put<uint32_t>(b, 20, 24), put<uint32_t>(b, 24, n), put<uint32_t>(b, 28, 0);
         for (uint32_t i = 0; i < n; ++i) {
           const size_t at = 256 + 24 * i;
           put<uint32_t>(b, at, 43200000 + i / 48), put<uint32_t>(b, at + 4, 738886);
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
  ASSERT_EQ(h.block_count, 2u);
  const size_t tr = size_t(h.trailer_offset);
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
  put<uint32_t>(b, 4096 + 24, 7);
  put<uint32_t>(b, 4096 + 524288 + 24, 7);
  write_file(dir.path(L"noindex.mvw"), b);
  IMlvWaveFileReader* r = new_reader();
  ASSERT_EQ(r->Open(dir.path(L"noindex.mvw").c_str(), 1), 1);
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

TEST(CorruptInput, RandomMutationsNeverCrash) {
  FakePlatform fake;
  TempDir dir(L"corrupt_fuzz");
  // HALVEX_FUZZ_SCALE multiplies the rounds for a longer local run.
  const char* scale_text = getenv("HALVEX_FUZZ_SCALE");
  const int scale = scale_text ? std::max(1, atoi(scale_text)) : 1;
  const uint32_t seed = scale_text ? GetTickCount() : 1;
  fuzz(dir, make(dir, L"f.wav", kRecWav, 3000, 0), L".wav", seed, 150 * scale);
  fuzz(dir, make(dir, L"f.cvw", kRecCvw, 3000, 0x4A), L".cvw", seed + 1, 150 * scale);
  fuzz(dir, make(dir, L"f.mvw", 0, 3000, 0x7F), L".mvw", seed + 2, 300 * scale);
  EXPECT_TRUE(fake.violations().empty()) << fake.violations().at(0);
}
