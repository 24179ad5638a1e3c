// The demo channel's audio as the operator hears, records and plays it: stage 2 through a
// waveOut stream into ALSA's capture file, recordings read by sox, and recordings (ours and
// sox's) played back through the channel into the capture.
#include <algorithm>
#include <cmath>
#include <functional>

#include "demo_support.h"
#include "receiver/waveout_output.h"
#include "services/app_context.h"
#include "support/skip.h"

using namespace rcv_test;

namespace {

constexpr double kRate = 48000.0;

// Left or right channel of interleaved frames, the middle 80 % of what lies between the
// silence before playback starts and after it ends.
std::vector<float> Middle(const std::vector<float>& frames, int side) {
  std::vector<float> out;
  size_t first = 0, last = frames.size() / 2;
  while (first < last && frames[2 * first] == 0.0f && frames[2 * first + 1] == 0.0f) ++first;
  while (last > first && frames[2 * last - 2] == 0.0f && frames[2 * last - 1] == 0.0f) --last;
  const size_t n = last - first, from = first + n / 10, to = last - n / 10;
  for (size_t i = from; i < to; ++i) out.push_back(frames[2 * i + side]);
  return out;
}

double Amplitude(const std::vector<float>& x, double f, double rate) {
  return ToneAmplitude(x.data(), x.size(), 1, f, rate);
}

// The stretches of x that were played, at least min_length long: the test device takes
// samples at its own pace, so the file holds short gaps of silence where the queue ran dry.
std::vector<std::pair<size_t, size_t>> PlayedStretches(const std::vector<float>& x,
                                                       size_t min_length) {
  std::vector<std::pair<size_t, size_t>> out;
  for (size_t i = 0; i < x.size();) {
    size_t j = i;
    size_t zeros = 0;
    while (j < x.size() && zeros < 32) zeros = x[j++] == 0.0f ? zeros + 1 : 0;
    const size_t end = j - zeros;
    if (end >= i + min_length) out.emplace_back(i, end);
    i = j;
  }
  return out;
}

// The tone's amplitude over the stretches that were played.
double PlayedAmplitude(const std::vector<float>& x, double f, double rate) {
  double weighted = 0;
  size_t total = 0;
  for (auto [from, to] : PlayedStretches(x, 2401)) {
    const std::vector<float> run(x.begin() + from, x.begin() + to);
    weighted += Amplitude(run, f, rate) * run.size();
    total += run.size();
  }
  return total ? weighted / total : 0;
}

// What the channel played, the device's gaps cut out: the gaps are silence the device
// inserted while it waited, so the samples on both sides of one follow each other in the
// stream. A transform over the uncut capture sees a phase jump at every gap (one each
// 170 ms or so here), and its peak moves by a step or two.
std::vector<float> PlayedSamples(const std::vector<float>& x) {
  std::vector<float> out;
  for (auto [from, to] : PlayedStretches(x, 1)) out.insert(out.end(), x.begin() + from, x.begin() + to);
  return out;
}

double Rms(const std::vector<float>& x) {
  double s = 0;
  for (float v : x) s += double(v) * v;
  return x.empty() ? 0 : std::sqrt(s / x.size());
}

std::vector<float> ReadFloats(const std::string& path) {
  const std::vector<uint8_t> b = ReadFileBytes(path);
  std::vector<float> out(b.size() / 4);
  if (!out.empty()) memcpy(out.data(), b.data(), out.size() * 4);
  return out;
}

class ChannelAudioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (CapturePath().empty()) HALVEX_SKIP_MISSING_TOOL("this run has no capture of the sound device");
    BindLibraries();
    folder = ScratchFolder(::testing::UnitTest::GetInstance()->current_test_info()->name());
    AppContext.data_folder = TmyString(folder.c_str());
    ASSERT_TRUE(rx.Open(nullptr));
    ch = rx.ranges[0]->CreateChannel();
    ASSERT_NE(ch, nullptr);
    ch->listener = &events;
    ch->Recorder()->SetCallback(&recorder);
    ch->SetEnabled(true);
    ASSERT_TRUE(ch->SetFrequency(1000000));
    PowerOnAmOnly(rx);
    ASSERT_TRUE(ch->running);
    stream = output.CreateStream("CH00(AM)");
    stream->Configure(CtbReceiverChannel::kAudioBlock, 40, 3, 8);
    events.output = stream;
    Pump(500);  // past the start of the stream
  }
  void TearDown() override { rx.Close(); }

  // Plays for a while with the stream open; returns the captured frames and keeps the
  // stage-1 audio of the same time in stage1.
  std::vector<float> Listen(int milliseconds) {
    events.ClearAudio();
    events.keepStage1 = true;
    EXPECT_TRUE(stream->Open());
    Pump(milliseconds);
    stream->Close();
    events.keepStage1 = false;
    stage1 = events.Stage1();
    return CaptureFrames(0, static_cast<TWaveOutDispatcher*>(stream->dispatcher)->Is16Bit());
  }

  bool HaveSox() {
    return HaveNative("/usr/bin/sox");
  }

  CtbReceiver rx;
  CtbReceiverChannel* ch = nullptr;
  ChannelEvents events;
  RecorderEvents recorder;
  TAudioOutputManager output;
  TAudioOutputStream* stream = nullptr;
  std::vector<float> stage1;
  std::string folder;
};

