// I/O control protocol of the Dravikx64 driver, shared by the driver and HalvexAPI.
// Every code is CTL_CODE(0x22, function, method, FILE_ANY_ACCESS); every record is packed
// and little-endian. The header needs nothing but <stdint.h>, so kernel and user mode
// both include it.
#pragma once
#include <stdint.h>

namespace dravik {

// Device interface class {190A458A-ADB8-4767-9604-99C4469B4028}, laid out like a GUID.
struct interface_guid_layout {
  uint32_t data1;
  uint16_t data2;
  uint16_t data3;
  uint8_t data4[8];
};
static_assert(sizeof(interface_guid_layout) == 16);
inline constexpr interface_guid_layout interface_guid = {
    0x190A458A, 0xADB8, 0x4767, {0x96, 0x04, 0x99, 0xC4, 0x46, 0x9B, 0x40, 0x28}};

inline constexpr uint32_t device_type = 0x22;
inline constexpr uint32_t method_buffered = 0;
inline constexpr uint32_t method_in_direct = 1;
inline constexpr uint32_t method_out_direct = 2;

constexpr uint32_t control_code(uint32_t function, uint32_t method) {
  return (device_type << 16) | (function << 2) | method;  // access bits: FILE_ANY_ACCESS = 0
}

// The one interface version this library and driver speak.
inline constexpr uint32_t interface_version = 7;
// Device kind byte of this card.
inline constexpr uint8_t device_kind_card = 0;

}  // namespace dravik

// Identity, state and notification.
inline constexpr uint32_t IOCTL_DRAVIK_GET_INTERFACE_VERSION = dravik::control_code(0xA00, dravik::method_buffered);
inline constexpr uint32_t IOCTL_DRAVIK_GET_DEVICE_KIND = dravik::control_code(0xA01, dravik::method_buffered);
inline constexpr uint32_t IOCTL_DRAVIK_GET_DEVICE_INFO = dravik::control_code(0xA02, dravik::method_buffered);
inline constexpr uint32_t IOCTL_DRAVIK_IS_CONNECTED = dravik::control_code(0xA03, dravik::method_buffered);
inline constexpr uint32_t IOCTL_DRAVIK_GET_TEMPERATURE = dravik::control_code(0xA0C, dravik::method_buffered);
inline constexpr uint32_t IOCTL_DRAVIK_GET_DEVICE_STATE = dravik::control_code(0xA0D, dravik::method_buffered);
inline constexpr uint32_t IOCTL_DRAVIK_WAIT_NOTIFICATION = dravik::control_code(0xA0E, dravik::method_buffered);

// Power, FPGA configuration, EEPROM and serial number.
inline constexpr uint32_t IOCTL_DRAVIK_SET_POWER = dravik::control_code(0xA04, dravik::method_buffered);
inline constexpr uint32_t IOCTL_DRAVIK_UPLOAD_CONFIGURATION = dravik::control_code(0xA05, dravik::method_in_direct);
inline constexpr uint32_t IOCTL_DRAVIK_READ_EEPROM = dravik::control_code(0xA08, dravik::method_out_direct);
inline constexpr uint32_t IOCTL_DRAVIK_WRITE_EEPROM = dravik::control_code(0xA09, dravik::method_in_direct);
inline constexpr uint32_t IOCTL_DRAVIK_SET_SERIAL_NUMBER = dravik::control_code(0xA0A, dravik::method_buffered);
inline constexpr uint32_t IOCTL_DRAVIK_RESTART_CONFIGURATION = dravik::control_code(0xAA0, dravik::method_buffered);

// Receiver control.
inline constexpr uint32_t IOCTL_DRAVIK_SET_ADC_NB_THRESHOLD = dravik::control_code(0xA06, dravik::method_buffered);
inline constexpr uint32_t IOCTL_DRAVIK_SET_CONTROL = dravik::control_code(0xA07, dravik::method_buffered);
inline constexpr uint32_t IOCTL_DRAVIK_SET_CONTROL_EX = dravik::control_code(0xA0F, dravik::method_buffered);
inline constexpr uint32_t IOCTL_DRAVIK_GET_ADC_LEVEL = dravik::control_code(0xA0B, dravik::method_buffered);

// Snapshot stream (stream channel 0).
inline constexpr uint32_t IOCTL_DRAVIK_START_SNAPSHOTS = dravik::control_code(0xA10, dravik::method_buffered);
inline constexpr uint32_t IOCTL_DRAVIK_STOP_SNAPSHOTS = dravik::control_code(0xA11, dravik::method_buffered);
inline constexpr uint32_t IOCTL_DRAVIK_READ_SNAPSHOT = dravik::control_code(0xA12, dravik::method_out_direct);

