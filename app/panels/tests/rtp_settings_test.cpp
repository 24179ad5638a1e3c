// RTP settings: the dialog's address checks, numbered ports and loaded values, with
// addresses parsed by the system's resolver.
#include <gtest/gtest.h>
#include <winsock2.h>

#include "panels/rtp_settings.h"

namespace {

TEST(RtpSettings, AddressChecks) {
  // inet_addr gives the address in network byte order, the form in which CheckRtpAddress compares
  // and returns it.
  const uint32_t stored = inet_addr("239.192.1.65");
  struct Case {
    const char* text;
    RtpAddressCheck check;
  } cases[] = {
      {"", RtpAddressCheck::kNotSpecified},
      {" \t ", RtpAddressCheck::kNotSpecified},
      {"0.0.0.0", RtpAddressCheck::kNotValid},
      {"255.255.255.255", RtpAddressCheck::kNotValid},
      {"not an address", RtpAddressCheck::kNotValid},
      {"239.192.1.65", RtpAddressCheck::kAccepted},
      {" 239.192.1.66 ", RtpAddressCheck::kAccepted},
      {"224.0.0.1", RtpAddressCheck::kAccepted},
      {"192.168.1.10", RtpAddressCheck::kAskMulticast},
      {"240.0.0.1", RtpAddressCheck::kAskMulticast},
      {"223.255.255.255", RtpAddressCheck::kAskMulticast},
  };
  for (const Case& c : cases) {
    uint32_t parsed = 0;
    EXPECT_EQ(CheckRtpAddress(c.text, stored, &parsed), c.check) << c.text;
  }
  // An unchanged address is taken without the question, multicast or not.
  uint32_t parsed = 0;
  EXPECT_EQ(CheckRtpAddress("127.0.0.1", inet_addr("127.0.0.1"), &parsed), RtpAddressCheck::kAccepted);
  EXPECT_EQ(parsed, inet_addr("127.0.0.1"));
}

TEST(RtpSettings, NumberedPortsStayUsable) {
  struct Case {
    uint16_t base;
    uint16_t port_of_channel_23;
  } cases[] = {
      {5000, 5023},
      {65530, 1041},  // 65530..65535, then 1024.. for the other 18
      {65535, 1046},
      {1024, 1047},
  };
  // Each channel takes the port after the previous one, and 65535 is followed by 1024. From 65530,
  // five steps reach 65535, the sixth gives 1024 and the remaining seventeen give 1041.
  for (const Case& c : cases) {
    uint16_t port = c.base;
    for (int k = 0; k < 23; ++k) {
      port = NextRtpPort(port);
      EXPECT_GE(port, 1024) << c.base << " channel " << k + 1;
    }
    EXPECT_EQ(port, c.port_of_channel_23) << c.base;
  }
}

TEST(RtpSettings, LoadedValuesNoStreamCouldUse) {
  CtbRTPSettings held;
  held.Port = 5007;
  held.Address = inet_addr("239.192.1.65");
  held.Adapter = "{held}";
  struct Case {
    const char* what;
    // Port and format are passed beside the record in 32 bits, so that a value out of range can
    // still be recognised: 70000 cut to 16 bits would be 4464 and look usable.
    uint32_t port, address, format;
    uint16_t want_port;
    uint32_t want_address;
    uint16_t want_format;
  } cases[] = {
      {"usable", 6000, inet_addr("239.1.2.3"), 2, 6000, inet_addr("239.1.2.3"), 2},
      {"port 80", 80, inet_addr("239.1.2.3"), 1, 5007, inet_addr("239.1.2.3"), 1},
      {"port 0", 0, inet_addr("239.1.2.3"), 1, 5007, inet_addr("239.1.2.3"), 1},
      {"port past 16 bits", 70000, inet_addr("239.1.2.3"), 0, 5007, inet_addr("239.1.2.3"), 0},
      {"address 0", 6000, 0, 3, 6000, inet_addr("239.192.1.65"), 3},
      {"broadcast", 6000, INADDR_NONE, 3, 6000, inet_addr("239.192.1.65"), 3},
      {"format 7", 6000, inet_addr("239.1.2.3"), 7, 6000, inet_addr("239.1.2.3"), 0},
  };
  // A port below 1024 or above 65535 and an address of 0 or broadcast fall back to the held
  // record's values, each on its own: a bad port leaves a good address alone. An unknown format
  // becomes 0.
  for (const Case& c : cases) {
    CtbRTPSettings loaded = held;
    loaded.Address = c.address;
    // Replacing a bad value must not switch the stream off, so the flag is expected back in every
    // case.
    loaded.Enabled = true;
    const CtbRTPSettings s = SanitisedRtpSettings(loaded, c.port, c.format, held);
    EXPECT_EQ(s.Port, c.want_port) << c.what;
    EXPECT_EQ(s.Address, c.want_address) << c.what;
    EXPECT_EQ(s.StreamingFormat, c.want_format) << c.what;
    EXPECT_TRUE(s.Enabled) << c.what;
  }
}

TEST(RtpSettings, RecordsCompareAdapterWithoutCase) {
  CtbRTPSettings a, b;
  a.Adapter = "{ABC-def}";
  b.Adapter = "{abc-DEF}";
  EXPECT_TRUE(SameRtpSettings(a, b));
  b.Port = 1;
  EXPECT_FALSE(SameRtpSettings(a, b));
  // Back to the value a still has, so that the adapter is the only difference in the next check.
  b.Port = 0;
  b.Adapter = "{abc-DEG}";
  EXPECT_FALSE(SameRtpSettings(a, b));
  EXPECT_STREQ(RtpFormatName(0), "G.711 PCMU (8 kHz, 64 kbit/s)");
  EXPECT_STREQ(RtpFormatName(3), "PCM mono (uncompressed, 44.1 kHz, 705.6 kbit/s)");
  // 3 is the last format with a name; a number past it still gives a printable text.
  EXPECT_STREQ(RtpFormatName(4), "unsupported");
}

}  // namespace
