/*
 * Simulates the card in software: two register windows, the FPGA's configuration port, a serial
 * EEPROM and six DMA channels, all kept in members guarded by lock_. The bus handlers take that
 * lock and pass an access to read_a, write_a, read_b or write_b, whose side effects advance the
 * card's state and drive the interrupt line. Armed descriptor tables are served by serve_locked,
 * called either from a test through serve or from the thread the constructor starts. It walks a
 * table in simulated memory, moves the data and raises the completion that the interrupt registers
 * then show. Broken protocol rules are mostly recorded through complain, and the run goes on.
 */
#include "card_model.h"

#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <chrono>
#include <complex>

namespace {

// The gpio_ masks are bits of the output register at 0xA0C. logic_interrupt is a bit of the
// interrupt status at 0x814, and logic_dma a bit of the logic's own status at 0xA20.
constexpr ULONG gpio_logic_start = 1u << 8;
constexpr ULONG gpio_select = 1u << 9;
constexpr ULONG gpio_clock = 1u << 10;
constexpr ULONG gpio_data = 1u << 12;
constexpr ULONG gpio_supply = 1u << 14;
constexpr ULONG logic_interrupt = 1u << 15;
constexpr ULONG logic_dma = 1u << 11;
constexpr double pi = 3.14159265358979323846;
constexpr int64_t eeprom_write_cycle = 5 * sim::ms;
constexpr int64_t aux_byte_time = 100 * sim::us;
constexpr int ready_after_reads = 3;
constexpr int trailing_clocks_needed = 10;
// The card's filters end in fixed shifts: DDC 0's mirrored filter by 23 bits, DDC 1's by 18.
constexpr double filter_scale[2] = {8388608.0, 262144.0};

// Puts four bytes together, low byte first. The top byte is widened before its shift because 0x80
// << 24 does not fit an int.
uint32_t get32(const uint8_t* p) { return uint32_t(p[0]) | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

// Moves bit 17 up to the sign bit and shifts back arithmetically: 0x3FFFF becomes -1 and 0x20000
// becomes -131072.
int32_t sign18(uint32_t v) { return int32_t(v << 14) >> 14; }

}  // namespace

card_model::card_model() {
  memset(eeprom, 0, sizeof(eeprom));
  eeprom[0] = 3;
  eeprom[1] = 6;
  eeprom[2] = 0x15;  // revision 0x115
  eeprom[3] = 0x01;
  eeprom[4] = 0x05;  // hardware revision 0x305
  eeprom[5] = 0x03;
  memcpy(eeprom + 8, "13E01001", 8);
  eeprom[20] = 0x12;
  automatic_ = std::thread([this] { automatic(); });
}

card_model::~card_model() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    stopping_ = true;
    work_.notify_all();
  }
  // The lock must be free by now: the thread needs it to come out of its wait and see stopping_.
  automatic_.join();
}

// The skipped range gets a handler too, so that a stray access to it is recorded as a complaint.
void card_model::plug_in() {
  sim::add_bar(window_a_physical, window_length, &a_);
  sim::add_bar(skipped_physical, skipped_length, &skipped_);
  sim::add_bar(window_b_physical, window_length, &b_);
}

// Puts the registers and state machines back to their state after a fresh insertion. The EEPROM's
// bytes, the logs, the complaints and the transfer count stay, so indices such as eeprom_error_at
// go on counting across the pull.
void card_model::reinserted() {
  std::lock_guard<std::mutex> hold(lock_);
  set_supply(false);
  stale_raised = false;
  fpga_configured = false;
  board_bit = 0;
  control[0] = control[1] = 0;
  nb_threshold = snapshot_period = dac_mode = rate_mode = option = descriptor_format = 0;
  for (int i = 0; i < 2; ++i) {
    ddc_control[i] = ddc_nco[i] = ddc_parameter[i] = ddc_hardware[i] = ddc_fir[i] = 0;
    coefficients_loaded[i].clear();
  }
  in_enables = out_enables = 0;
  for (engine& e : engines) {
    e.slot_low[0] = e.slot_low[1] = e.slot_high[0] = e.slot_high[1] = 0;
    e.armed.clear();
    e.counter = e.sample = 0;
    e.phase = 0;
  }
  // Window B.
  board_control_ = bus_enable_ = setup_ = interrupt_status_ = interrupt_enables_ = 0;
  gpio_setup_[0] = gpio_setup_[1] = gpio_out_ = logic_mask_ = logic_status_ = 0;
  config_test_ = config_mode_ = aux_control_ = aux_received_ = 0;
  setup_reads_ = 0;
  port_ = port::idle;
  lines_ = 0;
  ready_reads_ = 0;
  bit_count_ = 0;
  current_byte_ = 0;
  trailing_clocks_ = 0;
  // The EEPROM bus: a transfer cut off by the pull leaves nothing in its FIFOs.
  eeprom_control_ = eeprom_count_ = eeprom_status_ = eeprom_pointer_ = 0;
  fifo_out_.clear();
  fifo_in_.clear();
  eeprom_busy_until_ = 0;
  eeprom_write_pending_ = false;
  controller_output_ = 0;
  command_bits_ = 0;
  command_count_ = 0;
  aux_busy_until_ = 0;
  done_status_[0] = done_status_[1] = 0;
  // Status and enables are both zero here, so this drops a line that was still up when the card
  // was pulled.
  update_line();
}

