// DDC2 channels of the demo receiver as a separately built client sees them: through
// IHalvexDevice and through the plain exports. The demo's AM range carries a 1 MHz carrier
// at 2^-6 of full scale with two sidebands at 2^-10, that is a 1 kHz tone at 12.5 %
// modulation depth; everything below is measured from what the channel delivers.
#include <windows.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

#include "client_support.h"

namespace {

constexpr double pi = 3.14159265358979323846;
constexpr double carrier = 1.0 / 64;            // 2^-6 of full scale
constexpr double sideband = 1.0 / 1024;         // 2^-10 each
// The meter's scale: 10^(correction / 20) x sqrt(0.05), with the demo receiver's level
// correction of -10 log10(2) dB at every frequency.
const double demo_correction_db = -10 * std::log10(2.0);
// With the correction at -10 log10(2) dB the first factor is 10^(-0.1505) = 0.7071, so the scale
// comes to 0.7071 x 0.2236 = 0.1581. Expected levels below are plain amplitudes times this.
const double level_scale = std::pow(10.0, demo_correction_db / 20) * std::sqrt(0.05);

// The origin of the counter is arbitrary, so only the difference of two readings means anything.
double seconds_now() {
  LARGE_INTEGER c, f;
  QueryPerformanceCounter(&c);
  QueryPerformanceFrequency(&f);
  return double(c.QuadPart) / double(f.QuadPart);
}

// Fractions of a millisecond are cut off, and the system may sleep longer than asked. The rate
// checks therefore divide by time read from seconds_now, not by the nominal sleep.
void sleep_seconds(double s) { Sleep(DWORD(s * 1000)); }

// Amplitude of the component at `hz` of channel `ch` of interleaved stereo, by a DFT in
// double over the whole record (whole periods make it exact).
double tone_amplitude(const std::vector<float>& stereo, int ch, double hz, double rate) {
  // Two floats make one frame. An empty record gives 0 / 0, a NaN, so callers check the length or
  // cut a fixed length before they measure.
  const size_t n = stereo.size() / 2;
  double re = 0, im = 0;
  for (size_t i = 0; i < n; ++i) {
    const double p = 2 * pi * hz * double(i) / rate;
    re += stereo[2 * i + ch] * std::cos(p);
    im -= stereo[2 * i + ch] * std::sin(p);
  }
  // A sine of amplitude A over n frames sums to a magnitude of A x n / 2, hence the factor 2 / n.
  // At 0 Hz that factor would double the result, which is why the DC check uses mean() instead.
  return 2 * std::hypot(re, im) / double(n);
}

// Starts at the channel's own offset and steps over the other channel, so the divisor is the frame
// count, not the float count.
double mean(const std::vector<float>& stereo, int ch) {
  double s = 0;
  for (size_t i = ch; i < stereo.size(); i += 2) s += stereo[i];
  return s / double(stereo.size() / 2);
}

// What the channel delivers, recorded while `recording` is set.
struct recorder {
  // Guards every field below: the callbacks write them while the test thread sleeps, reads or
  // restarts the record.
  std::mutex lock;
  bool recording = false;
  // One interleaved stereo record per audio stage, indexed by the stage number the callback
  // delivers.
  std::vector<float> stage[3];
  uint64_t channel_samples = 0;  // raw DDC2 samples, counted always
  uint64_t audio_frames = 0;     // stage 2 frames, counted always

  void on_ddc2(uint32_t samples) {
    std::lock_guard<std::mutex> g(lock);
    channel_samples += samples;
  }
  // Counting goes on whether or not a record is running, so rates can be measured over a separate
  // interval. The index test keeps stage numbers above 2 out of the array; a block of 1,024 frames
  // appends 2,048 floats.
  void on_audio(uint32_t stage_number, const float* buffer, uint32_t frames) {
    std::lock_guard<std::mutex> g(lock);
    if (stage_number == 2) audio_frames += frames;
    if (recording && stage_number < 3)
      stage[stage_number].insert(stage[stage_number].end(), buffer, buffer + 2 * size_t(frames));
  }
  // Clearing and switching on happen under one lock, so no block of an earlier record can slip in.
  // The two counters are not reset; callers work with differences.
  void start() {
    std::lock_guard<std::mutex> g(lock);
    for (auto& s : stage) s.clear();
    recording = true;
  }
  void stop() {
    std::lock_guard<std::mutex> g(lock);
    recording = false;
  }
  // Whole seconds of the record, so the DFT bins fall on whole hertz.
  std::vector<float> take(int s, size_t frames) {
    std::lock_guard<std::mutex> g(lock);
    // Works on a copy, so the record stays as it was. 1.3 s at 48 kHz is about 62,400 frames, cut
    // here to the first 48,000; a record that is too short comes back short, and the caller's size
    // check catches it.
    std::vector<float> out = stage[s];
    if (out.size() > 2 * frames) out.resize(2 * frames);
    return out;
  }
  uint64_t frames_so_far() {
    std::lock_guard<std::mutex> g(lock);
    return audio_frames;
  }
  uint64_t samples_so_far() {
    std::lock_guard<std::mutex> g(lock);
    return channel_samples;
  }
};

// Passes raw channel samples and audio blocks to the recorder and ignores the other streams. It
// does not own the recorder, which has to outlive the device that holds this callback.
class recording_callback : public IHalvexDeviceCallback {
 public:
  explicit recording_callback(recorder* r) : r_(r) {}
  void OnDDC1Stream(IHalvexDevice*, uint32_t, const void*, uint32_t, uint32_t) override {}
  void OnDDC2Stream(IHalvexDevice*, uint32_t, const float*, uint32_t n) override { r_->on_ddc2(n); }
  void OnDDC2ProcessedStream(IHalvexDevice*, uint32_t, const float*, uint32_t, float,
                             float) override {}
  void OnAudioStream(IHalvexDevice*, uint32_t, uint32_t stage, const float* b,
                     uint32_t frames) override {
    r_->on_audio(stage, b, frames);
  }
  // Supplies no frames; the AM walk listens to live audio and starts no playback.
  uint32_t OnAudioPlaybackStream(IHalvexDevice*, uint32_t, float*, uint32_t) override { return 0; }

