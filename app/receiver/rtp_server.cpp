/*
 * Streams 48 kHz stereo float audio as RTP over UDP, encoded by an ACM codec or as big-endian
 * 16-bit PCM. PushAudio copies the caller's audio into a block from freeQueue and passes it
 * through filledQueue to the sender thread, which resamples, packs, encodes and sends it, then
 * returns the block. Start picks the format and builds codec, buffers and socket before the thread
 * runs; Stop ends the thread before releasing them. The lock covers the running flag and both
 * queues, while conversion and sending happen outside it.
 */
#include "rtp_server.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "receiver/thread_join.h"

namespace {

// One row per value of Start's format argument. The channel count also picks the resampler in
// SenderLoop, and monoTaps applies to the mono one only.
struct FormatRow {
  uint8_t payloadType;
  bool acm;
  uint32_t rate;
  uint16_t channels;
  double lowPass;
  uint32_t monoTaps;
  uint16_t acmTag;
};

constexpr FormatRow kFormats[4] = {
    {0, true, 8000, 1, 3400.0, 256, WAVE_FORMAT_MULAW},
    {8, true, 8000, 1, 3400.0, 256, WAVE_FORMAT_ALAW},
    {10, false, 44100, 2, 16000.0, 8000, 0},
    {11, false, 44100, 1, 16000.0, 8000, 0},
};

// The codec's format for our fixed source, asked of the codec once per tag: the question
// walks every installed codec and costs tens of milliseconds, once per stream of a
// settings change that restarts all 24.
MMRESULT SuggestedFormat(const WAVEFORMATEX& source, WAVEFORMATEX* format) {
  struct Answer {
    WAVEFORMATEX source;
    WAVEFORMATEX format;
  };
  static std::mutex lock;
  static std::vector<Answer> answers;
  // Shared by all servers and held through the codec query, so a second stream asking the same
  // question waits and then finds the answer stored.
  std::lock_guard<std::mutex> hold(lock);
  for (const Answer& a : answers)
    if (memcmp(&a.source, &source, sizeof source) == 0 && a.format.wFormatTag == format->wFormatTag) {
      *format = a.format;
      return 0;
    }
  // The tag is the only input taken from format. It is saved across the clearing, and the
  // WFORMATTAG flag then limits the suggestion to it.
  const uint16_t tag = format->wFormatTag;
  *format = {};
  format->wFormatTag = tag;
  WAVEFORMATEX asked = source;
  const MMRESULT mm = acmFormatSuggest(nullptr, &asked, format, sizeof(WAVEFORMATEX), ACM_FORMATSUGGESTF_WFORMATTAG);
  // Failures are not stored, so the next start asks again.
  if (mm == 0) answers.push_back({source, *format});
  return mm;
}

}  // namespace

CtbRTPServer::CtbRTPServer() {
  InitializeCriticalSection(&lock);
  InitializeConditionVariable(&condition);
  srand(GetTickCount() * uint32_t(rand()));
  // Set once per server: a stop and restart carries on the numbering.
  sequence = uint16_t(rand());
}

// The 8,000-tap design took some milliseconds for each of the 24 channels at start-up, where
// most never stream: it waits for the first start.
void CtbRTPServer::DesignResamplers() {
  if (resamplersDesigned) return;
  resamplersDesigned = true;
  TFIR_SetLength(&monoResampler, 256);
  TFIR_SetType(&monoResampler, kFIRLowPass);
  TFIR_SetWindow(&monoResampler, 4);
  TFIR_SetSampleRate(&monoResampler, 48000.0);
  TFIR_SetCutoffHigh(&monoResampler, 3400.0);
  // One output sample for six inputs, 48000 to 8000 Hz. SelectFormat replaces ratio and cutoff
  // with those of the chosen row.
  TFIR_F32_SetRatio(&monoResampler, 1, 6);
  // Scales floats of full scale 1.0 to the 16-bit range.
  TFIR_SetGain(&monoResampler, 32767.0);
  TFIR_SetLength(&stereoResampler, 8000);
  TFIR_SetType(&stereoResampler, kFIRLowPass);
  TFIR_SetWindow(&stereoResampler, 4);
  TFIR_SetSampleRate(&stereoResampler, 48000.0);
  TFIR_SetCutoffHigh(&stereoResampler, 3400.0);
  TFIR_F32_2CH_SetRatio(&stereoResampler, 1, 6);
  TFIR_SetGain(&stereoResampler, 32767.0);
}

CtbRTPServer::~CtbRTPServer() {
  Stop();
  FreeBuffers();
  DeleteCriticalSection(&lock);
}

