// Streams one channel's audio to one destination as RTP over UDP: G.711 mu-law or A-law at
// 8 kHz, or 16-bit linear at 44.1 kHz, stereo or mono. The audio thread only queues a copy
// of each block; a sender thread converts, packetises and sends.
#pragma once
#include <winsock2.h>
#include <windows.h>
#include <mmsystem.h>
#include <mmreg.h>
#include <msacm.h>
#include <stdint.h>

#include <atomic>

#include "dsp/fir_f32.h"
#include "receiver/fixed_queue.h"

enum : uint32_t {
  kRTPFormatPCMU = 0,
  kRTPFormatPCMA = 1,
  kRTPFormatL16Stereo = 2,
  kRTPFormatL16Mono = 3,
};

#pragma pack(push, 1)
struct RTPHeader {
  uint8_t flags;         // 0x80: version 2
  uint8_t payloadType;   // marker 0
  uint16_t sequence;     // big-endian
  uint32_t timestamp;    // big-endian, samples at the output rate
  uint32_t ssrc;         // big-endian
};
#pragma pack(pop)
static_assert(sizeof(RTPHeader) == 12);

class CtbRTPServer {
 public:
  static constexpr uint32_t kBlocks = 8;
  static constexpr uint32_t kMaxL16Payload = 460;

  CtbRTPServer();
  ~CtbRTPServer();
  CtbRTPServer(const CtbRTPServer&) = delete;
  CtbRTPServer& operator=(const CtbRTPServer&) = delete;

  // 0, or 170 running, 87 bad format, 14 no memory, else the ACM or Windows Sockets error.
  // The port is in host order, the addresses in network order.
  uint32_t Start(uint16_t port, uint32_t local, uint32_t destination, uint32_t format,
                 uint32_t frames);
  void Stop();
  // Audio thread: one block of stereo frames, at most the configured length (a longer one
  // is cut to it).
  void PushAudio(const float* block, uint32_t frames);
  bool SelectFormat(uint32_t format);
  static void MixToMono(float* out, const float* in, uint32_t frames);
  void FreeBuffers();
  bool IsRunning();

  // The timestamp of the next packet; the channel panel seeds it from the clock before a
  // start. Ignored while running.
  void SetInitialTimestamp(uint32_t value);
  uint16_t Sequence() const { return sequence; }
  uint32_t Timestamp() const { return timestamp; }
  uint32_t PacketBytes() const { return packetBytes; }

 private:
  static DWORD WINAPI SenderThread(void* self);
  void SenderLoop();
  void Send(const uint8_t* payload, uint32_t bytes);
  void CloseAcm();

  bool running = false;
  uint32_t framesPerBlock = 0;
  sockaddr_in destination = {};
  HANDLE sender = nullptr;
  SOCKET socket_ = INVALID_SOCKET;
  HACMSTREAM acm = nullptr;
  ACMSTREAMHEADER acmHeader = {};
  bool acmPrepared = false;
  float* blocks[kBlocks] = {};
  FixedQueue<float*, kBlocks> freeQueue;
  struct FilledBlock {
    float* data;
    uint32_t frames;
  };
  FixedQueue<FilledBlock, kBlocks> filledQueue;
  CRITICAL_SECTION lock;
  CONDITION_VARIABLE condition;
  uint8_t* packet = nullptr;     // B bytes of 16-bit samples waiting to be sent
  uint32_t packetBytes = 0;      // B
  int16_t* work = nullptr;       // resampler output
  uint8_t* encoded = nullptr;    // G.711 output
  uint32_t encodedBytes = 0;
  // Advanced by the sender thread, read by anyone: kept across stop and start.
  std::atomic<uint32_t> timestamp{0};
  uint32_t ssrc = 0;
  std::atomic<uint16_t> sequence{0};
  TFIR_F32 monoResampler;
  TFIR_F32_2CH stereoResampler;
  bool resamplersDesigned = false;
  void DesignResamplers();
  uint16_t channels = 1;
  bool useAcm = true;
  uint32_t outputRate = 8000;
  uint8_t payloadType = 0;
  WAVEFORMATEX sourceFormat = {};
  WAVEFORMATEX acmFormat = {};
};
