/*
 * Turns the card's EEPROM image and the receiver settings into what the hardware and the signal
 * path need: a control word, a tuning word, a channel configuration and level corrections. The
 * apply methods derive a new word from control_word and one setting, and send_control passes it to
 * the transport's set_control_word. Parsing the EEPROM replaces the clock and the calibration
 * tables, so it ends by retuning running streams and recalibrating the DDC2 channels, which depend
 * on them. The level of a single frequency and the compensation of a whole spectrum are built from
 * the same parts: attenuator, preamplifier or calibration table, and built-in curve.
 */
#include "card/card_device.h"

#include <stdlib.h>
#include <string.h>

#include <new>

#include "ddc/ddc2.h"
#include "ddc/ddc_type.h"
#include "device/device_enumerator.h"

// Both readers of these tables search forward and rely on ascending frequencies. The lengths 19
// and 16 are repeated as literals in the calls below and must change with the tables.
const correction_point correction_table_low[19] = {
    {100000, 2.0f},  {200000, 3.0f},  {300000, 4.0f},  {400000, 4.0f},   {500000, 4.5f},
    {600000, 4.5f},  {700000, 5.0f},  {900000, 5.0f},  {1000000, 5.5f},  {1100000, 5.5f},
    {1200000, 6.0f}, {1300000, 6.5f}, {1400000, 7.0f}, {1500000, 7.5f},  {1600000, 8.5f},
    {1700000, 10.0f}, {1800000, 12.0f}, {1900000, 17.0f}, {2000000, 25.0f}};

// The first point lies above the 7 MHz split. Because the first two corrections are equal,
// extrapolating and holding the end value both give 2.0 dB between the split and 7.51 MHz.
const correction_point correction_table_high[16] = {
    {7510000, 2.0f},   {7520000, 2.0f},   {7530000, 1.0f},   {7540000, 1.0f},
    {7820000, 0.0f},   {8000000, -1.0f},  {9000000, -4.0f},  {16000000, -4.0f},
    {17000000, -3.5f}, {18000000, -3.0f}, {27300000, -3.0f}, {27700000, -2.0f},
    {28000000, 0.0f},  {28100000, 0.0f},  {28200000, 1.0f},  {28240000, 2.0f}};

namespace {

constexpr float preamplifier_gain_db = 10.0f;
constexpr uint32_t hardware_revision_flag_bit2 = 0x305;

// Reads little-endian bytes one by one, so the address needs no alignment; the 3-byte calibration
// records often start at odd offsets. The bytes 0x2C 0x01 give 300.
uint16_t read_u16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t read_u32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The bit argument is a mask, not a bit number.
uint32_t replace_bit(uint32_t word, uint32_t bit, bool on) { return on ? word | bit : word & ~bit; }

}  // namespace

// ---- correction curves ---------------------------------------------------------------------

float interpolate_correction(int32_t x, const correction_point* table, uint32_t n) {
  // No table means no correction, and a single point is a constant. The segment search below needs
  // at least two points.
  if (!table || n < 1) return 0.0f;
  if (n == 1) return table[0].correction;
  // Starts with the last segment, which also serves x beyond the table. Otherwise the scan stops
  // at the first point not below x, at the latest at n - 2, so it cannot run off the end. In the
  // low table 250,000 Hz falls between 200,000 (3.0) and 300,000 (4.0) and gives 3.5 dB.
  uint32_t i = n - 1;
  if (x < table[n - 2].frequency) {
    i = 1;
    while (x > table[i].frequency) ++i;
  }
  const correction_point& a = table[i - 1];
  const correction_point& b = table[i];
  // Two points at the same frequency would divide by zero below.
  if (a.frequency == b.frequency) return a.correction;
  return a.correction + (b.correction - a.correction) * float(x - a.frequency) /
                            float(b.frequency - a.frequency);
}

