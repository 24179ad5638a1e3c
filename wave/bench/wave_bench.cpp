// Throughput of the wave library on this machine: one minute of the 25 MS/s 16-bit I/Q
// wideband stream (100 MB/s) written and read back in MVW, WAV and CVW; 24 channel
// recordings at 48 kHz stereo at once; every converter in frames per second.
// Usage: wave_bench [folder] [seconds]. The files are deleted afterwards.
#include <windows.h>

#include <atomic>
#include <cmath>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "convert.h"
#include "mlvwave.h"

namespace {

// Seconds on the performance counter, from an arbitrary start: only differences between two calls
// mean anything.
double now_s() {
  LARGE_INTEGER f, c;
  QueryPerformanceFrequency(&f);
  QueryPerformanceCounter(&c);
  return double(c.QuadPart) / double(f.QuadPart);
}
// FILETIME counts units of 100 ns in two 32-bit halves. The high half is widened before the shift,
// or its bits would be lost; 10,000,000 units give 1.0 s.
double ft_s(const FILETIME& f) { return double((uint64_t(f.dwHighDateTime) << 32) | f.dwLowDateTime) * 1e-7; }
// Kernel plus user time of all the process's threads. Subtracting the caller's thread_cpu() leaves
// what the library's own threads used.
double process_cpu() {
  FILETIME c, e, k, u;
  GetProcessTimes(GetCurrentProcess(), &c, &e, &k, &u);
  return ft_s(k) + ft_s(u);
}
double thread_cpu() {
  FILETIME c, e, k, u;
  GetThreadTimes(GetCurrentThread(), &c, &e, &k, &u);
  return ft_s(k) + ft_s(u);
}

// The caller owns the returned writer and must Release it. `mask` has one bit per value list: bit
// 6 (0x40) goes with SetInfo kind 6 in channels().
IMlvWaveFileWriter* writer(SampleFormat f, SampleType in, uint32_t mask = 0) {
  void* out = nullptr;
  CreateInstance(kMlvWaveTypeFileWriter, &out);
  auto* w = static_cast<IMlvWaveFileWriter*>(out);
  w->SetFormat(0, 0, mask, &f, &in);
  return w;
}

// Repeatable noise: bits 11 to 26 of a 64-bit product, reinterpreted as signed. With seed 1 the
// first sample is 2654435761 >> 11 = 1296111, whose low 16 bits are 50927, stored as -14609.
void fill16(int16_t* p, size_t n, uint64_t seed) {
  for (size_t i = 0; i < n; ++i) p[i] = int16_t(uint16_t((seed + i) * 2654435761u >> 11));
}

struct Wideband {
  const char* name;
  uint32_t flags;
  const wchar_t* ext;
};

// Feeds `seconds` of the stream at `pace` times its real rate (0: as fast as the writer
// takes it) and reads the file back.
void wideband(const std::wstring& dir, double seconds, double pace) {
  const uint32_t rate = 25000000;
  const SampleFormat f = MakeSampleFormat(0, 2, 16, rate);
  const uint32_t chunk = 65536;  // frames per Write: 256 KiB, about 2.6 ms of the stream
  // The product is computed in double, so it can't wrap at 32 bits: 60 s give 1,500,000,000
  // frames, 6.00 GB at 4 bytes each.
  const uint64_t total = uint64_t(rate * seconds);
  std::vector<int16_t> data(size_t(chunk) * 2);
  // The same chunk is written over and over, so making up data costs nothing inside the timed
  // span, and the read check has a known start to compare with.
  fill16(data.data(), data.size(), 1);
  printf("wideband 25 MS/s int16 I/Q, %.0f s = %.2f GB per format, fed at %s\n", seconds,
         total * 4 / 1e9, pace > 0 ? (std::to_string(pace).substr(0, 3) + " x real time").c_str() : "full speed");
  for (const Wideband& wb : {Wideband{"MVW", 0, L".mvw"}, Wideband{"WAV", kRecWav, L".wav"},
                             Wideband{"CVW", kRecCvw, L".cvw"}}) {
    const std::wstring path = dir + L"\\wideband" + wb.ext;
    IMlvWaveFileWriter* w = writer(f, SampleType{0, 16});
    w->SetPartSize(65535);
    // Taken before Start, so that creating the file counts towards the result.
    double cpu0 = process_cpu(), me0 = thread_cpu(), t0 = now_s();
    if (!w->Start(path.c_str(), wb.flags | kRecOverwrite)) {
      printf("  %s: Start failed with %lu\n", wb.name, GetLastError());
      w->Release();
      continue;
    }
    uint64_t done = 0;
    bool ok = true;
    while (done < total) {
      // Waits until the frames already written are due: at pace 2, 25,000,000 frames are due after
      // 0.5 s. After a stall no wait happens until the feeder has caught up with the schedule.
      if (pace > 0)
        while (double(done) / rate / pace > now_s() - t0) Sleep(1);
      // The last chunk is cut to fit: 1,500,000,000 frames are 22,888 full chunks and one of
      // 12,032.
      uint32_t n = uint32_t(std::min<uint64_t>(chunk, total - done));
      if (!w->Write(data.data(), n, 0)) { ok = false; break; }
      done += n;
    }
    // Feeding ends here, but the reported rate runs on to the return of Stop, so data still
    // buffered at this point does not flatter it.
    double t_fed = now_s();
    w->Stop();
    double t1 = now_s(), cpu = process_cpu() - cpu0, me = thread_cpu() - me0;
    const double mb = done * 4 / 1e6;
    printf("  %s write: %8.1f MB/s sustained (%.2f s, fed in %.2f s), writer threads %.2f s CPU, "
           "caller %.2f s CPU, %s, error %u\n",
           wb.name, mb / (t1 - t0), t1 - t0, t_fed - t0, cpu - me, me, ok ? "nothing dropped" : "WRITE FAILED",
           w->GetLastError());
    w->Release();
    // Read back through the reader, int16 as stored.
    void* out = nullptr;
    CreateInstance(kMlvWaveTypeFileReader, &out);
    auto* r = static_cast<IMlvWaveFileReader*>(out);
    t0 = now_s();
    cpu0 = process_cpu();
    uint64_t got_total = 0;
    const bool opened = r->Open(path.c_str(), 1);
    const double t_open = now_s() - t0;
    if (opened) {
      SampleType t{0, 16};
      r->SetLoop(0);
      r->Start(0, &t);
      // Room for 1 << 20 stereo frames of int16, the most one Read below asks for.
      std::vector<int16_t> buf(size_t(1) << 21);
      uint32_t got = 0, fl = 0;
      bool same = true;
      for (;;) {
        int more = r->Read(buf.data(), 1 << 20, &got, &fl);
        // Compares the first 65,536 frames of the file with the chunk, if the first Read brings
        // that many; later content is judged by the frame count alone.
        if (got_total == 0 && got >= chunk && memcmp(buf.data(), data.data(), chunk * 4)) same = false;
        // Added before `more` is tested, since the call that reports the end may still deliver
        // frames.
        got_total += got;
        if (!more) break;
      }
      t1 = now_s();
      printf("  %s read:  %8.1f MB/s (%.2f s, open %.3f s, %.2f s CPU), %llu of %llu frames%s\n", wb.name,
             got_total * 4 / 1e6 / (t1 - t0), t1 - t0, t_open, process_cpu() - cpu0,
             (unsigned long long)got_total, (unsigned long long)done, same ? "" : ", CONTENT DIFFERS");
    } else {
      printf("  %s read: open failed with %lu\n", wb.name, GetLastError());
    }
    // The reader goes before the file: DeleteFileW fails while a handle without delete sharing is
    // open.
    r->Release();
    DeleteFileW(path.c_str());
  }
}

// With the level list on, a new level arrives with every block, as the application's
// recorder sends it.
void channels(const std::wstring& dir, double seconds, uint32_t mask) {
  const int n = 24;
  const uint32_t block = 2432;  // the API's audio block
  // Feeders write whole blocks: 60 s are 2,880,000 frames, which take 1185 blocks or 2,881,920
  // frames. The rates below are worked out from `frames`.
  const uint64_t frames = uint64_t(48000 * seconds);
  std::vector<float> audio(block * 2);
  for (size_t i = 0; i < audio.size(); ++i) audio[i] = float(0.5 * std::sin(0.01 * double(i)));
  for (uint32_t flags : {uint32_t(kRecWav), uint32_t(kRecCvw), 0u}) {
    const char* name = flags == kRecWav ? "WAV" : flags == kRecCvw ? "CVW" : "MVW";
    std::vector<IMlvWaveFileWriter*> ws;
    for (int i = 0; i < n; ++i) {
      ws.push_back(writer(kDefaultSampleFormat, SampleType{1, 32}, mask));
      std::wstring path = dir + L"\\ch" + std::to_wstring(i) + (flags == kRecWav ? L".wav" : flags == kRecCvw ? L".cvw" : L".mvw");
      ws.back()->Start(path.c_str(), flags | kRecOverwrite);
    }
    double cpu0 = process_cpu(), t0 = now_s();
    // Sum of the feeders' CPU seconds; the compare-exchange loop below adds to it without a lock.
    std::atomic<double> feeders{0};
    std::vector<std::thread> th;
    for (int i = 0; i < n; ++i)
      th.emplace_back([&, i] {
        // Thread times can be read here only for the calling thread, so each feeder measures
        // itself and adds its share at the end.
        double c0 = thread_cpu();
        float level = -20;
        for (uint64_t done = 0; done < frames; done += block) {
          if (mask) {
            // A sawtooth: the level drops 0.7 per block, reaches about -60.6 after 58 steps and
            // then jumps back to -20.
            level = level < -60 ? -20 : level - 0.7f;
            ws[i]->SetInfo(6, &level, 4);
          }
          ws[i]->Write(audio.data(), block, 0);
        }
        double c = thread_cpu() - c0, old = feeders.load();
        // On failure `old` is reloaded with the current sum, so the next try adds `c` to the fresh
        // value and no feeder's time is lost.
        while (!feeders.compare_exchange_weak(old, old + c)) {}
      });
    // All feeders must be done before Stop, as they still call Write, and before `feeders` is
    // printed.
    for (auto& t : th) t.join();
    for (auto* w : ws) w->Stop();
    double t1 = now_s(), cpu = process_cpu() - cpu0;
    const double mb = double(n) * frames * 4 / 1e6;
    printf("  24 x 48 kHz stereo %s%s: %.1f MB/s, %.0f x real time, writer threads %.2f s CPU, "
           "callers %.2f s CPU (converting float)\n",
           name, mask ? " with levels" : "", mb / (t1 - t0), seconds / (t1 - t0), cpu - feeders.load(), feeders.load());
    for (int i = 0; i < n; ++i) {
      ws[i]->Release();
      std::wstring path = dir + L"\\ch" + std::to_wstring(i) + (flags == kRecWav ? L".wav" : flags == kRecCvw ? L".cvw" : L".mvw");
      DeleteFileW(path.c_str());
    }
  }
}

void converters() {
  const uint32_t frames = 1 << 18;
  // 8 bytes is the largest frame, two channels of 4 bytes, so both buffers fit every pair of
  // types.
  std::vector<uint8_t> src(frames * 8), dst(frames * 8);
  // The source holds floats between -1 and 1; the integer converters read the same bytes as
  // samples of their own type.
  for (size_t i = 0; i < src.size(); i += 4) {
    float v = float(std::sin(0.001 * double(i)));
    memcpy(&src[i], &v, 4);
  }
  static const char* names[4] = {"int16", "int24", "int32", "float"};
  printf("converters, Mframes/s (best of 5):\n");
  for (uint32_t ch = 1; ch <= 2; ++ch)
    for (uint32_t s = 0; s < 4; ++s) {
      printf("  %u ch %-5s ->", ch, names[s]);
      for (uint32_t d = 0; d < 4; ++d) {
        const mlv::ConverterEntry& e = mlv::converter(ch, s, d);
        double best = 1e9;
        // The shortest of five runs counts, which leaves out runs that were interrupted. Each
        // covers 8 x 262,144 frames, so 1 ms would print as 2097.
        for (int rep = 0; rep < 5; ++rep) {
          double t0 = now_s();
          for (int k = 0; k < 8; ++k) e.routine(dst.data(), src.data(), frames);
          best = std::min(best, now_s() - t0);
        }
        printf(" %s %7.0f", names[d], 8.0 * frames / best / 1e6);
      }
      printf("\n");
    }
}

}  // namespace

int main(int argc, char** argv) {
  std::wstring dir;
  if (argc > 1) {
    std::string a(argv[1]);
    dir.assign(a.begin(), a.end());
  } else {
    wchar_t tmp[MAX_PATH];
    GetTempPathW(MAX_PATH, tmp);
    // GetTempPathW ends its result with a backslash, so the name follows directly.
    dir = std::wstring(tmp) + L"mlvwave_bench";
  }
  // An existing folder is fine: the call then fails and the files go into that folder.
  CreateDirectoryW(dir.c_str(), nullptr);
  const double seconds = argc > 2 ? atof(argv[2]) : 60.0;
  converters();
  for (double pace : {2.0, 4.0, 0.0}) wideband(dir, seconds, pace);
  printf("channel recordings, %.0f s of audio each:\n", seconds);
  channels(dir, seconds, 0);
  channels(dir, seconds, 0x40);
  // Removes an empty folder only, so a folder given by the user that holds other files stays.
  RemoveDirectoryW(dir.c_str());
  return 0;
}
