// The card's register map as the driver uses it: window A is the card's own logic, window B
// the board interface. Every register is 32 bits wide.
#pragma once

namespace window_a {
inline constexpr ULONG control = 0x18;
inline constexpr ULONG control_ex = 0x1C;
inline constexpr ULONG snapshot_period = 0x24;
inline constexpr ULONG adc_level = 0x28;
inline constexpr ULONG adc_nb_threshold = 0x2C;
inline constexpr ULONG dac_mode = 0x30;
inline constexpr ULONG engine_reset = 0x3C;
inline constexpr ULONG descriptor_format = 0x40;
inline constexpr ULONG out_engine_enables = 0x44;
inline constexpr ULONG in_engine_enables = 0x48;
inline constexpr ULONG out_done_status = 0x4C;
inline constexpr ULONG in_done_status = 0x50;
// For example, e = 1 and s = 1 give 0x54 + 8 x 3 = 0x6C.
inline constexpr ULONG out_slot_table = 0x54;  // + 8 x (2e + s)
inline constexpr ULONG in_slot_table = 0x84;   // + 8 x (2e + s)
inline constexpr ULONG coefficient_port = 0xF4;
// Each DDC has a block of five registers, 20 bytes. DDC 1's control register is therefore at 0xF8
// + 20 = 0x10C, and its block ends just before ddc1_rate_mode.
inline constexpr ULONG ddc_stride = 20;
inline constexpr ULONG ddc_control = 0xF8;     // + 20 x i
inline constexpr ULONG ddc_nco = 0xFC;
inline constexpr ULONG ddc_parameter = 0x100;
inline constexpr ULONG ddc_hardware_words = 0x104;
inline constexpr ULONG ddc_fir = 0x108;
inline constexpr ULONG ddc1_rate_mode = 0x120;
inline constexpr ULONG option = 0x140;
// DDC 1's two status words are at 0x14C and 0x150.
inline constexpr ULONG ddc_status = 0x144;     // + 8 x i, two words
}  // namespace window_a

namespace window_b {
inline constexpr ULONG board_control = 0x800;
inline constexpr ULONG bus_enable = 0x804;
inline constexpr ULONG setup_word = 0x808;
inline constexpr ULONG interrupt_status = 0x814;
inline constexpr ULONG interrupt_enables = 0x820;
inline constexpr ULONG interrupt_clear_1 = 0x824;
inline constexpr ULONG interrupt_clear_2 = 0x828;
inline constexpr ULONG interrupt_clear_3 = 0x82C;
inline constexpr ULONG eeprom_control = 0x900;
inline constexpr ULONG eeprom_busy = 0x904;
inline constexpr ULONG eeprom_command = 0x908;
inline constexpr ULONG eeprom_fifo = 0x90C;
inline constexpr ULONG eeprom_status = 0x910;
inline constexpr ULONG eeprom_read_count = 0x914;
inline constexpr ULONG gpio_setup_1 = 0xA04;
inline constexpr ULONG gpio_setup_2 = 0xA08;
// Output lines are changed here by reading, altering and writing back; the state of the input
// lines is read from gpio_in. The same bit number means different things in the two registers: bit
// 10 is controller_clock here and in_device_state there.
inline constexpr ULONG gpio_out = 0xA0C;
inline constexpr ULONG gpio_in = 0xA10;
inline constexpr ULONG logic_ack = 0xA18;
inline constexpr ULONG logic_mask = 0xA1C;
inline constexpr ULONG logic_status = 0xA20;
inline constexpr ULONG logic_setup_1 = 0xA24;
inline constexpr ULONG logic_setup_2 = 0xA28;
inline constexpr ULONG config_test = 0xB00;
inline constexpr ULONG config_status = 0xB04;
inline constexpr ULONG config_lines = 0xB0C;
inline constexpr ULONG config_mode = 0xB10;
inline constexpr ULONG config_clear = 0xB1C;
inline constexpr ULONG config_events = 0xB20;
inline constexpr ULONG aux_status_0 = 0xF00;
inline constexpr ULONG aux_status_1 = 0xF04;
inline constexpr ULONG aux_control = 0xF08;
inline constexpr ULONG aux_transmit = 0xF0C;
inline constexpr ULONG aux_receive = 0xF10;
}  // namespace window_b

// Bits of window B's general-purpose lines.
namespace gpio {
// The names without a leading in_ are bits of gpio_out, the ones with it are bits of gpio_in. A
// bit of one must not be used with the other register.
inline constexpr ULONG logic_start = 1u << 8;
inline constexpr ULONG controller_select = 1u << 9;
inline constexpr ULONG controller_clock = 1u << 10;
inline constexpr ULONG controller_data = 1u << 12;  // also the board bit
inline constexpr ULONG card_supply = 1u << 14;
inline constexpr ULONG in_value_shift = 1;          // bits 1 to 7
// Applied after the shift, so the value is 0 to 127. Its bits overlap in_board_bit: the
// temperature, the controller's answer and the board bit share these lines, and what a reading
// means depends on whether the card is on and the controller selected.
inline constexpr ULONG in_value_mask = 0x7F;
inline constexpr ULONG in_board_bit = 1u << 7;
inline constexpr ULONG in_device_state = 1u << 10;
inline constexpr ULONG in_supply_good = 1u << 15;
}  // namespace gpio

inline constexpr ULONG card_logic_interrupt = 0x8000;
// Bit 11 is 0x800, the value that board reset writes to both logic set-up registers and that
// switching the card off writes to logic_mask.
inline constexpr ULONG logic_dma_pending = 1u << 11;