 private:
  recorder* r_;
};

// The operations the AM walk needs, by either of the library's two faces.
class receiver {
 public:
  virtual ~receiver() = default;
  // Opens the device with its callbacks already leading to the recorder, so nothing else has to be
  // wired up before power goes on. The recorder must stay alive until close().
  virtual bool open(recorder* r) = 0;
  virtual void close() = 0;
  virtual BOOL SetPower(BOOL on) = 0;
  virtual BOOL CreateDDC1(uint32_t type, uint32_t* h) = 0;
  virtual BOOL CreateDDC2(uint32_t ddc1, uint32_t* h) = 0;
  virtual BOOL StartDDC(uint32_t h, uint32_t n) = 0;
  virtual BOOL StopDDC(uint32_t h) = 0;
  virtual BOOL GetDDC(uint32_t h, uint32_t* type, uint32_t* rate, uint32_t* bw, uint32_t* bits) = 0;
  virtual BOOL SetDDC2Frequency(uint32_t h, int32_t f) = 0;
  virtual BOOL SetDemodulatorFilterBandwidth(uint32_t h, uint32_t bw) = 0;
  virtual BOOL StartAudio(uint32_t h, uint32_t n) = 0;
  virtual BOOL StopAudio(uint32_t h) = 0;
  virtual BOOL GetAGC(uint32_t h, BOOL* on) = 0;
  virtual BOOL GetGain(uint32_t h, double* g) = 0;
  virtual BOOL GetSignalLevel(uint32_t h, float* peak, float* rms) = 0;
  virtual BOOL GetDemodulatorState(uint32_t h, uint32_t code, void* b, uint32_t size) = 0;
};

class interface_receiver final : public receiver {
 public:
  bool open(recorder* r) override {
    // The device is given a bare pointer to this object, so ownership stays here in a member for
    // as long as the receiver lives.
    callback_ = std::make_unique<recording_callback>(r);
    d_ = client::new_device();
    if (!d_) return false;
    d_->SetCallback(callback_.get());
    // If the open fails, the device pointer is kept, and close() can still release it.
    return d_->Open(nullptr) != 0;
  }
  void close() override {
    if (d_) d_->Release();
    // Clearing the pointer makes a second close() do nothing.
    d_ = nullptr;
  }
  BOOL SetPower(BOOL on) override { return d_->SetPower(on); }
  BOOL CreateDDC1(uint32_t t, uint32_t* h) override { return d_->CreateDDC1(t, h); }
  BOOL CreateDDC2(uint32_t p, uint32_t* h) override { return d_->CreateDDC2(p, h); }
  BOOL StartDDC(uint32_t h, uint32_t n) override { return d_->StartDDC(h, n); }
  BOOL StopDDC(uint32_t h) override { return d_->StopDDC(h); }
  BOOL GetDDC(uint32_t h, uint32_t* t, uint32_t* r, uint32_t* b, uint32_t* bits) override {
    return d_->GetDDC(h, t, r, b, bits);
  }
  BOOL SetDDC2Frequency(uint32_t h, int32_t f) override { return d_->SetDDC2Frequency(h, f); }
  BOOL SetDemodulatorFilterBandwidth(uint32_t h, uint32_t bw) override {
    return d_->SetDemodulatorFilterBandwidth(h, bw);
  }
  BOOL StartAudio(uint32_t h, uint32_t n) override { return d_->StartAudio(h, n); }
  BOOL StopAudio(uint32_t h) override { return d_->StopAudio(h); }
  BOOL GetAGC(uint32_t h, BOOL* on) override { return d_->GetAGC(h, on); }
  BOOL GetGain(uint32_t h, double* g) override { return d_->GetGain(h, g); }
  BOOL GetSignalLevel(uint32_t h, float* p, float* r) override { return d_->GetSignalLevel(h, p, r); }
  BOOL GetDemodulatorState(uint32_t h, uint32_t c, void* b, uint32_t s) override {
    return d_->GetDemodulatorState(h, c, b, s);
  }