// Lists a port range and the skipped memory range between the two windows. A driver that took the
// first two memory ranges for its windows would map the skipped one instead of window B.
std::vector<CM_PARTIAL_RESOURCE_DESCRIPTOR> card_model::resources() const {
  std::vector<CM_PARTIAL_RESOURCE_DESCRIPTOR> r(5);
  r[0].Type = CmResourceTypeMemory;
  r[0].ShareDisposition = CmResourceShareDeviceExclusive;
  r[0].u.Memory.Start.QuadPart = window_a_physical;
  r[0].u.Memory.Length = window_length;
  r[1].Type = CmResourceTypePort;
  r[1].u.Port.Start.QuadPart = 0xE000;
  r[1].u.Port.Length = 0x20;
  r[2].Type = CmResourceTypeMemory;
  r[2].u.Memory.Start.QuadPart = skipped_physical;
  r[2].u.Memory.Length = skipped_length;
  r[3].Type = CmResourceTypeMemory;
  r[3].u.Memory.Start.QuadPart = window_b_physical;
  r[3].u.Memory.Length = window_length;
  r[4].Type = CmResourceTypeInterrupt;
  r[4].ShareDisposition = CmResourceShareShared;
  r[4].Flags = CM_RESOURCE_INTERRUPT_LEVEL_SENSITIVE;
  r[4].u.Interrupt.Level = interrupt_level;
  r[4].u.Interrupt.Vector = interrupt_vector;
  r[4].u.Interrupt.Affinity = 1;
  return r;
}

// Waits until pred holds or the time is up, and returns whether it held. pred runs with lock_
// held, so it must read members directly: calling serve or another method that takes the lock
// would deadlock.
bool card_model::wait_until(const std::function<bool()>& pred, int milliseconds) {
  std::unique_lock<std::mutex> hold(lock_);
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  ++waiting_;
  bool met = true;
  while (!pred()) {
    if (changed_.wait_until(hold, end) == std::cv_status::timeout) {
      // A change may arrive together with the timeout, so the predicate has the last word.
      met = pred();
      break;
    }
  }
  --waiting_;
  return met;
}

// Called with lock_ held, which also guards waiting_. Whoever waits on changed_ must count itself
// in waiting_ first, or this skips the wake-up.
void card_model::notify() {
  if (waiting_) changed_.notify_all();
}

// Text beyond 299 characters is cut, and nothing is kept after the 50th complaint, so a polling
// loop cannot grow the list without end. It takes no lock itself; the register and DMA paths call
// it with lock_ held.
void card_model::complain(const char* format, ...) {
  char text[300];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  if (complaints.size() < 50) complaints.emplace_back(text);
}

// ---- access ------------------------------------------------------------------------------

ULONG card_model::window_handler::read(ULONG offset) {
  std::lock_guard<std::mutex> hold(card_->lock_);
  ++card_->reads;
  ULONG v = 0;
  if (window_ == 'A')
    v = card_->read_a(offset);
  else if (window_ == 'B')
    v = card_->read_b(offset);
  else
    card_->complain("read of the skipped memory resource at 0x%lx", offset);
  if (card_->log_accesses) card_->accesses.push_back({window_, offset, v, false});
  // The watch runs with lock_ held and after the read's side effects, so a clear-on-read register
  // is already cleared when it is called.
  if (card_->watch) card_->watch({window_, offset, v, false});
  card_->notify();
  return v;
}

void card_model::window_handler::write(ULONG offset, ULONG value) {
  std::unique_lock<std::mutex> hold(card_->lock_);
  if (window_ == 'B' && offset == 0xA18 && card_->stale_raised) {
    // The bus holds the write until the interrupt routine has taken the stale interrupt.
    ++card_->waiting_;
    // The wait releases lock_, without which the interrupt routine's own register accesses would
    // block. After five seconds the write goes ahead even if the interrupt is still pending.
    card_->changed_.wait_for(hold, std::chrono::seconds(5), [this] {
      return !(card_->interrupt_status_ & logic_interrupt);
    });
    --card_->waiting_;
    // Cleared so that only one write is held back for each stale interrupt.
    card_->stale_raised = false;
  }
  ++card_->writes;
  if (card_->log_accesses) card_->accesses.push_back({window_, offset, value, true});
  if (window_ == 'A')
    card_->write_a(offset, value);
  else if (window_ == 'B')
    card_->write_b(offset, value);
  else
    card_->complain("write of the skipped memory resource at 0x%lx", offset);
  if (card_->watch) card_->watch({window_, offset, value, true});
  card_->notify();
  // Arming, enabling and starting happen on window A and the supply on window B's lines.
  if (window_ == 'A' || offset == 0xA0C) card_->work_.notify_all();
}

