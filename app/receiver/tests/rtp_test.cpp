// RTP streaming over real UDP on the loopback: the packets as a socket of this test
// receives them, and the demo channel's audio as ffmpeg, a real peer, decodes it.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cmath>
#include <map>

#include "demo_support.h"
#include "receiver/network_adapters.h"
#include "receiver/rtp_server.h"
#include "services/app_context.h"
#include "support/skip.h"

using namespace rcv_test;

namespace {

constexpr uint32_t kFrames = 2432;
const uint32_t kLoopback = htonl(INADDR_LOOPBACK);

// Ports come from the system: other test runs on this machine start with the same Wine
// process ids, so nothing derived from them keeps two runs apart.
uint16_t BoundPort(SOCKET s) {
  sockaddr_in a = {};
  int size = sizeof(a);
  if (getsockname(s, reinterpret_cast<sockaddr*>(&a), &size) != 0) return 0;
  return ntohs(a.sin_port);
}

// An even port and the one above it (ffmpeg takes port + 1 for RTCP), free at this moment.
uint16_t FreePortPair() {
  for (int attempt = 0; attempt < 64; ++attempt) {
    SOCKET first = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    uint16_t port = 0;
    if (bind(first, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0) port = BoundPort(first);
    bool free_pair = false;
    if (port && port % 2 == 0 && port < 65534) {
      SOCKET second = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
      a.sin_port = htons(uint16_t(port + 1));
      free_pair = bind(second, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
      closesocket(second);
    }
    closesocket(first);
    if (free_pair) return port;
  }
  return 0;
}

struct Packet {
  uint8_t flags, pt;
  uint16_t sequence;
  uint32_t timestamp, ssrc;
  std::vector<uint8_t> payload;
};

class Receiver {
 public:
  // On a port the system picks; `port` tells which.
  Receiver() {
    s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    int big = 4 << 20;
    setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&big), sizeof(big));
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = kLoopback;
    bound = bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
    port = bound ? BoundPort(s) : 0;
    DWORD timeout = 200;
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof(timeout));
  }
  ~Receiver() { closesocket(s); }
  // Everything that arrives until the line stays quiet.
  std::vector<Packet> Drain() {
    std::vector<Packet> out;
    uint8_t buf[2048];
    for (;;) {
      const int n = recv(s, reinterpret_cast<char*>(buf), sizeof(buf), 0);
      if (n < 12) break;
      Packet p;
      p.flags = buf[0];
      p.pt = buf[1];
      p.sequence = uint16_t(buf[2] << 8 | buf[3]);
      p.timestamp = uint32_t(buf[4]) << 24 | buf[5] << 16 | buf[6] << 8 | buf[7];
      p.ssrc = uint32_t(buf[8]) << 24 | buf[9] << 16 | buf[10] << 8 | buf[11];
      p.payload.assign(buf + 12, buf + n);
      out.push_back(std::move(p));
    }
    return out;
  }
  SOCKET s;
  bool bound = false;
  uint16_t port = 0;
};

// Stereo float blocks of a 1 kHz tone at 48 kHz, continuing from block to block.
std::vector<float> ToneBlock(uint32_t index, float amplitude, double f = 1000.0) {
  std::vector<float> b(2 * kFrames);
  for (uint32_t i = 0; i < kFrames; ++i) {
    const double t = double(uint64_t(index) * kFrames + i) / 48000.0;
    b[2 * i] = b[2 * i + 1] = float(amplitude * std::sin(2 * kPi * f * t));
  }
  return b;
}

// Pushes the blocks at four times real time (well inside the eight buffers), then waits
// until the sender has sent all it holds: a stop drops what is still queued.
void Feed(CtbRTPServer& server, uint32_t first, uint32_t blocks, float amplitude) {
  for (uint32_t k = 0; k < blocks; ++k) {
    server.PushAudio(ToneBlock(first + k, amplitude).data(), kFrames);
    Sleep(12);
  }
  uint16_t last = server.Sequence();
  for (int quiet = 0, round = 0; quiet < 4 && round < 100; ++round) {
    Sleep(50);
    const uint16_t now = server.Sequence();
    quiet = now == last ? quiet + 1 : 0;
    last = now;
  }
}