bool CtbRTPServer::SelectFormat(uint32_t format) {
  if (format > 3) return false;
  const FormatRow& f = kFormats[format];
  payloadType = f.payloadType;
  useAcm = f.acm;
  outputRate = f.rate;
  channels = f.channels;
  acmFormat.wFormatTag = f.acmTag;
  uint32_t up = 1, down = 1;
  // 48000 to 8000 Hz is a ratio of 1 to 6; 48000 to 44100 Hz reduces to 147 to 160.
  FindResampleRatio(&up, &down, 48000.0, double(outputRate), 0.0);
  // Has to come before the setters below, or on the first start its defaults would overwrite the
  // row's values.
  DesignResamplers();
  if (TFIR_SetLength(&monoResampler, f.monoTaps) == 0) return false;
  TFIR_SetCutoffHigh(&monoResampler, f.lowPass);
  TFIR_F32_SetRatio(&monoResampler, up, down);
  TFIR_SetCutoffHigh(&stereoResampler, f.lowPass);
  TFIR_F32_2CH_SetRatio(&stereoResampler, up, down);
  return true;
}

void CtbRTPServer::SetInitialTimestamp(uint32_t value) {
  EnterCriticalSection(&lock);
  // Ignored during a stream, when the sender advances the timestamp itself.
  if (!running) timestamp = value;
  LeaveCriticalSection(&lock);
}

void CtbRTPServer::MixToMono(float* out, const float* in, uint32_t frames) {
  // Works in place, as SenderLoop uses it: frame i is read from 2i and 2i+1 before out[i] is
  // written, and later reads lie beyond it. The channels are summed, not averaged, so 0.3 and 0.3
  // give 0.6.
  for (uint32_t i = 0; i < frames; ++i) out[i] = in[2 * i] + in[2 * i + 1];
}

bool CtbRTPServer::IsRunning() {
  EnterCriticalSection(&lock);
  const bool r = running;
  LeaveCriticalSection(&lock);
  return r;
}

void CtbRTPServer::CloseAcm() {
  // The header must be unprepared while its stream is open and its buffers still exist, so callers
  // run CloseAcm before FreeBuffers. The flag and handle tests let it run after a partly failed
  // start.
  if (acmPrepared) acmStreamUnprepareHeader(acm, &acmHeader, 0);
  acmPrepared = false;
  if (acm) acmStreamClose(acm, 0);
  acm = nullptr;
}

void CtbRTPServer::FreeBuffers() {
  // The blocks array owns the memory; the queues only lend the pointers out and are emptied with
  // it. Repeated calls are harmless because the pointers are nulled.
  for (float*& b : blocks) {
    free(b);
    b = nullptr;
  }
  freeQueue.Clear();
  filledQueue.Clear();
  free(packet);
  free(work);
  free(encoded);
  packet = nullptr;
  work = nullptr;
  encoded = nullptr;
  packetBytes = encodedBytes = 0;
}