// The line is a level: up while at least one bit is both pending and enabled. It has to be called
// after every change to either register, or the simulated line keeps its old state.
void card_model::update_line() {
  sim::set_interrupt_line(interrupt_vector, (interrupt_status_ & interrupt_enables_) != 0);
}

// ---- window A: the card's logic -----------------------------------------------------------

ULONG card_model::read_a(ULONG o) {
  switch (o) {
    case 0x18: return control[0];
    case 0x1C: return control[1];
    case 0x28: return adc_level;
    case 0x44: return out_enables;
    case 0x48: return in_enables;
    case 0x4C:
    case 0x50: {
      // Read clears the bits it returns.
      const int k = o == 0x50 ? 0 : 1;
      // Index 0 holds the input engines, read at 0x50, and index 1 the output engines, read at
      // 0x4C. Each engine has two bits, one for each slot.
      const uint32_t v = done_status_[k];
      done_status_[k] = 0;
      return v;
    }
    case 0x120: return rate_mode;
    case 0x140: {
      // Bit 15 does not read back as written. It shows 1 only if option_extended is set and bit 14
      // was written.
      uint32_t v = option & ~0x8000u;
      if (option_extended && (option & 0x4000)) v |= 0x8000;
      return v;
    }
    case 0x144: return ddc_status[0][0];
    case 0x148: return ddc_status[0][1];
    case 0x14C: return ddc_status[1][0];
    case 0x150: return ddc_status[1][1];
    default:
      break;
  }
  // The DDC registers repeat every 20 bytes, so DDC 1's control is at 0xF8 + 20 = 0x10C. Only
  // control and NCO can be read back; the other three of each block end in the complaint below.
  for (int i = 0; i < 2; ++i) {
    const ULONG base = 20 * ULONG(i);
    if (o == 0xF8 + base) return ddc_control[i];
    if (o == 0xFC + base) return ddc_nco[i];
  }
  complain("read of window A offset 0x%lx, which the card does not have", o);
  return 0;
}

void card_model::write_a(ULONG o, ULONG v) {
  // Slot registers: 0x54 to 0x73 for output channels 4 and 5, 0x84 to 0xC3 for input channels 0 to
  // 3. Each channel has two slots of a low and a high half. Offset 0x94 gives (0x94 - 0x84) / 8 =
  // 2, which is channel 1, slot 0.
  if ((o >= 0x54 && o < 0x74) || (o >= 0x84 && o < 0xC4)) {
    const bool input = o >= 0x84;
    const ULONG index = (o - (input ? 0x84 : 0x54)) / 8;
    const int channel = input ? int(index / 2) : int(4 + index / 2);
    const int slot = int(index % 2);
    engine& e = engines[channel];
    // The high half is only stored. It must be written before the low half, which builds the table
    // address from it at once.
    if ((o - (input ? 0x84 : 0x54)) % 8 == 4) {
      e.slot_high[slot] = v;
      return;
    }
    e.slot_low[slot] = v;
    // The low half hands the slot to the card; the high half counts only with 12-byte tables.
    const uint64_t table = (descriptor_format & 1) ? (uint64_t(e.slot_high[slot]) << 32 | v) : v;
    for (const auto& a : e.armed)
      if (a.first == slot) complain("slot %d of channel %d armed again before it was done", slot, channel);
    // Arming just queues the table. It is served in arming order, once the engine is enabled and
    // its source runs. A slot armed twice draws the complaint but is queued all the same.
    e.armed.emplace_back(slot, table);
    return;
  }
  switch (o) {
    case 0x18: control[0] = v; return;
    case 0x1C: control[1] = v; return;
    case 0x24: snapshot_period = v; return;
    case 0x2C: nb_threshold = v; return;
    case 0x30: dac_mode = v; return;
    // Resets engines: bits 0 and 1 select output channels 4 and 5, bits 16 to 19 input channels 0
    // to 3. Bit 17, for example, empties channel 1's queue and clears bits 2 and 3 of
    // done_status_[0]. An interrupt request already latched is not withdrawn.
    case 0x3C:
      for (int e = 0; e < 2; ++e)
        if (v & (1u << e)) {
          engines[4 + e].armed.clear();
          done_status_[1] &= ~(3u << (2 * e));
        }
      for (int e = 0; e < 4; ++e)
        if (v & (1u << (16 + e))) {
          engines[e].armed.clear();
          done_status_[0] &= ~(3u << (2 * e));
        }
      return;
    case 0x40: descriptor_format = v; return;
    case 0x44: out_enables = v; return;
    case 0x48: in_enables = v; return;
    // The top four bits pick the DDC. Bit 27 empties its coefficient list and adds nothing;
    // without it the low 18 bits are appended, so the order of the writes is the loaded order.
    case 0xF4: {
      const int i = int(v >> 28);
      if (i > 1) {
        complain("coefficient port write for DDC %d", i);
        return;
      }
      if (v & 0x08000000)
        coefficients_loaded[i].clear();
      else
        coefficients_loaded[i].push_back(v & 0x3FFFF);
      return;
    }
    case 0x120: rate_mode = v; return;
    case 0x140: option = v; return;
    default:
      break;
  }
  for (int i = 0; i < 2; ++i) {
    const ULONG base = 20 * ULONG(i);
    if (o == 0xF8 + base) { ddc_control[i] = v; return; }
    if (o == 0xFC + base) { ddc_nco[i] = v; return; }
    if (o == 0x100 + base) { ddc_parameter[i] = v; return; }
    if (o == 0x104 + base) { ddc_hardware[i] = v; return; }
    if (o == 0x108 + base) { ddc_fir[i] = v; return; }
  }
  complain("write of window A offset 0x%lx, which the card does not have", o);
}

