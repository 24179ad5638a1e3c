// The library's card path over the driver's own code: the driver runs on the simulated
// kernel with the card model behind its bus, and the library reaches it through the driver
// transport over the simulated I/O manager, as it reaches a card through Windows.
#include "driver_fixture.h"
#include "sim/sim_transport.h"

#include <math.h>

#include <complex>
#include <mutex>

#include "device/device_enumerator.h"
#include "device/device_interface.h"
#include "device/library.h"
#include "fpga/fpga_placeholder.h"

namespace {

using namespace driver_test;

class attached_library : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_TRUE(halvex_library_attach(GetModuleHandleW(nullptr))); }
  void TearDown() override { halvex_library_detach(); }
};
const auto* const attach = ::testing::AddGlobalTestEnvironment(new attached_library);

// What the client sees of the streams, copied on the library's threads.
class stream_recorder : public IHalvexDeviceCallback {
 public:
  std::mutex lock;
  std::vector<std::complex<double>> wideband;  // the first DDC1 block
  uint32_t wideband_bits = 0;
  std::atomic<uint64_t> wideband_blocks{0};
  std::vector<std::complex<double>> channel;  // DDC2 samples after the first `skip`
  size_t skip = 0, seen = 0;

  void reset(size_t skip_samples) {
    std::lock_guard<std::mutex> hold(lock);
    wideband.clear();
    channel.clear();
    wideband_blocks = 0;
    skip = skip_samples;
    seen = 0;
  }
  size_t channel_samples() {
    std::lock_guard<std::mutex> hold(lock);
    return channel.size();
  }

  void OnDDC1Stream(IHalvexDevice*, uint32_t, const void* buffer, uint32_t samples, uint32_t bits) override {
    std::lock_guard<std::mutex> hold(lock);
    if (wideband.empty()) {
      wideband_bits = bits;
      for (uint32_t k = 0; k < samples; ++k) {
        double i, q;
        if (bits == 16) {
          i = static_cast<const int16_t*>(buffer)[2 * k];
          q = static_cast<const int16_t*>(buffer)[2 * k + 1];
        } else {
          i = static_cast<const int32_t*>(buffer)[2 * k];
          q = static_cast<const int32_t*>(buffer)[2 * k + 1];
        }
        wideband.emplace_back(i, q);
      }
    }
    ++wideband_blocks;
  }
  void OnDDC2Stream(IHalvexDevice*, uint32_t, const float* buffer, uint32_t n) override {
    std::lock_guard<std::mutex> hold(lock);
    for (uint32_t k = 0; k < n; ++k, ++seen)
      if (seen >= skip) channel.emplace_back(buffer[2 * k], buffer[2 * k + 1]);
  }
  void OnDDC2ProcessedStream(IHalvexDevice*, uint32_t, const float*, uint32_t, float, float) override {}
  void OnAudioStream(IHalvexDevice*, uint32_t, uint32_t, const float*, uint32_t) override {}
  uint32_t OnAudioPlaybackStream(IHalvexDevice*, uint32_t, float*, uint32_t) override { return 0; }
};

// The frequency of the strongest bin of a DFT in double over the first n samples, signed.
double peak_frequency(const std::vector<std::complex<double>>& x, size_t n, double rate) {
  double best = -1;
  long best_bin = 0;
  for (size_t b = 0; b < n; ++b) {
    std::complex<double> sum = 0, turn = 1;
    const std::complex<double> step = std::polar(1.0, -2 * 3.14159265358979323846 * double(b) / double(n));
    for (size_t k = 0; k < n; ++k, turn *= step) sum += x[k] * turn;
    if (std::abs(sum) > best) {
      best = std::abs(sum);
      best_bin = long(b);
    }
  }
  if (best_bin > long(n / 2)) best_bin -= long(n);
  return double(best_bin) * rate / double(n);
}

int recorded_box(const wchar_t*, const wchar_t*, UINT) { return IDNO; }
uint32_t no_program_path(char*, uint32_t) { return 0; }