// Returns 0 or an error code from Windows, Winsock or ACM. The addresses are in network byte
// order, the port in host order.
uint32_t CtbRTPServer::Start(uint16_t port, uint32_t local, uint32_t dest, uint32_t format,
                             uint32_t frames) {
  if (IsRunning()) return ERROR_BUSY;
  if (format > 3 || frames == 0) return ERROR_INVALID_PARAMETER;
  framesPerBlock = uint16_t(frames);
  // Catches a count such as 65536, which the 16-bit cast turns into 0.
  if (framesPerBlock == 0) return ERROR_INVALID_PARAMETER;
  if (!SelectFormat(format)) return ERROR_INVALID_PARAMETER;
  // The encoder is fed the resampled 16-bit mono samples, so its source is at their rate.
  sourceFormat = {};
  sourceFormat.wFormatTag = WAVE_FORMAT_PCM;
  sourceFormat.nChannels = 1;
  sourceFormat.nSamplesPerSec = outputRate;
  sourceFormat.nAvgBytesPerSec = outputRate * 2;
  sourceFormat.nBlockAlign = 2;
  sourceFormat.wBitsPerSample = 16;
  uint32_t error = 0;
  // Undoes codec and buffers at whatever stage they are. It does not touch the socket, so the
  // steps after its creation close it themselves.
  auto fail = [&](uint32_t code) {
    CloseAcm();
    FreeBuffers();
    return code;
  };
  // The size of one block after resampling, as mono 16-bit samples: 960 frames become 160 samples
  // or 320 bytes at 8000 Hz, and 882 samples or 1764 bytes at 44100 Hz.
  packetBytes = uint32_t(uint64_t(outputRate) * framesPerBlock / 48000) * 2;
  packet = static_cast<uint8_t*>(malloc(packetBytes));
  // Four bytes per input frame hold 16-bit stereo. Both output rates are below 48000, so the
  // result has fewer frames than the input; 16 bytes are spare.
  work = static_cast<int16_t*>(malloc(size_t(framesPerBlock) * 4 + 16));
  if (!packet || !work) return fail(ERROR_OUTOFMEMORY);
  if (useAcm) {
    MMRESULT mm = SuggestedFormat(sourceFormat, &acmFormat);
    if (mm != 0) return fail(mm);
    mm = acmStreamOpen(&acm, nullptr, &sourceFormat, &acmFormat, nullptr, 0, 0, 0);
    if (mm != 0) {
      acm = nullptr;
      return fail(mm);
    }
    DWORD size = 0;
    mm = acmStreamSize(acm, packetBytes, &size, ACM_STREAMSIZEF_SOURCE);
    if (mm != 0) return fail(mm);
    encodedBytes = size;
    // malloc(0) may return null, which would be taken for lack of memory.
    encoded = static_cast<uint8_t*>(malloc(size ? size : 1));
    if (!encoded) return fail(ERROR_OUTOFMEMORY);
    acmHeader = {};
    acmHeader.cbStruct = sizeof(ACMSTREAMHEADER);
    acmHeader.pbSrc = packet;
    acmHeader.cbSrcLength = packetBytes;
    acmHeader.pbDst = encoded;
    acmHeader.cbDstLength = encodedBytes;
    if (acmStreamPrepareHeader(acm, &acmHeader, 0) != 0) return fail(ERROR_OUTOFMEMORY);
    acmPrepared = true;
  }
  for (float*& b : blocks) {
    // Two floats per frame. The queue needs no lock yet: the thread does not exist, and PushAudio
    // leaves the queues alone until running is set.
    b = static_cast<float*>(malloc(size_t(framesPerBlock) * 8));
    if (!b) return fail(ERROR_OUTOFMEMORY);
    freeQueue.Push(b);
  }
  socket_ = WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, 0);
  if (socket_ == INVALID_SOCKET) return fail(WSAGetLastError());
  BOOL reuse = TRUE;
  setsockopt(socket_, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&reuse),
             sizeof(reuse));
  sockaddr_in bound = {};
  bound.sin_family = AF_INET;
  bound.sin_addr.s_addr = local;
  // Port 0 lets the system choose the source port.
  bound.sin_port = 0;
  if (bind(socket_, reinterpret_cast<sockaddr*>(&bound), sizeof(bound)) != 0) {
    // Read before closesocket, which may change the last error.
    error = WSAGetLastError();
    closesocket(socket_);
    socket_ = INVALID_SOCKET;
    return fail(error);
  }
  destination = {};
  destination.sin_family = AF_INET;
  destination.sin_addr.s_addr = dest;
  destination.sin_port = htons(port);
  TFIR_F32_Reset(&monoResampler);
  TFIR_F32_2CH_Reset(&stereoResampler);
  EnterCriticalSection(&lock);
  // Set before the thread is created, since SenderLoop leaves as soon as it finds running false.
  running = true;
  LeaveCriticalSection(&lock);
  sender = CreateThread(nullptr, 0, SenderThread, this, 0, nullptr);
  if (!sender) {
    error = GetLastError();
    EnterCriticalSection(&lock);
    running = false;
    LeaveCriticalSection(&lock);
    closesocket(socket_);
    socket_ = INVALID_SOCKET;
    return fail(error);
  }
  return 0;
}

void CtbRTPServer::Stop() {
  EnterCriticalSection(&lock);
  if (!running) {
    LeaveCriticalSection(&lock);
    return;
  }
  running = false;
  WakeConditionVariable(&condition);
  // Released before the join, because the sender needs the lock to wake from its wait and see the
  // flag.
  LeaveCriticalSection(&lock);
  if (!JoinThreadWithin(sender, kThreadStopLimitMs, "RTP sender")) return;  // left to the process end
  CloseHandle(sender);
  sender = nullptr;
  // Codec, socket and buffers are used by the sender outside the lock, so they are released here
  // only after it has ended.
  closesocket(socket_);
  socket_ = INVALID_SOCKET;
  CloseAcm();
  FreeBuffers();
}

void CtbRTPServer::PushAudio(const float* block, uint32_t frames) {
  if (!block || frames == 0) return;
  EnterCriticalSection(&lock);
  if (running) {
    // The caller does not wait for the network: with no free block the new audio is dropped and
    // the queued audio kept.
    if (float* b = freeQueue.Pop()) {
      // Only the frames that came: a short block must not send what lies past it.
      const uint32_t n = std::min(frames, framesPerBlock);
      memcpy(b, block, size_t(n) * 8);
      // The sender sleeps only on an empty queue, so only the first block needs a wake. Waking
      // before the push works because the lock is held until both are done.
      if (filledQueue.Empty()) WakeConditionVariable(&condition);
      filledQueue.Push({b, n});
    } else {
      OutputDebugStringA("Audio buffer dropped.\n");
    }
  }
  LeaveCriticalSection(&lock);
}

DWORD WINAPI CtbRTPServer::SenderThread(void* self) {
  static_cast<CtbRTPServer*>(self)->SenderLoop();
  return 0;
}

