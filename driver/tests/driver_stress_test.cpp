// Random sequences against the driver on the simulated kernel, as a card in the field meets
// them: client threads sharing one handle (open and close, every I/O control code with
// well-formed and malformed lengths and contents, each end judged against the protocol's
// tables; stream transfers; EEPROM and serial-number writes read back through the driver and
// at the card; CancelIo; their exit) beside a system thread (surprise removal of a pulled
// card and another card put back, with its EEPROM well formed or not and its own board
// controller; stop and start, maybe onto another DMA adapter; query-remove; sleep and wake;
// the DMA adapter refusing, splitting, deferring or starving lists; the card running hot
// until it is switched off; supply, configuration, EEPROM and auxiliary-port faults; the
// card's DMA served on its own or in bursts; DPCs on one to four processors). Each sequence
// ends with both DDC streams read to the end on the card as it then is. After each sequence
// every rule of the simulated kernel is checked: no rule broken, nothing left behind, no
// protocol error at the card, no request that outlived its thread, no close that never came.
//
//   driver_stress_test [--seconds=N] [--seed=N] [--stuck=N]
// (default: HALVEX_STRESS_SECONDS from the environment, else 60 seconds)
//
// A sequence takes a fraction of a second. One that runs past --stuck=N seconds (default
// 120) is stuck: the test prints where each of its threads is, the simulated kernel's
// state and every thread's stack (halvex_test::PrintThreadStacks), and fails at once, well
// inside CTest's limit.
#include "driver_fixture.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <list>
#include <mutex>
#include <random>
#include <thread>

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
    halvex_test::PrintThreadStacks();
    fflush(stdout);
    fflush(stderr);
    _Exit(1);
  }
}

struct figures {
  std::atomic<long> sequences{0}, requests{0}, judged{0}, transfers{0}, transfers_done{0}, cancels{0},
      opens{0}, closes{0}, pnp{0}, power{0}, surprise_removals{0}, pulls_in_eeprom_writes{0},
      thread_exits{0}, exits_waiting_for_close{0}, eeprom_writes{0}, eeprom_writes_failed{0},
      serial_writes{0}, overheats{0}, overheated_states{0}, card_changes{0}, trait_changes{0},
      stops_checked{0}, final_reads{0}, faults{0};
  // Sequences by how they ran.
  std::atomic<long> wide_descriptors{0}, manual_dma{0}, several_processors{0}, limited_pool{0};
};

std::mutex fault_lock;
std::vector<std::string> fault_texts;

void fault(figures& f, const std::string& text) {
  ++f.faults;
  std::lock_guard<std::mutex> hold(fault_lock);
  if (fault_texts.size() < 40) fault_texts.push_back(text);
}

std::string hex(ULONG v) {
  char text[16];
  snprintf(text, sizeof(text), "%08lx", (unsigned long)v);
  return text;
}

// ---- the protocol's codes, as the stress sends and judges them -------------------------------

// How a code's buffers are formed.
enum class shape {
  none,      // no buffer is looked at
  out_n,     // an output of exactly n bytes
  in_n,      // an input of exactly n bytes, its content formed per code
  data,      // a data buffer of one byte or more
  range,     // an eeprom_range and a data buffer of its length
  in_any,    // an input of any length
  out_any,   // an output of any length; information = the length
  transfer,  // a page-aligned stream buffer, 256 to 10 MiB in steps of 256
  unknown,   // a code not in the tables
};

constexpr NTSTATUS OK = STATUS_SUCCESS;
constexpr NTSTATUS PSI = STATUS_POWER_STATE_INVALID;
constexpr NTSTATUS BUSY = STATUS_DEVICE_BUSY;
constexpr NTSTATUS FAIL = STATUS_UNSUCCESSFUL;
constexpr NTSTATUS NOMEM = STATUS_INSUFFICIENT_RESOURCES;
constexpr NTSTATUS IOERR = STATUS_UNEXPECTED_IO_ERROR;
constexpr NTSTATUS UNSUP = STATUS_NOT_SUPPORTED;
// The adapter's own refusal of a list, as the stress makes it refuse.
constexpr NTSTATUS list_refusal = STATUS_DEVICE_NOT_READY;

struct code_entry {
  const char* name;
  ULONG code;
  shape form;
  ULONG n;
  // What a well-formed request may end with, from the protocol's tables (a handle that is
  // closing, a removed card and a cleaned-up handle may end any request).
  std::vector<NTSTATUS> allowed;
  ULONG_PTR information;  // on success
};