class library_over_driver : public driver_fixture {
 public:
  void SetUp() override {
    driver_fixture::SetUp();
    previous_transport_ = set_transport(&transport_);
    previous_box_ = show_message_box;
    show_message_box = recorded_box;
    previous_path_ = host_program_path;
    host_program_path = no_program_path;  // no override file: the library's own image
    std::vector<uint8_t> placeholder(FPGA_IMAGE_SIZE);
    fpga_placeholder_fill(placeholder.data(), placeholder.size());
    card->with([&] {
      card->expected_image = placeholder;
      card->data = card_model::data_mode::tone;
      card->mode = card_model::dma_mode::automatic;
    });
    add_and_start();
    device = new halvex_device_interface;
    device->SetCallback(&recorder);
  }
  void TearDown() override {
    if (device) {
      device->SetCallback(nullptr);
      device->Close();
      device->Release();
    }
    set_transport(previous_transport_);
    show_message_box = previous_box_;
    host_program_path = previous_path_;
    driver_fixture::TearDown();
  }

  halvex_device_interface* device = nullptr;
  stream_recorder recorder;

 private:
  simulated_kernel_transport transport_;
  driver_transport* previous_transport_ = nullptr;
  message_box_fn previous_box_ = nullptr;
  program_path_fn previous_path_ = nullptr;
};

TEST_F(library_over_driver, enumerates_opens_uploads_and_streams_a_tone_on_both_ranges) {
  auto* enumerator = new halvex_device_enumerator;
  ASSERT_TRUE(enumerator->Enumerate());
  ASSERT_EQ(enumerator->GetCount(), 1u);
  device_info info{};
  ASSERT_TRUE(enumerator->GetDeviceInfo(0, &info));
  EXPECT_STREQ(info.serial, "13E01001");
  enumerator->Release();

  ASSERT_TRUE(device->Open("13E01001")) << GetLastError();
  ASSERT_TRUE(device->SetPower(TRUE)) << GetLastError();
  EXPECT_EQ(card->with([&] { return card->configurations; }), 1);
  EXPECT_EQ(card->with([&] { return card->first_image_mismatch; }), -1) << "every byte as expected";
  EXPECT_EQ(card->with([&] { return card->received_image.size(); }), size_t(FPGA_IMAGE_SIZE));
  // Revision 0x115 takes the second control request; the initial word is 0x2000.
  EXPECT_EQ(card->with([&] { return card->control[1]; }), 0x2000u);

  struct range_case {
    const char* name;
    uint32_t type;
    double antenna_hz;     // the tone at the antenna
    double centre_hz;      // the range's centre
    double wideband_rate;  // DDC1 samples per second
    double channel_rate;   // DDC2 samples per second
    int32_t channel_offset;
    uint32_t block;  // DDC1 samples per block
  };
  const range_case ranges[] = {
      {"AM", 0, 1000000, 940000, 2e6, 25000, 59000, 16384},
      {"FM", 1, 98100000, 97750000, 25e6, 312500, 340000, 65536},
  };
  for (const range_case& r : ranges) {
    SCOPED_TRACE(r.name);
    card->with([&] { card->set_tone(int(r.type), r.antenna_hz); });
    recorder.reset(4096);
    uint32_t ddc1 = 0, ddc2 = 0;
    ASSERT_TRUE(device->CreateDDC1(r.type, &ddc1)) << GetLastError();
    ASSERT_TRUE(device->CreateDDC2(ddc1, &ddc2)) << GetLastError();
    ASSERT_TRUE(device->SetDDC2Frequency(ddc2, r.channel_offset)) << GetLastError();
    ASSERT_TRUE(device->StartDDC(ddc1, r.block)) << GetLastError();
    ASSERT_TRUE(device->StartDDC(ddc2, 1024)) << GetLastError();
    EXPECT_TRUE(eventually([&] { return recorder.channel_samples() >= 4096; }, 30000));
    ASSERT_TRUE(device->StopDDC(ddc2));
    ASSERT_TRUE(device->StopDDC(ddc1));
    ASSERT_TRUE(device->DeleteDDC(ddc1));

    std::lock_guard<std::mutex> hold(recorder.lock);
    ASSERT_GE(recorder.channel.size(), 4096u);
    ASSERT_GE(recorder.wideband.size(), 4096u);
    // The wideband stream shows the tone at its offset from the range's centre.
    const double wide_bin = r.wideband_rate / 4096;
    EXPECT_NEAR(peak_frequency(recorder.wideband, 4096, r.wideband_rate), r.antenna_hz - r.centre_hz,
                wide_bin);
    // The channel tuned below it shows the tone above its own centre, with its sign.
    const double expected = r.antenna_hz - r.centre_hz - r.channel_offset;
    const double bin = r.channel_rate / 4096;
    EXPECT_NEAR(peak_frequency(recorder.channel, 4096, r.channel_rate), expected, bin);
  }
  EXPECT_TRUE(device->SetPower(FALSE));
  EXPECT_FALSE(card->with([&] { return card->supply_on; }));
}

