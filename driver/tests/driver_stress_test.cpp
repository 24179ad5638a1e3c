// Random sequences against the driver on the simulated kernel: client threads sharing one
// handle (open and close, every I/O control with random lengths and contents, stream
// transfers, CancelIo, their exit) beside a system thread (surprise removal of a pulled card
// and a new add, stop and start, query-remove, sleep and wake). After each sequence every
// rule of the simulated kernel is checked: no rule broken, nothing left behind, no protocol
// error at the card, no request that outlived its thread, no close that never came.
//
//   driver_stress_test [--seconds=N] [--seed=N] [--stuck=N]
// (default: HALVEX_STRESS_SECONDS from the environment, else 60 seconds)
//
// A sequence takes a fraction of a second. One that runs past --stuck=N seconds (default
// 120) is stuck: the test prints where each of its threads is, the simulated kernel's
// state and every thread's stack (gdb on the host), and fails at once, well inside CTest's
// limit.
#include "driver_fixture.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <list>
#include <mutex>
#include <random>
#include <thread>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "support/test_watch.h"

namespace driver_test {
namespace {

int run_seconds = 60;
uint64_t run_seed = 0;
int stuck_seconds = 120;

// Where each thread of the running sequence is: the main thread, the system thread and up
// to three clients. Written by the threads, read by the watchdog.
enum { at_main, at_system, at_client };
constexpr int board_slots = at_client + 3;
struct progress_board {
  std::atomic<uint64_t> seed{0};
  std::atomic<int64_t> started_ms{0};  // 0: no sequence runs
  std::atomic<const char*> where[board_slots] = {};
  std::atomic<ULONG> code[board_slots] = {};
};
progress_board board;

int64_t steady_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void at(int slot, const char* what, ULONG code = 0) {
  board.code[slot].store(code);
  board.where[slot].store(what);
}

// Every thread's stack, printed by gdb attached to this process.
void print_stacks() {
#ifdef _WIN32
  // gdb runs as a host program, which Wine starts detached and cannot wait for: it finds
  // this process as the one (not the Wine server) holding a marker file open, and leaves a
  // file when it is done.
  char marker[80], done[80], line[700];
  snprintf(marker, sizeof(marker), "/tmp/halvex_stress_marker_%lu", (unsigned long)GetCurrentProcessId());
  snprintf(done, sizeof(done), "/tmp/halvex_stress_stacks_%lu", (unsigned long)GetCurrentProcessId());
  const std::string marker_windows = std::string("Z:") + marker, done_windows = std::string("Z:") + done;
  HANDLE held = CreateFileA(marker_windows.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                            CREATE_ALWAYS, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  DWORD wrote = 0;
  WriteFile(held, "x", 1, &wrote, nullptr);  // the process now has the file's descriptor
  snprintf(line, sizeof(line),
           "/bin/sh -c \"for p in /proc/[0-9]*; do case $(cat $p/comm 2>/dev/null) in wineserver*) continue;; esac; "
           "ls -l $p/fd 2>/dev/null | grep -q %s && /usr/bin/gdb -p ${p#/proc/} -batch -nx "
           "-ex 'thread apply all bt 30' >&2; done; touch %s\"",
           marker, done);
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  if (!CreateProcessA(nullptr, line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    fprintf(stderr, "no stacks: gdb did not start\n");
    CloseHandle(held);
    return;
  }
  if (pi.hProcess) CloseHandle(pi.hProcess);  // a Windows process only; gdb is not one
  for (int waited = 0; waited < 120 && GetFileAttributesA(done_windows.c_str()) == INVALID_FILE_ATTRIBUTES; ++waited)
    Sleep(500);
  DeleteFileA(done_windows.c_str());
  CloseHandle(held);
#else
  char line[200];
  snprintf(line, sizeof(line), "gdb -p %d -batch -nx -ex 'thread apply all bt 30' 1>&2",
           int(getpid()));
  if (system(line) != 0) fprintf(stderr, "no stacks: gdb failed\n");
#endif
}

// A sequence past the limit: its state and stacks, then the test fails. The stuck threads
// cannot be unwound, so the process ends here.
void watchdog() {
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const int64_t started = board.started_ms.load();
    if (!started || steady_ms() - started < int64_t(stuck_seconds) * 1000) continue;
    fprintf(stderr, "\nFAILED: sequence (seed %llu) stuck for %d s\n",
            (unsigned long long)board.seed.load(), stuck_seconds);
    static const char* const names[board_slots] = {"main", "system", "client 0", "client 1", "client 2"};
    for (int k = 0; k < board_slots; ++k)
      if (const char* w = board.where[k].load())
        fprintf(stderr, "  %-8s %s (code %08lx)\n", names[k], w, (unsigned long)board.code[k].load());
    fprintf(stderr, "  live: %s\n", sim::describe(sim::live()).c_str());
    fprintf(stderr, "  timed waiters %d, lists waiting for map registers %d, DPC flush waiters %d\n",
            sim::timed_waiters(), sim::lists_deferred(), sim::dpc_flush_waiters());
    for (const std::string& v : sim::violations()) fprintf(stderr, "  kernel rule broken: %s\n", v.c_str());
    fflush(stderr);
    print_stacks();
    fflush(stdout);
    fflush(stderr);
    _Exit(1);
  }
}

struct figures {
  std::atomic<long> sequences{0}, requests{0}, transfers{0}, cancels{0}, opens{0}, closes{0},
      pnp{0}, power{0}, surprise_removals{0}, thread_exits{0}, exits_waiting_for_close{0},
      faults{0};
};

std::mutex fault_lock;
std::vector<std::string> fault_texts;

void fault(figures& f, const std::string& text) {
  ++f.faults;
  std::lock_guard<std::mutex> hold(fault_lock);
  if (fault_texts.size() < 40) fault_texts.push_back(text);
}

const ULONG every_code[] = {
    IOCTL_DRAVIK_GET_INTERFACE_VERSION, IOCTL_DRAVIK_GET_DEVICE_KIND, IOCTL_DRAVIK_GET_DEVICE_INFO,
    IOCTL_DRAVIK_IS_CONNECTED, IOCTL_DRAVIK_GET_TEMPERATURE, IOCTL_DRAVIK_GET_DEVICE_STATE,
    IOCTL_DRAVIK_WAIT_NOTIFICATION, IOCTL_DRAVIK_SET_POWER, IOCTL_DRAVIK_UPLOAD_CONFIGURATION,
    IOCTL_DRAVIK_READ_EEPROM, IOCTL_DRAVIK_WRITE_EEPROM, IOCTL_DRAVIK_SET_SERIAL_NUMBER,
    IOCTL_DRAVIK_RESTART_CONFIGURATION, IOCTL_DRAVIK_SET_ADC_NB_THRESHOLD, IOCTL_DRAVIK_SET_CONTROL,
    IOCTL_DRAVIK_SET_CONTROL_EX, IOCTL_DRAVIK_GET_ADC_LEVEL, IOCTL_DRAVIK_START_SNAPSHOTS,
    IOCTL_DRAVIK_STOP_SNAPSHOTS, IOCTL_DRAVIK_READ_SNAPSHOT, IOCTL_DRAVIK_DDC_CH0_CONFIGURE,
    IOCTL_DRAVIK_DDC_CH0_START, IOCTL_DRAVIK_DDC_CH0_STOP, IOCTL_DRAVIK_DDC_CH0_SET_FREQUENCY,
    IOCTL_DRAVIK_DDC_CH0_READ, IOCTL_DRAVIK_DDC_CH0_SET_PARAMETER, IOCTL_DRAVIK_DDC_CH0_GET_STATUS,
    IOCTL_DRAVIK_DDC_CH1_CONFIGURE, IOCTL_DRAVIK_DDC_CH1_START, IOCTL_DRAVIK_DDC_CH1_STOP,
    IOCTL_DRAVIK_DDC_CH1_SET_FREQUENCY, IOCTL_DRAVIK_DDC_CH1_READ, IOCTL_DRAVIK_DDC_CH1_SET_PARAMETER,
    IOCTL_DRAVIK_DDC_CH1_GET_STATUS, IOCTL_DRAVIK_DUPLEX_START, IOCTL_DRAVIK_DUPLEX_STOP,
    IOCTL_DRAVIK_DUPLEX_SET_FREQUENCY, IOCTL_DRAVIK_DUPLEX_READ, IOCTL_DRAVIK_DUPLEX_WRITE,
    IOCTL_DRAVIK_START_DAC, IOCTL_DRAVIK_STOP_DAC, IOCTL_DRAVIK_WRITE_DAC, IOCTL_DRAVIK_SET_BOARD_BIT,
    IOCTL_DRAVIK_GET_BOARD_BIT, IOCTL_DRAVIK_SET_OPTION, IOCTL_DRAVIK_SET_OPTION_VALUE,
    IOCTL_DRAVIK_GET_OPTION_MODE, IOCTL_DRAVIK_AUX_PORT_ENABLE, IOCTL_DRAVIK_AUX_PORT_WRITE,
    IOCTL_DRAVIK_AUX_PORT_READ, IOCTL_DRAVIK_AUX_PORT_GET_STATUS,
    dravik::control_code(0xBFF, dravik::method_buffered),  // a code the driver does not have
};
const ULONG transfer_codes[] = {IOCTL_DRAVIK_READ_SNAPSHOT, IOCTL_DRAVIK_DDC_CH0_READ,
                                IOCTL_DRAVIK_DDC_CH1_READ,  IOCTL_DRAVIK_DUPLEX_READ,
                                IOCTL_DRAVIK_DUPLEX_WRITE,  IOCTL_DRAVIK_WRITE_DAC};
// Requests that bring the card to where streams run, chosen more often than the rest.
const ULONG bring_up_codes[] = {IOCTL_DRAVIK_SET_POWER, IOCTL_DRAVIK_UPLOAD_CONFIGURATION,
                                IOCTL_DRAVIK_DDC_CH0_CONFIGURE, IOCTL_DRAVIK_DDC_CH0_START,
                                IOCTL_DRAVIK_DDC_CH1_CONFIGURE, IOCTL_DRAVIK_DDC_CH1_START,
                                IOCTL_DRAVIK_START_SNAPSHOTS, IOCTL_DRAVIK_START_DAC,
                                IOCTL_DRAVIK_DUPLEX_START};

// The handle the client threads share, as the library's threads share one.
struct shared_handle {
  std::mutex lock;
  HANDLE h = nullptr;
  std::vector<HANDLE> closed;
  HANDLE get() {
    std::lock_guard<std::mutex> hold(lock);
    return h;
  }
};

class stress_world {
 public:
  stress_world(figures& f, uint64_t seed) : f_(f), seed_(seed) {}

  void run_sequence() {
    for (int k = 0; k < board_slots; ++k) at(k, nullptr);
    board.seed.store(seed_);
    board.started_ms.store(steady_ms());
    at(at_main, "reset");
    sim::reset();
    start_ = sim::live();
    card_ = std::make_unique<card_model>();
    machine_ = std::make_unique<sim::machine>();
    card_->plug_in();
    card_->with([&] { card_->mode = card_model::dma_mode::automatic; });
    machine_->resources = card_->resources();
    at(at_main, "load, add and start");
    std::mt19937_64 rng(seed_);
    machine_->bus_pends = rng() % 4 == 0;
    if (rng() % 3 == 0) sim::dma().map_register_pool = 16 + long(rng() % 64);
    if (rng() % 4 == 0) sim::dma().deferred_lists = true;
    if (machine_->load(DriverEntry) != STATUS_SUCCESS || machine_->add_device() != STATUS_SUCCESS ||
        pnp(IRP_MN_START_DEVICE) != STATUS_SUCCESS) {
      fault(f_, "the card did not start");
      return;
    }
    present_ = true;
    stop_ = false;
    std::vector<std::thread> clients;
    const int client_count = 2 + int(rng() % 2);
    for (int k = 0; k < client_count; ++k) clients.emplace_back([this, k] { client(seed_ * 31 + k, k); });
    std::thread system([this] { system_thread(seed_ * 17 + 7); });
    at(at_main, "join of the system thread");
    halvex_test::Join(system, "the system thread");
    stop_ = true;
    at(at_main, "join of the clients");
    for (auto& t : clients) halvex_test::Join(t, "a client thread");
    finish();
    ++f_.sequences;
    board.started_ms.store(0);
  }

 private:
  NTSTATUS pnp(UCHAR minor) {
    ++f_.pnp;
    at(at_system, "plug-and-play request (code: minor function)", minor);
    return machine_->pnp(minor);
  }

  // ---- client threads -------------------------------------------------------------------

  struct in_flight {
    ULONG code = 0;
    async_request request;
    std::unique_ptr<page_buffer> buffer;
    std::vector<uint8_t> system;  // buffered input and output
  };

  void client(uint64_t seed, int k) {
    slot_ = at_client + k;
    std::mt19937_64 rng(seed);
    std::list<std::unique_ptr<in_flight>> pending;
    const int operations = 40 + int(rng() % 200);
    for (int n = 0; n < operations && !stop_; ++n) {
      const int pick = int(rng() % 100);
      if (pick < 6) {
        at(slot_, "open");
        open_shared();
      } else if (pick < 9) {
        at(slot_, "close");
        close_shared();
      } else if (pick < 14) {
        if (HANDLE h = handle_.get()) {
          at(slot_, "cancel");
          sim::cancel(h);
          ++f_.cancels;
        }
      } else if (pick < 34) {
        transfer(rng, pending);
      } else {
        control(rng, pending, pick < 54);
      }
      at(slot_, "between requests");
      pending.remove_if([](const std::unique_ptr<in_flight>& p) { return p->request.done(); });
      if (rng() % 8 == 0) std::this_thread::sleep_for(std::chrono::microseconds(rng() % 2000));
    }
    // The thread ends: its requests are cancelled and waited for. Reads in the slots of a
    // channel whose source never runs wait for the channel to stop: the process's handle
    // closes after its threads, and that ends them.
    ++f_.thread_exits;
    at(slot_, "thread exit: its requests cancelled and waited for");
    if (!sim::end_thread_requests(1000)) {
      ++f_.exits_waiting_for_close;
      pending.remove_if([](const std::unique_ptr<in_flight>& p) { return p->request.done(); });
      std::lock_guard<std::mutex> hold(orphans_lock_);
      for (auto& p : pending) orphans_.push_back(std::move(p));
    }
    at(slot_, "ended");
  }

  void open_shared() {
    std::lock_guard<std::mutex> hold(handle_.lock);
    if (handle_.h) return;
    const std::vector<std::string> paths = sim::enabled_interfaces();
    if (paths.empty()) return;
    ++f_.opens;
    HANDLE h = nullptr;
    if (NT_SUCCESS(sim::open(paths[0].c_str(), &h))) handle_.h = h;
  }

  void close_shared() {
    HANDLE h;
    {
      std::lock_guard<std::mutex> hold(handle_.lock);
      h = handle_.h;
      if (!h) return;
      handle_.h = nullptr;
      handle_.closed.push_back(h);
    }
    ++f_.closes;
    sim::close(h);
  }

  void transfer(std::mt19937_64& rng, std::list<std::unique_ptr<in_flight>>& pending) {
    HANDLE h = handle_.get();
    if (!h || pending.size() > 12) return;
    auto p = std::make_unique<in_flight>();
    const ULONG length = rng() % 10 == 0 ? ULONG(rng() % 70000) : ULONG(256 * (1 + rng() % 256));
    p->buffer = std::make_unique<page_buffer>(length + 4096);
    const size_t offset = rng() % 16 == 0 ? 16 : 0;
    const ULONG code = transfer_codes[rng() % 6];
    p->code = code;
    ++f_.requests;
    ++f_.transfers;
    at(slot_, "stream transfer", code);
    p->request.immediate = sim::device_control(h, code, nullptr, 0, p->buffer->data + offset, length,
                                               &p->request.overlapped, &p->request.pended);
    if (p->request.pended) pending.push_back(std::move(p));
  }

  void control(std::mt19937_64& rng, std::list<std::unique_ptr<in_flight>>& pending, bool bring_up) {
    HANDLE h = handle_.get();
    if (!h) return;
    const ULONG code = bring_up ? bring_up_codes[rng() % (sizeof(bring_up_codes) / sizeof(ULONG))]
                                : every_code[rng() % (sizeof(every_code) / sizeof(ULONG))];
    auto p = std::make_unique<in_flight>();
    p->code = code;
    ULONG in = 0, out = 0;
    const ULONG method = code & 3;
    // Mostly the lengths and records the code takes, else anything.
    const bool proper = rng() % 4 != 0;
    if (code == IOCTL_DRAVIK_DDC_CH0_CONFIGURE || code == IOCTL_DRAVIK_DDC_CH1_CONFIGURE ||
        code == IOCTL_DRAVIK_DUPLEX_START) {
      in = sizeof(dravik::ddc_configuration);
      p->system.resize(in);
      const dravik::ddc_configuration r = driver_fixture::ddc_record(1 + uint32_t(rng() % 256));
      memcpy(p->system.data(), &r, in);
    } else if (code == IOCTL_DRAVIK_SET_POWER && proper) {
      in = 4;
      p->system.assign(4, 0);
      p->system[0] = uint8_t(rng() % 4 != 0);
    } else if (code == IOCTL_DRAVIK_START_SNAPSHOTS && proper) {
      in = 2;
      p->system = {uint8_t(1 + rng() % 200), 0};
    } else if (code == IOCTL_DRAVIK_START_DAC && proper) {
      in = 4;
      p->system = {uint8_t(1 + rng() % 2), 0, 0, 0};
    } else if (code == IOCTL_DRAVIK_UPLOAD_CONFIGURATION) {
      out = proper ? 2048 : ULONG(rng() % 5000);
    } else if (code == IOCTL_DRAVIK_WRITE_EEPROM || code == IOCTL_DRAVIK_SET_SERIAL_NUMBER) {
      // The EEPROM keeps the card's identity: only the lengths are random, not the writes.
      in = ULONG(rng() % 3);
    } else {
      const ULONG lengths[] = {0, 1, 2, 4, 8, 16, 1050, 8202, ULONG(rng() % 9000)};
      in = lengths[rng() % 9];
      out = lengths[rng() % 9];
    }
    // The bytes not set above are random.
    const size_t given = p->system.size();
    p->system.resize(std::max<size_t>(method == 0 ? std::max(in, out) : in, given));
    for (size_t i = given; i < p->system.size(); ++i) p->system[i] = uint8_t(rng());
    if (method != 0 && out) {
      p->buffer = std::make_unique<page_buffer>(out);
      for (ULONG i = 0; i < out; ++i) p->buffer->data[i] = uint8_t(rng());
    }
    void* output = method == 0 ? (out ? p->system.data() : nullptr) : (out ? p->buffer->data : nullptr);
    ++f_.requests;
    at(slot_, "device control", code);
    p->request.immediate = sim::device_control(h, code, in ? p->system.data() : nullptr, in, output,
                                               out, &p->request.overlapped, &p->request.pended);
    if (p->request.pended) pending.push_back(std::move(p));
  }

  // ---- the system thread ------------------------------------------------------------------

  void system_thread(uint64_t seed) {
    std::mt19937_64 rng(seed);
    const int events = 1 + int(rng() % 5);
    for (int n = 0; n < events; ++n) {
      std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 40));
      switch (rng() % 6) {
        case 0: {  // the card is pulled; a shared line fires; then it is put back and added
          if (!present_) break;
          at(at_system, "card pulled");
          sim::pull_card(true);
          if (rng() % 2) sim::set_interrupt_line(card_model::interrupt_vector, true);
          std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 5));
          ++f_.surprise_removals;
          expect(pnp(IRP_MN_SURPRISE_REMOVAL), "surprise removal");
          sim::set_interrupt_line(card_model::interrupt_vector, false);
          std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 10));
          expect(pnp(IRP_MN_REMOVE_DEVICE), "removal");
          present_ = false;
          at(at_system, "card put back and added");
          card_->reinserted();
          sim::pull_card(false);
          // The card is seen again: a new device object for it.
          if (machine_->add_device() == STATUS_SUCCESS && pnp(IRP_MN_START_DEVICE) == STATUS_SUCCESS)
            present_ = true;
          else
            fault(f_, "the card did not start again after its removal");
          break;
        }
        case 1: {  // stop and start
          if (!present_) break;
          if (NT_SUCCESS(pnp(IRP_MN_QUERY_STOP_DEVICE))) {
            if (rng() % 3 == 0) {
              expect(pnp(IRP_MN_CANCEL_STOP_DEVICE), "cancel-stop");
            } else {
              expect(pnp(IRP_MN_STOP_DEVICE), "stop");
              expect(pnp(IRP_MN_START_DEVICE), "start after stop");
            }
          }
          break;
        }
        case 2: {  // query-remove, then mostly cancelled
          if (!present_) break;
          expect(pnp(IRP_MN_QUERY_REMOVE_DEVICE), "query-remove");
          std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 5));
          if (rng() % 4) {
            expect(pnp(IRP_MN_CANCEL_REMOVE_DEVICE), "cancel-remove");
          } else {
            expect(pnp(IRP_MN_REMOVE_DEVICE), "removal after query-remove");
            present_ = false;
            if (machine_->add_device() == STATUS_SUCCESS && pnp(IRP_MN_START_DEVICE) == STATUS_SUCCESS)
              present_ = true;
            else
              fault(f_, "the card did not start again after its removal");
          }
          break;
        }
        case 3:
        case 4: {  // sleep and wake
          if (!present_) break;
          f_.power += 2;
          at(at_system, "system power: sleep");
          expect(machine_->set_system_power(PowerSystemSleeping3), "sleep");
          std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 5));
          at(at_system, "system power: wake");
          expect(machine_->set_system_power(PowerSystemWorking), "wake");
          break;
        }
        default:  // the clients alone for a while
          std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 30));
          break;
      }
      at(at_system, "between events");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 30));
    at(at_system, "ended");
  }

  void expect(NTSTATUS status, const char* what) {
    if (!NT_SUCCESS(status)) {
      char text[120];
      snprintf(text, sizeof(text), "%s failed with %08lx", what, (unsigned long)ULONG(status));
      fault(f_, text);
    }
  }

  // ---- the end of a sequence ---------------------------------------------------------------

  void finish() {
    at(at_main, "finish: close of the shared handle");
    close_shared();
    at(at_main, "finish: waits for the closes and the orphaned requests");
    for (HANDLE h : handle_.closed)
      if (!eventually([&] { return sim::closed(h); }, 20000)) fault(f_, "CLOSE never came");
    handle_.closed.clear();
    for (auto& p : orphans_) {
      if (p->request.wait(20000) != STATUS_PENDING) continue;
      char text[120];
      snprintf(text, sizeof(text), "request %08lx outlived its thread and its handle",
               (unsigned long)p->code);
      fault(f_, text);
      p.release();  // still in the I/O manager's hands
    }
    orphans_.clear();
    if (present_ && !machine_->removed()) {
      at(at_main, "finish: final query-remove and removal");
      expect(pnp(IRP_MN_QUERY_REMOVE_DEVICE), "final query-remove");
      expect(pnp(IRP_MN_REMOVE_DEVICE), "final removal");
    }
    at(at_main, "finish: the machine and the card go");
    eventually([] { return sim::live().file_objects == 0; }, 5000);
    machine_.reset();
    const std::vector<std::string> complaints = card_->with([&] { return card_->complaints; });
    card_.reset();
    eventually([&] { return sim::live().sg_lists == start_.sg_lists && sim::live().work_items == 0; }, 2000);
    const sim::counts c = sim::live();
    const bool clean = c.pool == start_.pool && c.mdls == start_.mdls && c.sg_lists == start_.sg_lists &&
                       c.common_buffers == start_.common_buffers && c.irps == start_.irps &&
                       c.devices == start_.devices && c.resources == start_.resources &&
                       c.mappings == start_.mappings && c.interrupts == start_.interrupts &&
                       c.adapters == start_.adapters && c.threads == start_.threads &&
                       c.kernel_handles == start_.kernel_handles && c.strings == start_.strings &&
                       c.file_objects == start_.file_objects && c.work_items == start_.work_items;
    char seed_text[64];
    snprintf(seed_text, sizeof(seed_text), " (sequence seed %llu)", (unsigned long long)seed_);
    if (!clean) fault(f_, "left behind: " + sim::describe(c) + seed_text);
    for (const std::string& v : sim::violations()) fault(f_, "kernel rule broken: " + v + seed_text);
    for (const std::string& v : complaints) fault(f_, "card saw: " + v + seed_text);
    sim::clear_violations();
  }

  figures& f_;
  uint64_t seed_;
  sim::counts start_;
  std::unique_ptr<card_model> card_;
  std::unique_ptr<sim::machine> machine_;
  shared_handle handle_;
  std::mutex orphans_lock_;
  std::list<std::unique_ptr<in_flight>> orphans_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> present_{false};
  static thread_local int slot_;
};
thread_local int stress_world::slot_ = at_main;

