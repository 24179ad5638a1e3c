// A model of the receiver card behind the simulated bus: its two register windows, the
// board controller, the serial EEPROM with fault injection, the configuration port that
// reassembles the bitstream and checks it, the DMA engines that walk both descriptor
// formats and fill the client's pages with a test tone's DDC stream (or a counter), the
// interrupt line, the temperature, the auxiliary port and bits that can be made to stick.
// Everything the card does not document is this model's own choice.
#pragma once
#include "sim/sim_kernel.h"

#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class card_model {
 public:
  // Where the card sits: window A, a memory resource the driver skips, window B, interrupt.
  static constexpr uint64_t window_a_physical = 0xF7000000;
  static constexpr uint64_t skipped_physical = 0xF6000000;
  static constexpr uint64_t window_b_physical = 0xF7001000;
  static constexpr ULONG window_length = 0x1000;
  static constexpr ULONG skipped_length = 0x10000;
  static constexpr ULONG interrupt_vector = 0x51;
  static constexpr ULONG interrupt_level = 7;
  // The card's sampling clock and stream rates.
  static constexpr double adc_clock_hz = 100e6;
  static constexpr double ddc_rate_hz[2] = {2e6, 25e6};

  enum class data_mode { tone, counter };
  enum class dma_mode { manual, automatic };

  card_model();
  ~card_model();
  card_model(const card_model&) = delete;
  card_model& operator=(const card_model&) = delete;

  // Puts the windows on the simulated bus.
  void plug_in();
  // Put back after it was pulled: power-cycled. Every register, line, FIFO, latch and engine
  // is as at power-on; what the card is (its EEPROM, its traits) and what it saw stay.
  void reinserted();
  // The translated resources of a start: memory A, I/O port, skipped memory, memory B,
  // interrupt.
  std::vector<CM_PARTIAL_RESOURCE_DESCRIPTOR> resources() const;

  // Runs f under the model's lock (every field below is guarded by it).
  template <class F>
  auto with(F f) {
    std::lock_guard<std::mutex> hold(lock_);
    return f();
  }
  // Waits (real time) until pred, run under the lock, holds.
  bool wait_until(const std::function<bool()>& pred, int milliseconds = 10000);

  // ---- what the card is ----
  uint8_t eeprom[8192];
  bool controller_present = true;
  uint8_t controller_code = 0x35;  // revision ((c & 0x70) << 4) | (c & 0x0F) = 0x305
  uint32_t temperature = 41;       // 7 bits
  bool device_state_bit = false;
  bool supply_fails = false;
  bool option_extended = true;
  bool setup_never_ready = false;
  uint16_t adc_level = 0x1234;
  uint32_t ddc_status[2][2] = {{0x11110000, 0x11110001}, {0x22220000, 0x22220001}};
  uint32_t aux_status[2] = {0xA0A0, 0xB0B0};
  // Configuration: the image the card expects (empty: any bytes, done after them).
  std::vector<uint8_t> expected_image;
  bool test_register_stuck = false;  // the configuration test register reads 0
  // EEPROM faults, by the index of the bus transfer (-1: none).
  int eeprom_error_at = -1;
  int eeprom_reads_fail_from = -1;
  bool eeprom_write_never_done = false;
  bool eeprom_writes_ignored = false;
  // Auxiliary port.
  bool aux_busy_stuck = false;
  std::deque<uint8_t> aux_receive;
  std::vector<uint8_t> aux_sent;
  // A stale completion raised as the FPGA's logic starts after a configuration.
  bool stale_completion_on_configure = false;
  bool stale_raised = false;  // the stale completion is up and not yet acknowledged
  // Stream data.
  data_mode data = data_mode::tone;
  double tone_hz[2] = {1000000.0, 18100000.0};  // at the ADC, per DDC
  double tone_amplitude = 0.25;                 // of full scale, before the filter's gain
  dma_mode mode = dma_mode::manual;

  // ---- what the card saw ----
  struct access {
    char window;  // 'A' or 'B'
    ULONG offset;
    ULONG value;
    bool write;
  };
  bool log_accesses = false;  // the detailed log (the counts are always kept)
  std::vector<access> accesses;
  // Called under the lock after each access (it must not call into the model).
  std::function<void(const access&)> watch;
  uint64_t writes = 0;
  uint64_t reads = 0;
  std::vector<std::string> complaints;  // protocol errors the driver made
  // Reads of the temperature lines while the card was on: virtual time and thread.
  struct reading {
    int64_t time;
    DWORD thread;
  };
  std::vector<reading> temperature_reads;
  std::vector<std::pair<ULONG, ULONG>> eeprom_page_writes;  // address, bytes
  std::vector<ULONG> eeprom_read_chunks;
  int eeprom_transfers = 0;
  std::vector<uint8_t> received_image;  // the bitstream as the port reassembled it
  long first_image_mismatch = -1;
  int configurations = 0;
  bool fpga_configured = false;
  bool supply_on = false;
  uint8_t board_bit = 0;
  uint32_t control[2] = {0, 0};  // window A 0x18 and 0x1C
  uint32_t nb_threshold = 0;
  uint32_t snapshot_period = 0;
  uint32_t dac_mode = 0;
  uint32_t rate_mode = 0;
  uint32_t option = 0;
  uint32_t descriptor_format = 0;
  uint32_t ddc_control[2] = {0, 0}, ddc_nco[2] = {0, 0}, ddc_parameter[2] = {0, 0},
           ddc_hardware[2] = {0, 0}, ddc_fir[2] = {0, 0};
  std::vector<uint32_t> coefficients_loaded[2];  // in the order written (the card's reverse)
  uint32_t in_enables = 0, out_enables = 0;
  std::vector<int32_t> dac_played;  // values read from the DAC's buffers

  // One engine: input engines 0 to 3 are stream channels 0 to 3, output engines 0 and 1
  // are channels 4 and 5.
  struct engine {
    uint32_t slot_low[2] = {0, 0}, slot_high[2] = {0, 0};
    std::deque<std::pair<int, uint64_t>> armed;  // slot, table address, in arming order
    uint64_t served = 0;
    uint64_t counter = 0;  // next counter value
    uint64_t sample = 0;   // next sample index of the tone
    double phase = 0;
    std::vector<uint64_t> tables_served;
  };
  engine engines[6];

  // The tone at an antenna frequency: the card's FM input is mixed down by 80 MHz before
  // the ADC, the AM input goes to it as it is.
  static constexpr double fm_mixer_hz = 80e6;
  void set_tone(int ddc, double antenna_hz) { tone_hz[ddc] = ddc == 1 ? antenna_hz - fm_mixer_hz : antenna_hz; }

  // Serves up to `count` armed slots of a stream channel's engine now; the number served.
  int serve(int channel, int count);
  // The DDC's tuning from its NCO word, in Hz at the ADC.
  double nco_hz(int ddc) const;
  // The gain of the loaded filter at the tone's offset, on the card's fixed-point scale.
  double filter_gain(int ddc, double offset_hz) const;
  // Whether the channel's source is running (the stream's data would flow).
  bool source_running(int channel) const;

 private:
  class window_handler : public sim::bar_handler {
   public:
    window_handler(card_model* card, char window) : card_(card), window_(window) {}
    ULONG read(ULONG offset) override;
    void write(ULONG offset, ULONG value) override;

   private:
    card_model* card_;
    char window_;
  };

  ULONG read_a(ULONG offset);
  void write_a(ULONG offset, ULONG value);
  ULONG read_b(ULONG offset);
  void write_b(ULONG offset, ULONG value);
  void complain(const char* format, ...);
  void update_line();
  void set_supply(bool on);
  void configuration_lines(ULONG value);
  void eeprom_transfer();
  void controller_lines(ULONG old_value, ULONG value);
  void completion(int channel, int slot);
  int serve_locked(int channel, int count);
  void fill(int channel, uint8_t* data, size_t bytes);
  void automatic();

  std::mutex lock_;
  // Waiters on the card's state: notified after an access only while someone waits.
  std::condition_variable changed_;
  int waiting_ = 0;
  void notify();
  // The DMA thread: notified when a slot is armed or the streams' conditions change.
  std::condition_variable work_;
  window_handler a_{this, 'A'}, b_{this, 'B'}, skipped_{this, 'S'};

  // Window B state.
  uint32_t board_control_ = 0, bus_enable_ = 0, setup_ = 0, interrupt_status_ = 0,
           interrupt_enables_ = 0, gpio_setup_[2] = {0, 0}, gpio_out_ = 0, logic_mask_ = 0,
           logic_status_ = 0, config_test_ = 0, config_mode_ = 0, aux_control_ = 0,
           aux_received_ = 0;
  int setup_reads_ = 0;
  // Configuration port.
  enum class port { idle, reset, ready, receiving, done, failed } port_ = port::idle;
  ULONG lines_ = 0;
  int ready_reads_ = 0;
  uint32_t bit_count_ = 0;
  uint8_t current_byte_ = 0;
  int trailing_clocks_ = 0;
  // EEPROM bus.
  uint32_t eeprom_control_ = 0, eeprom_count_ = 0, eeprom_status_ = 0;
  uint32_t eeprom_pointer_ = 0;
  std::deque<uint8_t> fifo_out_, fifo_in_;
  int64_t eeprom_busy_until_ = 0;
  bool eeprom_write_pending_ = false;
  // Board controller.
  uint8_t controller_output_ = 0;
  uint32_t command_bits_ = 0;
  int command_count_ = 0;
  int64_t aux_busy_until_ = 0;
  uint32_t done_status_[2] = {0, 0};  // [0] input (0x50), [1] output (0x4C)

  std::thread automatic_;
  bool stopping_ = false;
};
