// The card room (api/card/): the hardware device, the driver link with the overheat
// notification, the card's DDC1 stream, the FPGA image with its generator, and the DAC
// server. A card is a device: the room uses the device classes and the enumerator's card
// record (api/device/), the DDC channels (api/ddc/) and the device room's foundation; the
// device interface opens cards through the driver link.
//
// The card-side half of a real receiver: its description from the EEPROM image, the
// receiver settings in one control word, level corrections and spectrum compensation, the
// FPGA image uploaded at every power-on, and the card's wideband streams. How requests reach
// the driver is left to the classes of the driver link (driver_link.h).
#pragma once
#include <windows.h>
#include <stdint.h>

#include "card/dac_server.h"
#include "ddc/ddc.h"
#include "device/device.h"
#include "driver/dravik_ioctl.h"

class halvex_ddc1_hw;

struct correction_point {
  int32_t frequency;  // Hz
  float correction;   // dB
};

// The card's built-in correction (frequencies in Hz), below and from 7 MHz.
extern const correction_point correction_table_low[19];
extern const correction_point correction_table_high[16];
inline constexpr int32_t correction_table_split = 7000000;
inline constexpr int32_t level_correction_max_frequency = 50000000;

// EEPROM fields the library reads.
namespace eeprom_field {
inline constexpr uint32_t model = 0;
inline constexpr uint32_t revision = 2;
inline constexpr uint32_t hardware_revision = 4;
inline constexpr uint32_t serial = 8;
inline constexpr uint32_t reference_clock = 16;
inline constexpr uint32_t flags = 20;
inline constexpr uint32_t calibration_format = 256;
inline constexpr uint32_t calibration_tables = 260;
}  // namespace eeprom_field

inline constexpr uint32_t calibration_format_tables = 2;
// device_info flags.
inline constexpr uint32_t card_flag_dac = 1u << 1;
inline constexpr uint32_t card_flag_test_only_bit14 = 1u << 4;
// Units of 0.1 Hz: 100 MHz, also the clock with the external reference.
inline constexpr uint32_t default_reference_clock = 1000000000;
inline constexpr uint32_t initial_control_word = dravik::control_initial_bit;
// Revision words from which the card takes the second control request and DAC mode 2.
inline constexpr uint16_t control_ex_revision = 0x10A;
inline constexpr uint16_t dac_mode2_revision = 0x115;

// The FPGA configuration image: an RT_RCDATA resource of u64 build time, the 13-byte
// LZMA-alone header and the stream.
inline constexpr uint32_t fpga_image_size = 718569;
inline constexpr uint32_t fpga_resource_header = 8 + 13;
inline constexpr uint64_t fpga_unpacked_limit = 33554432;  // 32 MiB
inline constexpr char fpga_override_name[] = "fpga_debug.rbf";

// Unpacks the LZMA-alone stream (header included) into a new buffer (free with free()).
// 13 for an invalid or oversized stream, 14 without memory.
uint32_t unpack_lzma_resource(const uint8_t* packed, size_t size, uint8_t** image,
                              uint32_t* image_size);

// The value of a correction table at x: linear between its points and extrapolated from
// the end segments.
float interpolate_correction(int32_t x, const correction_point* table, uint32_t n);
// Adds a table's curve over `count` points spanning `span` Hz around `centre`, held at the
// end values beyond the table.
void add_correction_curve(uint32_t centre, uint32_t span, float* values, uint32_t count,
                          const correction_point* table, uint32_t n);

class halvex_device_hw : public halvex_device, public dac_server {
 public:
  halvex_device_hw(client_link* owner, const char* path);
  ~halvex_device_hw() override;

  void get_spectrum_compensation(uint32_t centre, uint32_t span, float* values,
                                 uint32_t count) override;
  float get_level_correction(int32_t frequency) override;
  // The description from the EEPROM image already held, then the bit-14 rule.
  uint32_t load_info() override;
  dac_server* get_dac_server() override;
  bool holds_abandoned_threads() const override {
    return output_abandoned() || halvex_device::holds_abandoned_threads();
  }
  uint32_t apply_power() override;
  uint32_t apply_external_reference() override;
  uint32_t apply_built_in_test() override;
  uint32_t apply_attenuator() override;
  uint32_t apply_preamplifier() override;
  uint32_t apply_control_value() override;
  halvex_ddc1* create_ddc1_object(uint32_t handle, uint32_t type) override;
  void after_power_change() override;
  void before_power_change(bool on) override;
  thread_marker* get_thread_marker() override { return marker; }

