// The RTP streaming settings of a channel and the checks the settings dialog applies to an
// address before it accepts it.
#pragma once
#include <stdint.h>

#include <string>

struct CtbRTPSettings {
  bool Enabled = false;
  uint32_t Address = 0;          // IPv4, network byte order (first octet in the low byte)
  uint16_t Port = 0;
  std::string Adapter;           // the system's adapter name; may be empty
  uint16_t StreamingFormat = 0;  // 0..3
};

// Field by field, the adapter name without regard to case.
bool SameRtpSettings(const CtbRTPSettings& a, const CtbRTPSettings& b);

inline constexpr int kRtpFormatCount = 4;
// The format list's item text; "unsupported" for any other value.
const char* RtpFormatName(uint32_t format);

// The port after the given one when channels are numbered: numbered ports stay in the
// range the dialog allows and resume at 1024 past 65535.
uint16_t NextRtpPort(uint16_t port);
inline constexpr uint16_t kRtpLowestPort = 1024;

bool IsMulticastAddress(uint32_t network_order_address);
// 0.0.0.0 and the broadcast address name no destination.
bool IsUsableRtpAddress(uint32_t network_order_address);

// What the dialog makes of the typed address on OK.
enum class RtpAddressCheck {
  kAccepted,       // use it
  kNotSpecified,   // blank
  kNotValid,       // not an address, 0.0.0.0 or 255.255.255.255
  kAskMulticast,   // changed and not multicast: ask before using it
};
RtpAddressCheck CheckRtpAddress(const char* text, uint32_t stored_address,
                                uint32_t* parsed_address);

// A record read from the registry, with values no stream could use replaced by the ones
// held: a port below 1024, address 0 or broadcast, a format above 3 (format 0).
CtbRTPSettings SanitisedRtpSettings(const CtbRTPSettings& loaded, uint32_t loaded_port,
                                    uint32_t loaded_format, const CtbRTPSettings& held);