 private:
  IHalvexDevice* d_ = nullptr;
  std::unique_ptr<recording_callback> callback_;
};

// The user pointer is the recorder that export_receiver::open hands to SetCallbacks; both
// functions cast it back to exactly that type.
void HALVEXAPI_CALL export_ddc2(uint32_t, const float*, uint32_t n, void* user) {
  static_cast<recorder*>(user)->on_ddc2(n);
}
void HALVEXAPI_CALL export_audio(uint32_t, uint32_t stage, const float* b, uint32_t frames,
                                 void* user) {
  static_cast<recorder*>(user)->on_audio(stage, b, frames);
}

class export_receiver final : public receiver {
 public:
  bool open(recorder* r) override {
    // The exports need a handle before callbacks can be set, so the order is the reverse of the
    // interface's: first open, then attach.
    h_ = HALVEX_EXPORT(OpenDevice)(nullptr);
    if (h_ == halvex_invalid_device_handle) return false;
    // Value-initialised, so the streams this test does not listen to are left without a callback.
    device_callbacks cb{};
    cb.ddc2_stream = export_ddc2;
    cb.audio_stream = export_audio;
    return HALVEX_EXPORT(SetCallbacks)(h_, &cb, r) != 0;
  }
  void close() override {
    // The invalid handle marks a closed receiver, which covers both a failed open and a repeated
    // close.
    if (h_ != halvex_invalid_device_handle) HALVEX_EXPORT(CloseDevice)(h_);
    h_ = halvex_invalid_device_handle;
  }
  BOOL SetPower(BOOL on) override { return HALVEX_EXPORT(SetPower)(h_, on); }
  // Throughout this class h_ is the device handle and goes first; h is the channel handle, or here
  // the place where the new one is stored.
  BOOL CreateDDC1(uint32_t t, uint32_t* h) override { return HALVEX_EXPORT(CreateDDC1)(h_, t, h); }
  BOOL CreateDDC2(uint32_t p, uint32_t* h) override { return HALVEX_EXPORT(CreateDDC2)(h_, p, h); }
  BOOL StartDDC(uint32_t h, uint32_t n) override { return HALVEX_EXPORT(StartDDC)(h_, h, n); }
  BOOL StopDDC(uint32_t h) override { return HALVEX_EXPORT(StopDDC)(h_, h); }
  BOOL GetDDC(uint32_t h, uint32_t* t, uint32_t* r, uint32_t* b, uint32_t* bits) override {
    return HALVEX_EXPORT(GetDDC)(h_, h, t, r, b, bits);
  }
  BOOL SetDDC2Frequency(uint32_t h, int32_t f) override {
    return HALVEX_EXPORT(SetDDC2Frequency)(h_, h, f);
  }
  BOOL SetDemodulatorFilterBandwidth(uint32_t h, uint32_t bw) override {
    return HALVEX_EXPORT(SetDemodulatorFilterBandwidth)(h_, h, bw);
  }
  BOOL StartAudio(uint32_t h, uint32_t n) override { return HALVEX_EXPORT(StartAudio)(h_, h, n); }
  BOOL StopAudio(uint32_t h) override { return HALVEX_EXPORT(StopAudio)(h_, h); }
  BOOL GetAGC(uint32_t h, BOOL* on) override { return HALVEX_EXPORT(GetAGC)(h_, h, on); }
  BOOL GetGain(uint32_t h, double* g) override { return HALVEX_EXPORT(GetGain)(h_, h, g); }
  BOOL GetSignalLevel(uint32_t h, float* p, float* r) override {
    return HALVEX_EXPORT(GetSignalLevel)(h_, h, p, r);
  }
  BOOL GetDemodulatorState(uint32_t h, uint32_t c, void* b, uint32_t s) override {
    return HALVEX_EXPORT(GetDemodulatorState)(h_, h, c, b, s);
  }