// ---- window B: the board ----------------------------------------------------------------

ULONG card_model::read_b(ULONG o) {
  switch (o) {
    case 0x800: return board_control_;
    case 0x804: return bus_enable_;
    case 0x808: {
      uint32_t v = setup_;
      // The two top bits appear from the third read after a write of the matching value, so the
      // driver has to poll. The mask leaves bits 10, 11, 19 and 28 to 31 out of the comparison.
      if ((setup_ & 0x0FF7F3FF) == 0x1F07C && !setup_never_ready && ++setup_reads_ > 2) v |= 0xC0000000;
      return v;
    }
    case 0x814: return interrupt_status_;
    case 0x820: return interrupt_enables_;
    case 0x900: return eeprom_control_;
    case 0x904: {
      const bool busy = eeprom_write_never_done ? eeprom_write_pending_
                                                : sim::now() < eeprom_busy_until_;
      return busy ? 0x100 : 0;
    }
    case 0x90C: {
      if (fifo_in_.empty()) {
        complain("EEPROM FIFO read with nothing in it");
        return 0;
      }
      const uint8_t b = fifo_in_.front();
      fifo_in_.pop_front();
      return b;
    }
    case 0x910: {
      // A page write's completion is latched by the first read of this register after the write
      // cycle has passed. The read then clears the status, so each completion is seen once.
      if (eeprom_write_pending_ && !eeprom_write_never_done && sim::now() >= eeprom_busy_until_) {
        eeprom_write_pending_ = false;
        eeprom_status_ |= 1;
      }
      const uint32_t v = eeprom_status_;
      eeprom_status_ = 0;
      return v;
    }
    case 0xA0C: return gpio_out_;
    case 0xA10: {
      uint32_t v = 0;
      // Three sources share these lines. With a working supply the temperature is in bits 1 to 7,
      // so 45 reads as 0x5A, with bit 15 set beside it. Otherwise a selected controller's answer
      // takes the same bits, and failing that bit 7 echoes board_bit. With supply_fails set, bit
      // 15 stays clear although the supply is switched on.
      if (supply_on && !supply_fails) {
        v |= (temperature & 0x7F) << 1;
        v |= 1u << 15;
        temperature_reads.push_back({sim::now(), GetCurrentThreadId()});
      } else if ((gpio_out_ & gpio_select) && controller_present) {
        v |= uint32_t(controller_output_ & 0x7F) << 1;
      } else {
        v |= board_bit ? 1u << 7 : 0;
      }
      if (device_state_bit) v |= 1u << 10;
      return v;
    }
    case 0xA20: {
      // This read has to come before the acknowledgement at 0x814. While logic_dma is still
      // latched here, that write sets the interrupt bit again at once.
      const uint32_t v = logic_status_;
      logic_status_ = 0;
      return v;
    }
    case 0xB00: return test_register_stuck ? 0 : config_test_;
    case 0xB04: {
      uint32_t v = 0;
      if (port_ == port::ready || port_ == port::receiving) v |= 1u << 5;
      // The status is formed before the state moves. With the configure line high, the fourth read
      // after the pulse makes the port ready and the fifth is the first to show it. A failed port
      // shows neither ready nor done.
      if (port_ == port::reset) {
        if (++ready_reads_ > ready_after_reads && (lines_ & 4)) port_ = port::ready;
      }
      if (port_ == port::done) v |= (1u << 3) | (1u << 5);
      return v;
    }
    case 0xB20: return 0;
    case 0xF00: return aux_status[0];
    case 0xF04: return aux_status[1];
    case 0xF08: {
      uint32_t v = aux_control_ & ~0x20u;
      if (aux_busy_stuck || sim::now() < aux_busy_until_) v |= 0x20;
      return v;
    }
    case 0xF10: return aux_received_;
    default:
      complain("read of window B offset 0x%lx, which the card does not have", o);
      return 0;
  }
}

