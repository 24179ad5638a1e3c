// What the card tests share: the simulated card installed behind the driver transport, the
// message-box and host-program seams pointed at the test, and a recording client callback.
#pragma once
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "card/card_device.h"
#include "device/device_interface.h"
#include "card/driver_link.h"
#include "device/library.h"
#include "device/platform.h"
#include "fpga/fpga_placeholder.h"
#include "simulated_card.h"
#include "support/test_watch.h"

namespace card_test {

class attached_library : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_TRUE(halvex_library_attach(GetModuleHandleW(nullptr))); }
  void TearDown() override { halvex_library_detach(); }
};

template <class P>
bool wait_for(P pred, int milliseconds = 10000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

struct shown_box {
  std::wstring text, caption;
  UINT type;
  DWORD thread;
};

// The message-box seam: records each box and gives the answer the test chose.
struct box_recorder {
  std::mutex lock;
  std::vector<shown_box> shown;
  int answer = IDNO;
};
inline box_recorder boxes;

inline int record_box(const wchar_t* text, const wchar_t* caption, UINT type) {
  std::lock_guard<std::mutex> hold(boxes.lock);
  boxes.shown.push_back({text, caption, type, GetCurrentThreadId()});
  return boxes.answer;
}

// The host program lives in a folder of its own, so an override file there reaches no other
// test process.
inline std::string& program_folder() {
  static std::string folder;
  return folder;
}
inline uint32_t test_program_path(char* buffer, uint32_t size) {
  const std::string path = program_folder() + "\\Halvex.exe";
  if (path.size() + 1 > size) return 0;
  memcpy(buffer, path.c_str(), path.size() + 1);
  return uint32_t(path.size());
}

inline std::vector<uint8_t> placeholder_image() {
  std::vector<uint8_t> image(FPGA_IMAGE_SIZE);
  fpga_placeholder_fill(image.data(), image.size());
  return image;
}

// Each wideband block the client sees, copied.
class recording_callback : public IHalvexDeviceCallback {
 public:
  struct block {
    uint32_t ddc, samples, bits;
    std::vector<uint8_t> data;
  };
  std::mutex lock;
  std::vector<block> blocks;
  std::atomic<size_t> count{0};

  void OnDDC1Stream(IHalvexDevice*, uint32_t ddc, const void* buffer, uint32_t samples,
                    uint32_t bits) override {
    const size_t bytes = size_t(samples) * 2 * bits / 8;
    std::lock_guard<std::mutex> hold(lock);
    const auto* p = static_cast<const uint8_t*>(buffer);
    blocks.push_back({ddc, samples, bits, std::vector<uint8_t>(p, p + bytes)});
    ++count;
  }
  void OnDDC2Stream(IHalvexDevice*, uint32_t, const float*, uint32_t) override {}
  void OnDDC2ProcessedStream(IHalvexDevice*, uint32_t, const float*, uint32_t, float,
                             float) override {}
  void OnAudioStream(IHalvexDevice*, uint32_t, uint32_t, const float*, uint32_t) override {}
  uint32_t OnAudioPlaybackStream(IHalvexDevice*, uint32_t, float*, uint32_t) override { return 0; }
};

// The simulated card behind the transport and the seams pointed at the test; `device` is an
// interface object the test may open the card on.
class CardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_transport_ = set_transport(&card);
    previous_box_ = show_message_box;
    show_message_box = record_box;
    previous_path_ = host_program_path;
    host_program_path = test_program_path;
    {
      std::lock_guard<std::mutex> hold(boxes.lock);
      boxes.shown.clear();
      boxes.answer = IDNO;
    }
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    program_folder() = std::string(temp) + "halvex-card-" + std::to_string(GetCurrentProcessId());
    CreateDirectoryA(program_folder().c_str(), nullptr);
    device = new halvex_device_interface;
  }
  void TearDown() override {
    if (device) device->Release();
    device = nullptr;
    EXPECT_FALSE(card.inspect([&] { return card.opened; })) << "the card's handle is closed";
    DeleteFileA(override_path().c_str());
    RemoveDirectoryA(program_folder().c_str());
    set_transport(previous_transport_);
    show_message_box = previous_box_;
    host_program_path = previous_path_;
  }

  std::string override_path() const { return program_folder() + "\\fpga_debug.rbf"; }
  void write_override(const std::vector<uint8_t>& bytes) {
    HANDLE f = CreateFileA(override_path().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(f, bytes.data(), DWORD(bytes.size()), &written, nullptr));
    CloseHandle(f);
  }
  std::vector<shown_box> shown_boxes() {
    std::lock_guard<std::mutex> hold(boxes.lock);
    return boxes.shown;
  }
  void open_card() { ASSERT_TRUE(device->Open("13E01001")) << GetLastError(); }
  // The card object itself, for what the interface does not show: made like Open makes it.
  halvex_device_hw_drv_pci* open_card_object() {
    uint32_t error = 0;
    auto* d = static_cast<halvex_device_hw_drv_pci*>(open_pci_device(device, card.path.c_str(), &error));
    EXPECT_NE(d, nullptr) << error;
    if (d) {
      EXPECT_EQ(d->load_info(), 0u);
    }
    return d;
  }
  // Requests the calling thread sent, in order, from the log's position `from`.
  std::vector<uint32_t> my_codes(size_t from = 0) {
    const DWORD me = GetCurrentThreadId();
    return card.inspect([&] {
      std::vector<uint32_t> found;
      for (size_t i = from; i < card.log.size(); ++i)
        if (card.log[i].thread == me) found.push_back(card.log[i].code);
      return found;
    });
  }
  // Requests of every thread from the log's position `from`, without the CancelIo marks.
  std::vector<uint32_t> requests_from(size_t from) {
    return card.inspect([&] {
      std::vector<uint32_t> found;
      for (size_t i = from; i < card.log.size(); ++i)
        if (card.log[i].code != simulated_card::cancel_io) found.push_back(card.log[i].code);
      return found;
    });
  }
  size_t log_size() { return card.inspect([&] { return card.log.size(); }); }

  simulated_card card;
  halvex_device_interface* device = nullptr;

 private:
  driver_transport* previous_transport_ = nullptr;
  message_box_fn previous_box_ = nullptr;
  program_path_fn previous_path_ = nullptr;
};

// Runs `call` on a thread of its own and returns its result. A call that has not returned
// within the time fails the test and ends the process: nothing can unwind a thread that
// hangs inside the library, and a hung run would only end at the suite's timeout.
template <class F>
auto returns_within(DWORD milliseconds, const char* what, F call) {
  decltype(call()) result{};
  HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::thread worker([&] {
    result = call();
    SetEvent(done);
  });
  if (WaitForSingleObject(done, milliseconds) != WAIT_OBJECT_0) {
    ADD_FAILURE() << what << " has not returned after " << milliseconds << " ms";
    fflush(stdout);
    TerminateProcess(GetCurrentProcess(), 3);
  }
  halvex_test::Join(worker, "the worker thread");
  CloseHandle(done);
  return result;
}

inline uint32_t u32_of(const std::vector<uint8_t>& bytes) {
  uint32_t v = 0;
  memcpy(&v, bytes.data(), bytes.size() < 4 ? bytes.size() : 4);
  return v;
}

}  // namespace card_test
