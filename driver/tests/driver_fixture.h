// What the driver tests share: the card model on the simulated bus, the driver loaded by
// the simulated plug-and-play manager, requests issued as a client issues them, and the
// checks every test ends with (no rule broken, nothing leaked, no protocol error at the card).
#pragma once
#include "sim/sim_kernel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "card_model.h"
#include "driver/dravik_driver.h"

namespace driver_test {

// The simulated kernel's own threads start before the first test: they live as long as the
// process, and no test leaves them behind.
struct system_threads : ::testing::Environment {
  void SetUp() override { sim::start_system_threads(); }
};
inline ::testing::Environment* const system_threads_up = ::testing::AddGlobalTestEnvironment(new system_threads);

// A page-aligned buffer, as the library's transfer blocks are.
struct page_buffer {
  explicit page_buffer(size_t bytes) : size(bytes) {
    data = static_cast<uint8_t*>(VirtualAlloc(nullptr, bytes ? bytes : 1, MEM_RESERVE | MEM_COMMIT,
                                              PAGE_READWRITE));
  }
  ~page_buffer() { VirtualFree(data, 0, MEM_RELEASE); }
  page_buffer(const page_buffer&) = delete;
  page_buffer& operator=(const page_buffer&) = delete;
  uint8_t* data;
  size_t size;
};

struct result {
  NTSTATUS status;
  ULONG_PTR information;
  bool pended;
};

// An asynchronous request kept in flight by the test.
struct async_request {
  OVERLAPPED overlapped{};
  bool pended = false;
  NTSTATUS immediate = STATUS_SUCCESS;
  async_request() { overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr); }
  ~async_request() { CloseHandle(overlapped.hEvent); }
  async_request(const async_request&) = delete;
  async_request& operator=(const async_request&) = delete;
  bool done() const {
    return !pended || WaitForSingleObject(overlapped.hEvent, 0) == WAIT_OBJECT_0;
  }
  // The final status, waiting (real time) for it.
  NTSTATUS wait(int milliseconds = 10000) const {
    if (!pended) return immediate;
    if (WaitForSingleObject(overlapped.hEvent, DWORD(milliseconds)) != WAIT_OBJECT_0) return STATUS_PENDING;
    return NTSTATUS(ULONG(overlapped.Internal));
  }
  ULONG_PTR information() const { return overlapped.InternalHigh; }
};

inline std::vector<uint8_t> test_image(size_t bytes) {
  std::vector<uint8_t> image(bytes);
  uint32_t x = 0x2468ACE1u;
  for (auto& b : image) {
    x = x * 1664525u + 1013904223u;
    b = uint8_t(x >> 24);
  }
  return image;
}

