// The receiver model's data paths run unpaced on synthetic streams: the range spectrum with
// the activity input, the activity analysis, the channels' DDC2 and audio paths, and RTP
// senders. Each line gives CPU seconds per second of signal and the real-time factor
// (seconds of signal per CPU second).
#include <winsock2.h>
#include <windows.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "dsp/dsp_cpu.h"
#include "receiver/activity_monitor.h"
#include "receiver/channel_recorder.h"
#include "receiver/receiver.h"
#include "receiver/receiver_channel.h"
#include "receiver/receiver_range.h"
#include "receiver/rtp_server.h"

namespace {

double ThreadSeconds() {
  FILETIME c, e, k, u;
  GetThreadTimes(GetCurrentThread(), &c, &e, &k, &u);
  return (double(ULARGE_INTEGER{{k.dwLowDateTime, k.dwHighDateTime}}.QuadPart) +
          double(ULARGE_INTEGER{{u.dwLowDateTime, u.dwHighDateTime}}.QuadPart)) * 1e-7;
}

double ProcessSeconds() {
  FILETIME c, e, k, u;
  GetProcessTimes(GetCurrentProcess(), &c, &e, &k, &u);
  return (double(ULARGE_INTEGER{{k.dwLowDateTime, k.dwHighDateTime}}.QuadPart) +
          double(ULARGE_INTEGER{{u.dwLowDateTime, u.dwHighDateTime}}.QuadPart)) * 1e-7;
}

void Report(const char* path, double cpu, double signal_seconds) {
  printf("%-52s %8.4f s CPU per s of signal   %8.1fx real time\n", path, cpu / signal_seconds,
         signal_seconds / cpu);
}

std::vector<int16_t> Noise16(size_t pairs) {
  std::mt19937 rng(7);
  std::normal_distribution<float> g(0.0f, 300.0f);
  std::vector<int16_t> v(2 * pairs);
  for (int16_t& x : v) x = int16_t(g(rng));
  return v;
}

std::vector<int32_t> Noise32(size_t pairs) {
  std::mt19937 rng(9);
  std::normal_distribution<double> g(0.0, 1e6);
  std::vector<int32_t> v(2 * pairs);
  for (int32_t& x : v) x = int32_t(g(rng));
  return v;
}

// Range spectrum and the activity input for each range, one second of blocks.
void BenchRanges(CtbReceiver& rx) {
  for (uint32_t r = 0; r < 2; ++r) {
    CtbReceiverRange* range = rx.ranges[r];
    range->Start();
    rx.device->StopDDC(uint32_t(range->ddc1Index));  // the bench feeds the blocks itself
    range->Activity().Restart();
    const uint32_t block = BlockFor50ms(range->sampleRate);
    const std::vector<int16_t> b16 = Noise16(block);
    const std::vector<int32_t> b32 = Noise32(block);
    const int seconds = r == 1 ? 20 : 60;
    const double t0 = ThreadSeconds();
    for (int i = 0; i < 20 * seconds; ++i) {
      if (range->bits == 16)
        range->OnDDC1Stream(b16.data(), block, 16);
      else
        range->OnDDC1Stream(b32.data(), block, 32);
    }
    const double cpu = ThreadSeconds() - t0;
    Report(r == 1 ? "FM range: spectrum (2,048) + activity input" : "AM range: spectrum (2,048) + activity input",
           cpu, seconds);
    range->Activity().Suspend();
  }
}

// One 8192-point analysis per block: 20 per second of signal.
void BenchActivity(CtbReceiver& rx) {
  struct Case {
    const char* name;
    uint32_t range;
    ActivityParameters p;
  } cases[] = {
      {"FM activity, fixed threshold (default)", 1, DefaultActivityParameters(1)},
      {"FM activity, noise floor at the defaults", 1, {1, -50, 250000, 80, 20, 15, 0}},
      {"AM activity, noise floor at the defaults", 0, {1, -50, 10000, 90, 20, 15, 0}},
      {"FM activity, noise floor 5 kHz, 99 % overlap", 1, {1, -50, 5000, 99, 20, 15, 0}},
      {"AM activity, noise floor 5 kHz, 99 % overlap", 0, {1, -50, 5000, 99, 20, 15, 0}},
      {"FM activity, noise floor 1 MHz, 99 % overlap", 1, {1, -50, 1000000, 99, 20, 15, 0}},
      {"AM activity, noise floor 1 MHz, 99 % overlap", 0, {1, -50, 1000000, 99, 20, 15, 0}},
  };
  std::vector<float> spectrum(8192);
  std::mt19937 rng(3);
  std::normal_distribution<float> g(-110.0f, 5.0f);
  for (float& v : spectrum) v = g(rng);
  for (const Case& c : cases) {
    CtbReceiverRange* range = rx.ranges[c.range];
    range->SetActivityParameters(&c.p);
    CtbActivityMonitor& m = range->Activity();
    m.BuildChannelTable();
    const int spectra = 100;
    const double t0 = ThreadSeconds();
    for (int i = 0; i < spectra; ++i) m.AnalyseSpectrum(spectrum.data(), 8192);
    Report(c.name, ThreadSeconds() - t0, spectra / 20.0);
  }
}

// The channels' data path: DDC2 spectrum, levels, three audio stages.
void BenchChannels(CtbReceiver& rx) {
  for (uint32_t r = 0; r < 2; ++r) {
    CtbReceiverRange* range = rx.ranges[r];
    const uint32_t count = r == 1 ? 16 : 8;
    std::vector<CtbReceiverChannel*> channels;
    for (uint32_t i = 0; i < count; ++i) {
      CtbReceiverChannel* c = range->CreateChannel();
      if (!c) break;
      c->Start();  // the DDC1 is stopped: the start fails, but the buffers are there only when started
      channels.push_back(c);
    }
    // Started channels need the stream; give each its buffers the way a start would.
    rx.device->StartDDC(uint32_t(range->ddc1Index), BlockFor50ms(range->sampleRate));
    for (CtbReceiverChannel* c : channels) {
      c->Start();
      rx.device->StopAudio(c->ddc2Index);
      rx.device->StopDDC(c->ddc2Index);
    }
    rx.device->StopDDC(uint32_t(range->ddc1Index));
    const uint32_t block = channels.empty() ? 0 : channels[0]->ddc2Block;
    std::vector<float> iq(2 * size_t(block));
    std::vector<float> audio(2 * CtbReceiverChannel::kAudioBlock);
    std::mt19937 rng(5);
    std::normal_distribution<float> g(0.0f, 0.01f);
    for (float& v : iq) v = g(rng);
    for (size_t i = 0; i < audio.size() / 2; ++i)
      audio[2 * i] = audio[2 * i + 1] = 0.1f * std::sin(2 * 3.14159265 * 1000.0 * i / 48000.0);
    const int seconds = 2;
    const uint32_t audio_blocks = uint32_t(seconds * 48000 / CtbReceiverChannel::kAudioBlock);
    const double t0 = ThreadSeconds();
    for (CtbReceiverChannel* c : channels) {
      for (int i = 0; i < 20 * seconds; ++i) {
        c->OnDDC2Stream(iq.data(), block);
        c->OnDDC2ProcessedStream(iq.data(), block, 0.01f, 0.005f);
      }
      for (uint32_t i = 0; i < audio_blocks; ++i)
        for (uint32_t stage = 0; stage < 3; ++stage)
          c->OnAudioStream(stage, audio.data(), CtbReceiverChannel::kAudioBlock);
    }
    const double cpu = ThreadSeconds() - t0;
    char name[96];
    snprintf(name, sizeof(name), "%u %s channels: spectrum, levels, audio, recording feed",
             unsigned(channels.size()), r == 1 ? "FM" : "AM");
    Report(name, cpu, seconds);
    printf("%-52s %8.4f s CPU per channel second\n", "", cpu / seconds / channels.size());
  }
}

// 24 senders of 16-bit stereo at 44.1 kHz, fed 50-ms blocks as fast as they take them.
void BenchRtp() {
  const int senders = 24, seconds = 4;
  std::vector<CtbRTPServer*> servers;
  for (int i = 0; i < senders; ++i) {
    servers.push_back(new CtbRTPServer);
    servers.back()->Start(9, htonl(INADDR_LOOPBACK), htonl(INADDR_LOOPBACK), kRTPFormatL16Stereo,
                          CtbReceiverChannel::kAudioBlock);
  }
  std::vector<float> audio(2 * CtbReceiverChannel::kAudioBlock, 0.1f);
  const uint32_t blocks = uint32_t(seconds * 48000 / CtbReceiverChannel::kAudioBlock);
  std::vector<uint16_t> start;
  for (CtbRTPServer* s : servers) start.push_back(s->Sequence());
  const double t0 = ProcessSeconds();
  for (uint32_t b = 0; b < blocks; ++b) {
    for (CtbRTPServer* s : servers) s->PushAudio(audio.data(), CtbReceiverChannel::kAudioBlock);
    Sleep(1);
  }
  Sleep(500);
  const double cpu = ProcessSeconds() - t0;
  // Ten packets per block: what was sent, not what was pushed.
  double sent_seconds = 0;
  for (size_t i = 0; i < servers.size(); ++i)
    sent_seconds += double(uint16_t(servers[i]->Sequence() - start[i])) / 10.0 *
                    CtbReceiverChannel::kAudioBlock / 48000.0;
  for (CtbRTPServer* s : servers) delete s;
  Report("24 RTP senders, L16 stereo 44.1 kHz (per sender)", cpu, sent_seconds);
}

// What a settings change costs the UI thread: all 24 senders stopped and started again, in
// each format, after a first start that is not counted.
void BenchRtpRestart() {
  const int senders = 24, rounds = 3;
  static const char* const names[] = {"G.711 u-law", "G.711 A-law", "L16 stereo", "L16 mono"};
  for (uint32_t format = 0; format < 4; ++format) {
    std::vector<CtbRTPServer> servers(senders);
    for (CtbRTPServer& s : servers)
      s.Start(9, htonl(INADDR_LOOPBACK), htonl(INADDR_LOOPBACK), format, CtbReceiverChannel::kAudioBlock);
    LARGE_INTEGER f, a, b;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&a);
    for (int r = 0; r < rounds; ++r)
      for (CtbRTPServer& s : servers) {
        s.Stop();
        s.Start(9, htonl(INADDR_LOOPBACK), htonl(INADDR_LOOPBACK), format, CtbReceiverChannel::kAudioBlock);
      }
    QueryPerformanceCounter(&b);
    printf("24 RTP senders restarted, %-12s %32.1f ms wall per restart of all\n", names[format],
           double(b.QuadPart - a.QuadPart) * 1000.0 / double(f.QuadPart) / rounds);
  }
}

}  // namespace

int main() {
  InitDsp();
  WSADATA wsa;
  WSAStartup(MAKEWORD(2, 2), &wsa);
  if (LoadReceiverApi() != 0 || LoadWaveApi() != 0) {
    printf("HalvexAPI.dll or mlvwave.dll missing\n");
    return 1;
  }
  CtbReceiver rx;
  if (!rx.Open(nullptr)) return 1;
  rx.SetPower(true);
  for (CtbReceiverRange* r : rx.ranges) rx.device->StopDDC(uint32_t(r->ddc1Index));
  BenchRanges(rx);
  BenchActivity(rx);
  BenchChannels(rx);
  rx.Close();
  BenchRtp();
  BenchRtpRestart();
  WSACleanup();
  return 0;
}