 private:
  uint32_t h_ = halvex_invalid_device_handle;
};

// Reads a 4-byte state value. A refused call is reported with its code and yields 0, and the walk
// goes on: the fatal ASSERT macros return without a value and so cannot be used in a function that
// returns one.
int32_t state_i32(receiver& r, uint32_t h, uint32_t code) {
  int32_t v = 0;
  EXPECT_TRUE(r.GetDemodulatorState(h, code, &v, 4)) << "code " << code;
  return v;
}

// One measurement for both receivers, so the two faces are held to the same numbers. The order
// matters: power, DDC1, the DDC2 on top of it, tuning, then the streams from the source outwards.
// Being a void function lets it use the fatal ASSERT macros.
void am_walk(receiver& r) {
  recorder rec;
  ASSERT_TRUE(r.open(&rec));
  ASSERT_TRUE(r.SetPower(TRUE));
  uint32_t ddc1 = 0, ddc2 = 0;
  ASSERT_TRUE(r.CreateDDC1(0, &ddc1));
  ASSERT_TRUE(r.CreateDDC2(ddc1, &ddc2));
  // The starting values here and for the AGC and gain below differ from the expected ones, so a
  // call that succeeds without writing its result still fails the check.
  uint32_t type = 9, rate = 0, bandwidth = 0, bits = 0;
  ASSERT_TRUE(r.GetDDC(ddc2, &type, &rate, &bandwidth, &bits));
  EXPECT_EQ(type, 0u);
  EXPECT_EQ(rate, 25000u);
  EXPECT_EQ(bandwidth, 20000u);
  BOOL agc = TRUE;
  double gain = 1;
  ASSERT_TRUE(r.GetAGC(ddc2, &agc));
  ASSERT_TRUE(r.GetGain(ddc2, &gain));
  EXPECT_FALSE(agc);
  EXPECT_EQ(gain, 0.0);

  // The carrier sits 60 kHz above the range centre.
  ASSERT_TRUE(r.SetDDC2Frequency(ddc2, 60000));
  // The parent channel starts first, then the DDC2, then its audio; StartAudio on a channel that
  // is not running is refused with error 21, as the settings test shows.
  ASSERT_TRUE(r.StartDDC(ddc1, 16384));
  ASSERT_TRUE(r.StartDDC(ddc2, 512));
  ASSERT_TRUE(r.StartAudio(ddc2, 1024));

  sleep_seconds(0.8);  // the filters and the 4 Hz DC remover settle
  const double t0 = seconds_now();
  // The counters are read right after the clock, here and at the end, so counts and time cover the
  // same interval.
  const uint64_t f0 = rec.frames_so_far(), s0 = rec.samples_so_far();
  rec.start();
  sleep_seconds(1.3);
  rec.stop();
  const double t1 = seconds_now();
  const uint64_t f1 = rec.frames_so_far(), s1 = rec.samples_so_far();
  // Counts grow by whole callback blocks, so the ends of the interval are uncertain by a block or
  // so. 5 % of 1.3 s of audio is 3,120 frames, about three blocks of 1,024.
  EXPECT_NEAR((f1 - f0) / (t1 - t0), 48000.0, 48000.0 * 0.05);
  EXPECT_NEAR((s1 - s0) / (t1 - t0), 25000.0, 25000.0 * 0.05);

  const std::vector<float> a0 = rec.take(0, 48000), a2 = rec.take(2, 48000);
  // Exactly one second of stereo. It makes 1 kHz exactly 1,000 periods, so the carrier's remains
  // and the other tones do not leak into the DFT result.
  ASSERT_EQ(a0.size(), 96000u);
  ASSERT_EQ(a2.size(), 96000u);
  // The envelope swings by 2 x sideband around the carrier: the tone's amplitude.
  const double expected = 2 * sideband;
  // The tone should come out at 2 / 1024 = 0.00195. The carrier's level in the envelope is 1 / 64,
  // eight times as much, so the mean only passes if the DC remover works. The walk sets no volume:
  // 20 is what a new channel starts with, and (20/31)^3 = 0.2685 takes the final stage to about
  // 0.00052.
  for (int ch = 0; ch < 2; ++ch) {
    const double tone = tone_amplitude(a0, ch, 1000, 48000);
    EXPECT_NEAR(tone, expected, expected * 0.02) << "channel " << ch;
    EXPECT_LT(std::fabs(mean(a0, ch)), expected * 0.02) << "DC on channel " << ch;
    // The envelope of a carrier modulated by one tone at 12.5 % holds no second harmonic, so
    // anything at 2 kHz would be distortion of the demodulator.
    EXPECT_LT(tone_amplitude(a0, ch, 2000, 48000), expected * 0.01);
    // Volume 20 of 31 scales the final stage by (20/31)^3.
    EXPECT_NEAR(tone_amplitude(a2, ch, 1000, 48000), tone * std::pow(20.0 / 31, 3), tone * 0.01);
  }

  // Code 1 delivers a double in percent: 100 x (2 / 1024) / (1 / 64) = 12.5.
  double depth = 0;
  ASSERT_TRUE(r.GetDemodulatorState(ddc2, 1, &depth, 8));
  EXPECT_NEAR(depth, 12.5, 0.5);
  // Code 2 delivers the tuning offset in hertz as a 32-bit integer; with the carrier at the
  // channel centre it must be near 0.
  EXPECT_LE(std::abs(state_i32(r, ddc2, 2)), 5);
  float peak = 0, rms = 0;
  ASSERT_TRUE(r.GetSignalLevel(ddc2, &peak, &rms));
  // The powers of carrier and both sidebands add: sqrt(0.015625^2 + 2 x 0.000977^2) = 0.015686, or
  // about 0.00248 on the meter's scale.
  const double carrier_rms = std::sqrt(carrier * carrier + 2 * sideband * sideband);
  EXPECT_NEAR(rms, carrier_rms * level_scale, carrier_rms * level_scale * 0.03);
  // At the crest of the envelope the three components line up: 0.015625 + 0.001953 = 0.017578,
  // which reads about 0.00278. The tolerance of 0.00012 is smaller than the distance to the RMS
  // value, so the two readings cannot be swapped unnoticed.
  EXPECT_NEAR(peak, (carrier + 2 * sideband) * level_scale, carrier * level_scale * 0.05);

  // Tuned 300 Hz higher, the carrier lies 300 Hz below the channel centre: the offset that
  // would bring it back reads +300.
  ASSERT_TRUE(r.SetDDC2Frequency(ddc2, 60300));
  sleep_seconds(1.2);
  EXPECT_NEAR(state_i32(r, ddc2, 2), 300, 10);

  // A 1 kHz wide channel filter keeps the carrier and drops the sidebands at +-1 kHz.
  ASSERT_TRUE(r.SetDDC2Frequency(ddc2, 60000));
  // A width of 1,000 Hz reaches 500 Hz to each side of the centre, well inside the sidebands'
  // distance of 1,000 Hz.
  ASSERT_TRUE(r.SetDemodulatorFilterBandwidth(ddc2, 1000));
  // The record starts only after this wait, so that audio from the wide filter and the transient
  // of the retuning stay out of it.
  sleep_seconds(0.8);
  rec.start();
  sleep_seconds(1.2);
  rec.stop();
  const std::vector<float> narrow = rec.take(0, 48000);
  ASSERT_EQ(narrow.size(), 96000u);
  for (int ch = 0; ch < 2; ++ch) {
    // One thousandth of the former amplitude, that is 60 dB down. The bare carrier has a constant
    // envelope, so hardly any audio is left.
    EXPECT_LT(tone_amplitude(narrow, ch, 1000, 48000), expected * 1e-3) << "channel " << ch;
  }

  EXPECT_TRUE(r.StopAudio(ddc2));
  EXPECT_TRUE(r.StopDDC(ddc1));
  // The callbacks hold the address of the local recorder, so the device has to be closed before
  // this function returns.
  r.close();
}

TEST(Ddc2Client, AmToneThroughTheInterface) {
  interface_receiver r;
  am_walk(r);
}

TEST(Ddc2Client, AmToneThroughThePlainExports) {
  export_receiver r;
  am_walk(r);
}

// ---- settings and their clamps ---------------------------------------------------------------

TEST(Ddc2Client, SettingsClampAndRefuseAsTheInterfaceSays) {
  IHalvexDevice* d = client::new_device();
  ASSERT_TRUE(d);
  ASSERT_TRUE(d->Open(nullptr));
  ASSERT_TRUE(d->SetPower(TRUE));
  uint32_t ddc1 = 0, h = 0;
  ASSERT_TRUE(d->CreateDDC1(0, &ddc1));
  ASSERT_TRUE(d->CreateDDC2(ddc1, &h));

  // One row of the clamp table: the value to set and the value that must read back. Plain function
  // pointers suffice because the lambdas below capture nothing.
  struct u32_case {
    const char* name;
    BOOL (*set)(IHalvexDevice*, uint32_t, uint32_t);
    BOOL (*get)(IHalvexDevice*, uint32_t, uint32_t*);
    uint32_t value, stored;
  };
  // The notch index is fixed inside the lambdas: 1 for the bandwidth, 0 for the length, so both
  // notches of the channel are exercised.
  auto notch_bw = [](IHalvexDevice* x, uint32_t c, uint32_t v) { return x->SetNotchFilterBandwidth(c, 1, v); };
  auto notch_bw_get = [](IHalvexDevice* x, uint32_t c, uint32_t* v) { return x->GetNotchFilterBandwidth(c, 1, v); };
  auto notch_len = [](IHalvexDevice* x, uint32_t c, uint32_t v) { return x->SetNotchFilterLength(c, 0, v); };
  auto notch_len_get = [](IHalvexDevice* x, uint32_t c, uint32_t* v) { return x->GetNotchFilterLength(c, 0, v); };
  auto filter_len = [](IHalvexDevice* x, uint32_t c, uint32_t v) { return x->SetDemodulatorFilterLength(c, v); };
  auto filter_len_get = [](IHalvexDevice* x, uint32_t c, uint32_t* v) { return x->GetDemodulatorFilterLength(c, v); };
  auto audio_len = [](IHalvexDevice* x, uint32_t c, uint32_t v) { return x->SetAudioFilterLength(c, v); };
  auto audio_len_get = [](IHalvexDevice* x, uint32_t c, uint32_t* v) { return x->GetAudioFilterLength(c, v); };
  auto bw = [](IHalvexDevice* x, uint32_t c, uint32_t v) { return x->SetDemodulatorFilterBandwidth(c, v); };
  auto bw_get = [](IHalvexDevice* x, uint32_t c, uint32_t* v) { return x->GetDemodulatorFilterBandwidth(c, v); };
  // Lengths are rounded up to a multiple of 8 and kept within 64 to 32,768: 100 becomes 104, 10
  // becomes 16 and then 64. With 32-bit arithmetic, 2^32-3 plus 7 would wrap to 4, while 2^32-8 is
  // already a multiple of 8 and tests the upper limit alone. The widest filter, 20,000 Hz, equals
  // the bandwidth GetDDC reports in the AM walk.
  const u32_case u32_cases[] = {
      {"notch bandwidth 0", notch_bw, notch_bw_get, 0, 1},
      {"notch bandwidth 9000", notch_bw, notch_bw_get, 9000, 5000},
      {"notch length 100", notch_len, notch_len_get, 100, 104},
      {"notch length 10", notch_len, notch_len_get, 10, 64},
      {"notch length 40000", notch_len, notch_len_get, 40000, 32768},
      // The rounding must not wrap to 0 and then give the shortest filter.
      {"notch length 2^32-1", notch_len, notch_len_get, 0xFFFFFFFFu, 32768},
      {"filter length 100", filter_len, filter_len_get, 100, 104},
      {"filter length 2^32-3", filter_len, filter_len_get, 0xFFFFFFFDu, 32768},
      {"audio filter length 10", audio_len, audio_len_get, 10, 64},
      {"audio filter length 2^32-8", audio_len, audio_len_get, 0xFFFFFFF8u, 32768},
      {"filter bandwidth 0", bw, bw_get, 0, 1},
      {"filter bandwidth 300000", bw, bw_get, 300000, 20000},
  };
  for (const u32_case& c : u32_cases) {
    // A value out of range is not an error: the call succeeds and the clamped value is what the
    // getter returns.
    EXPECT_TRUE(c.set(d, h, c.value)) << c.name;
    uint32_t got = 0;
    ASSERT_TRUE(c.get(d, h, &got)) << c.name;
    EXPECT_EQ(got, c.stored) << c.name;
  }

  double threshold = 0;
  // The range is 1 to 400; 140 passes unchanged and NaN ends up at the lower limit. The first
  // element's explicit pair gives the type for the braced ones after it.
  for (auto [value, stored] : {std::pair{0.5, 1.0}, {1000.0, 400.0}, {std::nan(""), 1.0}, {140.0, 140.0}}) {
    EXPECT_TRUE(d->SetDDC2NoiseBlankerThreshold(h, value));
    ASSERT_TRUE(d->GetDDC2NoiseBlankerThreshold(h, &threshold));
    EXPECT_EQ(threshold, stored) << value;
  }

  // The band-pass edges push each other; the slope is clamped to -9.9 .. 0.
  uint32_t low = 0, high = 0;
  double slope = 1;
  ASSERT_TRUE(d->GetAudioFilterParams(h, &low, &high, &slope));
  EXPECT_EQ(low, 300u);
  EXPECT_EQ(high, 3000u);
  EXPECT_EQ(slope, 0.0);
  // The lower edge, asked for at 5,000 above an upper edge of 3,000, gives way: it is stored as
  // 2,999, one below the upper edge, which keeps its value.
  ASSERT_TRUE(d->SetAudioFilterParams(h, 5000, 3000, -3));
  ASSERT_TRUE(d->GetAudioFilterParams(h, &low, &high, &slope));
  EXPECT_EQ(low, 2999u);
  EXPECT_EQ(high, 3000u);
  EXPECT_EQ(slope, -3.0);
  // Null pointers for the edges are accepted, so the slope can be read alone.
  for (auto [value, stored] : {std::pair{2.0, 0.0}, {-20.0, -9.9}, {std::nan(""), -9.9}}) {
    ASSERT_TRUE(d->SetAudioFilterParams(h, 300, 3000, value));
    ASSERT_TRUE(d->GetAudioFilterParams(h, nullptr, nullptr, &slope));
    EXPECT_EQ(slope, stored) << value;
  }

  uint8_t volume = 0;
  // 31 is the top of the volume scale, the same 31 that divides in the (20/31)^3 of the audio
  // checks.
  ASSERT_TRUE(d->SetVolume(h, 40));
  ASSERT_TRUE(d->GetVolume(h, &volume));
  EXPECT_EQ(volume, 31);

  // AGC parameters: the checks of the interface, NaN failing each.
  const double nan = std::nan("");
  struct agc_case {
    double attack, decay, reference;
    bool accepted;
  };
  // The attack must be above 0 and the reference at most 0, where 0 itself is still accepted. The
  // last row shows that a very small positive time is taken as it is.
  for (const agc_case& c : {agc_case{0.0, 6.0, -15.0, false}, agc_case{0.015, 6.0, 3.0, false},
                            agc_case{0.015, nan, -15.0, false}, agc_case{0.015, 6.0, nan, false},
                            agc_case{0.015, 6.0, 0.0, true}, agc_case{1e-9, 1e-9, -20.0, true}}) {
    // Cleared before each call, so the 87 (ERROR_INVALID_PARAMETER) read below must come from this
    // refusal and not from an earlier one.
    SetLastError(0);
    EXPECT_EQ(d->SetAGCParams(h, c.attack, c.decay, c.reference) != 0, c.accepted) << c.attack;
    if (!c.accepted) {
      EXPECT_EQ(GetLastError(), 87u);
    }
  }
  // The last accepted row is what stays stored. The decay is skipped with a null pointer.
  double attack = 0, reference = 1;
  ASSERT_TRUE(d->GetAGCParams(h, &attack, nullptr, &reference));
  EXPECT_EQ(attack, 1e-9);
  EXPECT_EQ(reference, -20.0);

  // Gains: NaN is no change; the current gain is the manual one with the AGC off and that of
  // the AGC (0 dB right after switching it on) otherwise.
  double g = 0;
  ASSERT_TRUE(d->SetGain(h, 6.0));
  ASSERT_TRUE(d->SetGain(h, nan));
  ASSERT_TRUE(d->GetGain(h, &g));
  EXPECT_EQ(g, 6.0);
  ASSERT_TRUE(d->GetCurrentGain(h, &g));
  EXPECT_EQ(g, 6.0);
  // The manual gain of 6 dB is still set here; the current gain drops to 0 because the AGC now
  // decides it.
  ASSERT_TRUE(d->SetAGC(h, TRUE));
  ASSERT_TRUE(d->GetCurrentGain(h, &g));
  EXPECT_EQ(g, 0.0);
  ASSERT_TRUE(d->SetAudioGain(h, -3.0));
  ASSERT_TRUE(d->SetAudioGain(h, nan));
  ASSERT_TRUE(d->GetAudioGain(h, &g));
  EXPECT_EQ(g, -3.0);

  // Refusals: no DAC on the demo, audio on a stopped channel, lengths while running.
  SetLastError(0);
  EXPECT_FALSE(d->SetDAC(h, TRUE));
  // 50 is ERROR_NOT_SUPPORTED, 21 below is ERROR_NOT_READY and 170 further down is ERROR_BUSY.
  // Each code is read directly after the refused call, before another call can change it.
  EXPECT_EQ(GetLastError(), 50u);
  EXPECT_FALSE(d->StartAudio(h, 1024));
  EXPECT_EQ(GetLastError(), 21u);
  EXPECT_TRUE(d->PauseAudioPlayback(h)) << "no playback: nothing to do";
  // A channel that has never run reports a tiny positive level instead of 0, so its logarithm
  // stays finite.
  float rms = 0;
  EXPECT_TRUE(d->GetSignalLevel(h, nullptr, &rms));
  EXPECT_EQ(rms, 2e-16f);
  ASSERT_TRUE(d->StartDDC(ddc1, 16384));
  ASSERT_TRUE(d->StartDDC(h, 512));
  // The notch and demodulator filter lengths are locked as soon as the channel runs; the audio
  // filter length is tested after StartAudio. They were all freely settable in the table above,
  // while everything stood still.
  EXPECT_FALSE(d->SetNotchFilterLength(h, 0, 512));
  EXPECT_EQ(GetLastError(), 170u);
  EXPECT_FALSE(d->SetDemodulatorFilterLength(h, 512));
  EXPECT_EQ(GetLastError(), 170u);
  ASSERT_TRUE(d->StartAudio(h, 0));
  EXPECT_FALSE(d->SetAudioFilterLength(h, 512));
  EXPECT_EQ(GetLastError(), 170u);
  EXPECT_FALSE(d->StartAudio(h, 0));
  EXPECT_EQ(GetLastError(), 170u);
  // The valid notch indices are 0 and 1.
  EXPECT_FALSE(d->GetNotchFilter(h, 2, nullptr));
  EXPECT_EQ(GetLastError(), 87u);
  EXPECT_TRUE(d->StopDDC(ddc1));
  d->Release();
}

// ---- playback ----------------------------------------------------------------------------------

// A client that plays a 440 Hz tone into the channel and records what each stage gives back.
class playback_client final : public IHalvexDeviceCallback {
 public:
  // Guards the recording flag and the stage records. The counters are atomic, so the test can read
  // them without it, and the phase is touched only by the playback callback.
  std::mutex lock;
  double phase = 0;
  std::atomic<uint32_t> supply{UINT32_MAX};  // frames to supply per request, at most the block
  std::atomic<uint64_t> requests{0};
  // Requests are numbered from 1, so 0 can stand for "not yet".
  std::atomic<uint64_t> answered_none{0};  // the number of the first request answered with 0
  std::atomic<uint64_t> frames_out{0};
  std::atomic<uint32_t> block{0};
  bool recording = false;
  std::vector<float> stage[3];