const code_entry codes[] = {
    {"GET_INTERFACE_VERSION", IOCTL_DRAVIK_GET_INTERFACE_VERSION, shape::out_n, 4, {OK}, 4},
    {"GET_DEVICE_KIND", IOCTL_DRAVIK_GET_DEVICE_KIND, shape::out_n, 1, {OK}, 1},
    {"GET_DEVICE_INFO", IOCTL_DRAVIK_GET_DEVICE_INFO, shape::out_n, 8202, {OK}, 8202},
    {"IS_CONNECTED", IOCTL_DRAVIK_IS_CONNECTED, shape::out_n, 4, {OK}, 4},
    {"GET_TEMPERATURE", IOCTL_DRAVIK_GET_TEMPERATURE, shape::out_n, 4, {OK}, 4},
    {"GET_DEVICE_STATE", IOCTL_DRAVIK_GET_DEVICE_STATE, shape::out_n, 4, {OK}, 4},
    {"WAIT_NOTIFICATION", IOCTL_DRAVIK_WAIT_NOTIFICATION, shape::none, 0,
     {OK, STATUS_CANCELLED, NTSTATUS(dravik::status_notification_pending)}, 0},
    {"SET_POWER", IOCTL_DRAVIK_SET_POWER, shape::in_n, 4, {OK, PSI, IOERR}, 0},
    {"UPLOAD_CONFIGURATION", IOCTL_DRAVIK_UPLOAD_CONFIGURATION, shape::data, 0, {OK, PSI, IOERR, NOMEM}, 0},
    {"READ_EEPROM", IOCTL_DRAVIK_READ_EEPROM, shape::range, 0, {OK, NOMEM}, 0},
    // Its writes that succeed are the EEPROM check's: here only refused ones.
    {"WRITE_EEPROM", IOCTL_DRAVIK_WRITE_EEPROM, shape::range, 0, {OK, IOERR, NOMEM}, 0},
    {"SET_SERIAL_NUMBER", IOCTL_DRAVIK_SET_SERIAL_NUMBER, shape::in_n, 8, {OK, IOERR}, 0},
    {"RESTART_CONFIGURATION", IOCTL_DRAVIK_RESTART_CONFIGURATION, shape::none, 0, {OK}, 0},
    {"SET_ADC_NB_THRESHOLD", IOCTL_DRAVIK_SET_ADC_NB_THRESHOLD, shape::in_n, 2, {OK, PSI}, 0},
    {"SET_CONTROL", IOCTL_DRAVIK_SET_CONTROL, shape::in_n, 4, {OK, PSI}, 0},
    {"SET_CONTROL_EX", IOCTL_DRAVIK_SET_CONTROL_EX, shape::in_n, 4, {OK, PSI}, 0},
    {"GET_ADC_LEVEL", IOCTL_DRAVIK_GET_ADC_LEVEL, shape::out_n, 2, {OK, PSI}, 2},
    {"START_SNAPSHOTS", IOCTL_DRAVIK_START_SNAPSHOTS, shape::in_n, 2, {OK, PSI, BUSY, NOMEM}, 0},
    {"STOP_SNAPSHOTS", IOCTL_DRAVIK_STOP_SNAPSHOTS, shape::none, 0, {OK}, 0},
    {"READ_SNAPSHOT", IOCTL_DRAVIK_READ_SNAPSHOT, shape::transfer, 0, {}, 0},
    {"DDC_CH0_CONFIGURE", IOCTL_DRAVIK_DDC_CH0_CONFIGURE, shape::in_n, 1050, {OK, PSI, BUSY, NOMEM}, 0},
    {"DDC_CH0_START", IOCTL_DRAVIK_DDC_CH0_START, shape::none, 0, {OK, PSI, FAIL}, 0},
    {"DDC_CH0_STOP", IOCTL_DRAVIK_DDC_CH0_STOP, shape::none, 0, {OK}, 0},
    {"DDC_CH0_SET_FREQUENCY", IOCTL_DRAVIK_DDC_CH0_SET_FREQUENCY, shape::in_n, 4, {OK, PSI}, 0},
    {"DDC_CH0_READ", IOCTL_DRAVIK_DDC_CH0_READ, shape::transfer, 0, {}, 0},
    {"DDC_CH0_SET_PARAMETER", IOCTL_DRAVIK_DDC_CH0_SET_PARAMETER, shape::in_n, 4, {OK, PSI}, 0},
    {"DDC_CH0_GET_STATUS", IOCTL_DRAVIK_DDC_CH0_GET_STATUS, shape::out_n, 8, {OK}, 8},
    {"DDC_CH1_CONFIGURE", IOCTL_DRAVIK_DDC_CH1_CONFIGURE, shape::in_n, 1050, {OK, PSI, BUSY, NOMEM}, 0},
    {"DDC_CH1_START", IOCTL_DRAVIK_DDC_CH1_START, shape::none, 0, {OK, PSI, FAIL}, 0},
    {"DDC_CH1_STOP", IOCTL_DRAVIK_DDC_CH1_STOP, shape::none, 0, {OK}, 0},
    {"DDC_CH1_SET_FREQUENCY", IOCTL_DRAVIK_DDC_CH1_SET_FREQUENCY, shape::in_n, 4, {OK, PSI}, 0},
    {"DDC_CH1_READ", IOCTL_DRAVIK_DDC_CH1_READ, shape::transfer, 0, {}, 0},
    {"DDC_CH1_SET_PARAMETER", IOCTL_DRAVIK_DDC_CH1_SET_PARAMETER, shape::in_n, 4, {OK, PSI}, 0},
    {"DDC_CH1_GET_STATUS", IOCTL_DRAVIK_DDC_CH1_GET_STATUS, shape::out_n, 8, {OK}, 8},
    {"DUPLEX_START", IOCTL_DRAVIK_DUPLEX_START, shape::in_n, 1050, {OK, PSI, BUSY, NOMEM}, 0},
    {"DUPLEX_STOP", IOCTL_DRAVIK_DUPLEX_STOP, shape::none, 0, {OK}, 0},
    {"DUPLEX_SET_FREQUENCY", IOCTL_DRAVIK_DUPLEX_SET_FREQUENCY, shape::in_n, 4, {OK, PSI}, 0},
    {"DUPLEX_READ", IOCTL_DRAVIK_DUPLEX_READ, shape::transfer, 0, {}, 0},
    {"DUPLEX_WRITE", IOCTL_DRAVIK_DUPLEX_WRITE, shape::transfer, 0, {}, 0},
    {"START_DAC", IOCTL_DRAVIK_START_DAC, shape::in_n, 4, {OK, PSI, BUSY, NOMEM}, 0},
    {"STOP_DAC", IOCTL_DRAVIK_STOP_DAC, shape::none, 0, {OK}, 0},
    {"WRITE_DAC", IOCTL_DRAVIK_WRITE_DAC, shape::transfer, 0, {}, 0},
    {"SET_BOARD_BIT", IOCTL_DRAVIK_SET_BOARD_BIT, shape::in_n, 4, {OK, UNSUP, PSI}, 0},
    {"GET_BOARD_BIT", IOCTL_DRAVIK_GET_BOARD_BIT, shape::out_n, 4, {OK, UNSUP, PSI}, 4},
    {"SET_OPTION", IOCTL_DRAVIK_SET_OPTION, shape::in_n, 5, {OK, UNSUP, PSI}, 0},
    {"SET_OPTION_VALUE", IOCTL_DRAVIK_SET_OPTION_VALUE, shape::in_n, 1, {OK, UNSUP, PSI}, 0},
    {"GET_OPTION_MODE", IOCTL_DRAVIK_GET_OPTION_MODE, shape::out_n, 4, {OK}, 4},
    {"AUX_PORT_ENABLE", IOCTL_DRAVIK_AUX_PORT_ENABLE, shape::in_n, 1, {OK, UNSUP}, 0},
    {"AUX_PORT_WRITE", IOCTL_DRAVIK_AUX_PORT_WRITE, shape::in_any, 0, {OK, UNSUP, STATUS_IO_TIMEOUT}, 0},
    {"AUX_PORT_READ", IOCTL_DRAVIK_AUX_PORT_READ, shape::out_any, 0, {OK, UNSUP, STATUS_IO_TIMEOUT}, 0},
    {"AUX_PORT_GET_STATUS", IOCTL_DRAVIK_AUX_PORT_GET_STATUS, shape::out_n, 8, {OK, UNSUP}, 8},
    {"codes not in the tables", 0, shape::unknown, 0, {STATUS_INVALID_DEVICE_REQUEST}, 0},
};
constexpr size_t code_count = sizeof(codes) / sizeof(codes[0]);

// Requests sent and succeeded, by code.
struct code_figures {
  std::atomic<long> sent{0}, succeeded{0};
};
code_figures per_code[code_count];

size_t index_of(ULONG code) {
  for (size_t i = 0; i < code_count; ++i)
    if (codes[i].code == code) return i;
  return code_count;
}

bool is_transfer_code(ULONG code) {
  return code == IOCTL_DRAVIK_READ_SNAPSHOT || code == IOCTL_DRAVIK_DDC_CH0_READ ||
         code == IOCTL_DRAVIK_DDC_CH1_READ || code == IOCTL_DRAVIK_DUPLEX_READ ||
         code == IOCTL_DRAVIK_DUPLEX_WRITE || code == IOCTL_DRAVIK_WRITE_DAC;
}

// Requests that bring the card to where streams run, chosen more often than the rest.
const ULONG bring_up_codes[] = {IOCTL_DRAVIK_SET_POWER, IOCTL_DRAVIK_UPLOAD_CONFIGURATION,
                                IOCTL_DRAVIK_DDC_CH0_CONFIGURE, IOCTL_DRAVIK_DDC_CH0_START,
                                IOCTL_DRAVIK_DDC_CH1_CONFIGURE, IOCTL_DRAVIK_DDC_CH1_START,
                                IOCTL_DRAVIK_START_SNAPSHOTS, IOCTL_DRAVIK_START_DAC,
                                IOCTL_DRAVIK_DUPLEX_START};