TEST(RTPTest, PacketsOnTheWire) {
  struct Case {
    uint32_t format;
    uint8_t pt;
    std::vector<size_t> sizes;  // payload sizes of one packet-buffer fill
    std::vector<uint32_t> steps;  // timestamp step after each packet of a fill
  } cases[] = {
      {kRTPFormatPCMU, 0, {405}, {405}},
      {kRTPFormatPCMA, 8, {405}, {405}},
      {kRTPFormatL16Stereo, 10, {460, 460, 460, 460, 460, 460, 460, 460, 460, 328},
       {115, 115, 115, 115, 115, 115, 115, 115, 115, 82}},
      {kRTPFormatL16Mono, 11, {460, 460, 460, 460, 460, 460, 460, 460, 460, 328},
       {230, 230, 230, 230, 230, 230, 230, 230, 230, 164}},
  };
  for (const Case& c : cases) {
    Receiver rx;
    ASSERT_TRUE(rx.bound);
    const uint16_t port = rx.port;
    CtbRTPServer server;
    ASSERT_EQ(server.Start(port, kLoopback, kLoopback, c.format, kFrames), 0u) << c.format;
    EXPECT_EQ(server.Start(port, kLoopback, kLoopback, c.format, kFrames), uint32_t(ERROR_BUSY));
    Feed(server, 0, 6, 0.25f);
    const uint16_t first_sequence_after_stop = [&] {
      server.Stop();
      return server.Sequence();
    }();
    std::vector<Packet> packets = rx.Drain();
    ASSERT_GE(packets.size(), c.sizes.size() * 2) << c.format;
    // Started again: numbering and time go on where they stopped.
    ASSERT_EQ(server.Start(port, kLoopback, kLoopback, c.format, kFrames), 0u);
    Feed(server, 6, 3, 0.25f);
    server.Stop();
    const std::vector<Packet> more = rx.Drain();
    ASSERT_FALSE(more.empty());
    EXPECT_EQ(more.front().sequence, first_sequence_after_stop);
    packets.insert(packets.end(), more.begin(), more.end());
    for (size_t i = 0; i < packets.size(); ++i) {
      const Packet& p = packets[i];
      ASSERT_EQ(p.flags, 0x80);
      ASSERT_EQ(p.pt, c.pt);
      ASSERT_EQ(p.ssrc, 0u);
      ASSERT_EQ(p.payload.size(), c.sizes[i % c.sizes.size()]) << c.format << " packet " << i;
      if (i > 0) {
        ASSERT_EQ(uint16_t(packets[i - 1].sequence + 1), p.sequence) << i;
        ASSERT_EQ(p.timestamp - packets[i - 1].timestamp, c.steps[(i - 1) % c.steps.size()])
            << c.format << " packet " << i;
      }
    }
  }
}

// Blocks shorter than the configured length send their own frames only: the stream's time
// advances by what came, and nothing from past a block's end goes out.
TEST(RTPTest, ShortBlocksSendOnlyTheirFrames) {
  constexpr uint32_t kShort = 480, kBlocksPushed = 60;
  Receiver rx;
  ASSERT_TRUE(rx.bound);
  CtbRTPServer server;
  ASSERT_EQ(server.Start(rx.port, kLoopback, kLoopback, kRTPFormatL16Stereo, kFrames), 0u);
  // 0.25 in the frames that count, 0.9 past them, where a caller's buffer holds anything.
  std::vector<float> block(2 * kFrames, 0.9f);
  std::fill(block.begin(), block.begin() + 2 * kShort, 0.25f);
  const uint32_t start = server.Timestamp();
  for (uint32_t k = 0; k < kBlocksPushed; ++k) {
    server.PushAudio(block.data(), kShort);
    Sleep(12);
  }
  Sleep(300);
  const uint32_t sent = server.Timestamp() - start;
  const double buffered = double(server.PacketBytes()) / 4;  // stereo frames a fill holds
  server.Stop();
  const std::vector<Packet> packets = rx.Drain();
  ASSERT_FALSE(packets.empty());
  // 48 kHz in, 44.1 kHz out; at most one packet buffer stays behind.
  const double want = double(kBlocksPushed) * kShort * 44100 / 48000;
  EXPECT_LE(double(sent), want + 1);
  EXPECT_GE(double(sent), want - buffered - 64);
  int loud = 0;
  for (const Packet& p : packets)
    for (size_t i = 0; i + 1 < p.payload.size(); i += 2)
      if (std::abs(int(int16_t(p.payload[i] << 8 | p.payload[i + 1]))) > 16384) ++loud;
  EXPECT_EQ(loud, 0) << "samples from past the blocks' ends went out";
}