TEST_F(ChannelAudioTest, ToneReachesTheSoundDeviceAtTheVolumeCurve) {
  rx.masterVolume = 16;
  ch->channelVolume = 20;
  ch->ApplyVolume();
  const std::vector<float> played = Listen(1500);
  ASSERT_GT(played.size(), 2 * 48000u);
  const double a1 = Amplitude(Middle(stage1, 0), 1000.0, kRate);
  ASSERT_GT(a1, 1e-4);
  // The API scales stage 2 by (v / 31)^3 with v = 16 x 20 / 31 = 10; the channel by 100.
  const double want = a1 * std::pow(10.0 / 31.0, 3) * 100.0;
  for (int side = 0; side < 2; ++side) {
    const std::vector<float> x = Middle(played, side);
    EXPECT_NEAR(PeakFrequency(x.data(), x.size(), 1, kRate, 500, 2000, 10), 1000.0, 10.0);
    EXPECT_NEAR(PlayedAmplitude(x, 1000.0, kRate), want, want * 0.05) << "side " << side;
  }
}

TEST_F(ChannelAudioTest, SilenceCasesAndFullVolume) {
  // With the AGC on, as loaded settings have it, the audio stands near its reference.
  ch->agcEnabled = 1;
  ch->ApplyAGC();
  ch->channelVolume = 20;
  ch->ApplyVolume();
  struct Case {
    const char* name;
    std::function<void()> set, reset;
  } cases[] = {
      {"volume 0", [&] { ch->channelVolume = 0; ch->ApplyVolume(); },
       [&] { ch->channelVolume = 20; ch->ApplyVolume(); }},
      {"mute", [&] { ch->SetSquelchMute(true); }, [&] { ch->SetSquelchMute(false); }},
      {"squelch above the level",
       [&] {
         const int16_t level = SquelchLevel(events.lastRms.load());
         const uint32_t word = MakeSquelchSettings(3, int16_t(level + 20));
         ch->SetSquelch(&word);
         PumpUntil([&] { return ch->muteWord != 0; }, 2000);
       },
       [&] {
         const uint32_t word = MakeSquelchSettings(0, -50);
         ch->SetSquelch(&word);
       }},
  };
  for (const Case& c : cases) {
    c.set();
    Pump(300);  // what was queued before drains
    const std::vector<float> played = Listen(800);
    EXPECT_LT(Rms(Middle(played, 0)), 1e-6) << c.name;
    EXPECT_LT(Rms(Middle(played, 1)), 1e-6) << c.name;
    EXPECT_GT(Rms(Middle(stage1, 0)), 1e-4) << c.name << ": stage 1 still carries audio";
    c.reset();
  }
  rx.SetVolume(31);
  ch->channelVolume = 31;
  ch->ApplyVolume();
  Pump(300);
  const std::vector<float> loud = Listen(800);
  float peak = 0;
  for (float v : Middle(loud, 0)) peak = std::max(peak, std::fabs(v));
  EXPECT_GE(peak, 0.999f);  // full scale reached
}

