// A channel's RTP stream: its settings record and its sender, started from the adapter the
// settings name and stopped on request. The channel panel shows what this reports.
#pragma once
#include <stdint.h>

#include <windows.h>

#include <mutex>
#include <string>

#include "panels/rtp_settings.h"
#include "receiver/network_adapters.h"
#include "receiver/rtp_server.h"

class ChannelRtpStream {
 public:
  ChannelRtpStream() = default;
  // Drops a restart still queued for this stream and waits for one in flight.
  ~ChannelRtpStream();
  ChannelRtpStream(const ChannelRtpStream&) = delete;
  ChannelRtpStream& operator=(const ChannelRtpStream&) = delete;

  // Starts the sender when it is not running. An adapter that is listed with an address
  // but not up prevents the start; one that is not listed leaves the local address to the
  // system. The system's adapters are listed anew unless the caller lists them once for
  // many streams. True when the stream runs afterwards.
  bool Start(uint32_t frames_per_block, const TNetworkAdapterList* adapters = nullptr);
  void Stop();
  bool IsRunning() { return server.IsRunning(); }
  // A record that differs from the held one (the adapter name without regard to case)
  // replaces it, stops a running stream and starts it again when enabled. False when the
  // record equals the held one.
  bool Apply(const CtbRTPSettings& record, uint32_t frames_per_block);
  // Stops the stream and starts it again with the held settings, when they enable it, on
  // the streams' own thread: each restart costs a sender thread's end and start, and 24 of
  // them held the UI thread for half a second. The adapter is looked up now. When it is
  // done, `done` gets `message` with wParam 1 if the stream runs, else 0. Start and Stop
  // drop a restart still queued and wait for one in flight.
  void RestartLater(uint32_t frames_per_block, const TNetworkAdapterList* adapters, HWND done, UINT message);
  // " a.b.c.d:port" of the destination.
  std::string AddressText() const;
  // The stream's first RTP timestamp for a time in 100-ns units since 1601: periods of
  // 48,000 Hz, low 32 bits.
  static uint32_t TimestampFor(uint64_t filetime);

  CtbRTPSettings settings;
  CtbRTPServer server;
  uint32_t last_error = 0;  // of the last start, 0 when it ran

 private:
  friend class RtpRestarter;
  // The local address of the settings' adapter (0: the system's choice); false when the
  // adapter is listed with an address but not up.
  bool LocalAddress(const TNetworkAdapterList* adapters, uint32_t* local) const;
  bool StartFrom(uint32_t frames, uint32_t local, const CtbRTPSettings& record);
  std::mutex control_;  // one start or stop at a time, from the UI or the restarter
};