void add_correction_curve(uint32_t centre, uint32_t span, float* values, uint32_t count,
                          const correction_point* table, uint32_t n) {
  if (!table || n == 0) return;
  // Computed in double because a wide span around a low centre starts below zero. The points begin
  // at the left edge and the last lies one step short of the right edge: centre 1,000,000, span
  // 200,000 and 4 points give 900,000, 950,000, 1,000,000 and 1,050,000 Hz, for which the low
  // table adds 5.0, 5.25, 5.5 and 5.5 dB.
  const double start = double(centre) - double(span) / 2;
  const double step = double(span) / count;
  const correction_point& first = table[0];
  const correction_point& last = table[n - 1];
  if (start >= last.frequency) {
    for (uint32_t i = 0; i < count; ++i) values[i] += last.correction;
    return;
  }
  // Besides spans wholly below the table, this catches a table of one point, for which
  // table[upper] would lie outside the array.
  if (start + span <= first.frequency || n == 1) {
    for (uint32_t i = 0; i < count; ++i) values[i] += first.correction;
    return;
  }
  // The frequency rises with i, so upper moves forward only and the table is walked once for the
  // whole span.
  uint32_t upper = 1;  // the segment (upper - 1, upper)
  for (uint32_t i = 0; i < count; ++i) {
    const double x = start + i * step;
    if (x <= first.frequency) {
      values[i] += first.correction;
    } else if (x >= last.frequency) {
      values[i] += last.correction;
    } else {
      while (x > table[upper].frequency) ++upper;
      const correction_point& a = table[upper - 1];
      const correction_point& b = table[upper];
      const float t = float((x - a.frequency) / double(b.frequency - a.frequency));
      values[i] += a.correction + (b.correction - a.correction) * t;
    }
  }
}

// ---- the device --------------------------------------------------------------------------

halvex_device_hw::halvex_device_hw(client_link* owner, const char* path)
    : halvex_device(owner) {
  info.demo_mark = 0;
  memcpy(info.path, path, strnlen(path, sizeof(info.path)));  // 260 characters: byte 260 ends it
}

halvex_device_hw::~halvex_device_hw() { free_calibration_tables(); }

// Clearing pointer and count together matters because a null table is what makes the correction
// code fall back to the nominal preamplifier gain.
void halvex_device_hw::free_calibration_tables() {
  for (int i = 0; i < 2; ++i) {
    free(calibration_table[i]);
    calibration_table[i] = nullptr;
    calibration_count[i] = 0;
  }
}

uint32_t halvex_device_hw::parse_info() {
  fill_card_fields(info, eeprom);
  const uint32_t clock = read_u32(eeprom + eeprom_field::reference_clock);
  // A zero field selects the 100 MHz default, which also keeps nco_word from dividing by zero.
  reference_clock = clock ? clock : default_reference_clock;

  free_calibration_tables();
  if (read_u32(eeprom + eeprom_field::calibration_format) == calibration_format_tables) {
    // A table is a u16 count followed by 3-byte records: u16 frequency in kHz, then a signed byte
    // in thirds of a dB. The record E8 03 FA reads as 1,000,000 Hz and -2.0 dB. Ten records take
    // 32 bytes, so the second table would then start at 292.
    uint32_t at = eeprom_field::calibration_tables;
    for (int t = 0; t < 2; ++t) {
      const uint32_t remaining = dravik::eeprom_size - at;
      // The subtraction above is unsigned and would wrap if the offset were past the end, hence
      // the separate test of the offset.
      if (at > dravik::eeprom_size || remaining < 6) break;
      const uint32_t n = read_u16(eeprom + at);
      const uint32_t bytes = 2 + 3 * n;
      if (bytes > remaining) break;  // this table and any after it stay absent
      if (n > 0) {
        auto* table = static_cast<correction_point*>(malloc(n * sizeof(correction_point)));
        if (table) {
          for (uint32_t k = 0; k < n; ++k) {
            const uint8_t* e = eeprom + at + 2 + 3 * k;
            table[k].frequency = int32_t(read_u16(e)) * 1000;
            table[k].correction = float(int8_t(e[2])) * (1.0f / 3.0f);
          }
          calibration_table[t] = table;
          calibration_count[t] = n;
        }
      }
      // Advances even when the table was empty or its allocation failed, so the second table is
      // still read from its own place.
      at += bytes;
    }
  }
  // The clock may have changed under running streams.
  resend_channel_frequencies();
  // Comes after both tables are in place, because the channels' levels are computed from them.
  recalibrate_levels();
  return 0;
}