const ULONG transfer_codes[] = {IOCTL_DRAVIK_READ_SNAPSHOT, IOCTL_DRAVIK_DDC_CH0_READ,
                                IOCTL_DRAVIK_DDC_CH1_READ,  IOCTL_DRAVIK_DUPLEX_READ,
                                IOCTL_DRAVIK_DUPLEX_WRITE,  IOCTL_DRAVIK_WRITE_DAC};

// Statuses any request may end with while its handle or its card goes.
bool lifecycle_status(NTSTATUS s) {
  return s == STATUS_DELETE_PENDING || s == STATUS_DEVICE_REMOVED || s == NTSTATUS(0xC0000008);
}

std::string serial_of(std::mt19937_64& rng) {
  std::string s(8, '0');
  for (int i = 0; i < 8; ++i) s[i] = i == 2 ? char('A' + rng() % 12) : char('0' + rng() % 10);
  return s;
}

bool serial_form(const char* s) {
  for (int i = 0; i < 8; ++i) {
    const bool ok = i == 2 ? s[i] >= 'A' && s[i] <= 'L' : s[i] >= '0' && s[i] <= '9';
    if (!ok) return false;
  }
  return true;
}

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

// One request as the stress made it, with what it may end with.
struct in_flight {
  const code_entry* entry = nullptr;
  ULONG code = 0;
  bool well_formed = true;
  ULONG in = 0, out = 0;
  async_request request;
  std::unique_ptr<page_buffer> buffer;
  std::vector<uint8_t> system;  // buffered input and output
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
    std::mt19937_64 rng(seed_);
    manual_ = rng() % 3 == 0;
    card_->with([&] { card_->mode = manual_ ? card_model::dma_mode::manual : card_model::dma_mode::automatic; });
    if (manual_) ++f_.manual_dma;
    machine_->resources = card_->resources();
    at(at_main, "load, add and start");
    machine_->bus_pends = rng() % 4 == 0;
    if (rng() % 2 == 0) {
      // Some requests the pool never holds (the adapter refuses them), most it holds after
      // a wait.
      sim::dma().map_register_pool = 6 + long(rng() % 40);
      ++f_.limited_pool;
    }
    if (rng() % 4 == 0) sim::dma().deferred_lists = true;
    if (rng() % 3 == 0) {
      // Too few map registers for 32-bit addresses on a machine with memory above 4 GiB:
      // the 64-bit adapter and 12-byte descriptors.
      sim::dma().map_registers_32 = 1000;
      sim::dma().memory_above_4g = true;
      ++f_.wide_descriptors;
    }
    const int processors = 1 + int(rng() % 4);
    sim::set_dpc_processors(processors);
    if (processors > 1) ++f_.several_processors;
    if (rng() % 3 == 0) card_->with([&] { change_card(rng); });
    // Revision 0x200 and later: the auxiliary port is there.
    if (rng() % 2) card_->with([&] { card_->eeprom[3] = uint8_t(2 + rng() % 2); });
    if (machine_->load(DriverEntry) != STATUS_SUCCESS || machine_->add_device() != STATUS_SUCCESS ||
        pnp(IRP_MN_START_DEVICE) != STATUS_SUCCESS) {
      fault(f_, "the card did not start");
      finish();
      return;
    }
    present_ = true;
    stop_ = false;
    std::vector<std::thread> clients;
    const int client_count = 2 + int(rng() % 2);
    for (int k = 0; k < client_count; ++k) clients.emplace_back([this, k] { client(seed_ * 31 + k, k); });
    std::thread system([this] { system_thread(seed_ * 17 + 7); });
    serving_ = true;
    std::thread server([this] { card_server(seed_ * 13 + 5); });
    at(at_main, "join of the system thread");
    halvex_test::Join(system, "the system thread");
    stop_ = true;
    at(at_main, "join of the clients");
    for (auto& t : clients) halvex_test::Join(t, "a client thread");
    final_stream();
    serving_ = false;
    halvex_test::Join(server, "the card server thread");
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

  // ---- judging a request's end against the protocol ---------------------------------------

  // `out` holds what a buffered request answered.
  void judge(const in_flight& p, NTSTATUS status, ULONG_PTR information, bool pended, const uint8_t* out) {
    ++f_.judged;
    const size_t index = p.entry ? size_t(p.entry - codes) : code_count;
    if (index < code_count && status == OK) ++per_code[index].succeeded;
    if (lifecycle_status(status)) return;
    const char* name = p.entry ? p.entry->name : "?";
    auto refuse = [&](const char* why) {
      fault(f_, std::string(name) + " (" + hex(p.code) + ", in " + std::to_string(p.in) + ", out " +
                    std::to_string(p.out) + (p.well_formed ? "" : ", malformed") + ") ended with " +
                    hex(ULONG(status)) + ", information " + std::to_string(information) + ": " + why +
                    seed_text());
    };
    if (status == STATUS_PENDING) return refuse("still pending as its end");
    if (is_transfer_code(p.code)) {
      if (p.well_formed) {
        ++f_.transfers_done;
        if (status == OK && information != p.out) return refuse("a transfer done with less than its length");
        if (status != OK && information != 0) return refuse("a failed transfer with information");
        if (status != OK && status != STATUS_CANCELLED && status != FAIL && status != NOMEM &&
            status != list_refusal)
          return refuse("not a transfer's status");
      } else if (status != STATUS_INVALID_PARAMETER && status != FAIL) {
        return refuse("a malformed transfer not refused");
      }
      return;
    }
    if (!p.well_formed) {
      if (status != STATUS_INVALID_PARAMETER) refuse("malformed buffers not refused");
      return;
    }
    bool allowed = false;
    for (NTSTATUS a : p.entry->allowed) allowed |= a == status;
    if (!allowed) return refuse("not among the code's statuses");
    if (status != OK) {
      if (information != 0) refuse("a failure with information");
      return;
    }
    ULONG_PTR expected = p.entry->information;
    if (p.entry->form == shape::range && p.code == IOCTL_DRAVIK_READ_EEPROM) expected = p.out;
    if (p.entry->form == shape::out_any) expected = p.out;
    if (information != expected) return refuse("information is not the code's");
    if (p.code == IOCTL_DRAVIK_WAIT_NOTIFICATION && pended) ++f_.overheats;
    // What the answers hold.
    ULONG word = 0;
    if (p.entry->form == shape::out_n && p.out >= 4) memcpy(&word, out, 4);
    switch (p.code) {
      case IOCTL_DRAVIK_GET_INTERFACE_VERSION:
        if (word != dravik::interface_version) refuse("another interface version");
        break;
      case IOCTL_DRAVIK_GET_DEVICE_KIND:
        if (out[0] != 0) refuse("another device kind");
        break;
      case IOCTL_DRAVIK_IS_CONNECTED:
        if (word != 0 && word != 0xFFFFFFFF) refuse("neither connected nor gone");
        break;
      case IOCTL_DRAVIK_GET_TEMPERATURE:
        if (word > 127) refuse("a temperature of more than 7 bits");
        break;
      case IOCTL_DRAVIK_GET_DEVICE_STATE:
        if (word > 1) refuse("device state bits beyond bit 0");
        if (word & 1) ++f_.overheated_states;
        break;
      case IOCTL_DRAVIK_GET_BOARD_BIT:
      case IOCTL_DRAVIK_GET_OPTION_MODE:
        if (word > 1) refuse("neither 0 nor 1");
        break;
      case IOCTL_DRAVIK_GET_DEVICE_INFO: {
        const auto* info = reinterpret_cast<const dravik::device_info_block*>(out);
        if (info->device_kind != 0 || info->zero != 0) refuse("device kind or terminator not 0");
        if (!serial_form(info->serial)) refuse("a serial number out of its form");
        if (memcmp(info->serial, info->eeprom + 8, 8) != 0) refuse("serial and image disagree");
        break;
      }
      default:
        break;
    }
  }