template <class P>
bool eventually(P pred, int milliseconds = 10000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

class driver_fixture : public ::testing::Test {
 public:
  void SetUp() override {
    sim::reset();
    card = std::make_unique<card_model>();
    machine = std::make_unique<sim::machine>();
    card->plug_in();
    machine->resources = card->resources();
    ASSERT_EQ(machine->load(DriverEntry), STATUS_SUCCESS);
  }

  void TearDown() override {
    for (HANDLE h : handles) close(h);
    handles.clear();
    if (added && !machine->removed()) {
      EXPECT_EQ(machine->pnp(IRP_MN_REMOVE_DEVICE), STATUS_SUCCESS);
    }
    // A CLOSE the removal let go reaches the device before the machine goes.
    eventually([] { return sim::live().file_objects == 0; }, 2000);
    machine.reset();
    card_complaints = card->with([&] { return card->complaints; });
    card.reset();
    const sim::counts c = sim::live();
    const bool clean = c.pool == 0 && c.mdls == 0 && c.sg_lists == 0 && c.common_buffers == 0 &&
                       c.irps == 0 && c.devices == 0 && c.resources == 0 && c.mappings == 0 &&
                       c.interrupts == 0 && c.adapters == 0 && c.threads == 0 &&
                       c.kernel_handles == 0 && c.strings == 0 && c.file_objects == 0 &&
                       c.work_items == 0;
    EXPECT_TRUE(clean) << "left behind: " << sim::describe(c);
    for (const std::string& v : sim::violations()) ADD_FAILURE() << "kernel rule broken: " << v;
    for (const std::string& v : card_complaints) ADD_FAILURE() << "card saw: " << v;
    for (ULONG tag : sim::pool_tags()) {
      EXPECT_EQ(tag, dravik::pool_tag) << "pool tag";
    }
    for (POOL_TYPE type : sim::pool_types()) {
      EXPECT_EQ(type, NonPagedPoolNx) << "pool type";
    }
  }

  NTSTATUS add() {
    const NTSTATUS s = machine->add_device();
    added = NT_SUCCESS(s);
    return s;
  }
  NTSTATUS start() { return machine->pnp(IRP_MN_START_DEVICE); }
  void add_and_start() {
    ASSERT_EQ(add(), STATUS_SUCCESS);
    ASSERT_EQ(start(), STATUS_SUCCESS);
  }
  device_extension* ext() const { return static_cast<device_extension*>(machine->extension()); }

  NTSTATUS open(HANDLE* h) {
    const std::vector<std::string> paths = sim::enabled_interfaces();
    if (paths.empty()) return NTSTATUS(0xC0000034);
    const NTSTATUS s = sim::open(paths[0].c_str(), h);
    if (NT_SUCCESS(s)) handles.push_back(*h);
    return s;
  }
  HANDLE open_card() {
    HANDLE h = nullptr;
    EXPECT_EQ(open(&h), STATUS_SUCCESS);
    return h;
  }
  void close(HANDLE h) {
    sim::close(h);
    EXPECT_TRUE(eventually([&] { return sim::closed(h); })) << "CLOSE never sent";
    for (auto it = handles.begin(); it != handles.end(); ++it)
      if (*it == h) {
        handles.erase(it);
        break;
      }
  }

  // A request, waiting for its completion when it pends.
  result call(HANDLE h, ULONG code, const void* in = nullptr, ULONG in_length = 0,
              void* out = nullptr, ULONG out_length = 0) {
    async_request a;
    ULONG_PTR information = 0;
    a.immediate = sim::device_control(h, code, in, in_length, out, out_length, &a.overlapped,
                                      &a.pended, &information);
    if (!a.pended) return {a.immediate, information, false};
    const NTSTATUS s = a.wait();
    return {s, s == STATUS_PENDING ? 0 : a.information(), true};
  }
  void issue(HANDLE h, async_request& a, ULONG code, const void* in, ULONG in_length, void* out,
             ULONG out_length) {
    a.immediate = sim::device_control(h, code, in, in_length, out, out_length, &a.overlapped, &a.pended);
  }
  template <class T>
  NTSTATUS send(HANDLE h, ULONG code, const T& value) {
    return call(h, code, &value, sizeof(T)).status;
  }

  // Opened, powered and configured with a small image.
  HANDLE configured_card(size_t image_bytes = 2048) {
    HANDLE h = open_card();
    EXPECT_EQ(send(h, IOCTL_DRAVIK_SET_POWER, ULONG(1)), STATUS_SUCCESS);
    image = test_image(image_bytes);
    card->with([&] { card->expected_image = image; });
    EXPECT_EQ(call(h, IOCTL_DRAVIK_UPLOAD_CONFIGURATION, nullptr, 0, image.data(), ULONG(image.size())).status,
              STATUS_SUCCESS);
    return h;
  }

  // A DDC configuration record with `count` coefficients of value `c`.
  static dravik::ddc_configuration ddc_record(uint32_t count = 96, uint32_t c = 1000,
                                              uint16_t fir = 96, uint32_t rate = 16000000) {
    dravik::ddc_configuration r{};
    r.byte_rate = rate;
    r.hardware_words[0] = 0x0011;
    r.hardware_words[1] = 0x0001;
    r.hardware_words[2] = 0x0D28;
    r.hardware_words[3] = 0x0350;
    r.fir_length = fir;
    r.nco_word = -40372692;
    r.coefficient_count = count;
    // A count beyond the record's 256 words is a bad record: its words stay as they are.
    for (uint32_t k = 0; k < count && k < dravik::ddc_max_coefficients; ++k) r.coefficients[k] = c;
    return r;
  }

  // One poll of the temperature thread: the clock moves to its deadline and the test waits
  // until the thread is back in its wait.
  void poll() {
    ASSERT_TRUE(eventually([] { return sim::timed_waiters() > 0; }));
    const long started = sim::timed_waits_started();
    ASSERT_TRUE(sim::advance_to_next_deadline());
    ASSERT_TRUE(eventually([&] { return sim::timed_waits_started() > started; }));
  }

  uint64_t card_writes() { return card->with([&] { return card->writes; }); }

  std::unique_ptr<card_model> card;
  std::unique_ptr<sim::machine> machine;
  std::vector<HANDLE> handles;
  std::vector<uint8_t> image;
  std::vector<std::string> card_complaints;
  bool added = false;
};

}  // namespace driver_test
