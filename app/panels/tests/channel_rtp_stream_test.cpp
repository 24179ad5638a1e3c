// A channel's RTP stream over real sockets on 127.0.0.1: the adapter rules, settings that
// change or not, and numbered ports that each receive their packets.
#include <gtest/gtest.h>
#include <winsock2.h>

#include <string.h>
#include <time.h>

#include <memory>
#include <string>
#include <vector>

#include "adapter_fixture.h"
#include "panels/channel_rtp_stream.h"

namespace {

constexpr uint32_t kFrames = 2432;

// A UDP socket on 127.0.0.1:port that counts the RTP packets reaching it.
class Listener {
 public:
  explicit Listener(uint16_t port) : port_(port) {
    s_ = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bound_ = bind(s_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    u_long nonblocking = 1;
    ioctlsocket(s_, FIONBIO, &nonblocking);
  }
  ~Listener() { closesocket(s_); }
  bool bound() const { return bound_; }
  // RTP version-2 packets read until none comes for 150 ms; the first one's timestamp.
  int Drain(uint32_t* first_timestamp = nullptr) {
    int n = 0;
    DWORD quiet_since = GetTickCount();
    while (GetTickCount() - quiet_since < 150) {
      char packet[2048];
      const int got = recv(s_, packet, sizeof packet, 0);
      if (got >= 12 && (uint8_t(packet[0]) >> 6) == 2) {
        if (n == 0 && first_timestamp) {
          uint32_t t;
          memcpy(&t, packet + 4, 4);
          *first_timestamp = ntohl(t);
        }
        ++n;
        quiet_since = GetTickCount();
      } else {
        Sleep(5);
      }
    }
    return n;
  }
  uint16_t port() const { return port_; }

 private:
  SOCKET s_;
  bool bound_ = false;
  uint16_t port_;
};

// Listeners on n consecutive free ports: other test runs on this machine may hold any
// fixed port, so the block starts at a place of this process's own and moves on when a
// port is taken.
std::vector<std::unique_ptr<Listener>> BindBlock(int n) {
  static uint32_t seed = GetCurrentProcessId() * 2654435761u + GetTickCount();
  for (int attempt = 0; attempt < 64; ++attempt) {
    seed = seed * 1103515245u + 12345u;
    const uint16_t base = uint16_t(20000 + (seed >> 8) % 40000);
    std::vector<std::unique_ptr<Listener>> block;
    for (int k = 0; k < n; ++k) {
      block.push_back(std::make_unique<Listener>(uint16_t(base + k)));
      if (!block.back()->bound()) break;
    }
    if (int(block.size()) == n && block.back()->bound()) return block;
  }
  return {};
}

CtbRTPSettings Record(uint16_t port, const char* adapter) {
  CtbRTPSettings s;
  s.Enabled = true;
  s.Address = inet_addr("127.0.0.1");
  s.Port = port;
  s.Adapter = adapter;
  s.StreamingFormat = 0;
  return s;
}

void PushTone(ChannelRtpStream& stream, int blocks) {
  std::vector<float> block(kFrames * 2);
  for (uint32_t i = 0; i < kFrames; ++i) block[2 * i] = block[2 * i + 1] = 0.3f * float(i % 48) / 48.0f;
  // Paced, so that the sender's eight buffers never overflow.
  for (int i = 0; i < blocks; ++i) {
    stream.server.PushAudio(block.data(), kFrames);
    Sleep(10);
  }
}

TEST(ChannelRtpStream, AdapterDecidesTheStart) {
  panels_test::LoopbackAdapterList adapters;
  struct Case {
    const char* adapter;
    bool runs;
  } cases[] = {
      {"{UP}", true},     // sends from 127.0.0.1
      {"{up}", true},     // names compare without case
      {"{DOWN}", false},  // present with an address but not up
      {"{GONE}", true},   // not listed: the system picks the local address
      {"", true},
  };
  for (const Case& c : cases) {
    auto block = BindBlock(1);
    ASSERT_EQ(block.size(), 1u);
    Listener& listener = *block[0];
    const uint16_t port = listener.port();
    ChannelRtpStream stream;
    EXPECT_TRUE(stream.Apply(Record(port, c.adapter), kFrames)) << c.adapter;
    EXPECT_EQ(stream.IsRunning(), c.runs) << c.adapter;
    if (c.runs) PushTone(stream, 4);
    EXPECT_EQ(listener.Drain() > 0, c.runs) << c.adapter;
    stream.Stop();
    EXPECT_FALSE(stream.IsRunning());
  }
}

TEST(ChannelRtpStream, OnlyAChangedRecordRestarts) {
  panels_test::LoopbackAdapterList adapters;
  ChannelRtpStream stream;
  const CtbRTPSettings first = Record(46200, "{UP}");  // nothing listens: sending needs no peer
  EXPECT_TRUE(stream.Apply(first, kFrames));
  EXPECT_TRUE(stream.IsRunning());
  EXPECT_EQ(stream.AddressText(), " 127.0.0.1:46200");
  CtbRTPSettings same = first;
  same.Adapter = "{Up}";
  EXPECT_FALSE(stream.Apply(same, kFrames));  // nothing to do, the stream keeps running
  EXPECT_TRUE(stream.IsRunning());
  CtbRTPSettings off = first;
  off.Enabled = false;
  EXPECT_TRUE(stream.Apply(off, kFrames));
  EXPECT_FALSE(stream.IsRunning());
  CtbRTPSettings bad = first;
  bad.StreamingFormat = 9;  // the server refuses it
  EXPECT_TRUE(stream.Apply(bad, kFrames));
  EXPECT_FALSE(stream.IsRunning());
  EXPECT_NE(stream.last_error, 0u);
}

// A restart handed to the streams' own thread: the caller's window hears when it is done
// and whether the stream runs; the stream then sends with its new record. A stream that
// goes while its restart is queued or in flight waits for it.
TEST(ChannelRtpStream, RestartLaterReportsToTheWindow) {
  panels_test::LoopbackAdapterList adapters;
  auto block = BindBlock(2);
  ASSERT_EQ(block.size(), 2u);
  constexpr UINT kDone = WM_APP + 77;
  HWND window = CreateWindowExA(0, "STATIC", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  // The first kDone message for the window within 10 s: its wParam, or -1.
  auto outcome = [&] {
    const DWORD start = GetTickCount();
    MSG m;
    while (GetTickCount() - start < 10000) {
      if (PeekMessageA(&m, window, kDone, kDone, PM_REMOVE)) return int(m.wParam);
      Sleep(5);
    }
    return -1;
  };
  ChannelRtpStream stream;
  ASSERT_TRUE(stream.Apply(Record(block[0]->port(), "{UP}"), kFrames));
  struct Case {
    const char* what;
    bool enabled;
    uint16_t format;
    const char* adapter;
    int reported;
  } cases[] = {
      {"a new format and port", true, 3, "{UP}", 1},
      {"switched off", false, 3, "{UP}", 0},
      {"on again", true, 0, "{UP}", 1},
      {"an adapter that is down", true, 0, "{DOWN}", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    block[0]->Drain();
    block[1]->Drain();
    CtbRTPSettings record = Record(block[1]->port(), c.adapter);
    record.Enabled = c.enabled;
    record.StreamingFormat = c.format;
    stream.settings = record;
    stream.RestartLater(kFrames, nullptr, window, kDone);
    EXPECT_EQ(outcome(), c.reported);
    EXPECT_EQ(stream.IsRunning(), c.reported == 1);
    if (c.reported == 1) PushTone(stream, 4);
    EXPECT_EQ(block[1]->Drain() > 0, c.reported == 1) << "the new port";
    EXPECT_EQ(block[0]->Drain(), 0) << "the old port";
  }
  // A stop of the caller's own (the channel's stop) after a queued restart holds.
  for (int i = 0; i < 5; ++i) {
    CtbRTPSettings record = Record(block[1]->port(), "{UP}");
    record.StreamingFormat = uint16_t(i % 2 ? 0 : 3);
    stream.settings = record;
    stream.RestartLater(kFrames, nullptr, window, kDone);
    stream.Stop();
    Sleep(200);
    EXPECT_FALSE(stream.IsRunning()) << i;
    MSG m;
    while (PeekMessageA(&m, window, kDone, kDone, PM_REMOVE)) {
    }
    stream.Start(kFrames, nullptr);
    ASSERT_TRUE(stream.IsRunning());
  }
  for (int i = 0; i < 5; ++i) {
    auto gone = std::make_unique<ChannelRtpStream>();
    gone->settings = Record(block[0]->port(), "{UP}");
    gone->RestartLater(kFrames, nullptr, window, kDone);
    gone.reset();
  }
  DestroyWindow(window);
}

TEST(ChannelRtpStream, NumberedChannelsReachTheirPorts) {
  panels_test::LoopbackAdapterList adapters;
  // 24 channels numbered from one base, each to its own socket.
  std::vector<std::unique_ptr<Listener>> listeners = BindBlock(24);
  ASSERT_EQ(listeners.size(), 24u);
  const uint16_t base = listeners[0]->port();
  std::vector<std::unique_ptr<ChannelRtpStream>> streams;
  CtbRTPSettings record = Record(base, "{UP}");
  for (int k = 0; k < 24; ++k) {
    streams.push_back(std::make_unique<ChannelRtpStream>());
    ASSERT_TRUE(streams.back()->Apply(record, kFrames));
    ASSERT_TRUE(streams.back()->IsRunning()) << k;
    record.Port = NextRtpPort(record.Port);
  }
  for (int i = 0; i < 4; ++i)
    for (auto& s : streams) PushTone(*s, 1);
  for (int k = 0; k < 24; ++k) {
    EXPECT_EQ(listeners[k]->port(), base + k);
    EXPECT_GT(listeners[k]->Drain(), 0) << "port " << listeners[k]->port();
  }
}

TEST(ChannelRtpStream, FirstTimestampFromTheClock) {
  // The stream's first packet carries the wall clock in 48-kHz periods: the C library's
  // seconds since 1970, plus the 11,644,473,600 s from 1601, times 48,000.
  {
    panels_test::LoopbackAdapterList adapters;
    auto block = BindBlock(1);
    ASSERT_EQ(block.size(), 1u);
    Listener& listener = *block[0];
    ChannelRtpStream stream;
    const uint64_t before = uint64_t(time(nullptr)) + 11644473600ull;
    ASSERT_TRUE(stream.Apply(Record(listener.port(), "{UP}"), kFrames));
    PushTone(stream, 2);
    uint32_t first = 0;
    ASSERT_GT(listener.Drain(&first), 0);
    const uint32_t expected = uint32_t(before * 48000);
    EXPECT_LT(uint32_t(first - expected), 48000u * 3) << first << " " << expected;
  }
  struct Case {
    uint64_t filetime;
    uint32_t want;  // filetime x 48,000 / 10^7, low 32 bits
  } cases[] = {
      {0, 0},
      {10000000, 48000},
      {625, 3},
      {624, 2},
      {133500000000000000ull, uint32_t(640800000000000ull)},  // a date in 2024
      {UINT64_MAX, uint32_t(88544371553805847ull)},
  };
  for (const Case& c : cases) EXPECT_EQ(ChannelRtpStream::TimestampFor(c.filetime), c.want) << c.filetime;
}

}  // namespace