// DDC channel 0 (stream channel 1).
inline constexpr uint32_t IOCTL_DRAVIK_DDC_CH0_CONFIGURE = dravik::control_code(0xA1F, dravik::method_buffered);
inline constexpr uint32_t IOCTL_DRAVIK_DDC_CH0_START = dravik::control_code(0xA20, dravik::method_buffered);
inline constexpr uint32_t IOCTL_DRAVIK_DDC_CH0_STOP = dravik::control_code(0xA21, dravik::method_buffered);
inline constexpr uint32_t IOCTL_DRAVIK_DDC_CH0_SET_FREQUENCY = dravik::control_code(0xA22, dravik::method_buffered);
inline constexpr uint32_t IOCTL_DRAVIK_DDC_CH0_READ = dravik::control_code(0xA23, dravik::method_out_direct);
inline constexpr uint32_t IOCTL_DRAVIK_DDC_CH0_SET_PARAMETER = dravik::control_code(0xA24, dravik::method_buffered);
inline constexpr uint32_t IOCTL_DRAVIK_DDC_CH0_GET_STATUS = dravik::control_code(0xA25, dravik::method_buffered);

// DDC channel 1 (stream channel 2).
inline constexpr uint32_t IOCTL_DRAVIK_DDC_CH1_CONFIGURE = dravik::control_code(0xA2F, dravik::method_buffered);
inline constexpr uint32_t IOCTL_DRAVIK_DDC_CH1_START = dravik::control_code(0xA30, dravik::method_buffered);
inline constexpr uint32_t IOCTL_DRAVIK_DDC_CH1_STOP = dravik::control_code(0xA31, dravik::method_buffered);
inline constexpr uint32_t IOCTL_DRAVIK_DDC_CH1_SET_FREQUENCY = dravik::control_code(0xA32, dravik::method_buffered);
inline constexpr uint32_t IOCTL_DRAVIK_DDC_CH1_READ = dravik::control_code(0xA33, dravik::method_out_direct);
inline constexpr uint32_t IOCTL_DRAVIK_DDC_CH1_SET_PARAMETER = dravik::control_code(0xA34, dravik::method_buffered);
inline constexpr uint32_t IOCTL_DRAVIK_DDC_CH1_GET_STATUS = dravik::control_code(0xA35, dravik::method_buffered);

// Duplex (DDC channel 1 with control bit 15, stream channels 3 and 4).
inline constexpr uint32_t IOCTL_DRAVIK_DUPLEX_START = dravik::control_code(0xA40, dravik::method_buffered);
inline constexpr uint32_t IOCTL_DRAVIK_DUPLEX_STOP = dravik::control_code(0xA41, dravik::method_buffered);
inline constexpr uint32_t IOCTL_DRAVIK_DUPLEX_SET_FREQUENCY = dravik::control_code(0xA42, dravik::method_buffered);
inline constexpr uint32_t IOCTL_DRAVIK_DUPLEX_READ = dravik::control_code(0xA43, dravik::method_out_direct);
inline constexpr uint32_t IOCTL_DRAVIK_DUPLEX_WRITE = dravik::control_code(0xA44, dravik::method_in_direct);

// DAC output (stream channel 5).
inline constexpr uint32_t IOCTL_DRAVIK_START_DAC = dravik::control_code(0xA50, dravik::method_buffered);
inline constexpr uint32_t IOCTL_DRAVIK_STOP_DAC = dravik::control_code(0xA51, dravik::method_buffered);
inline constexpr uint32_t IOCTL_DRAVIK_WRITE_DAC = dravik::control_code(0xA52, dravik::method_in_direct);

// Board bit and option register.
inline constexpr uint32_t IOCTL_DRAVIK_SET_BOARD_BIT = dravik::control_code(0xA60, dravik::method_buffered);
inline constexpr uint32_t IOCTL_DRAVIK_GET_BOARD_BIT = dravik::control_code(0xA61, dravik::method_buffered);
inline constexpr uint32_t IOCTL_DRAVIK_SET_OPTION = dravik::control_code(0xA62, dravik::method_buffered);
inline constexpr uint32_t IOCTL_DRAVIK_SET_OPTION_VALUE = dravik::control_code(0xA63, dravik::method_buffered);
inline constexpr uint32_t IOCTL_DRAVIK_GET_OPTION_MODE = dravik::control_code(0xA64, dravik::method_buffered);

// Auxiliary serial port.
inline constexpr uint32_t IOCTL_DRAVIK_AUX_PORT_ENABLE = dravik::control_code(0xA70, dravik::method_buffered);
inline constexpr uint32_t IOCTL_DRAVIK_AUX_PORT_WRITE = dravik::control_code(0xA71, dravik::method_buffered);
inline constexpr uint32_t IOCTL_DRAVIK_AUX_PORT_READ = dravik::control_code(0xA72, dravik::method_buffered);
inline constexpr uint32_t IOCTL_DRAVIK_AUX_PORT_GET_STATUS = dravik::control_code(0xA73, dravik::method_buffered);