TEST(RTPTest, LinearPayloadIsTheToneBigEndian) {
  for (uint32_t format : {kRTPFormatL16Stereo, kRTPFormatL16Mono}) {
    Receiver rx;
    ASSERT_TRUE(rx.bound);
    CtbRTPServer server;
    ASSERT_EQ(server.Start(rx.port, kLoopback, kLoopback, format, kFrames), 0u);
    Feed(server, 0, 10, 0.25f);
    server.Stop();
    const uint32_t channels = format == kRTPFormatL16Stereo ? 2 : 1;
    std::vector<float> samples;
    for (const Packet& p : rx.Drain())
      for (size_t i = 0; i + 1 < p.payload.size(); i += 2)
        samples.push_back(float(int16_t(p.payload[i] << 8 | p.payload[i + 1])) / 32767.0f);
    ASSERT_GT(samples.size(), 44100u / 2);
    // Past the filter's start-up; the mono stream is the sum of both sides.
    const size_t skip = 8000 * channels;
    const std::vector<float> x(samples.begin() + skip, samples.end());
    const size_t n = x.size() / channels;
    EXPECT_NEAR(PeakFrequency(x.data(), n, channels, 44100.0, 500, 2000, 5), 1000.0, 5.0);
    EXPECT_NEAR(ToneAmplitude(x.data(), n, channels, 1000.0, 44100.0), 0.25 * (3 - channels), 0.01);
  }
}