uint32_t halvex_device_hw::load_info() {
  // Has to run first: the flags tested below are part of the description it fills in.
  parse_info();
  // On cards without flag bit 4, bit 14 also follows the external reference; it is sent at
  // the next power-on.
  if (!(info.flags & card_flag_test_only_bit14))
    control_word = replace_bit(control_word, dravik::control_built_in_test, !external_reference);
  return 0;
}

void halvex_device_hw::resend_channel_frequencies() {
  // Streams that are not running are skipped; they get the current word from fill_configuration.
  for (halvex_ddc1_hw* owner : channel_owner)
    if (owner && owner->is_running() && set_channel_frequency(owner)) break;
}

void halvex_device_hw::recalibrate_levels() {
  for (halvex_ddc1* ddc1 : ddc1_by_type) {
    if (!ddc1) continue;
    for (halvex_ddc2* child : ddc1->child_list())
      if (auto* channel = dynamic_cast<ddc2_channel*>(child)) channel->calibrate_level();
  }
}

dac_server* halvex_device_hw::get_dac_server() { return is_available() ? this : nullptr; }

uint32_t halvex_device_hw::apply_power() {
  // Drops claims left from before the power change, so they cannot keep a new DDC1 from taking a
  // channel.
  if (powered) channel_owner[0] = channel_owner[1] = nullptr;
  return 0;
}

uint32_t halvex_device_hw::send_control(uint32_t word, bool recalibrate) {
  const uint32_t error = set_control_word(word);
  // Levels are recomputed only after the word was accepted. Callers ask for it when the setting
  // affects gain.
  if (!error && recalibrate) recalibrate_levels();
  return error;
}

uint32_t halvex_device_hw::apply_external_reference() {
  // Both bits are changed in one word, so the card does not see a state between the two.
  uint32_t word = replace_bit(control_word, dravik::control_external_reference, external_reference);
  if (!(info.flags & card_flag_test_only_bit14))
    word = replace_bit(word, dravik::control_built_in_test, !external_reference);
  const uint32_t error = send_control(word, false);
  // The reference decides the clock of the tuning word: running streams follow it.
  if (!error) resend_channel_frequencies();
  return error;
}

uint32_t halvex_device_hw::apply_built_in_test() {
  return send_control(replace_bit(control_word, dravik::control_built_in_test, built_in_test),
                      false);
}

uint32_t halvex_device_hw::apply_attenuator() {
  // The field counts 3 dB steps in three bits, so 21 dB is the largest setting it can express. An
  // attenuator value of 10 is rounded down to 3 steps, that is 9 dB.
  const uint32_t steps = (attenuator / 3) & 7;
  return send_control((control_word & ~dravik::control_attenuator_mask) |
                          steps << dravik::control_attenuator_shift,
                      true);
}

uint32_t halvex_device_hw::apply_preamplifier() {
  return send_control(replace_bit(control_word, dravik::control_preamplifier, preamplifier), true);
}

uint32_t halvex_device_hw::apply_control_value() {
  return send_control((control_word & ~dravik::control_value_mask) |
                          (control_value & 0xFF) << dravik::control_value_shift,
                      true);
}

float halvex_device_hw::get_level_correction(int32_t frequency) {
  int32_t x = frequency;
  if (x < 0) x = 0;
  if (x > level_correction_max_frequency) x = level_correction_max_frequency;
  const float base = x < correction_table_split ? interpolate_correction(x, correction_table_low, 19)
                                                : interpolate_correction(x, correction_table_high, 16);
  const int t = preamplifier ? 1 : 0;
  // A calibration table for the preamplifier's state already includes its gain, so the nominal 10
  // dB is subtracted just when that table is absent. At 1 MHz with the attenuator at 6 and the
  // preamplifier on, this gives 6 - 10 + 5.5 = 1.5 dB.
  if (!calibration_table[t])
    return preamplifier ? float(attenuator) - preamplifier_gain_db + base : float(attenuator) + base;
  return interpolate_correction(x, calibration_table[t], calibration_count[t]) + float(attenuator) +
         base;
}