TEST_F(ChannelAudioTest, RecordingsAreReadBySoxAndPlayBack) {
  if (!HaveSox()) HALVEX_SKIP_MISSING_TOOL("sox is not installed");
  // The AM channel records 8 kHz 16-bit stereo WAV, resampled by the channel itself.
  const std::string path = folder + "am_1000k.wav";
  ASSERT_TRUE(ch->Recorder()->StartRecording(path.c_str(), 0, 0));
  RecorderStatus s;
  ASSERT_TRUE(ch->Recorder()->GetStatus(&s));
  EXPECT_EQ(s.state, kRecStateRecording);
  EXPECT_EQ(s.sampleRate, 8000u);
  Pump(2000);
  ASSERT_TRUE(ch->Recorder()->Stop(0));
  ASSERT_TRUE(PumpUntil([&] { return !recorder.fileName.empty(); }, 2000));
  char file[MAX_PATH];
  WideCharToMultiByte(CP_ACP, 0, recorder.fileName.c_str(), -1, file, MAX_PATH, nullptr, nullptr);
  ASSERT_TRUE(FileExists(file)) << file;
  EXPECT_EQ(recorder.lastStatus.state & kRecStateRecording, 0);

  const std::string info = folder + "info.txt", raw = folder + "am.f32";
  ASSERT_EQ(RunNative("/usr/bin/sox --i -r '" + UnixPath(file) + "' > '" + UnixPath(info) +
                          "' && /usr/bin/sox --i -c '" + UnixPath(file) + "' >> '" + UnixPath(info) +
                          "' && /usr/bin/sox --i -b '" + UnixPath(file) + "' >> '" + UnixPath(info) +
                          "' && /usr/bin/sox '" + UnixPath(file) + "' -t raw -e float -b 32 '" +
                          UnixPath(raw) + "'",
                      folder + "sox.done"),
            0);
  const std::vector<uint8_t> text = ReadFileBytes(info);
  EXPECT_EQ(std::string(text.begin(), text.end()), "8000\n2\n16\n");
  const std::vector<float> rec = ReadFloats(raw);
  ASSERT_GT(rec.size(), 2 * 8000u);
  for (int side = 0; side < 2; ++side) {
    const std::vector<float> x = Middle(rec, side);
    EXPECT_NEAR(PeakFrequency(x.data(), x.size(), 1, 8000.0, 300, 3000, 10), 1000.0, 10.0);
  }

  // Played back through the channel: the recording's tone comes out of the device.
  ASSERT_TRUE(ch->Recorder()->OpenFile(recorder.fileName.c_str()));
  EXPECT_TRUE(ch->playing);
  EXPECT_FALSE(ch->Recorder()->StartRecording((folder + "no.wav").c_str(), 0, 0));
  const std::vector<float> played = Listen(1200);
  const std::vector<float> x = PlayedSamples(Middle(played, 0));
  EXPECT_NEAR(PeakFrequency(x.data(), x.size(), 1, kRate, 300, 3000, 10), 1000.0, 10.0);
  ch->Recorder()->Stop(0);
  ASSERT_TRUE(PumpUntil([&] { return !ch->playing; }, 2000));
}

TEST_F(ChannelAudioTest, SoxFilesPlayOrAreRefused) {
  if (!HaveSox()) HALVEX_SKIP_MISSING_TOOL("sox is not installed");
  const std::string mono8k = folder + "tone440_8k.wav", stereo48k = folder + "tone660_48k.wav",
                    cd = folder + "tone_44k.wav";
  ASSERT_EQ(RunNative("/usr/bin/sox -n -r 8000 -c 1 -b 16 '" + UnixPath(mono8k) +
                          "' synth 4 sine 440 gain -6 && /usr/bin/sox -n -r 48000 -c 2 -b 16 '" +
                          UnixPath(stereo48k) + "' synth 4 sine 660 gain -6 && /usr/bin/sox -n -r 44100 -c 2 -b 16 '" +
                          UnixPath(cd) + "' synth 1 sine 440",
                      folder + "sox.done"),
            0);
  struct Case {
    const std::string* path;
    double tone;
  } cases[] = {{&mono8k, 440.0}, {&stereo48k, 660.0}};
  for (const Case& c : cases) {
    wchar_t wide[MAX_PATH];
    MultiByteToWideChar(CP_ACP, 0, c.path->c_str(), -1, wide, MAX_PATH);
    ASSERT_TRUE(ch->Recorder()->OpenFile(wide)) << *c.path << " " << GetLastError();
    Pump(400);
    const std::vector<float> played = Listen(1200);
    for (int side = 0; side < 2; ++side) {
      const std::vector<float> x = PlayedSamples(Middle(played, side));
      ASSERT_GT(x.size(), 10000u);
      EXPECT_NEAR(PeakFrequency(x.data(), x.size(), 1, kRate, 200, 2000, 5), c.tone, 5.0) << *c.path;
    }
    ch->Recorder()->Stop(0);
    ASSERT_TRUE(PumpUntil([&] { return !ch->playing; }, 2000));
  }
  wchar_t wide[MAX_PATH];
  MultiByteToWideChar(CP_ACP, 0, cd.c_str(), -1, wide, MAX_PATH);
  EXPECT_FALSE(ch->Recorder()->OpenFile(wide));  // 44.1 kHz cannot be played
  EXPECT_FALSE(ch->playing);
  // A file that is not there: the reader's reason stays for the caller.
  MultiByteToWideChar(CP_ACP, 0, (folder + "absent.wav").c_str(), -1, wide, MAX_PATH);
  SetLastError(0);
  EXPECT_FALSE(ch->Recorder()->OpenFile(wide));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
}