  std::string seed_text() const {
    char text[64];
    snprintf(text, sizeof(text), " (sequence seed %llu)", (unsigned long long)seed_);
    return text;
  }

  // A request made and, when it completed at once, judged; a pended one is kept.
  void send(HANDLE h, std::unique_ptr<in_flight> p, std::list<std::unique_ptr<in_flight>>* pending) {
    ++f_.requests;
    const size_t index = p->entry ? size_t(p->entry - codes) : code_count;
    if (index < code_count) ++per_code[index].sent;
    const ULONG method = p->code & 3;
    void* output = method == 0 ? (p->out ? p->system.data() : nullptr) : (p->buffer ? p->buffer->data : nullptr);
    ULONG_PTR information = 0;
    at(slot_, "device control", p->code);
    p->request.immediate = sim::device_control(h, p->code, p->in ? p->system.data() : nullptr, p->in, output,
                                               p->out, &p->request.overlapped, &p->request.pended, &information);
    if (p->request.pended) {
      if (pending) {
        pending->push_back(std::move(p));
      } else {
        const NTSTATUS s = p->request.wait(20000);
        judge(*p, s, p->request.information(), true, p->system.data());
      }
      return;
    }
    judge(*p, p->request.immediate, information, false, p->system.data());
    if (pending && p->request.immediate == OK) stopped(*p, *pending);
  }

  // A stop that succeeded has ended every request of its channels: the client's own, made
  // before it, are all done (none waits for the card or another channel).
  void stopped(const in_flight& stop, std::list<std::unique_ptr<in_flight>>& pending) {
    std::vector<ULONG> ended;
    switch (stop.code) {
      case IOCTL_DRAVIK_STOP_SNAPSHOTS: ended = {IOCTL_DRAVIK_READ_SNAPSHOT}; break;
      case IOCTL_DRAVIK_DDC_CH0_STOP: ended = {IOCTL_DRAVIK_DDC_CH0_READ}; break;
      case IOCTL_DRAVIK_DDC_CH1_STOP: ended = {IOCTL_DRAVIK_DDC_CH1_READ}; break;
      case IOCTL_DRAVIK_DUPLEX_STOP: ended = {IOCTL_DRAVIK_DUPLEX_READ, IOCTL_DRAVIK_DUPLEX_WRITE}; break;
      case IOCTL_DRAVIK_STOP_DAC: ended = {IOCTL_DRAVIK_WRITE_DAC}; break;
      case IOCTL_DRAVIK_SET_POWER:
        if (stop.system[0] | stop.system[1] | stop.system[2] | stop.system[3]) return;
        ended.assign(std::begin(transfer_codes), std::end(transfer_codes));
        break;
      default:
        return;
    }
    ++f_.stops_checked;
    for (const auto& p : pending) {
      if (std::find(ended.begin(), ended.end(), p->code) == ended.end()) continue;
      if (eventually([&] { return p->request.done(); }, 2000)) continue;
      fault(f_, std::string(p->entry->name) + " still pending after " + stop.entry->name + " succeeded" + seed_text());
      return;
    }
  }

  // Judges and forgets the requests that have ended.
  void reap(std::list<std::unique_ptr<in_flight>>& pending) {
    pending.remove_if([&](const std::unique_ptr<in_flight>& p) {
      if (!p->request.done()) return false;
      judge(*p, p->request.wait(0), p->request.information(), true, p->system.data());
      return true;
    });
  }

  // A blocking request of the checks below: status and information.
  struct answer {
    NTSTATUS status;
    ULONG_PTR information;
  };
  // A well-formed request of a check, judged as every other.
  answer call(HANDLE h, ULONG code, const void* in, ULONG in_length, void* out, ULONG out_length) {
    in_flight p;
    p.code = code;
    p.entry = &codes[index_of(code)];
    p.in = in_length;
    p.out = out_length;
    ULONG_PTR information = 0;
    ++f_.requests;
    ++per_code[size_t(p.entry - codes)].sent;
    at(slot_, "device control of a check", code);
    p.request.immediate =
        sim::device_control(h, code, in, in_length, out, out_length, &p.request.overlapped, &p.request.pended, &information);
    answer r{p.request.immediate, information};
    if (p.request.pended) r = {p.request.wait(20000), p.request.information()};
    judge(p, r.status, r.information, p.request.pended, static_cast<const uint8_t*>(out));
    return r;
  }