void halvex_device_hw::get_spectrum_compensation(uint32_t centre, uint32_t span, float* values,
                                                 uint32_t count) {
  // Assigns rather than adds, so the caller's array needs no clearing; the curves are then added
  // on top.
  for (uint32_t i = 0; i < count; ++i) values[i] = float(attenuator);
  const int t = preamplifier ? 1 : 0;
  if (calibration_table[t]) {
    add_correction_curve(centre, span, values, count, calibration_table[t], calibration_count[t]);
  } else if (preamplifier) {
    for (uint32_t i = 0; i < count; ++i) values[i] = float(attenuator) - preamplifier_gain_db;
  }
  // One table for the whole span, chosen by the centre.
  if (centre < uint32_t(correction_table_split))
    add_correction_curve(centre, span, values, count, correction_table_low, 19);
  else
    add_correction_curve(centre, span, values, count, correction_table_high, 16);
}

halvex_ddc1* halvex_device_hw::create_ddc1_object(uint32_t handle, uint32_t type) {
  auto* ddc1 = new (std::nothrow) halvex_ddc1_hw(this, handle, type);
  // Construction can fail without throwing, so the caller receives either a usable object or null.
  if (ddc1 && !ddc1->valid()) {
    delete ddc1;
    ddc1 = nullptr;
  }
  return ddc1;
}

void halvex_device_hw::after_power_change() {
  // A failed start leaves the card powered without audio output.
  if (powered) dac_server::start();
}

void halvex_device_hw::before_power_change(bool on) {
  // The output thread is stopped before power goes off, so its writes end while the card is still
  // powered.
  if (!on && output_running()) stop_output();
}

int32_t halvex_device_hw::nco_word(const halvex_ddc1_hw& ddc1) const {
  const uint64_t clock = external_reference ? default_reference_clock : reference_clock;
  // -(10 F 2^32) / clock, truncated toward zero. Formed from magnitudes in two steps, so
  // no frequency of the i32 range can overflow the 64-bit product.
  const int64_t f = ddc1.get_frequency();
  // Ten times the frequency puts it in the clock's unit of 0.1 Hz. At the default clock 25 MHz
  // gives 250,000,000 / 1,000,000,000, a quarter of 2^32, so the word is -1,073,741,824.
  const uint64_t a = uint64_t(f < 0 ? -f : f) * 10;
  const uint64_t magnitude = (a / clock << 32) + ((a % clock) << 32) / clock;
  const uint64_t word = f < 0 ? magnitude : uint64_t(0) - magnitude;
  // Keeping the low 32 bits drops whole multiples of the clock, and negative words come out in
  // two's complement.
  return int32_t(uint32_t(word));
}

void halvex_device_hw::fill_configuration(const halvex_ddc1_hw& ddc1,
                                          dravik::ddc_configuration& record) const {
  const ddc_type& t = ddc_types[ddc1.type];
  memset(&record, 0, sizeof(record));
  // Two values per sample, in bytes: 24 bits at 2,000,000 samples/s make 12,000,000 bytes/s.
  record.byte_rate = ddc1.bits * ddc1.sample_rate * 2 / 8;
  for (int i = 0; i < 4; ++i) record.hardware_words[i] = t.hardware_words[i];
  record.fir_length = uint16_t(t.fir_length);
  record.nco_word = nco_word(ddc1);
  record.parameter = 0;
  // The count depends on claimed_channel, so the channel has to be claimed before the record is
  // filled. Outside channel 0, a length of 100 with 0x4000 in the last hardware word gives 100 *
  // (2 + 1) = 300.
  uint32_t count = ddc1.claimed_channel == 0
                       ? record.fir_length / 2u
                       : record.fir_length * ((uint32_t(t.hardware_words[3]) >> 13) + 1);
  // Limits the copy to the coefficients the type really holds.
  const uint32_t cells = sizeof(t.fir_coefficients) / sizeof(t.fir_coefficients[0]);
  if (count > cells) count = cells;
  record.coefficient_count = count;
  // Keeps 18 bits in two's complement, so -1 becomes 0x3FFFF.
  for (uint32_t i = 0; i < count; ++i) record.coefficients[i] = uint32_t(t.fir_coefficients[i]) & 0x3FFFF;
}