void card_model::write_b(ULONG o, ULONG v) {
  switch (o) {
    case 0x800: board_control_ = v; return;
    case 0x804: bus_enable_ = v; return;
    case 0x808: setup_ = v; setup_reads_ = 0; return;
    case 0x814:
      interrupt_status_ &= ~v;
      // The logic's request stays up while its status is unread.
      if (logic_status_ & logic_dma) interrupt_status_ |= logic_interrupt;
      update_line();
      return;
    case 0x820: interrupt_enables_ = v; update_line(); return;
    case 0x824:
    case 0x828:
    case 0x82C:
    case 0xA18:
    case 0xA24:
    case 0xA28:
      return;
    case 0xA1C: logic_mask_ = v; return;
    case 0xA04: gpio_setup_[0] = v; return;
    case 0xA08: gpio_setup_[1] = v; return;
    case 0xA0C: {
      const ULONG old = gpio_out_;
      gpio_out_ = v;
      // The supply comes first because controller_lines and the board bit below both look at
      // supply_on: the controller is deaf while the supply is up.
      if ((v ^ old) & gpio_supply) set_supply((v & gpio_supply) != 0);
      controller_lines(old, v);
      if (!(v & gpio_select) && !supply_on) board_bit = (v & gpio_data) ? 1 : 0;
      if (!(old & gpio_logic_start) && (v & gpio_logic_start) && fpga_configured &&
          stale_completion_on_configure) {
        // Clears the request so that it happens once. What follows raises a completion although no
        // table was served: bit 2 is engine 1, slot 0. stale_raised then makes the handler hold
        // back the next write of 0xA18.
        stale_completion_on_configure = false;
        stale_raised = true;
        done_status_[0] |= 1u << 2;  // slot 0 of input engine 1
        logic_status_ |= logic_dma;
        interrupt_status_ |= logic_interrupt;
        update_line();
      }
      return;
    }
    case 0x900: eeprom_control_ = v; return;
    case 0x908:
      if (v == 0x51) eeprom_transfer();
      return;
    case 0x90C:
      // The byte is queued even when the FIFO is already full; only the complaint marks the
      // overrun.
      if (fifo_out_.size() >= 8) complain("EEPROM FIFO written past its 8 bytes");
      fifo_out_.push_back(uint8_t(v));
      return;
    case 0x914: eeprom_count_ = v; return;
    case 0xB00: config_test_ = v; return;
    case 0xB0C: configuration_lines(v); return;
    case 0xB10: config_mode_ = v; return;
    case 0xB1C: return;
    case 0xF08: aux_control_ = v & ~0x20u; return;
    case 0xF0C:
      aux_sent.push_back(uint8_t(v));
      aux_busy_until_ = sim::now() + aux_byte_time;
      // Each byte sent brings one in. With nothing queued, 0xF10 keeps showing the last byte
      // received.
      if (!aux_receive.empty()) {
        aux_received_ = aux_receive.front();
        aux_receive.pop_front();
      }
      return;
    default:
      complain("write of window B offset 0x%lx, which the card does not have", o);
  }
}

// Expects lock_ to be held. Switching off loses the image, the armed tables and the enables, while
// done bits, coefficients and the descriptor format stay. Switching on restores nothing: the FPGA
// must be configured again before a source runs.
void card_model::set_supply(bool on) {
  supply_on = on;
  if (!on) {
    // The FPGA loses its image and the logic stops.
    fpga_configured = false;
    port_ = port::idle;
    for (engine& e : engines) e.armed.clear();
    in_enables = out_enables = 0;
    ddc_control[0] = ddc_control[1] = 0;
    snapshot_period = dac_mode = 0;
  }
}