  void OnDDC1Stream(IHalvexDevice*, uint32_t, const void*, uint32_t, uint32_t) override {}
  void OnDDC2Stream(IHalvexDevice*, uint32_t, const float*, uint32_t) override {}
  void OnDDC2ProcessedStream(IHalvexDevice*, uint32_t, const float*, uint32_t, float,
                             float) override {}
  void OnAudioStream(IHalvexDevice*, uint32_t, uint32_t s, const float* b, uint32_t frames) override {
    std::lock_guard<std::mutex> g(lock);
    if (s == 2) frames_out += frames;
    if (recording) stage[s].insert(stage[s].end(), b, b + 2 * size_t(frames));
  }
  uint32_t OnAudioPlaybackStream(IHalvexDevice*, uint32_t, float* b, uint32_t frames) override {
    const uint64_t request = ++requests;
    block = frames;
    const uint32_t n = std::min(frames, supply.load());
    uint64_t none = 0;
    // The exchange succeeds only while the stored number is still 0, so a later empty answer
    // cannot overwrite the first.
    if (n == 0) answered_none.compare_exchange_strong(none, request);
    for (uint32_t i = 0; i < n; ++i) {
      // The phase runs on from one block to the next and advances only for frames really supplied,
      // so block borders leave no jump in the tone.
      b[2 * i] = b[2 * i + 1] = float(0.5 * std::sin(phase));
      phase += 2 * pi * 440 / 48000;
    }
    // Frames beyond the returned count are filled with a value far above the tone's 0.5, so any
    // that leak into the output show up at once.
    for (uint32_t i = n; i < frames; ++i) b[2 * i] = b[2 * i + 1] = 7.0f;  // must not be heard
    return n;
  }
  void record(bool on) {
    std::lock_guard<std::mutex> g(lock);
    if (on)
      for (auto& v : stage) v.clear();
    recording = on;
  }
};

TEST(Ddc2Client, PlaybackIsPacedAtTheAudioRateAndResumesWithoutCatchingUp) {
  // Declared before the device is created and alive until after its Release, since the device
  // calls into it.
  playback_client client;
  IHalvexDevice* d = client::new_device();
  ASSERT_TRUE(d);
  d->SetCallback(&client);
  ASSERT_TRUE(d->Open(nullptr));
  ASSERT_TRUE(d->SetPower(TRUE));
  uint32_t ddc1 = 0, h = 0;
  ASSERT_TRUE(d->CreateDDC1(0, &ddc1));
  ASSERT_TRUE(d->CreateDDC2(ddc1, &h));
  // The channel need not run; 1,000 frames become blocks of 1,024.
  ASSERT_TRUE(d->StartAudioPlayback(h, 1000));
  EXPECT_FALSE(d->StartAudio(h, 1024));
  EXPECT_EQ(GetLastError(), 21u) << "live audio needs the running channel first";

  sleep_seconds(0.3);
  EXPECT_EQ(client.block.load(), 1024u);
  client.record(true);
  const uint64_t f0 = client.frames_out.load();
  const double t0 = seconds_now();
  sleep_seconds(2.0);
  const uint64_t f1 = client.frames_out.load();
  const double t1 = seconds_now();
  client.record(false);
  // 2 % of two seconds is 1,920 frames, a little under two blocks, which leaves room for the block
  // under way at each end.
  EXPECT_NEAR((f1 - f0) / (t1 - t0), 48000.0, 48000.0 * 0.02);

  {
    std::lock_guard<std::mutex> g(client.lock);
    // The first second holds exactly 440 periods of the tone, so its amplitude is exact whatever
    // phase the record begins with.
    std::vector<float> s0(client.stage[0].begin(), client.stage[0].begin() + 2 * 48000);
    EXPECT_NEAR(tone_amplitude(s0, 0, 440, 48000), 0.5, 1e-4);
    EXPECT_NEAR(tone_amplitude(s0, 1, 440, 48000), 0.5, 1e-4);
    // The filter is off: stage 1 is stage 0 half the filter's 256 taps later.
    const auto& s1 = client.stage[1];
    // The step of 997 shares no factor with the block length, so the 48 samples fall at different
    // places within their blocks. Equality is exact because a filter that is off only delays.
    for (size_t i = 200; i < 48000; i += 997)
      EXPECT_EQ(s1[2 * (i + 128)], client.stage[0][2 * i]) << i;
    // Volume 20: the final stage is (20/31)^3 of the tone.
    std::vector<float> s2(client.stage[2].begin(), client.stage[2].begin() + 2 * 48000);
    EXPECT_NEAR(tone_amplitude(s2, 0, 440, 48000), 0.5 * std::pow(20.0 / 31, 3), 1e-4);
  }

  // Paused for a second: nothing comes out, and after the resume the pace goes on from
  // there instead of making up the second.
  ASSERT_TRUE(d->PauseAudioPlayback(h));
  // Taken after the pause call returns and compared exactly below, so no block may be delivered
  // once that call is back.
  const uint64_t paused_at = client.frames_out.load();
  sleep_seconds(1.0);
  EXPECT_EQ(client.frames_out.load(), paused_at);
  ASSERT_TRUE(d->ResumeAudioPlayback(h));
  const double r0 = seconds_now();
  sleep_seconds(0.5);
  const uint64_t after = client.frames_out.load() - paused_at;
  const double elapsed = seconds_now() - r0;
  // Half a second is 24,000 frames, so the limit is about 26,048; making up the paused second
  // would add another 48,000.
  EXPECT_LE(after, uint64_t(elapsed * 48000) + 2 * 1024) << "a catch-up burst";
  EXPECT_GE(after, uint64_t(elapsed * 48000 * 0.9) - 1024);

  // Mute silences the final stage only.
  ASSERT_TRUE(d->SetMute(h, TRUE));
  // Gives blocks made before the mute time to pass, as the check below demands zeros from the
  // first recorded sample on.
  sleep_seconds(0.15);
  client.record(true);
  sleep_seconds(0.2);
  client.record(false);
  {
    std::lock_guard<std::mutex> g(client.lock);
    ASSERT_GE(client.stage[2].size(), 2 * 4096u);
    for (float v : client.stage[2]) ASSERT_EQ(v, 0.0f);
    // This record has no fixed length and need not hold whole periods, so the DFT is only
    // approximate and the bound is a loose 0.4 instead of 0.5.
    EXPECT_GT(tone_amplitude(client.stage[0], 0, 440, 48000), 0.4);
  }
  ASSERT_TRUE(d->SetMute(h, FALSE));

  // A client that supplies half a block: the rest of the block is silence, not stale audio.
  client.supply = 512;
  sleep_seconds(0.15);
  client.record(true);
  sleep_seconds(0.2);
  client.record(false);
  {
    std::lock_guard<std::mutex> g(client.lock);
    const auto& s0 = client.stage[0];
    ASSERT_GE(s0.size(), 2 * 2048u);
    // Records grow by whole blocks, so every multiple of 1,024 frames is a block start. Frames 512
    // to 1,023 of each must be 0 and not the 7.0 the client left there.
    for (size_t b = 0; b + 1024 <= s0.size() / 2; b += 1024) {
      for (size_t i = 512; i < 1024; ++i) ASSERT_EQ(s0[2 * (b + i)], 0.0f) << b + i;
      EXPECT_NE(s0[2 * (b + 100)], 0.0f);
    }
  }

  // A client that answers 0 ends the playback thread: no request follows that answer (a
  // request may be under way as the supply changes, so the count is taken from the answer
  // itself); StopAudio still succeeds.
  client.supply = 0;
  // Waits in steps of 10 ms, at most 2 s, for the first empty answer.
  for (int i = 0; i < 200 && client.answered_none.load() == 0; ++i) Sleep(10);
  const uint64_t last = client.answered_none.load();
  ASSERT_NE(last, 0u) << "no request within 2 s";
  sleep_seconds(0.2);
  // 0.2 s would hold about nine more blocks of 1,024 frames, so a thread still running would have
  // raised the count.
  EXPECT_EQ(client.requests.load(), last);
  EXPECT_TRUE(d->ResumeAudioPlayback(h));
  EXPECT_TRUE(d->StopAudio(h));
  // The supply is still 0, so this playback gets an empty answer to its first request; starting
  // and stopping must succeed all the same.
  ASSERT_TRUE(d->StartAudioPlayback(h, 64)) << "a new playback after the stop";
  EXPECT_TRUE(d->StopAudio(h));
  d->Release();
}

}  // namespace