  // ---- client threads -------------------------------------------------------------------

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
      } else if (pick < 32) {
        transfer(rng, pending);
      } else if (pick < 36) {
        eeprom_check(rng, k);
      } else if (pick < 38 && k == 0) {
        serial_check(rng);
      } else if (pick < 41) {
        bring_up(rng, pending);
      } else {
        control(rng, pending, pick < 56);
      }
      at(slot_, "between requests");
      reap(pending);
      if (rng() % 8 == 0) std::this_thread::sleep_for(std::chrono::microseconds(rng() % 2000));
    }
    // The thread ends: its requests are cancelled and waited for. Reads in the slots of a
    // channel whose source never runs wait for the channel to stop: the process's handle
    // closes after its threads, and that ends them.
    ++f_.thread_exits;
    at(slot_, "thread exit: its requests cancelled and waited for");
    if (!sim::end_thread_requests(1000)) ++f_.exits_waiting_for_close;
    reap(pending);
    {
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
    p->code = transfer_codes[rng() % 6];
    p->entry = &codes[index_of(p->code)];
    ULONG length = ULONG(256 * (1 + rng() % 256));
    size_t offset = 0;
    switch (rng() % 24) {
      case 0: length = ULONG(rng() % 70000); break;  // mostly not a multiple of 256
      case 1: offset = 16; break;
      case 2: length = 0; break;
      case 3:  // the largest, rarely; one byte more is refused
        if (rng() % 64 == 0) length = dravik::stream_transfer_max + (rng() % 2 ? 256 : 0);
        break;
      default: break;
    }
    p->well_formed = offset == 0 && length >= 256 && length % 256 == 0 && length <= dravik::stream_transfer_max;
    p->out = length;
    p->buffer = std::make_unique<page_buffer>(length + 4096);
    ++f_.transfers;
    send_transfer(h, std::move(p), offset, pending);
  }

  void send_transfer(HANDLE h, std::unique_ptr<in_flight> p, size_t offset,
                     std::list<std::unique_ptr<in_flight>>& pending) {
    ++f_.requests;
    ++per_code[size_t(p->entry - codes)].sent;
    at(slot_, "stream transfer", p->code);
    ULONG_PTR information = 0;
    p->request.immediate = sim::device_control(h, p->code, nullptr, 0, p->buffer->data + offset, p->out,
                                               &p->request.overlapped, &p->request.pended, &information);
    if (p->request.pended)
      pending.push_back(std::move(p));
    else
      judge(*p, p->request.immediate, information, false, nullptr);
  }

  // The buffers of one request of the code, well formed or not, with random content where
  // the code reads none.
  std::unique_ptr<in_flight> form(std::mt19937_64& rng, const code_entry& e) {
    auto p = std::make_unique<in_flight>();
    p->entry = &e;
    p->code = e.code;
    const bool proper = rng() % 4 != 0;
    auto random_bytes = [&](size_t n) {
      std::vector<uint8_t> v(n);
      for (auto& b : v) b = uint8_t(rng());
      return v;
    };
    auto wrong_length = [&](ULONG n) {
      const ULONG choices[] = {0, n ? n - 1 : 1, n + 1, ULONG(rng() % 9000)};
      ULONG l = choices[rng() % 4];
      return l == n ? n + 2 : l;
    };
    switch (e.form) {
      case shape::none:
        p->in = ULONG(rng() % 3 == 0 ? rng() % 16 : 0);
        p->out = ULONG(rng() % 3 == 0 ? rng() % 16 : 0);
        break;
      case shape::out_n:
        p->out = proper ? e.n : wrong_length(e.n);
        p->in = ULONG(rng() % 4 == 0 ? rng() % 16 : 0);
        p->well_formed = p->out == e.n;
        break;
      case shape::in_n: {
        p->in = proper ? e.n : wrong_length(e.n);
        // A DAC start without an input of exactly 4 bytes takes mode 1.
        p->well_formed = p->in == e.n || e.code == IOCTL_DRAVIK_START_DAC;
        p->system = random_bytes(p->in);
        if (p->in != e.n) break;
        form_content(rng, *p);
        break;
      }
      case shape::data: {
        // The image: any bytes; the card takes what comes.
        const ULONG length = proper ? ULONG(1 + rng() % 4096) : 0;
        p->out = length;
        p->well_formed = length > 0;
        if (length) {
          p->buffer = std::make_unique<page_buffer>(length);
          for (ULONG i = 0; i < length; ++i) p->buffer->data[i] = uint8_t(rng());
        }
        break;
      }
      case shape::range: {
        ULONG offset = ULONG(rng() % dravik::eeprom_size);
        ULONG length = ULONG(1 + rng() % std::min<ULONG>(300, dravik::eeprom_size - offset));
        ULONG data = length;
        p->in = 4;
        // Writes that go through are the EEPROM check's; these break one rule.
        const bool refused = e.code == IOCTL_DRAVIK_WRITE_EEPROM || !proper;
        if (refused) {
          switch (rng() % 5) {
            case 0: length = 0; data = 0; break;
            case 1: length = dravik::eeprom_size - offset + 1 + ULONG(rng() % 16); data = length; break;
            case 2: data = length + 1; break;
            case 3: p->in = ULONG(rng() % 2 ? 3 : 5); break;
            default: offset = 0xFFFF; length = 2; data = 2; break;
          }
        }
        p->well_formed = !refused;
        p->system.assign(std::max<ULONG>(p->in, 4), 0);
        const dravik::eeprom_range r{USHORT(offset), USHORT(length)};
        memcpy(p->system.data(), &r, 4);
        p->out = data;
        if (data) {
          p->buffer = std::make_unique<page_buffer>(data);
          for (ULONG i = 0; i < data; ++i) p->buffer->data[i] = uint8_t(rng());
        }
        break;
      }
      case shape::in_any:
        p->in = ULONG(rng() % 4 == 0 ? 0 : rng() % 600);
        p->system = random_bytes(p->in);
        break;
      case shape::out_any:
        p->out = ULONG(rng() % 4 == 0 ? 0 : rng() % 600);
        break;
      case shape::unknown: {
        // Functions past the tables' end, another device type, or a code of the tables'
        // range with another method.
        ULONG code = 0;
        do {
          switch (rng() % 3) {
            case 0: code = dravik::control_code(0xAA1 + ULONG(rng() % 0x55E), ULONG(rng() % 4)); break;
            case 1: code = (0x23u << 16) | (ULONG(0xA00 + rng() % 0xA1) << 2) | ULONG(rng() % 4); break;
            default: code = dravik::control_code(0xA00 + ULONG(rng() % 0xA1), ULONG(rng() % 4)); break;
          }
        } while (index_of(code) != code_count);
        p->code = code;
        p->in = ULONG(rng() % 3 == 0 ? rng() % 64 : 0);
        p->out = ULONG(rng() % 3 == 0 ? rng() % 64 : 0);
        p->system = random_bytes(p->in);
        break;
      }
      case shape::transfer:
        break;
    }
    // Buffered requests share one system buffer for input and output.
    if ((p->code & 3) == 0) p->system.resize(std::max<size_t>(p->system.size(), std::max(p->in, p->out)));
    if ((p->code & 3) != 0 && p->out && !p->buffer) p->buffer = std::make_unique<page_buffer>(p->out);
    return p;
  }

  // The content of an input of the right length: mostly a record the code takes, else one
  // it refuses.
  void form_content(std::mt19937_64& rng, in_flight& p) {
    uint8_t* in = p.system.data();
    const bool proper = rng() % 5 != 0;
    switch (p.code) {
      case IOCTL_DRAVIK_SET_POWER:
        memset(in, 0, 4);
        in[0] = uint8_t(rng() % 4 != 0);
        if (rng() % 8 == 0) in[3] = 0x80;  // any word but 0 is on
        break;
      case IOCTL_DRAVIK_START_SNAPSHOTS:
        in[0] = proper ? uint8_t(1 + rng() % 200) : 0;
        in[1] = 0;
        p.well_formed = proper;
        break;
      case IOCTL_DRAVIK_START_DAC: {
        const ULONG mode = proper ? ULONG(1 + rng() % 2) : ULONG(rng() % 2 ? 0 : 3 + rng() % 100);
        memcpy(in, &mode, 4);
        p.well_formed = proper;
        break;
      }
      case IOCTL_DRAVIK_DDC_CH0_CONFIGURE:
      case IOCTL_DRAVIK_DDC_CH1_CONFIGURE:
      case IOCTL_DRAVIK_DUPLEX_START: {
        const uint32_t count = proper ? 1 + uint32_t(rng() % 256) : (rng() % 2 ? 0 : 257 + uint32_t(rng() % 100000));
        const dravik::ddc_configuration r = driver_fixture::ddc_record(count, uint32_t(rng()));
        memcpy(in, &r, sizeof(r));
        p.well_formed = proper;
        break;
      }
      case IOCTL_DRAVIK_SET_SERIAL_NUMBER: {
        // Serial numbers that go through are the serial check's; these break the form.
        std::string s = serial_of(rng);
        const int at = int(rng() % 8);
        s[at] = at == 2 ? "aMZ1"[rng() % 4] : "A/: "[rng() % 4];
        memcpy(in, s.data(), 8);
        p.well_formed = false;
        break;
      }
      default:
        break;  // any content
    }
  }

  void control(std::mt19937_64& rng, std::list<std::unique_ptr<in_flight>>& pending, bool bring_up) {
    HANDLE h = handle_.get();
    if (!h) return;
    const code_entry* e = nullptr;
    do {
      const ULONG code = bring_up ? bring_up_codes[rng() % (sizeof(bring_up_codes) / sizeof(ULONG))] : 0;
      e = bring_up ? &codes[index_of(code)] : &codes[rng() % code_count];
    } while (e->form == shape::transfer);
    std::unique_ptr<in_flight> p = form(rng, *e);
    if (bring_up && !p->well_formed && rng() % 2) p = form(rng, *e);
    send(h, std::move(p), &pending);
  }

  // The library's way to a running stream, in one go: power, image, a stream configured and
  // started, reads queued.
  void bring_up(std::mt19937_64& rng, std::list<std::unique_ptr<in_flight>>& pending) {
    HANDLE h = handle_.get();
    if (!h) return;
    const ULONG on = 1;
    std::vector<uint8_t> image(256 + rng() % 2048, 0x5A);
    if (call(h, IOCTL_DRAVIK_SET_POWER, &on, 4, nullptr, 0).status != OK) return;
    if (call(h, IOCTL_DRAVIK_UPLOAD_CONFIGURATION, nullptr, 0, image.data(), ULONG(image.size())).status != OK) return;
    const dravik::ddc_configuration record = driver_fixture::ddc_record(1 + uint32_t(rng() % 256));
    ULONG read_code = 0;
    switch (rng() % 5) {
      case 0:
      case 1: {
        // Now and then configured and never started: its reads keep their map registers.
        const bool second = rng() % 2;
        call(h, second ? IOCTL_DRAVIK_DDC_CH1_CONFIGURE : IOCTL_DRAVIK_DDC_CH0_CONFIGURE, &record, sizeof(record), nullptr, 0);
        if (rng() % 4) call(h, second ? IOCTL_DRAVIK_DDC_CH1_START : IOCTL_DRAVIK_DDC_CH0_START, nullptr, 0, nullptr, 0);
        read_code = second ? IOCTL_DRAVIK_DDC_CH1_READ : IOCTL_DRAVIK_DDC_CH0_READ;
        break;
      }
      case 2: {
        const USHORT period = USHORT(1 + rng() % 100);
        call(h, IOCTL_DRAVIK_START_SNAPSHOTS, &period, 2, nullptr, 0);
        read_code = IOCTL_DRAVIK_READ_SNAPSHOT;
        break;
      }
      case 3: {
        const ULONG mode = 1 + ULONG(rng() % 2);
        call(h, IOCTL_DRAVIK_START_DAC, &mode, 4, nullptr, 0);
        read_code = IOCTL_DRAVIK_WRITE_DAC;
        break;
      }
      default:
        call(h, IOCTL_DRAVIK_DUPLEX_START, &record, sizeof(record), nullptr, 0);
        read_code = rng() % 2 ? IOCTL_DRAVIK_DUPLEX_READ : IOCTL_DRAVIK_DUPLEX_WRITE;
        break;
    }
    for (int n = 1 + int(rng() % 4); n > 0 && pending.size() <= 12; --n) {
      auto p = std::make_unique<in_flight>();
      p->code = read_code;
      p->entry = &codes[index_of(read_code)];
      p->out = ULONG(256 * (1 + rng() % 256));
      p->buffer = std::make_unique<page_buffer>(p->out);
      ++f_.transfers;
      send_transfer(h, std::move(p), 0, pending);
    }
  }

  // A write of the EEPROM that goes through, read back through the driver and checked at the
  // card. Each client writes a region of its own; the first also the card's identity bytes,
  // of which the layout byte and the serial number are kept.
  void eeprom_check(std::mt19937_64& rng, int k) {
    HANDLE h = handle_.get();
    if (!h) return;
    const bool identity = k == 0 && rng() % 4 == 0;
    const ULONG begin = identity ? 0 : 256 + 2560 * ULONG(k);
    const ULONG size = identity ? 32 : 2560;
    const ULONG length = 1 + ULONG(rng() % std::min<ULONG>(size, 200));
    const ULONG offset = begin + ULONG(rng() % (size - length + 1));
    const long generation = eeprom_generation_.load();
    dravik::device_info_block info{};
    if (identity && call(h, IOCTL_DRAVIK_GET_DEVICE_INFO, nullptr, 0, &info, sizeof(info)).status != OK) return;
    std::vector<uint8_t> data(length);
    for (auto& b : data) b = uint8_t(rng());
    const dravik::eeprom_range range{USHORT(offset), USHORT(length)};
    const answer w = call(h, IOCTL_DRAVIK_WRITE_EEPROM, &range, 4, data.data(), length);
    if (w.status != OK) {
      ++f_.eeprom_writes_failed;
      return;
    }
    ++f_.eeprom_writes;
    std::vector<uint8_t> read(length);
    if (call(h, IOCTL_DRAVIK_READ_EEPROM, &range, 4, read.data(), length).status != OK) return;
    for (ULONG i = 0; i < length; ++i) {
      const ULONG at = offset + i;
      bool ok = read[i] == data[i];
      if (identity && at == 1) ok = read[i] == 6;
      if (identity && at >= 8 && at < 16) ok = read[i] == uint8_t(info.serial[at - 8]);
      if (identity && (at == 4 || at == 5)) ok = read[i] == data[i] || read[i] == info.eeprom[at];
      if (!ok) {
        fault(f_, "EEPROM byte " + std::to_string(at) + " reads back " + std::to_string(read[i]) +
                      " after a write of " + std::to_string(data[i]) + seed_text());
        return;
      }
    }
    // The EEPROM itself holds it, unless the card was changed or made faulty meanwhile.
    card_->with([&] {
      if (eeprom_generation_.load() != generation || eeprom_faulty_) return;
      if (memcmp(card_->eeprom + offset, read.data(), length) != 0)
        fault(f_, "the EEPROM does not hold what the driver read back" + seed_text());
    });
  }

  // A new serial number: the driver's image and the EEPROM show it.
  void serial_check(std::mt19937_64& rng) {
    HANDLE h = handle_.get();
    if (!h) return;
    const std::string serial = serial_of(rng);
    const long generation = eeprom_generation_.load();
    if (call(h, IOCTL_DRAVIK_SET_SERIAL_NUMBER, serial.data(), 8, nullptr, 0).status != OK) return;
    ++f_.serial_writes;
    dravik::device_info_block info{};
    if (call(h, IOCTL_DRAVIK_GET_DEVICE_INFO, nullptr, 0, &info, sizeof(info)).status != OK) return;
    if (std::string(info.serial, 8) != serial ||
        std::string(reinterpret_cast<const char*>(info.eeprom + 8), 8) != serial)
      fault(f_, "the device information shows " + std::string(info.serial, 8) + " after serial " + serial + seed_text());
    card_->with([&] {
      if (eeprom_generation_.load() != generation || eeprom_faulty_) return;
      if (std::string(reinterpret_cast<const char*>(card_->eeprom + 8), 8) != serial)
        fault(f_, "the EEPROM does not hold serial " + serial + seed_text());
    });
  }

  // ---- the card ------------------------------------------------------------------------------

  // Another card put in (card lock held): its EEPROM, well formed or not, and its board
  // controller's answer.
  void change_card(std::mt19937_64& rng) {
    ++f_.card_changes;
    ++eeprom_generation_;
    uint8_t* e = card_->eeprom;
    switch (rng() % 6) {
      case 0: memset(e, 0xFF, dravik::eeprom_size); break;  // never written
      case 1: e[8 + rng() % 8] = "aMz/ \xFF"[rng() % 6]; break;  // a serial out of its form
      case 2: memcpy(e + 8, serial_of(rng).data(), 8); break;
      case 3:
        for (int i = 0; i < 64; ++i) e[rng() % dravik::eeprom_size] = uint8_t(rng());
        break;
      default: break;
    }
    // The revision word decides the auxiliary port.
    if (rng() % 2) {
      e[2] = uint8_t(rng());
      e[3] = uint8_t(rng() % 4);
    }
    card_->controller_present = rng() % 5 != 0;
    card_->controller_code = uint8_t(rng() % 4 ? rng() % 128 : 0x35);
    card_->option_extended = rng() % 2;
  }

  // In manual mode the card serves armed slots when this thread says: one or both at once.
  void card_server(uint64_t seed) {
    std::mt19937_64 rng(seed);
    while (serving_.load()) {
      std::this_thread::sleep_for(std::chrono::microseconds(200 + rng() % 2000));
      if (!manual_.load()) continue;
      card_->serve(int(rng() % 6), 1 + int(rng() % 2));
    }
  }

  // ---- the system thread ------------------------------------------------------------------

  void system_thread(uint64_t seed) {
    std::mt19937_64 rng(seed);
    const int events = 1 + int(rng() % 6);
    for (int n = 0; n < events; ++n) {
      std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 40));
      switch (rng() % 12) {
        case 0: {  // the card is pulled; a shared line fires; then it, or another, is put back
          if (!present_) break;
          at(at_system, "card pulled");
          if (rng() % 3 == 0) {
            // In the middle of an EEPROM write, if one comes soon: after its n-th byte into
            // the bus's FIFO.
            std::atomic<bool> fired{false};
            const int nth = 1 + int(rng() % 8);
            int count = 0;  // under the card's lock
            card_->with([&] {
              card_->watch = [&](const card_model::access& a) {
                if (a.write && a.window == 'B' && a.offset == 0x90C && ++count == nth) {
                  sim::pull_card(true);
                  fired = true;
                }
              };
            });
            if (eventually([&] { return fired.load(); }, 30)) ++f_.pulls_in_eeprom_writes;
            card_->with([&] { card_->watch = nullptr; });
          }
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
          if (rng() % 2) card_->with([&] { change_card(rng); });
          sim::pull_card(false);
          // The card is seen again: a new device object for it.
          if (machine_->add_device() == STATUS_SUCCESS && pnp(IRP_MN_START_DEVICE) == STATUS_SUCCESS)
            present_ = true;
          else
            fault(f_, "the card did not start again after its removal" + seed_text());
          break;
        }
        case 1: {  // stop and start, maybe with another adapter
          if (!present_) break;
          if (NT_SUCCESS(pnp(IRP_MN_QUERY_STOP_DEVICE))) {
            if (rng() % 3 == 0) {
              expect(pnp(IRP_MN_CANCEL_STOP_DEVICE), "cancel-stop");
            } else {
              expect(pnp(IRP_MN_STOP_DEVICE), "stop");
              if (rng() % 2) {
                const bool wide = rng() % 2;
                sim::dma().memory_above_4g = wide || rng() % 2;
                sim::dma().map_registers_32 = wide ? 1000 : 4096;
              }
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
              fault(f_, "the card did not start again after its removal" + seed_text());
          }
          break;
        }
        case 3: {  // sleep and wake
          if (!present_) break;
          f_.power += 2;
          at(at_system, "system power: sleep");
          expect(machine_->set_system_power(PowerSystemSleeping3), "sleep");
          std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 5));
          at(at_system, "system power: wake");
          expect(machine_->set_system_power(PowerSystemWorking), "wake");
          break;
        }
        case 4:
        case 5:
          adapter_weather(rng);
          break;
        case 6:
          heat(rng);
          break;
        case 7:
          card_weather(rng);
          break;
        case 8: {  // the card's DMA served on its own or when the server says
          ++f_.trait_changes;
          manual_ = !manual_.load();
          card_->with([&] { card_->mode = manual_ ? card_model::dma_mode::manual : card_model::dma_mode::automatic; });
          break;
        }
        case 9:  // DPCs on more or fewer processors
          ++f_.trait_changes;
          sim::set_dpc_processors(1 + int(rng() % 4));
          break;
        default:  // the clients alone for a while
          std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 30));
          break;
      }
      at(at_system, "between events");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 30));
    at(at_system, "ended");
  }

  // The DMA adapter for a while: lists refused or built with more pieces, none built, built
  // later, descriptor tables refused, buffers not mapped, map registers taken by another
  // device of the machine.
  void adapter_weather(std::mt19937_64& rng) {
    ++f_.trait_changes;
    at(at_system, "adapter weather");
    sim::dma_behaviour& d = sim::dma();
    const int what = int(rng() % 7);
    long taken = 0;
    switch (what) {
      case 0: d.list_failure = rng() % 2 ? list_refusal : NOMEM; break;
      case 1: d.elements_per_page = 2 + ULONG(rng() % 3); break;
      case 2: d.empty_lists = true; break;
      case 3: d.deferred_lists = !d.deferred_lists.load(); break;
      case 4: d.common_buffers_before_failure = 0; break;
      case 5: d.fail_mdl_mapping = true; break;
      default:
        taken = 8 + long(rng() % 64);
        sim::take_map_registers(taken);
        break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1 + rng() % 20));
    d.list_failure = STATUS_SUCCESS;
    if (rng() % 2) d.elements_per_page = 1;
    d.empty_lists = false;
    d.common_buffers_before_failure = -1;
    d.fail_mdl_mapping = false;
    if (taken) sim::give_map_registers(taken);
  }

  // The card runs hot: the temperature thread's polls come (the clock moves on to each) until
  // the card is switched off for it, then it cools down.
  void heat(std::mt19937_64& rng) {
    ++f_.trait_changes;
    at(at_system, "heat");
    const uint32_t hot = dravik::overheat_temperature + uint32_t(rng() % 60);
    card_->with([&] { card_->temperature = hot; });
    for (int polls = 0; polls < 30; ++polls) {
      // A poll: the thread is in its wait, the clock moves to its end, the thread is back.
      if (!eventually([] { return sim::timed_waiters() > 0; }, 50)) break;
      const long started = sim::timed_waits_started();
      sim::advance_to_next_deadline();
      eventually([&] { return sim::timed_waits_started() > started; }, 50);
    }
    card_->with([&] { card_->temperature = uint32_t(rng() % dravik::overheat_temperature); });
  }

  // The card for a while: a supply that does not come good, a stuck configuration test
  // register, EEPROM faults, a stuck auxiliary port, its device state line.
  void card_weather(std::mt19937_64& rng) {
    ++f_.trait_changes;
    at(at_system, "card weather");
    const int what = int(rng() % 6);
    card_->with([&] {
      switch (what) {
        case 0: card_->supply_fails = true; break;
        case 1: card_->test_register_stuck = true; break;
        case 2:
          ++eeprom_generation_;
          eeprom_faulty_ = true;
          switch (rng() % 4) {
            case 0: card_->eeprom_error_at = card_->eeprom_transfers + int(rng() % 8); break;
            case 1: card_->eeprom_write_never_done = true; break;
            case 2: card_->eeprom_writes_ignored = true; break;
            default: card_->eeprom_reads_fail_from = card_->eeprom_transfers + int(rng() % 8); break;
          }
          break;
        case 3: card_->aux_busy_stuck = true; break;
        case 4: card_->device_state_bit = !card_->device_state_bit; break;
        default: card_->temperature = uint32_t(rng() % 128); break;
      }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(1 + rng() % 20));
    card_->with([&] {
      card_->supply_fails = false;
      card_->test_register_stuck = false;
      card_->eeprom_error_at = -1;
      card_->eeprom_write_never_done = false;
      card_->eeprom_writes_ignored = false;
      card_->eeprom_reads_fail_from = -1;
      card_->aux_busy_stuck = false;
      if (card_->temperature >= dravik::overheat_temperature) card_->temperature = 41;
      if (eeprom_faulty_) ++eeprom_generation_;
      eeprom_faulty_ = false;
    });
  }

  void expect(NTSTATUS status, const char* what) {
    if (!NT_SUCCESS(status)) fault(f_, std::string(what) + " failed with " + hex(ULONG(status)) + seed_text());
  }

  // ---- the end of a sequence ---------------------------------------------------------------

  // With the clients gone, a client of the library's kind on a card that is there: both DDC
  // streams with reads kept queued, on as many processors as the sequence had. Every read
  // completes, with its full length.
  void final_stream() {
    at(at_main, "final stream");
    close_shared();
    for (HANDLE h : handle_.closed)
      if (!eventually([&] { return sim::closed(h); }, 20000)) fault(f_, "CLOSE never came" + seed_text());
    if (!present_ || machine_->removed()) return;
    std::mt19937_64 rng(seed_ * 7 + 3);
    card_->with([&] {
      card_->mode = card_model::dma_mode::automatic;
      card_->temperature = 41;
    });
    HANDLE h = nullptr;
    const std::vector<std::string> paths = sim::enabled_interfaces();
    if (paths.empty() || !NT_SUCCESS(sim::open(paths[0].c_str(), &h))) {
      fault(f_, "the card does not open for the final stream" + seed_text());
      return;
    }
    handle_.closed.push_back(h);
    const ULONG on = 1;
    std::vector<uint8_t> image(2048, 0xA5);
    const dravik::ddc_configuration record = driver_fixture::ddc_record();
    bool up = call(h, IOCTL_DRAVIK_SET_POWER, &on, 4, nullptr, 0).status == OK &&
              call(h, IOCTL_DRAVIK_UPLOAD_CONFIGURATION, nullptr, 0, image.data(), ULONG(image.size())).status == OK;
    for (ULONG code : {IOCTL_DRAVIK_DDC_CH0_CONFIGURE, IOCTL_DRAVIK_DDC_CH1_CONFIGURE})
      up = up && call(h, code, &record, sizeof(record), nullptr, 0).status == OK;
    for (ULONG code : {IOCTL_DRAVIK_DDC_CH0_START, IOCTL_DRAVIK_DDC_CH1_START})
      up = up && call(h, code, nullptr, 0, nullptr, 0).status == OK;
    if (!up) {
      fault(f_, "the final stream did not start" + seed_text());
    } else {
      const ULONG read_code[2] = {IOCTL_DRAVIK_DDC_CH0_READ, IOCTL_DRAVIK_DDC_CH1_READ};
      std::vector<std::unique_ptr<in_flight>> reads;
      for (int i = 0; i < 24; ++i) {
        auto p = std::make_unique<in_flight>();
        p->code = read_code[i % 2];
        p->entry = &codes[index_of(p->code)];
        // Reads the map-register pool holds, if it is small.
        const long pool = sim::dma().map_register_pool;
        const ULONG most = pool < 0 || pool >= 16 ? 256 : ULONG(pool) * 16;
        p->out = ULONG(256 * (1 + rng() % most));
        p->buffer = std::make_unique<page_buffer>(p->out);
        p->request.immediate = sim::device_control(h, p->code, nullptr, 0, p->buffer->data, p->out,
                                                   &p->request.overlapped, &p->request.pended);
        reads.push_back(std::move(p));
      }
      for (auto& p : reads) {
        const NTSTATUS s = p->request.wait(10000);
        ++f_.final_reads;
        if (s != OK || p->request.information() != p->out) {
          fault(f_, std::string("a read of the final stream on ") + p->entry->name + " ended with " +
                        hex(ULONG(s)) + ", information " + std::to_string(p->request.information()) +
                        " of " + std::to_string(p->out) + seed_text());
          break;
        }
      }
      sim::close(h);
      for (auto& p : reads) p->request.wait(10000);
      return;
    }
    sim::close(h);
  }

  void finish() {
    at(at_main, "finish: close of the shared handle");
    close_shared();
    at(at_main, "finish: waits for the closes and the orphaned requests");
    for (HANDLE h : handle_.closed)
      if (!eventually([&] { return sim::closed(h); }, 20000)) fault(f_, "CLOSE never came" + seed_text());
    handle_.closed.clear();
    for (auto& p : orphans_) {
      const NTSTATUS s = p->request.wait(20000);
      if (s != STATUS_PENDING) {
        judge(*p, s, p->request.information(), true, p->system.data());
        continue;
      }
      fault(f_, "request " + hex(p->code) + " outlived its thread and its handle" + seed_text());
      p.release();  // still in the I/O manager's hands
    }
    orphans_.clear();
    if (present_ && machine_ && !machine_->removed()) {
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
    if (!clean) fault(f_, "left behind: " + sim::describe(c) + seed_text());
    for (const std::string& v : sim::violations()) fault(f_, "kernel rule broken: " + v + seed_text());
    for (const std::string& v : complaints) fault(f_, "card saw: " + v + seed_text());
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
  std::atomic<bool> manual_{false};
  std::atomic<bool> serving_{false};
  // Bumped whenever the EEPROM may change other than through the driver, or turns faulty
  // or sound again: a check that saw another value does not judge the card.
  std::atomic<long> eeprom_generation_{0};
  bool eeprom_faulty_ = false;  // under the card's lock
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
  printf("sequences %ld (12-byte descriptors %ld, DMA served in bursts %ld, DPCs on several processors "
         "%ld, a small map-register pool %ld), device-control requests %ld, judged %ld; stream transfers "
         "%ld (%ld well formed ended), stops after which the client's requests of the channel had ended %ld, cancels %ld, opens %ld, closes %ld, thread exits %ld (%ld waiting "
         "for the close), PnP requests %ld, system power requests %ld, surprise removals %ld (%ld in the middle "
         "of an EEPROM write), other cards put in %ld, adapter and card changes %ld, EEPROM writes read back %ld (%ld failed), serial "
         "numbers written %ld, overheat notifications %ld (device states with the overheat bit %ld), "
         "final stream reads %ld, faults %ld\n",
         f.sequences.load(), f.wide_descriptors.load(), f.manual_dma.load(), f.several_processors.load(),
         f.limited_pool.load(), f.requests.load(), f.judged.load(), f.transfers.load(),
         f.transfers_done.load(), f.stops_checked.load(), f.cancels.load(), f.opens.load(), f.closes.load(), f.thread_exits.load(),
         f.exits_waiting_for_close.load(), f.pnp.load(), f.power.load(), f.surprise_removals.load(),
         f.pulls_in_eeprom_writes.load(), f.card_changes.load(), f.trait_changes.load(), f.eeprom_writes.load(),
         f.eeprom_writes_failed.load(), f.serial_writes.load(), f.overheats.load(), f.overheated_states.load(),
         f.final_reads.load(),
         f.faults.load());
  printf("requests by code (sent/succeeded):");
  for (size_t i = 0; i < code_count; ++i)
    printf("%s %s %ld/%ld", i ? "," : "", codes[i].name, per_code[i].sent.load(), per_code[i].succeeded.load());
  printf("\n");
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