// A rising select restarts the command and presents the presence answer. Each rising clock while
// selected then shifts in one bit, highest first.
void card_model::controller_lines(ULONG old, ULONG v) {
  if (!controller_present || supply_on) return;
  if (!(old & gpio_select) && (v & gpio_select)) {
    controller_output_ = 100;  // its presence answer
    command_bits_ = 0;
    command_count_ = 0;
  }
  if (!(v & gpio_select)) return;
  if (!(old & gpio_clock) && (v & gpio_clock)) {
    command_bits_ = command_bits_ << 1 | ((v & gpio_data) ? 1 : 0);
    if (++command_count_ == 8) {
      // The answer changes at the eighth bit: 0x5B, sent as 0,1,0,1,1,0,1,1, gives
      // controller_code, and another command gives 0.
      controller_output_ = (command_bits_ & 0xFF) == 0x5B ? controller_code : 0;
      command_count_ = 0;
      command_bits_ = 0;
    }
  }
}

// ---- configuration port -----------------------------------------------------------------

void card_model::configuration_lines(ULONG v) {
  const ULONG old = lines_;
  lines_ = v;
  if ((old & 4) && !(v & 4)) {
    // Configuration pulse: the FPGA clears itself and waits for a new bitstream.
    if (gpio_out_ & gpio_logic_start) complain("configuration started with the logic running");
    port_ = port::reset;
    fpga_configured = false;
    ready_reads_ = 0;
    received_image.clear();
    bit_count_ = 0;
    current_byte_ = 0;
    trailing_clocks_ = 0;
    first_image_mismatch = -1;
    return;
  }
  if (!(v & 4) || !(!(old & 1) && (v & 1))) return;  // only rising clocks with the line high
  // The first clock after ready already carries a data bit. Clocks sent while the port is still in
  // reset are dropped by the next line, so a driver that does not wait for ready loses the start
  // of its image.
  if (port_ == port::ready) port_ = port::receiving;
  if (port_ != port::receiving) return;
  if (expected_image.empty()) {
    // Any bitstream: done once a byte has come and the data line then stays low for the
    // trailing clocks.
    const bool bit = (v >> 1) & 1;
    current_byte_ |= uint8_t(bit << bit_count_);
    if (++bit_count_ == 8) {
      received_image.push_back(current_byte_);
      bit_count_ = 0;
      current_byte_ = 0;
    }
    // A high bit starts the count again, so the ten low clocks must be consecutive. Zero bits at
    // the end of the image count towards them.
    trailing_clocks_ = bit ? 0 : trailing_clocks_ + 1;
    if (!received_image.empty() && trailing_clocks_ >= trailing_clocks_needed && port_ != port::done) {
      if (config_mode_ != 0x17) complain("bitstream shifted in mode 0x%x", config_mode_);
      port_ = port::done;
      fpga_configured = true;
      ++configurations;
    }
    return;
  }
  const size_t expected = expected_image.size();
  // A wrong byte does not stop the transfer: the index of the first one is kept, and the verdict
  // falls only after the trailing clocks.
  if (received_image.size() < expected) {
    current_byte_ |= uint8_t(((v >> 1) & 1) << bit_count_);
    if (++bit_count_ == 8) {
      const size_t index = received_image.size();
      if (!expected_image.empty() && expected_image[index] != current_byte_ && first_image_mismatch < 0)
        first_image_mismatch = long(index);
      received_image.push_back(current_byte_);
      bit_count_ = 0;
      current_byte_ = 0;
    }
    return;
  }
  if (++trailing_clocks_ >= trailing_clocks_needed) {
    if (config_mode_ != 0x17) complain("bitstream shifted in mode 0x%x", config_mode_);
    if (first_image_mismatch >= 0) {
      port_ = port::failed;
    } else {
      port_ = port::done;
      fpga_configured = true;
      ++configurations;
    }
  }
}

// ---- serial EEPROM ---------------------------------------------------------------------------