TEST_F(ChannelAudioTest, PreRecordedSecondsStartTheFile) {
  IRecorder* r = ch->Recorder();
  ASSERT_TRUE(r->SetPreRecordLength(10));  // one second
  uint32_t tenths = 0;
  uint64_t capacity = 0;
  ASSERT_TRUE(r->GetPreRecordInfo(&tenths, &capacity));
  EXPECT_EQ(tenths, 10u);
  EXPECT_GE(capacity, 8000u * 4);  // a second of 8 kHz 16-bit stereo
  ASSERT_TRUE(PumpUntil([&] {
    uint64_t fill = 0;
    return r->GetPreRecordFill(&fill) && fill >= 8000u * 4;
  }, 4000));
  ASSERT_TRUE(r->StartRecording((folder + "prerecorded.wav").c_str(), 0, 0));
  // The flush is told on the UI thread: begun, then ended.
  ASSERT_TRUE(PumpUntil([&] { return recorder.preRecord.size() >= 2; }, 4000));
  EXPECT_EQ(recorder.preRecord, (std::vector<uint32_t>{1, 0}));
  Pump(300);
  r->Stop(0);
  ASSERT_TRUE(PumpUntil([&] { return !recorder.fileName.empty(); }, 2000));
  char file[MAX_PATH];
  WideCharToMultiByte(CP_ACP, 0, recorder.fileName.c_str(), -1, file, MAX_PATH, nullptr, nullptr);
  // About a second from before the start, and the 0.3 s after it.
  const size_t bytes = ReadFileBytes(file).size();
  EXPECT_GE(bytes, 44u + 8000u * 4 * 12 / 10) << file;
}

TEST_F(ChannelAudioTest, RecorderPausesCountTheirReasons) {
  const std::string path = folder + "pause.wav";
  RecorderOptions o;
  ch->Recorder()->GetOptions(&o);
  o.bits &= uint8_t(~kRecOptPauseSquelched);
  ASSERT_TRUE(ch->Recorder()->SetOptions(&o));
  ASSERT_TRUE(ch->Recorder()->StartRecording(path.c_str(), 0, 0));
  // Squelch closed above the level.
  const uint32_t closed = MakeSquelchSettings(3, int16_t(SquelchLevel(events.lastRms.load()) + 20));
  ch->SetSquelch(&closed);
  ASSERT_TRUE(PumpUntil([&] { return ch->muteWord != 0; }, 2000));
  EXPECT_EQ(ch->pauseNesting, 0);
  // Turning pause-while-squelched on pauses at once.
  o.bits |= kRecOptPauseSquelched;
  ASSERT_TRUE(ch->Recorder()->SetOptions(&o));
  EXPECT_EQ(ch->pauseNesting, 1);
  EXPECT_EQ(ch->squelchPause, 1);
  // The user pauses too; the squelch opens; the writer stays paused until the user resumes.
  ASSERT_TRUE(ch->Recorder()->Pause());
  EXPECT_EQ(ch->pauseNesting, 2);
  const uint32_t open = MakeSquelchSettings(0, -50);
  ch->SetSquelch(&open);
  ASSERT_TRUE(PumpUntil([&] { return ch->squelchPause == 0; }, 2000));
  EXPECT_EQ(ch->pauseNesting, 1);
  IMlvWaveFileWriter* w = ch->recorder.writer;
  Pump(300);  // blocks the writer took before the pause are written out
  const uint64_t held = w->GetDuration();
  Pump(500);
  EXPECT_EQ(w->GetDuration(), held);
  ASSERT_TRUE(ch->Recorder()->Resume());
  EXPECT_EQ(ch->pauseNesting, 0);
  Pump(500);
  EXPECT_GT(w->GetDuration(), held);
  ch->Recorder()->Stop(0);
  // A time limit stops the recording on the UI thread and tells the listener.
  recorder.codes.clear();
  ASSERT_TRUE(ch->Recorder()->StartRecording((folder + "limited.wav").c_str(), 1, 0));
  ASSERT_TRUE(PumpUntil([&] { return !ch->recording; }, 4000));
  EXPECT_EQ(recorder.lastStatus.state & kRecStateRecording, 0);
}

}  // namespace
