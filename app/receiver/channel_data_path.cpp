// The channel's data path on the API's threads: the DDC2 spectrum with its compensation
// and notch overlay, levels and the squelch test, the audio spectrum, the three audio
// stages with the recording feed, and the playback pull.
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "receiver/critical_hold.h"

#include "receiver/receiver.h"
#include "receiver/receiver_channel.h"
#include "receiver/receiver_range.h"

namespace {


// Gain applied to stage 2 samples on their way to the listener: a sample of 0.005 leaves
// OnAudioStream as 0.5.
constexpr float kOutputScale = 100.0f;

}  // namespace

// Makes every allocation before publishing any pointer, so a failure frees what was obtained and
// leaves the members as they were. The spectrum and audio pointers are set inside the locks under
// which the data path tests them. Existing buffers are not released here, so FreeBuffers has to
// come first on a repeated call.
bool CtbReceiverChannel::AllocateBuffers() {
  uint8_t* block = static_cast<uint8_t*>(
      VirtualAlloc(nullptr, kSpectrumBlockBytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
  float* left = static_cast<float*>(malloc(2 * size_t(kMaxFFT) * sizeof(float)));
  StereoFrame16* record = amFlag ? static_cast<StereoFrame16*>(
                                       malloc(size_t(kAudioBlock) * sizeof(StereoFrame16)))
                                 : nullptr;
  StereoFrame* frames = static_cast<StereoFrame*>(malloc(3 * size_t(kAudioBlock) * sizeof(StereoFrame)));
  if (!block || !left || (amFlag && !record) || !frames) {
    if (block) VirtualFree(block, 0, MEM_RELEASE);
    free(left);
    free(record);
    free(frames);
    return false;
  }
  {
    CriticalHold hold(ddc2SpectrumLock);
    spectrumBlock = block;
    spectrum = reinterpret_cast<float*>(block);
    // One block holds three arrays 128 KiB apart, which gives each of them room for 32,768 floats.
    curve = reinterpret_cast<float*>(block + 128 * 1024);
    overlay = reinterpret_cast<float*>(block + 256 * 1024);
    notchOverlayDirty = 1;
  }
  {
    CriticalHold hold(audioSpectrumLock);
    audioLeft = left;
    audioRight = left + kMaxFFT;
  }
  recordBuffer = record;
  playbackInput = frames;
  playbackCarry = frames + kAudioBlock;
  outputBuffer = frames + 2 * kAudioBlock;
  carryCount = 0;
  FetchCompensation();
  return true;
}

// Only spectrumBlock, audioLeft and playbackInput are freed for their groups, because the other
// pointers lead into the same allocations. The recording and playback buffers have no lock, so the
// audio callbacks that use them must have stopped before this runs.
void CtbReceiverChannel::FreeBuffers() {
  {
    CriticalHold hold(ddc2SpectrumLock);
    if (spectrumBlock) VirtualFree(spectrumBlock, 0, MEM_RELEASE);
    spectrumBlock = nullptr;
    spectrum = curve = overlay = nullptr;
  }
  {
    CriticalHold hold(audioSpectrumLock);
    free(audioLeft);
    audioLeft = audioRight = nullptr;
  }
  free(recordBuffer);
  recordBuffer = nullptr;
  free(playbackInput);
  playbackInput = playbackCarry = outputBuffer = nullptr;
  carryCount = 0;
}

void CtbReceiverChannel::FetchCompensation() {
  CriticalHold hold(ddc2SpectrumLock);
  if (!spectrumBlock || !device || !range) return;
  // The sum is formed in 64 bits so that a negative offset works: a centre of 100,000,000 with an
  // offset of -25,000 asks for 99,975,000. The curve gets FFTSize() points and has to be fetched
  // again whenever that size changes.
  device->GetSpectrumCompensation(uint32_t(int64_t(range->centerFrequency) + ddc2Offset),
                                  ddc2SampleRate, curve, FFTSize());
}

// The FFT, its history and the overlay must agree on one size, so they change together under the
// lock that OnDDC2Stream holds. Setting the current value again succeeds without events; values
// above 5 are refused.
bool CtbReceiverChannel::SetSpectrumResolution(uint32_t resolution) {
  if (resolution == spectrumResolution) return true;
  if (resolution > 5) return false;
  {
    CriticalHold hold(ddc2SpectrumLock);
    spectrumResolution = resolution;
    TFFT_F32_SetSize(&ddc2FFT, FFTSize());
    ddc2History.SetCapacity(std::min(kHistoryLimit, FFTSize()));
    notchOverlayDirty = 1;
  }
  FetchCompensation();
  Notify(kChannelEventSpectrumRestart);
  Notify(kChannelEventSpectrumResolution);
  return true;
}

bool CtbReceiverChannel::SetAudioSpectrumResolution(uint32_t resolution) {
  if (resolution == audioSpectrumResolution) return true;
  if (resolution > 5) return false;
  {
    CriticalHold hold(audioSpectrumLock);
    audioSpectrumResolution = resolution;
    TFFT_F32_SetSize(&audioFFT, AudioFFTSize());
    audioHistory.SetCapacity(std::min(kHistoryLimit, AudioFFTSize()));
  }
  Notify(kChannelEventAudioSpectrumRestart);
  Notify(kChannelEventAudioSpectrumResolution);
  return true;
}

// For each enabled notch, measures a high-pass filter's response and mirrors it around the notch's
// bin, which turns the low-frequency stop band into a dip. The dips of two notches add up.
void CtbReceiverChannel::UpdateNotchOverlay() {
  // Runs inside the DDC2 spectrum lock (from the data path, or from a caller holding it).
  if (!overlay) return;
  const uint32_t n = FFTSize();
  memset(overlay, 0, n * sizeof(float));
  float* work = static_cast<float*>(malloc(n * sizeof(float)));
  if (!work) return;  // flat until a later spectrum succeeds
  // Cleared only once the work buffer exists, so a failed allocation leaves the flag set and the
  // next spectrum tries again.
  notchOverlayDirty = 0;
  const double rate = double(ddc2SampleRate);
  for (uint32_t k = 0; k < 2; ++k) {
    if (!notch[k].enabled) continue;
    TFIR_F32 fir;
    TFIR_SetLength(&fir, std::min(notch[k].length, n));
    TFIR_SetType(&fir, kFIRHighPass);
    TFIR_SetWindow(&fir, 4);
    TFIR_SetSampleRate(&fir, rate);
    // Half the bandwidth, because the mirrored response covers both sides of the centre.
    TFIR_SetCutoffLow(&fir, notch[k].bandwidth / 2.0);
    // Frequency 0 belongs in the middle of the spectrum. With a rate of 48,000 and n = 4,096, a
    // notch at 12,000 gives (24,000 + 12,000) / 48,000 * 4,096 = bin 3,072.
    const int64_t p = int64_t(ceil((rate / 2.0 + notch[k].frequency) / rate * n));
    TFFT_F32 fft;
    TFFT_F32_SetSize(&fft, n);
    TFFT_F32_SetWindow(&fft, 0);
    TFFT_F32_SetFloor(&fft, -200);
    memset(work, 0, n * sizeof(float));
    // A unit impulse makes the filter put out its impulse response, and the spectrum of that is
    // its frequency response.
    work[0] = 1.0f;
    TFIR_F32_2CH_ProcessFloat(&fir, work, work, int32_t(n));
    TFFT_F32_ProcessRealFloat(&fft, work, work);
    const uint32_t half = n / 2;
    // The largest value becomes the zero reference, so the overlay never raises a bin and leaves
    // the pass band near 0.
    float g = work[0];
    for (uint32_t l = 1; l < half; ++l) g = std::max(g, work[l]);
    const int64_t nn = n;
    for (uint32_t l = 0; l < half; ++l) {
      const float v = work[l] - g;
      // The two writes cover all n bins once, wrapping at the ends. For p = 3,072 and n = 4,096
      // the lower side fills 3,071 down to 1,024, and the upper side fills 3,072 to 4,095 and then
      // 0 to 1,023.
      overlay[((p - 1 - int64_t(l)) % nn + nn) % nn] += v;
      overlay[((p + int64_t(l)) % nn + nn) % nn] += v;
    }
  }
  free(work);
}

// Adds samples to the history and does nothing more until a full window is due. The listener gets
// the channel's own buffer with the lock held, and the next spectrum overwrites it.
void CtbReceiverChannel::OnDDC2Stream(const float* samples, uint32_t count) {
  CriticalHold hold(ddc2SpectrumLock);
  if (!spectrum || !samples) return;
  const ComplexSample* w =
      ddc2History.AppendAndTakeWindow(reinterpret_cast<const ComplexSample*>(samples), count);
  if (!w) return;
  const uint32_t n = FFTSize();
  TFFT_F32_ProcessComplexFloat(&ddc2FFT, spectrum, &w->re);
  AddSpectra(spectrum, curve, n);
  if (notchOverlayDirty) UpdateNotchOverlay();
  if (notch[0].enabled || notch[1].enabled) AddSpectra(spectrum, overlay, n);
  CtbListenerSlot<IReceiverChannelCallback>::Call l(listener);
  if (l) l->OnChannelSpectrum(this, spectrum, n);
}

// Uses only the peak and RMS values; the samples are ignored. The squelch level is stored even
// when the level squelch is off.
void CtbReceiverChannel::OnDDC2ProcessedStream(const float*, uint32_t, float peak, float rms) {
  const float rms_dbm = AmplitudeToDbm(rms);
  if (recorder.writer) recorder.writer->SetInfo(6, &rms_dbm, sizeof(rms_dbm));
  bool changed = false;
  uint32_t state = 0;
  {
    CriticalHold hold(squelchLock);
    const int16_t level = SquelchLevel(rms_dbm);
    squelch.level = level;
    if (squelchSettings & kSquelchLevel) {
      // Only the level bit changes and other squelch causes stay. A level equal to the threshold
      // opens: with a threshold of -80, -81 sets the bit and -80 clears it.
      state = (level < SquelchThreshold(squelchSettings)) ? (squelch.state | kSquelchLevel)
                                                          : (squelch.state & ~kSquelchLevel);
      changed = state != squelch.state;
      squelch.state = state;
    }
  }
  // Called after squelchLock is released, with the state copied while it was held.
  if (changed) OnSquelchStateChanged(state, true);
  const float peak_dbm = AmplitudeToDbm(peak);
  CtbListenerSlot<IReceiverChannelCallback>::Call l(listener);
  if (l) l->OnSignalLevel(this, peak_dbm, rms_dbm);
}

void CtbReceiverChannel::OnAudioStream(uint32_t stage, const float* frames, uint32_t count) {
  // Each call into the listener is counted on its own: nothing else here holds it.
  using Call = CtbListenerSlot<IReceiverChannelCallback>::Call;
  switch (stage) {
    case 0: {
      if (Call l(listener); l) l->OnAudioData(this, frames, count, 0);
      CriticalHold hold(audioSpectrumLock);
      if (!audioLeft) return;
      const StereoFrame* w =
          audioHistory.AppendAndTakeWindow(reinterpret_cast<const StereoFrame*>(frames), count);
      if (!w) return;
      const uint32_t n = AudioFFTSize();
      for (uint32_t i = 0; i < n; ++i) {
        audioLeft[i] = w[i].left;
        audioRight[i] = w[i].right;
      }
      TFFT_F32_ProcessRealFloat(&audioFFT, audioLeft, audioLeft);
      // A real input of n samples yields n / 2 usable bins, and only the left channel's are
      // delivered.
      if (Call l(listener); l) l->OnAudioSpectrum(this, audioLeft, n / 2);
      return;
    }
    case 1: {
      if (Call l(listener); l) l->OnAudioData(this, frames, count, 1);
      // The recording flag is not tested here: the writer gets the audio whether or not a
      // recording runs.
      IMlvWaveFileWriter* w = recorder.writer;
      if (!w) return;
      if (amFlag && recordBuffer) {
        // In pieces of one block: the 16-bit buffer holds one block's output at 8 kHz.
        for (uint32_t at = 0; at < count; at += kAudioBlock) {
          const uint32_t piece = std::min(kAudioBlock, count - at);
          const int32_t out = TFIR_F32_2CH_ProcessFloatToInt16(
              &recordResampler, &recordBuffer[0].left, frames + 2 * size_t(at), int32_t(piece));
          if (out > 0) w->Write(recordBuffer, uint32_t(out), 0);
        }
      } else if (!amFlag) {
        w->Write(frames, count, 0);
      }
      return;
    }
    case 2: {
      if (!outputBuffer) return;
      for (uint32_t at = 0; at < count; at += kAudioBlock) {
        const uint32_t piece = std::min(kAudioBlock, count - at);
        const float* in = frames + 2 * size_t(at);
        float* out = &outputBuffer[0].left;
        // The input is const, so scaling goes into a buffer of one block; longer input is
        // delivered in several calls.
        for (uint32_t i = 0; i < 2 * piece; ++i) out[i] = in[i] * kOutputScale;
        if (Call l(listener); l) l->OnAudioOutput(this, out, piece);
      }
      return;
    }
    default:
      return;
  }
}

// Always delivers count stereo frames, so the buffer needs room for 2 * count floats even when the
// player supplies mono.
uint32_t CtbReceiverChannel::FillFromPlayer(float* frames, uint32_t count) {
  // Whatever the player does not supply is silence.
  const bool mono = playbackMono.load();
  const uint32_t frame_bytes = mono ? 4 : 8;
  uint32_t got = 0, flags = 0;
  if (recorder.player) recorder.player->Fill(frames, count, count * frame_bytes, &got, &flags);
  if (got > count) got = count;
  memset(reinterpret_cast<uint8_t*>(frames) + size_t(got) * frame_bytes, 0,
         size_t(count - got) * frame_bytes);
  if (mono)
    for (uint32_t i = count; i-- > 0;) frames[2 * i + 1] = frames[2 * i] = frames[i];
  return count;
}

// At 48 kHz the player fills the request directly. At 8 kHz, frames left over from the previous
// call go out first, then new ones are resampled into playbackCarry and the surplus is kept for
// the next call.
uint32_t CtbReceiverChannel::OnAudioPlaybackStream(float* frames, uint32_t count) {
  if (!playbackInput || !playbackCarry || !frames) return 0;
  if (!playback8k.load()) return FillFromPlayer(frames, count);
  uint32_t done = std::min(carryCount, count);
  memcpy(frames, playbackCarry, size_t(done) * sizeof(StereoFrame));
  carryCount -= done;
  memmove(playbackCarry, playbackCarry + done, size_t(carryCount) * sizeof(StereoFrame));
  uint32_t up = 1, down = 1;
  TFIR_GetRatio(&playbackResampler, &up, &down);
  // One pass reads the request's worth of 8 kHz frames, never more than the carry-over
  // can take once resampled.
  uint32_t reads = uint32_t(uint64_t(count) * down / up);
  reads = std::min(reads, uint32_t(uint64_t(kAudioBlock) * down / up));
  // A small request can round down to nothing. At a ratio of 6 to 1, a request for 4 frames
  // computes 0, reads 1, gets 6 and carries 2 over.
  if (reads == 0) reads = 1;
  // Whenever the loop runs its body the carry-over is empty, so the resampler may write from the
  // start of playbackCarry.
  while (done < count) {
    FillFromPlayer(&playbackInput[0].left, reads);
    const int32_t out = TFIR_F32_2CH_ProcessFloat(&playbackResampler, &playbackCarry[0].left,
                                                  &playbackInput[0].left, int32_t(reads));
    carryCount = out > 0 ? uint32_t(out) : 0;
    // Without output the loop could not advance; the rest of the request becomes silence below.
    if (carryCount == 0) break;
    const uint32_t take = std::min(carryCount, count - done);
    memcpy(frames + 2 * size_t(done), playbackCarry, size_t(take) * sizeof(StereoFrame));
    done += take;
    carryCount -= take;
    memmove(playbackCarry, playbackCarry + take, size_t(carryCount) * sizeof(StereoFrame));
  }
  if (done < count) memset(frames + 2 * size_t(done), 0, size_t(count - done) * sizeof(StereoFrame));
  return count;
}