void card_model::eeprom_transfer() {
  // Each transfer takes a number, also one that fails, so eeprom_error_at = 0 hits the first. The
  // swap empties the output FIFO whatever the outcome, so no bytes leak into the next transfer.
  const int index = eeprom_transfers++;
  std::deque<uint8_t> bytes;
  bytes.swap(fifo_out_);
  if (!(bus_enable_ & (1u << 16)) || index == eeprom_error_at) {
    eeprom_status_ = 1u << 2;
    return;
  }
  if (eeprom_control_ & 1) {
    // Read direction: the count from 0x914, from the address pointer.
    if (eeprom_reads_fail_from >= 0 && index >= eeprom_reads_fail_from) {
      eeprom_status_ = 1u << 3;
      return;
    }
    const uint32_t n = eeprom_count_;
    if (n < 1 || n > 8) {
      complain("EEPROM read of %u bytes", n);
      eeprom_status_ = 1u << 2;
      return;
    }
    eeprom_read_chunks.push_back(n);
    for (uint32_t i = 0; i < n; ++i) {
      fifo_in_.push_back(eeprom[eeprom_pointer_]);
      // The pointer outlives the transfer, so one address write followed by several reads of up to
      // 8 bytes returns consecutive data. Past the last byte it wraps to 0.
      eeprom_pointer_ = (eeprom_pointer_ + 1) % sizeof(eeprom);
    }
    eeprom_status_ = 1;
    return;
  }
  if (bytes.size() < 2) {
    complain("EEPROM transfer without an address");
    eeprom_status_ = 1u << 2;
    return;
  }
  // The address comes high byte first: 0x01, 0x20 is 0x120.
  const uint32_t address = (uint32_t(bytes[0]) << 8 | bytes[1]) % sizeof(eeprom);
  bytes.pop_front();
  bytes.pop_front();
  // An address alone sets the pointer for later reads and completes at once, without a write
  // cycle.
  if (bytes.empty()) {
    eeprom_pointer_ = address;
    eeprom_status_ = 1;
    return;
  }
  // A page write stays inside its 64-byte page: the device wraps to the page's start.
  if ((address % 64) + bytes.size() > 64) complain("EEPROM page write crossing a 64-byte page at %u", address);
  // Logged even if the write is ignored. The loop below wraps as the device does: four bytes at
  // address 62 land at 62, 63, 0 and 1.
  eeprom_page_writes.emplace_back(address, ULONG(bytes.size()));
  if (!eeprom_writes_ignored)
    for (size_t i = 0; i < bytes.size(); ++i)
      eeprom[(address & ~63u) | ((address + i) & 63u)] = bytes[i];
  // No status is set yet; the read of 0x910 reports the end once the write cycle is over.
  eeprom_write_pending_ = true;
  eeprom_busy_until_ = sim::now() + eeprom_write_cycle;
}

// ---- DMA -------------------------------------------------------------------------------------

double card_model::nco_hz(int ddc) const {
  return -double(int32_t(ddc_nco[ddc])) * adc_clock_hz / 4294967296.0;
}

// Magnitude of the loaded filter's response at an offset from the centre. Coefficients loaded as
// a, b, c run as c, b, a on DDC 1 and as c, b, a, a, b, c on DDC 0. At offset 0 the taps simply
// add up, so on DDC 1 a sum of 262144 is a gain of 1. With nothing loaded the gain is 0.
double card_model::filter_gain(int ddc, double offset_hz) const {
  // The card runs the filter in the loaded order's reverse; DDC 0's is mirrored.
  std::vector<double> taps;
  const auto& loaded = coefficients_loaded[ddc];
  for (size_t k = loaded.size(); k-- > 0;) taps.push_back(sign18(loaded[k]));
  if (ddc == 0)
    for (size_t k = loaded.size(); k-- > 0;) taps.push_back(taps[k]);
  std::complex<double> h = 0;
  const double w = -2 * pi * offset_hz / ddc_rate_hz[ddc];
  for (size_t k = 0; k < taps.size(); ++k) h += taps[k] * std::polar(1.0, w * double(k));
  return std::abs(h) / filter_scale[ddc];
}

// No channel has a source without supply, image and started logic. Bit 15 of DDC 1's control turns
// channel 2 off and channels 3 and 4 on.
bool card_model::source_running(int channel) const {
  if (!supply_on || !fpga_configured || !(gpio_out_ & gpio_logic_start)) return false;
  switch (channel) {
    case 0: return snapshot_period != 0;
    case 1: return (ddc_control[0] & 1) != 0;
    case 2: return (ddc_control[1] & 1) && !(ddc_control[1] & 0x8000);
    case 3:
    case 4: return (ddc_control[1] & 0x8000) != 0;
    case 5: return dac_mode != 0;
    default: return false;
  }
}

void card_model::fill(int channel, uint8_t* data, size_t bytes) {
  engine& e = engines[channel];
  // An entry of zero words leaves the chunk empty, and its data pointer may then be null.
  if (data == nullptr) return;
  if (this->data == data_mode::counter || channel == 0 || channel == 3) {
    for (size_t at = 0; at + 4 <= bytes; at += 4) {
      // The counter runs on from table to table, so a lost or repeated block shows as a jump in
      // the values.
      const uint32_t v = uint32_t(e.counter++);
      memcpy(data + at, &v, 4);
    }
    return;
  }
  const int ddc = channel - 1;
  const double offset = tone_hz[ddc] - nco_hz(ddc);
  const double step = 2 * pi * offset / ddc_rate_hz[ddc];
  const double full = ddc == 0 ? 2147483647.0 : 32767.0;
  // The limit of 1.0 keeps the samples inside their integer range when amplitude times gain goes
  // above full scale.
  const double a = std::min(1.0, tone_amplitude * filter_gain(ddc, offset)) * full;
  const size_t value = ddc == 0 ? 4 : 2;
  for (size_t at = 0; at + 2 * value <= bytes; at += 2 * value) {
    const double i = a * cos(e.phase), q = a * sin(e.phase);
    // The phase is kept in the engine, so the tone has no break between blocks, and fmod keeps it
    // small enough to stay precise.
    e.phase = fmod(e.phase + step, 2 * pi);
    ++e.sample;
    if (ddc == 0) {
      const int32_t iv = int32_t(lrint(i)), qv = int32_t(lrint(q));
      memcpy(data + at, &iv, 4);
      memcpy(data + at + 4, &qv, 4);
    } else {
      const int16_t iv = int16_t(lrint(i)), qv = int16_t(lrint(q));
      memcpy(data + at, &iv, 2);
      memcpy(data + at + 2, &qv, 2);
    }
  }
}