TEST_F(library_over_driver, an_overheated_card_is_switched_off_and_the_library_follows) {
  ASSERT_TRUE(device->Open("13E01001")) << GetLastError();
  ASSERT_TRUE(device->SetPower(TRUE)) << GetLastError();
  uint32_t ddc1 = 0;
  ASSERT_TRUE(device->CreateDDC1(0, &ddc1));
  ASSERT_TRUE(device->StartDDC(ddc1, 16384));
  ASSERT_TRUE(eventually([&] { return recorder.wideband_blocks > 4; }));

  card->with([&] { card->temperature = 70; });
  const size_t before = card->with([&] { return card->temperature_reads.size(); });
  const long cancelled = sim::completed(IOCTL_DRAVIK_DDC_CH0_READ, STATUS_CANCELLED);
  for (int i = 0; i < 23; ++i) poll();
  EXPECT_TRUE(card->with([&] { return card->supply_on; }));
  // The card now holds its transfers, so the library has reads pending when the supply goes
  // off (served at once, the reader is often between two reads then): those must end cancelled.
  card->with([&] { card->mode = card_model::dma_mode::manual; });
  ASSERT_TRUE(card->wait_until([&] { return !card->engines[dravik::stream_ddc0].armed.empty(); }))
      << "a DDC1 read waits in a DMA slot";
  poll();
  const auto reads = card->with([&] { return card->temperature_reads; });
  ASSERT_EQ(reads.size(), before + 24);
  EXPECT_NEAR(double(reads.back().time - reads[before].time) / sim::seconds, 57.5, 0.001)
      << "the 24th reading, 2.5 s apart";
  EXPECT_FALSE(card->with([&] { return card->supply_on; }));
  EXPECT_GT(sim::completed(IOCTL_DRAVIK_DDC_CH0_READ, STATUS_CANCELLED), cancelled) << "reads end cancelled";
  EXPECT_EQ(sim::completed(IOCTL_DRAVIK_WAIT_NOTIFICATION, STATUS_SUCCESS), 1);

  // The next call into the library finds the notification and switches the device off.
  EXPECT_TRUE(eventually([&] {
    BOOL on = TRUE;
    return device->GetPower(&on) && !on;
  }));
  uint32_t state = 0;
  EXPECT_TRUE(device->GetDeviceState(&state)) << GetLastError();
  EXPECT_EQ(state & 1, 1u) << "overheated";
  const uint64_t blocks = recorder.wideband_blocks;
  Sleep(100);
  EXPECT_EQ(recorder.wideband_blocks.load(), blocks) << "the DDC1 has stopped";
  EXPECT_FALSE(device->StartDDC(ddc1, 16384)) << "the card is off";
  EXPECT_EQ(GetLastError(), 21u);
}

}  // namespace
