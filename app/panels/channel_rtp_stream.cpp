#include "panels/channel_rtp_stream.h"

#include <stdio.h>


uint32_t ChannelRtpStream::TimestampFor(uint64_t t) {
  // t x 48,000 / 10^7 = t x 3 / 625, split so that nothing overflows.
  return uint32_t(t / 625 * 3 + t % 625 * 3 / 625);
}

bool ChannelRtpStream::Start(uint32_t frames, const TNetworkAdapterList* adapters) {
  if (server.IsRunning()) return true;
  // Listing the adapters is a round of system calls; with none named there is nothing to find.
  TNetworkAdapterList own;
  if (adapters == nullptr && !settings.Adapter.empty()) {
    own.Enumerate();
    adapters = &own;
  }
  uint32_t local = 0;
  if (const TNetworkAdapter* a = adapters != nullptr ? adapters->FindByName(settings.Adapter.c_str()) : nullptr) {
    if (!a->unicast.empty() && a->unicast.front() != 0) {
      if (a->operationalStatus != 1) return false;  // present but not up: no stream
      local = a->unicast.front();
    }
  }
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  server.SetInitialTimestamp(TimestampFor(uint64_t(now.dwHighDateTime) << 32 | now.dwLowDateTime));
  last_error = server.Start(settings.Port, local, settings.Address, settings.StreamingFormat, frames);
  return last_error == 0;
}

void ChannelRtpStream::Stop() {
  if (server.IsRunning()) server.Stop();
}

bool ChannelRtpStream::Retarget(const CtbRTPSettings& record) {
  CtbRTPSettings moved = settings;
  moved.Address = record.Address;
  moved.Port = record.Port;
  if (!record.Enabled || !SameRtpSettings(record, moved) || !server.Retarget(record.Port, record.Address))
    return false;
  settings = record;
  return true;
}

bool ChannelRtpStream::Apply(const CtbRTPSettings& record, uint32_t frames) {
  if (SameRtpSettings(record, settings)) return false;
  if (Retarget(record)) return true;
  settings = record;
  Stop();
  if (settings.Enabled) Start(frames);
  return true;
}

std::string ChannelRtpStream::AddressText() const {
  in_addr a;
  a.s_addr = settings.Address;
  char text[64];
  snprintf(text, sizeof text, " %s:%u", inet_ntoa(a), unsigned(settings.Port));
  return text;
}
