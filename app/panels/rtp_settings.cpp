/*
 * Compares, names, steps and checks the values of an RTP settings record, without a window or
 * stored state. Typed addresses and loaded records pass the same usability test, but a typed
 * address that fails is refused, while a loaded one is replaced by the held address.
 */
#include "panels/rtp_settings.h"

#include <winsock2.h>

#include <string.h>

#include <cctype>

bool SameRtpSettings(const CtbRTPSettings& a, const CtbRTPSettings& b) {
  // Equal adapter lengths are settled here, so the loop below can index both names.
  if (a.Enabled != b.Enabled || a.Address != b.Address || a.Port != b.Port ||
      a.StreamingFormat != b.StreamingFormat || a.Adapter.size() != b.Adapter.size())
    return false;
  for (size_t i = 0; i < a.Adapter.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a.Adapter[i])) !=
        std::tolower(static_cast<unsigned char>(b.Adapter[i])))
      return false;
  return true;
}

const char* RtpFormatName(uint32_t format) {
  static const char* const names[kRtpFormatCount] = {
      "G.711 PCMU (8 kHz, 64 kbit/s)",
      "G.711 PCMA (8 kHz, 64 kbit/s)",
      "PCM stereo (uncompressed, 44.1 kHz, 1411.2 kbit/s)",
      "PCM mono (uncompressed, 44.1 kHz, 705.6 kbit/s)",
  };
  return format < kRtpFormatCount ? names[format] : "unsupported";
}

uint16_t NextRtpPort(uint16_t port) {
  // The upper limit is tested before adding, since 65535 + 1 would wrap to 0 in 16 bits. 1023 and
  // anything below it give 1024.
  return port >= 65535 || port < kRtpLowestPort - 1 ? kRtpLowestPort : uint16_t(port + 1);
}

bool IsMulticastAddress(uint32_t address) {
  const uint32_t first_octet = address & 0xFF;
  return first_octet >= 224 && first_octet <= 239;
}

bool IsUsableRtpAddress(uint32_t address) { return address != 0 && address != INADDR_NONE; }

RtpAddressCheck CheckRtpAddress(const char* text, uint32_t stored_address,
                                uint32_t* parsed_address) {
  std::string trimmed = text ? text : "";
  size_t a = 0, b = trimmed.size();
  while (a < b && static_cast<unsigned char>(trimmed[a]) <= 0x20) ++a;
  while (b > a && static_cast<unsigned char>(trimmed[b - 1]) <= 0x20) --b;
  trimmed = trimmed.substr(a, b - a);
  if (trimmed.empty()) return RtpAddressCheck::kNotSpecified;
  const uint32_t address = inet_addr(trimmed.c_str());
  if (!IsUsableRtpAddress(address)) return RtpAddressCheck::kNotValid;
  // Written for kAskMulticast as well, so the caller can go on with the address once the user
  // agrees. The blank and invalid results leave it untouched.
  if (parsed_address) *parsed_address = address;
  if (address != stored_address && !IsMulticastAddress(address))
    return RtpAddressCheck::kAskMulticast;
  return RtpAddressCheck::kAccepted;
}

CtbRTPSettings SanitisedRtpSettings(const CtbRTPSettings& loaded, uint32_t loaded_port,
                                    uint32_t loaded_format, const CtbRTPSettings& held) {
  CtbRTPSettings result = loaded;
  // The range is tested on the 32-bit value, before narrowing: 70000 cut to 16 bits would pass as
  // port 4464.
  result.Port = loaded_port >= kRtpLowestPort && loaded_port <= 65535 ? uint16_t(loaded_port)
                                                                       : held.Port;
  if (!IsUsableRtpAddress(result.Address)) result.Address = held.Address;
  result.StreamingFormat = loaded_format < kRtpFormatCount ? uint16_t(loaded_format) : 0;
  return result;
}