void CtbRTPServer::Send(const uint8_t* payload, uint32_t bytes) {
  RTPHeader h;
  // RTP version 2, with no padding, extension or contributing sources.
  h.flags = 0x80;
  h.payloadType = payloadType;
  h.sequence = htons(sequence.load());
  // The time of the payload's first sample: SenderLoop advances the timestamp after sending.
  h.timestamp = htonl(timestamp.load());
  h.ssrc = htonl(ssrc);
  WSABUF parts[2];
  parts[0].buf = reinterpret_cast<char*>(&h);
  parts[0].len = sizeof(h);
  parts[1].buf = reinterpret_cast<char*>(const_cast<uint8_t*>(payload));
  parts[1].len = bytes;
  DWORD sent = 0;
  // A lost packet is not retried: the stream goes on.
  WSASendTo(socket_, parts, 2, &sent, 0, reinterpret_cast<const sockaddr*>(&destination),
            sizeof(destination), nullptr, nullptr);
  // Counts failed sends too, so the receiver can see the gap.
  ++sequence;
}

void CtbRTPServer::SenderLoop() {
  EnterCriticalSection(&lock);
  // Bytes waiting in packet; they carry over from one block to the next.
  uint32_t fill = 0;
  for (;;) {
    while (filledQueue.Empty() && running) SleepConditionVariableCS(&condition, &lock, INFINITE);
    if (!running) break;  // blocks still queued are dropped
    const FilledBlock filled = filledQueue.Pop();
    float* block = filled.data;
    // From here the block is in neither queue and belongs to this thread, so PushAudio can go on
    // during conversion and sending.
    LeaveCriticalSection(&lock);

    uint32_t bytes;
    if (channels == 1) {
      MixToMono(block, block, filled.frames);
      bytes = uint32_t(std::max(0, TFIR_F32_2CH_ProcessFloatToInt16(&monoResampler, work, block,
                                                                   int32_t(filled.frames)))) * 2;
    } else {
      bytes = uint32_t(std::max(0, TFIR_F32_2CH_ProcessFloatToInt16(&stereoResampler, work, block,
                                                                   int32_t(filled.frames)))) * 4;
    }
    // The converted block enters the packet buffer piece by piece: a stereo block holds
    // about two fills.
    const uint8_t* src = reinterpret_cast<const uint8_t*>(work);
    // At 44100 Hz stereo, 960 input frames give about 882 frames or 3528 bytes, which is two fills
    // of 1764. A last partial fill stays in packet for the next block.
    while (bytes > 0) {
      const uint32_t take = std::min(bytes, packetBytes - fill);
      memcpy(packet + fill, src, take);
      fill += take;
      src += take;
      bytes -= take;
      if (fill < packetBytes) break;
      if (useAcm) {
        acmHeader.cbSrcLength = packetBytes;
        // With BLOCKALIGN the codec converts whole blocks only and reports how much input it used;
        // the rest is moved to the front below.
        if (acmStreamConvert(acm, &acmHeader, ACM_STREAMCONVERTF_BLOCKALIGN) != 0) {
          fill = 0;
          break;  // the rest of this block is dropped
        }
        const uint32_t used = std::min<uint32_t>(acmHeader.cbSrcLengthUsed, packetBytes);
        // No progress would leave packet full, take would stay 0 and the loop would not end, so
        // the fill is discarded.
        if (used == 0) {
          fill = 0;
          break;
        }
        Send(encoded, acmHeader.cbDstLengthUsed);
        // Counts input samples of two bytes: 320 bytes used advance it by 160, whatever the
        // encoded size.
        timestamp += used / 2;
        memmove(packet, packet + used, packetBytes - used);
        fill = packetBytes - used;
      } else {
        const uint32_t per_sample = 2u * channels;
        for (uint32_t at = 0; at < packetBytes;) {
          // A fill larger than kMaxL16Payload goes out as several packets. That limit must be a
          // multiple of per_sample, or stereo frames would be split and the timestamp would lose a
          // remainder.
          const uint32_t n = std::min(kMaxL16Payload, packetBytes - at);
          uint16_t* s = reinterpret_cast<uint16_t*>(packet + at);
          // L16 samples travel in network byte order. Swapping in place is fine because the whole
          // fill is sent and then overwritten.
          for (uint32_t i = 0; i < n / 2; ++i) s[i] = uint16_t((s[i] >> 8) | (s[i] << 8));
          Send(packet + at, n);
          timestamp += n / per_sample;
          at += n;
        }
        fill = 0;
      }
    }
    // Reached after a codec failure too, so the block gets back to the free queue. The lock is
    // then held for the next wait, or for the exit.
    EnterCriticalSection(&lock);
    freeQueue.Push(block);
  }
  LeaveCriticalSection(&lock);
}