TEST(driver_stress, random_sequences_break_no_rule) {
  figures f;
  uint64_t seed = run_seed ? run_seed : uint64_t(std::random_device{}()) << 32 | std::random_device{}();
  printf("stress run of %d s, seed %llu\n", run_seconds, (unsigned long long)seed);
  fflush(stdout);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(run_seconds);
  std::mt19937_64 seeds(seed);
  while (std::chrono::steady_clock::now() < end) {
    stress_world world(f, seeds());
    world.run_sequence();
  }
  printf("sequences %ld, device-control requests %ld (stream transfers %ld), cancels %ld, "
         "opens %ld, closes %ld, thread exits %ld (%ld waiting for the close), PnP requests %ld, "
         "system power requests %ld, surprise removals %ld, faults %ld\n",
         f.sequences.load(), f.requests.load(), f.transfers.load(), f.cancels.load(),
         f.opens.load(), f.closes.load(), f.thread_exits.load(), f.exits_waiting_for_close.load(),
         f.pnp.load(), f.power.load(), f.surprise_removals.load(), f.faults.load());
  fflush(stdout);
  for (const std::string& t : fault_texts) ADD_FAILURE() << t;
  EXPECT_EQ(f.faults.load(), 0);
  EXPECT_GT(f.sequences.load(), 0);
}

}  // namespace
}  // namespace driver_test

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (const char* seconds = getenv("HALVEX_STRESS_SECONDS")) driver_test::run_seconds = atoi(seconds);
  for (int i = 1; i < argc; ++i) {
    if (!strncmp(argv[i], "--seconds=", 10)) driver_test::run_seconds = atoi(argv[i] + 10);
    if (!strncmp(argv[i], "--seed=", 7)) driver_test::run_seed = strtoull(argv[i] + 7, nullptr, 10);
    if (!strncmp(argv[i], "--stuck=", 8)) driver_test::stuck_seconds = atoi(argv[i] + 8);
  }
  // Watches every sequence of the run; it is the program's, not the test's.
  std::thread(driver_test::watchdog).detach();
  return RUN_ALL_TESTS();
}
