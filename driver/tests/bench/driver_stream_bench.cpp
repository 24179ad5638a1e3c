// The driver's hot paths over the simulated kernel and the card model: a DDC 1 stream of
// 1 MiB reads kept four deep (the card's stream carries 100,000,000 bytes a second), and
// the upload of a configuration image of the card's size. Prints throughput and the
// real-time factor; the simulated bus and the model's data fill are part of the cost.
#include "sim/sim_kernel.h"

#include <stdio.h>

#include <chrono>
#include <memory>
#include <vector>

#include "card_model.h"
#include "driver/dravik_driver.h"

namespace {

using clock_type = std::chrono::steady_clock;

NTSTATUS call(HANDLE h, ULONG code, const void* in, ULONG in_length, void* out, ULONG out_length) {
  OVERLAPPED o{};
  o.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  bool pended;
  NTSTATUS s = sim::device_control(h, code, in, in_length, out, out_length, &o, &pended);
  if (pended) {
    WaitForSingleObject(o.hEvent, INFINITE);
    s = NTSTATUS(ULONG(o.Internal));
  }
  CloseHandle(o.hEvent);
  return s;
}

double seconds_since(clock_type::time_point t) {
  return std::chrono::duration<double>(clock_type::now() - t).count();
}

}  // namespace

int main() {
  sim::reset();
  auto card = std::make_unique<card_model>();
  auto machine = std::make_unique<sim::machine>();
  card->plug_in();
  machine->resources = card->resources();
  if (machine->load(DriverEntry) || machine->add_device() || machine->pnp(IRP_MN_START_DEVICE)) {
    fprintf(stderr, "the card did not start\n");
    return 1;
  }
  HANDLE h;
  if (sim::open(sim::enabled_interfaces()[0].c_str(), &h)) return 1;
  const ULONG on = 1;
  call(h, IOCTL_DRAVIK_SET_POWER, &on, 4, nullptr, 0);

  // Upload of an image of the card's size: two register writes per bit.
  std::vector<uint8_t> image(718569);
  for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(i * 2654435761u >> 24);
  card->with([&] { card->expected_image = image; });
  auto t = clock_type::now();
  if (call(h, IOCTL_DRAVIK_UPLOAD_CONFIGURATION, nullptr, 0, image.data(), ULONG(image.size()))) return 1;
  const double upload = seconds_since(t);
  printf("upload  %zu bytes: %.3f s, %.1f million register writes/s\n", image.size(), upload,
         double(image.size()) * 16 / upload / 1e6);

  // DDC 1: 1 MiB reads, four in flight, the card serving as fast as the reads come.
  card->with([&] {
    card->data = card_model::data_mode::counter;
    card->mode = card_model::dma_mode::automatic;
  });
  dravik::ddc_configuration record{};
  record.byte_rate = 100000000;
  record.fir_length = 96;
  record.coefficient_count = 96;
  record.hardware_words[0] = 1;
  call(h, IOCTL_DRAVIK_DDC_CH1_CONFIGURE, &record, sizeof(record), nullptr, 0);
  constexpr ULONG size = 1 << 20;
  constexpr int depth = 4, blocks = 400;
  std::vector<uint8_t*> buffers;
  std::vector<OVERLAPPED> overlapped(depth);
  for (int i = 0; i < depth; ++i) {
    buffers.push_back(static_cast<uint8_t*>(VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE)));
    overlapped[size_t(i)].hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  }
  auto submit = [&](int k) {
    bool pended;
    ResetEvent(overlapped[size_t(k)].hEvent);
    sim::device_control(h, IOCTL_DRAVIK_DDC_CH1_READ, nullptr, 0, buffers[size_t(k)], size,
                        &overlapped[size_t(k)], &pended);
  };
  for (int k = 0; k < depth; ++k) submit(k);
  call(h, IOCTL_DRAVIK_DDC_CH1_START, nullptr, 0, nullptr, 0);
  t = clock_type::now();
  for (int n = 0; n < blocks; ++n) {
    const int k = n % depth;
    WaitForSingleObject(overlapped[size_t(k)].hEvent, INFINITE);
    if (overlapped[size_t(k)].Internal) {
      fprintf(stderr, "read %d ended with %08llx\n", n, (unsigned long long)overlapped[size_t(k)].Internal);
      return 1;
    }
    submit(k);
  }
  const double stream = seconds_since(t);
  const double rate = double(blocks) * size / stream;
  printf("stream  %d reads of 1 MiB: %.0f MB/s, %.0f reads/s, real-time factor %.2f (DDC 1 carries 100 MB/s)\n",
         blocks, rate / 1e6, blocks / stream, rate / 100e6);
  call(h, IOCTL_DRAVIK_DDC_CH1_STOP, nullptr, 0, nullptr, 0);
  for (int i = 0; i < depth; ++i) WaitForSingleObject(overlapped[size_t(i)].hEvent, INFINITE);
  sim::close(h);
  while (!sim::closed(h)) Sleep(1);
  machine->pnp(IRP_MN_REMOVE_DEVICE);
  machine.reset();
  card.reset();
  for (int i = 0; i < depth; ++i) {
    VirtualFree(buffers[size_t(i)], 0, MEM_RELEASE);
    CloseHandle(overlapped[size_t(i)].hEvent);
  }
  return 0;
}