// Sets the slot's done bit and then both levels of request above it. Channel 5, slot 1 is output
// engine 1 and sets bit 2 * 1 + 1 = 3 of done_status_[1].
void card_model::completion(int channel, int slot) {
  const bool input = channel < 4;
  const int e = input ? channel : channel - 4;
  done_status_[input ? 0 : 1] |= 1u << (2 * e + slot);
  logic_status_ |= logic_dma;
  interrupt_status_ |= logic_interrupt;
  update_line();
}

// Needs lock_ held. Serves at most count tables, each one whole, and returns how many it did;
// fewer means the queue ran dry, the engine is off or its source has stopped.
int card_model::serve_locked(int channel, int count) {
  engine& e = engines[channel];
  const bool input = channel < 4;
  const uint32_t enables = input ? in_enables : out_enables;
  const int bit = input ? channel : channel - 4;
  int served = 0;
  // A card pulled from its slot moves nothing more.
  while (served < count && !e.armed.empty() && (enables & (1u << bit)) && source_running(channel) &&
         !sim::card_pulled()) {
    const auto [slot, table] = e.armed.front();
    e.armed.pop_front();
    const bool wide = descriptor_format & 1;
    std::vector<uint8_t> chunk;
    bool ended = false;
    // The limit of 4096 entries ends the walk of a table that has no end entry.
    for (uint32_t k = 0; k < 0x8000 / 8; ++k) {
      uint64_t address;
      uint32_t words;
      if (wide) {
        uint8_t entry[12];
        // A 4096-byte page holds 341 entries of 12 bytes, 4092 in all, so no entry crosses a page.
        // Entry 341 starts at table + 4096, and the last four bytes of each page are passed over.
        const uint64_t at = table + (k / 341) * 4096 + (k % 341) * 12;
        if (!sim::dma_read(at, entry, 12)) break;
        address = uint64_t(get32(entry)) | uint64_t(get32(entry + 4)) << 32;
        words = get32(entry + 8);
      } else {
        uint8_t entry[8];
        if (!sim::dma_read(table + 8 * k, entry, 8)) break;
        address = get32(entry);
        words = get32(entry + 4);
      }
      if (address == 0 && words == 0) {
        ended = true;
        break;
      }
      chunk.resize(size_t(words) * 4);
      if (input) {
        fill(channel, chunk.data(), chunk.size());
        sim::dma_write(address, chunk.data(), chunk.size());
      } else {
        // Both output channels fetch their data, but only channel 5's samples are kept, up to
        // 4194304 of them.
        if (sim::dma_read(address, chunk.data(), chunk.size()) && channel == 5)
          for (size_t at = 0; at + 4 <= chunk.size() && dac_played.size() < (1u << 22); at += 4)
            dac_played.push_back(int32_t(get32(chunk.data() + at)));
      }
    }
    if (!ended && !sim::card_pulled()) complain("descriptor table at %llx of channel %d has no end entry", (unsigned long long)table, channel);
    e.tables_served.push_back(table);
    ++e.served;
    ++served;
    // Raised after the data has been moved, so the driver never sees a done bit before its buffer
    // is filled. A table without an end entry completes too.
    completion(channel, slot);
  }
  if (served) notify();
  return served;
}

int card_model::serve(int channel, int count) {
  std::lock_guard<std::mutex> hold(lock_);
  return serve_locked(channel, count);
}

void card_model::automatic() {
  std::unique_lock<std::mutex> hold(lock_);
  while (!stopping_) {
    bool any = false;
    // One table per channel and round, so a channel with a full queue does not keep the others
    // waiting.
    if (mode == dma_mode::automatic)
      for (int c = 0; c < 6; ++c) any |= serve_locked(c, 1) > 0;
    // The wait gives up lock_ so that register accesses can get in. The 2 ms limit picks up
    // changes that come without a register write, such as a test setting the mode.
    if (!any) work_.wait_for(hold, std::chrono::milliseconds(2));
  }
}