  // ---- transport: how the card's requests reach the driver ----
  // Sends the word while powered (storing it only when accepted); unpowered it is stored
  // and sent at the next power-on.
  virtual uint32_t set_control_word(uint32_t word) = 0;
  virtual uint32_t complete_transfer(io_block* block) = 0;
  // Bits per I or Q value of the card's data for the DDC1 (24 is widened to 32).
  virtual uint32_t get_sample_width(halvex_ddc1_hw* ddc1) = 0;
  virtual uint32_t submit_read(halvex_ddc1_hw* ddc1, io_block* block) = 0;
  virtual void cancel_transfers(halvex_ddc1_hw* ddc1) = 0;
  virtual uint32_t configure_channel(halvex_ddc1_hw* ddc1) = 0;
  virtual void release_channel(halvex_ddc1_hw* ddc1) {}
  virtual uint32_t start_channel(halvex_ddc1_hw* ddc1) = 0;
  virtual uint32_t stop_channel(halvex_ddc1_hw* ddc1) = 0;
  virtual uint32_t get_fpga_resource_id() = 0;
  virtual uint32_t upload_fpga_image(const void* data, uint32_t size, uint64_t build_time) = 0;
  virtual uint32_t set_channel_frequency(halvex_ddc1_hw* ddc1) = 0;

  // Description, clock and calibration tables from the EEPROM image; resends the NCO word
  // of running streams and recalibrates the channels' levels.
  uint32_t parse_info();
  // The image resource of the library's module, unpacked and uploaded.
  uint32_t load_fpga_image();
  // The same for a resource's bytes.
  uint32_t load_fpga_image_from(const void* resource, uint32_t size);
  // "fpga_debug.rbf" beside the host program, when the user confirms it. False when no
  // override is used; otherwise *result is the upload's.
  bool try_fpga_override(const char* host_program, uint32_t* result);
  void recalibrate_levels();
  // The card's tuning word for the DDC1's frequency at the present clock.
  int32_t nco_word(const halvex_ddc1_hw& ddc1) const;
  // The configuration record of the DDC1's stream channel.
  void fill_configuration(const halvex_ddc1_hw& ddc1, dravik::ddc_configuration& record) const;
  // Resends the NCO word of every claimed, running stream channel; stops at the first failure.
  void resend_channel_frequencies();

  uint8_t eeprom[dravik::eeprom_size] = {};
  halvex_ddc1_hw* channel_owner[2] = {};
  uint32_t reference_clock = default_reference_clock;
  uint32_t control_word = initial_control_word;
  // Index 0 with the preamplifier off, 1 with it on; null and 0 when absent.
  correction_point* calibration_table[2] = {};
  uint32_t calibration_count[2] = {};

 private:
  uint32_t send_control(uint32_t word, bool recalibrate);
  void free_calibration_tables();
};

// The card's wideband stream: every free pool block is kept queued at the driver as a read,
// and each completed read goes to the client in the order it was queued.
class halvex_ddc1_hw final : public halvex_ddc1 {
 public:
  halvex_ddc1_hw(halvex_device_hw* card, uint32_t handle, uint32_t type);
  // Stops (giving the stream channel back) while this class's operations still exist.
  ~halvex_ddc1_hw() override;

  void run() override { stream_thread(); }
  uint32_t block_count() override { return 4; }
  uint32_t set_frequency(int32_t hz) override;
  // 87 when one block is not a read the driver accepts, 31 when another DDC1 holds the
  // card's stream channel of this type.
  uint32_t prepare() override;
  void release() override;

  int32_t get_frequency() const { return frequency.load(); }
  // Bytes of one block as the card delivers it.
  uint64_t read_size();
  void stream_thread();

  halvex_device_hw* const card;
  int32_t claimed_channel = -1;
};