TEST(RTPTest, StartErrorsLeaveNothingBehind) {
  CtbRTPServer server;
  // Neither start reaches the network: the port is never used.
  const uint16_t unused_port = 9;
  EXPECT_EQ(server.Start(unused_port, kLoopback, kLoopback, 4, kFrames), uint32_t(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(server.PacketBytes(), 0u);
  EXPECT_FALSE(server.IsRunning());
  // Without Windows Sockets the socket cannot be made: its error, and nothing is kept,
  // the encoder stream included.
  WSACleanup();
  const uint32_t error = server.Start(unused_port, kLoopback, kLoopback, kRTPFormatPCMU, kFrames);
  WSADATA wsa;
  WSAStartup(MAKEWORD(2, 2), &wsa);
  EXPECT_EQ(error, uint32_t(WSANOTINITIALISED));
  EXPECT_EQ(server.PacketBytes(), 0u);
  EXPECT_FALSE(server.IsRunning());
  server.PushAudio(ToneBlock(0, 0.1f).data(), kFrames);  // not running: ignored
  // A seeded timestamp is the first packet's; seeding while running changes nothing.
  Receiver rx;
  ASSERT_TRUE(rx.bound);
  server.SetInitialTimestamp(0xFFFFFF00u);
  EXPECT_EQ(server.Start(rx.port, kLoopback, kLoopback, kRTPFormatPCMU, kFrames), 0u);
  server.SetInitialTimestamp(5);
  Feed(server, 0, 2, 0.1f);
  server.Stop();
  server.Stop();
  const std::vector<Packet> packets = rx.Drain();
  ASSERT_GE(packets.size(), 2u);
  EXPECT_EQ(packets[0].timestamp, 0xFFFFFF00u);
  EXPECT_EQ(packets[1].timestamp, 0xFFFFFF00u + 405);  // wraps as RTP time does
}

TEST(RTPTest, MixToMonoIsThePlainSum) {
  const float in[6] = {0.25f, 0.5f, -1.0f, 0.25f, 0.0f, -0.125f};
  float out[3];
  CtbRTPServer::MixToMono(out, in, 3);
  EXPECT_EQ(out[0], 0.75f);
  EXPECT_EQ(out[1], -0.75f);
  EXPECT_EQ(out[2], -0.125f);
}

// Acts as the channel panel: stage 1 of the demo channel into every server.
class RtpPanel : public ChannelEvents {
 public:
  void OnAudioData(CtbReceiverChannel* c, const float* f, uint32_t n, uint32_t stage) override {
    if (stage == 1)
      for (CtbRTPServer* s : servers) s->PushAudio(f, n);
  }
  std::vector<CtbRTPServer*> servers;
};

struct WavFile {
  uint32_t rate = 0, channels = 0;
  std::vector<float> samples;
};

WavFile ReadWav(const std::string& path) {
  const std::vector<uint8_t> b = ReadFileBytes(path);
  WavFile w;
  for (size_t at = 12; at + 8 <= b.size();) {
    const uint32_t size = b[at + 4] | b[at + 5] << 8 | b[at + 6] << 16 | uint32_t(b[at + 7]) << 24;
    const std::string id(b.begin() + at, b.begin() + at + 4);
    if (id == "fmt ") {
      w.channels = b[at + 10] | b[at + 11] << 8;
      w.rate = b[at + 12] | b[at + 13] << 8 | b[at + 14] << 16 | uint32_t(b[at + 15]) << 24;
    } else if (id == "data") {
      for (size_t i = at + 8; i + 1 < at + 8 + size && i + 1 < b.size(); i += 2)
        w.samples.push_back(float(int16_t(b[i] | b[i + 1] << 8)) / 32768.0f);
    }
    at += 8 + size + (size & 1);
  }
  return w;
}

TEST(RTPPeerTest, FfmpegDecodesTheChannelToneInEveryFormat) {
  if (!HaveNative("/usr/bin/ffmpeg")) HALVEX_SKIP_MISSING_TOOL("ffmpeg is not installed");
  BindLibraries();
  const std::string folder = ScratchFolder("rtp_peer");
  AppContext.data_folder = TmyString(folder.c_str());
  struct Format {
    uint32_t format;
    const char* rtpmap;
    uint32_t rate, channels;
  } formats[] = {{kRTPFormatPCMU, "0 PCMU/8000", 8000, 1},
                 {kRTPFormatPCMA, "8 PCMA/8000", 8000, 1},
                 {kRTPFormatL16Stereo, "10 L16/44100/2", 44100, 2},
                 {kRTPFormatL16Mono, "11 L16/44100/1", 44100, 1}};
  uint16_t ports[4];
  for (size_t i = 0; i < 4; ++i) {
    const uint16_t port = ports[i] = FreePortPair();
    ASSERT_NE(port, 0) << "no free pair of UDP ports";
    char sdp[512];
    snprintf(sdp, sizeof(sdp),
             "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=Halvex\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
             "m=audio %u RTP/AVP %u\r\na=rtpmap:%s\r\n",
             port, unsigned(std::strtoul(formats[i].rtpmap, nullptr, 10)), formats[i].rtpmap);
    const std::string name = folder + "ch" + std::to_string(i);
    ASSERT_TRUE(WriteFileBytes(name + ".sdp", sdp, strlen(sdp)));
    ASSERT_TRUE(StartNative("/usr/bin/ffmpeg -nostdin -loglevel error -protocol_whitelist file,udp,rtp -i '" +
                                UnixPath(name + ".sdp") + "' -t 3 -y '" + UnixPath(name + ".wav") +
                                "' 2> '" + UnixPath(name + ".log") + "'",
                            name + ".done"));
  }
  Pump(1500);  // ffmpeg opens its sockets

  CtbReceiver rx;
  ASSERT_TRUE(rx.Open(nullptr));
  CtbReceiverChannel* ch = rx.ranges[0]->CreateChannel();
  ASSERT_NE(ch, nullptr);
  RtpPanel panel;
  CtbRTPServer servers[4];
  for (size_t i = 0; i < 4; ++i) {
    ASSERT_EQ(servers[i].Start(ports[i], kLoopback, kLoopback, formats[i].format, kFrames), 0u);
    panel.servers.push_back(&servers[i]);
  }
  ch->listener = &panel;
  ch->SetEnabled(true);
  ch->SetFrequency(1000000);
  ch->agcEnabled = 1;
  ch->ApplyAGC();
  PowerOnAmOnly(rx);
  ASSERT_TRUE(ch->running);
  for (size_t i = 0; i < 4; ++i) {
    const std::string name = folder + "ch" + std::to_string(i);
    EXPECT_EQ(WaitNative(name + ".done", 20000), 0) << formats[i].rtpmap;
  }
  rx.Close();
  for (CtbRTPServer& s : servers) s.Stop();
  for (size_t i = 0; i < 4; ++i) {
    const WavFile w = ReadWav(folder + "ch" + std::to_string(i) + ".wav");
    EXPECT_EQ(w.rate, formats[i].rate) << formats[i].rtpmap;
    EXPECT_EQ(w.channels, formats[i].channels) << formats[i].rtpmap;
    const size_t frames = w.channels ? w.samples.size() / w.channels : 0;
    ASSERT_GT(frames, w.rate) << formats[i].rtpmap;
    const std::vector<float> x(w.samples.begin() + w.samples.size() / 3, w.samples.end());
    EXPECT_NEAR(PeakFrequency(x.data(), x.size() / w.channels, w.channels, w.rate, 300, 3000, 5), 1000.0, 5.0)
        << formats[i].rtpmap;
  }
}

// The adapter list through a stand-in for the system call: its filtering and ordering.
ULONG WINAPI TwoAdapters(ULONG, ULONG, PVOID, PIP_ADAPTER_ADDRESSES buffer, PULONG size) {
  struct Block {
    IP_ADAPTER_ADDRESSES a[3];
    IP_ADAPTER_UNICAST_ADDRESS u[3];
    IP_ADAPTER_MULTICAST_ADDRESS m[3];
    sockaddr_in addr[6];
    wchar_t names[3][16];
    char ids[3][16];
  };
  if (!buffer || *size < sizeof(Block)) {
    *size = sizeof(Block);
    return ERROR_BUFFER_OVERFLOW;
  }
  Block* b = reinterpret_cast<Block*>(buffer);
  memset(b, 0, sizeof(Block));
  auto ip = [&](int i, uint32_t host) -> SOCKET_ADDRESS {
    b->addr[i].sin_family = AF_INET;
    b->addr[i].sin_addr.s_addr = htonl(host);
    return SOCKET_ADDRESS{reinterpret_cast<sockaddr*>(&b->addr[i]), sizeof(sockaddr_in)};
  };
  const ULONG flags_ok = 0x80;
  for (int i = 0; i < 3; ++i) {
    b->a[i].Next = i < 2 ? &b->a[i + 1] : nullptr;
    snprintf(b->ids[i], 16, "{ADAPTER-%d}", i);
    b->a[i].AdapterName = b->ids[i];
    swprintf(b->names[i], 16, L"Net %d", i);
    b->a[i].FriendlyName = b->names[i];
    b->a[i].Description = b->names[i];
    b->a[i].Flags = flags_ok;
    b->a[i].IfType = 6;
    b->a[i].FirstUnicastAddress = &b->u[i];
    b->u[i].Address = ip(i, 0xC0A80001 + i);
  }
  b->a[1].IfType = 24;  // loopback: never listed
  b->a[0].FirstMulticastAddress = &b->m[0];
  b->m[0].Address = ip(3, 0xE0000001);  // 224.0.0.1 first ...
  b->m[0].Next = &b->m[1];
  b->m[1].Address = ip(4, 0xE00000FB);  // ... then 224.0.0.251
  return ERROR_SUCCESS;
}

ULONG WINAPI NoAdapters(ULONG, ULONG, PVOID, PIP_ADAPTER_ADDRESSES, PULONG) {
  return ERROR_NO_DATA;
}

TEST(NetworkAdapterTest, ListFiltersAndOrders) {
  TNetworkAdapterList list;
  AdapterAddressesSource = TwoAdapters;
  EXPECT_EQ(list.Enumerate(), 0u);
  AdapterAddressesSource = GetAdaptersAddresses;
  ASSERT_EQ(list.adapters.size(), 2u);
  EXPECT_EQ(list.adapters[0]->friendlyName, "Net 0");
  EXPECT_EQ(list.adapters[1]->adapterName, "{ADAPTER-2}");
  EXPECT_EQ(list.adapters[0]->multicast,
            (std::vector<uint32_t>{htonl(0xE00000FB), htonl(0xE0000001)}));
  EXPECT_EQ(list.adapters[0]->unicast, (std::vector<uint32_t>{htonl(0xC0A80001)}));
  EXPECT_EQ(list.FindByName("{adapter-2}"), list.adapters[1]);
  EXPECT_EQ(list.FindByName("{ADAPTER-1}"), nullptr);  // the loopback
  AdapterAddressesSource = NoAdapters;
  EXPECT_EQ(list.Enumerate(), uint32_t(ERROR_NO_DATA));
  AdapterAddressesSource = GetAdaptersAddresses;
  EXPECT_TRUE(list.adapters.empty());
  // The machine's own list holds no loopback.
  EXPECT_EQ(list.Enumerate(), 0u);
  for (TNetworkAdapter* a : list.adapters) EXPECT_NE(a->interfaceType, 24u);
}

}  // namespace