static_assert(IOCTL_DRAVIK_GET_INTERFACE_VERSION == 0x222800);
static_assert(IOCTL_DRAVIK_UPLOAD_CONFIGURATION == 0x222815);
static_assert(IOCTL_DRAVIK_SET_CONTROL_EX == 0x22283C);
static_assert(IOCTL_DRAVIK_READ_SNAPSHOT == 0x22284A);
static_assert(IOCTL_DRAVIK_DDC_CH0_READ == 0x22288E);
static_assert(IOCTL_DRAVIK_DDC_CH1_CONFIGURE == 0x2228BC);
static_assert(IOCTL_DRAVIK_DDC_CH1_READ == 0x2228CE);
static_assert(IOCTL_DRAVIK_DUPLEX_WRITE == 0x222911);
static_assert(IOCTL_DRAVIK_WRITE_DAC == 0x222949);
static_assert(IOCTL_DRAVIK_AUX_PORT_GET_STATUS == 0x2229CC);
static_assert(IOCTL_DRAVIK_RESTART_CONFIGURATION == 0x222A80);

namespace dravik {

// Status values of the protocol beyond the system's named ones.
inline constexpr uint32_t status_notification_pending = 0xC0000708;  // a second WAIT_NOTIFICATION

inline constexpr uint32_t eeprom_size = 8192;
inline constexpr uint32_t serial_length = 8;
inline constexpr uint32_t ddc_max_coefficients = 256;
// Stream transfers: length 256 to 10,485,760 bytes, a multiple of 256, page-aligned buffer.
inline constexpr uint32_t stream_transfer_granule = 256;
inline constexpr uint32_t stream_transfer_max = 10485760;
// Snapshot blocks hold 65,536 int16 values.
inline constexpr uint32_t snapshot_values = 65536;
// DAC blocks: 512 stereo frames of int32.
inline constexpr uint32_t dac_block_bytes = 4096;
// Temperature reading at which the driver's monitor counts towards an overheat power-off.
inline constexpr uint32_t overheat_temperature = 68;

// Stream channels addressed by the transfer codes.
enum stream_channel : uint32_t {
  stream_snapshot = 0,
  stream_ddc0 = 1,
  stream_ddc1 = 2,
  stream_duplex_in = 3,
  stream_duplex_out = 4,
  stream_dac = 5,
};

#pragma pack(push, 1)

// Output of IOCTL_DRAVIK_GET_DEVICE_INFO.
struct device_info_block {
  uint8_t device_kind;
  char serial[serial_length];  // EEPROM bytes 8 to 15, not terminated
  uint8_t zero;
  uint8_t eeprom[eeprom_size];
};
static_assert(sizeof(device_info_block) == 8202);
static_assert(__builtin_offsetof(device_info_block, serial) == 1);
static_assert(__builtin_offsetof(device_info_block, zero) == 9);
static_assert(__builtin_offsetof(device_info_block, eeprom) == 10);

// Input of the DDC CONFIGURE codes and of IOCTL_DRAVIK_DUPLEX_START.
struct ddc_configuration {
  uint32_t byte_rate;             // sample rate x bits per value x 2 / 8
  uint16_t hardware_words[4];     // word 0 is the DDC control word: bit 0 run, bit 15 duplex
  uint16_t fir_length;
  int32_t nco_word;               // -(f x 2^32 x 10 / clock), clock in units of 0.1 Hz
  uint32_t parameter;             // 0 from the API library
  uint32_t coefficient_count;     // 1 to 256
  uint32_t coefficients[ddc_max_coefficients];  // low 18 bits of the first count entries
};
static_assert(sizeof(ddc_configuration) == 1050);
static_assert(__builtin_offsetof(ddc_configuration, hardware_words) == 4);
static_assert(__builtin_offsetof(ddc_configuration, fir_length) == 12);
static_assert(__builtin_offsetof(ddc_configuration, nco_word) == 14);
static_assert(__builtin_offsetof(ddc_configuration, parameter) == 18);
static_assert(__builtin_offsetof(ddc_configuration, coefficient_count) == 22);
static_assert(__builtin_offsetof(ddc_configuration, coefficients) == 26);

// Input of READ_EEPROM and WRITE_EEPROM: length >= 1, offset + length <= 8,192.
struct eeprom_range {
  uint16_t offset;
  uint16_t length;
};
static_assert(sizeof(eeprom_range) == 4);

// Input of SET_OPTION.
struct option_setting {
  uint32_t on;
  uint8_t value;
};
static_assert(sizeof(option_setting) == 5);

#pragma pack(pop)

// Bits of the 32-bit control word sent with SET_CONTROL and SET_CONTROL_EX.
enum control_word_bits : uint32_t {
  control_external_reference = 1u << 0,
  control_preamplifier = 1u << 1,
  control_attenuator_shift = 2,  // bits 2-4: attenuation in 3-dB steps
  control_attenuator_mask = 7u << 2,
  control_value_shift = 5,       // bits 5-12: 8-bit setting
  control_value_mask = 0xFFu << 5,
  control_initial_bit = 1u << 13,
  control_built_in_test = 1u << 14,
};

}  // namespace dravik
