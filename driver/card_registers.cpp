// Register-level operations: board bring-up, the board controller, interrupt enables, the
// DDC channels, snapshot, DAC and duplex streams, control words, option register, board bit
// and auxiliary port. No policy here: callers check power, configuration and busy states
// and hold hw_mutex unless a routine says otherwise.
#include "driver/dravik_driver.h"
#include "driver/card_registers.h"

namespace {

constexpr ULONG setup_word_ready = 0x1F07C;
constexpr ULONG setup_word_mask = 0x0FF7F3FF;
constexpr ULONG setup_word_unlock = 0x0809F07C;
constexpr ULONG setup_done_bits = 0xC0000000;
constexpr ULONG controller_answer = 100;
constexpr ULONG coefficient_load_start = 0x08000000;
constexpr ULONG coefficient_mask = 0x3FFFF;
constexpr ULONG ddc1_fast_rate = 100000000;  // bytes per second
constexpr ULONG snapshot_rate_numerator = 131072000;
constexpr ULONG aux_busy = 1u << 5;
constexpr LONGLONG aux_timeout = 10000000;  // 1 s in 100 ns units
constexpr ULONG option_probe_write = 1u << 14;
constexpr ULONG option_probe_read = 1u << 15;

ULONG ddc_offset(ULONG base, ULONG ddc) { return base + window_a::ddc_stride * ddc; }

// Drives output lines high or low in gpio_out and leaves the lines outside the given bits as they
// are.
void SetBitsA0C(device_extension* ext, ULONG bits, bool on) {
  if (on)
    SetBitsB(ext, window_b::gpio_out, bits);
  else
    ClearBitsB(ext, window_b::gpio_out, bits);
}

stream_channel* channel(device_extension* ext, ULONG index) { return &ext->channels[index]; }

bool running(device_extension* ext, ULONG index) { return ext->channels[index].running.load(); }

// Waits while the auxiliary port is busy; false after more than a second for one byte.
bool WaitAuxIdle(device_extension* ext) {
  LARGE_INTEGER start, now;
  KeQuerySystemTime(&start);
  while (ReadRegisterB(ext, window_b::aux_control) & aux_busy) {
    KeQuerySystemTime(&now);
    if (now.QuadPart - start.QuadPart > aux_timeout) return false;
  }
  return true;
}

}  // namespace

// ---- access ----------------------------------------------------------------------------

ULONG ReadRegisterA(device_extension* ext, ULONG offset) {
  return READ_REGISTER_ULONG(reinterpret_cast<volatile ULONG*>(ext->window_a + offset));
}

void WriteRegisterA(device_extension* ext, ULONG offset, ULONG value) {
  WRITE_REGISTER_ULONG(reinterpret_cast<volatile ULONG*>(ext->window_a + offset), value);
  // The fence keeps later memory accesses from moving ahead of the register write. It does not
  // wait for the card to receive the value; callers that need that read a register back.
  __atomic_thread_fence(__ATOMIC_SEQ_CST);
}

ULONG ReadRegisterB(device_extension* ext, ULONG offset) {
  return READ_REGISTER_ULONG(reinterpret_cast<volatile ULONG*>(ext->window_b + offset));
}

void WriteRegisterB(device_extension* ext, ULONG offset, ULONG value) {
  WRITE_REGISTER_ULONG(reinterpret_cast<volatile ULONG*>(ext->window_b + offset), value);
  __atomic_thread_fence(__ATOMIC_SEQ_CST);
}

// A read, a change and a write, so two callers at once could lose each other's bits: the caller
// must hold the lock that covers the register. The second read makes sure the write has reached
// the card before any delay that follows starts to count.
void SetBitsB(device_extension* ext, ULONG offset, ULONG bits) {
  WriteRegisterB(ext, offset, ReadRegisterB(ext, offset) | bits);
  ReadRegisterB(ext, offset);
}

void ClearBitsB(device_extension* ext, ULONG offset, ULONG bits) {
  WriteRegisterB(ext, offset, ReadRegisterB(ext, offset) & ~bits);
  ReadRegisterB(ext, offset);
}

void BusyWait(ULONG microseconds) { KeStallExecutionProcessor(microseconds); }

void SleepMilliseconds(ULONG milliseconds) {
  LARGE_INTEGER interval;
  // A negative interval is relative to now, in 100 ns units: 20 ms becomes -200000. The thread
  // really sleeps, so this cannot be used at dispatch level or under a spin lock, where BusyWait
  // is the choice.
  interval.QuadPart = -LONGLONG(milliseconds) * 10000;
  KeDelayExecutionThread(KernelMode, FALSE, &interval);
}

// ---- board bring-up ----------------------------------------------------------------------

void BoardReset(device_extension* ext) {
  // Everything is masked and the interrupt enables are cleared before any other set-up, and the
  // mask is written again at the end, so the board leaves the reset with its interrupts off.
  // StartDevice runs this before the interrupt is connected, and ResetHardware runs it again after
  // a wake.
  WriteRegisterB(ext, window_b::logic_mask, 0xFFFFFFFF);
  WriteRegisterB(ext, window_b::interrupt_enables, 0);
  WriteRegisterB(ext, window_b::interrupt_clear_1, 0);
  WriteRegisterB(ext, window_b::interrupt_clear_2, 0);
  WriteRegisterB(ext, window_b::interrupt_clear_3, 0);
  ClearBitsB(ext, window_b::board_control, 0xC000);
  ClearBitsB(ext, window_b::board_control, 0x3000);
  // The set-up word is compared without the bits outside the mask, and a board that already holds
  // the wanted value skips the unlock and the wait.
  if ((ReadRegisterB(ext, window_b::setup_word) & setup_word_mask) != setup_word_ready) {
    WriteRegisterB(ext, window_b::setup_word, setup_word_unlock);
    ReadRegisterB(ext, window_b::setup_word);
    WriteRegisterB(ext, window_b::setup_word, setup_word_ready);
    // The set-up settles within a few reads; the reset goes on without it after ten.
    for (int i = 0; i < 10; ++i) {
      // Both top bits must be set to end the wait early. Ten tries with 200 microseconds each
      // limit it to about 2 ms.
      if ((ReadRegisterB(ext, window_b::setup_word) & setup_done_bits) == setup_done_bits) break;
      BusyWait(200);
    }
  }
  SetBitsB(ext, window_b::board_control, 0x4000);
  BusyWait(100);
  ReadRegisterB(ext, window_b::setup_word);
  WriteRegisterB(ext, window_b::logic_setup_1, 0x800);
  WriteRegisterB(ext, window_b::logic_setup_2, 0x800);
  ReadRegisterB(ext, window_b::logic_status);
  WriteRegisterB(ext, window_b::logic_mask, 0xFFFFFFFF);
}

// Selects the controller and looks for its fixed answer on the input lines. With an answer the
// lines are set up for sending commands and stay so until FinishControllerSetup; without one they
// go to the set-up that ResetHardware also uses for a board without a controller. It sleeps, and
// it drops card_supply, so it belongs in the start and not in a running card.
bool ProbeBoardController(device_extension* ext) {
  const ULONG low = gpio::logic_start | gpio::controller_select | gpio::card_supply;
  WriteRegisterB(ext, window_b::gpio_setup_1, 0x9CFE);
  ClearBitsB(ext, window_b::gpio_out, low);
  WriteRegisterB(ext, window_b::gpio_setup_2, 0x4300);
  ClearBitsB(ext, window_b::gpio_out, low);
  SleepMilliseconds(5);
  ReadRegisterB(ext, window_b::gpio_in);
  SetBitsB(ext, window_b::gpio_out, gpio::controller_select);
  SleepMilliseconds(30);
  // The answer sits in bits 1 to 7: a reading of 0xC8 shifted right by one gives 0x64, which is
  // the expected 100.
  const ULONG answer =
      (ReadRegisterB(ext, window_b::gpio_in) >> gpio::in_value_shift) & gpio::in_value_mask;
  if (answer == controller_answer) {
    WriteRegisterB(ext, window_b::gpio_setup_1, 0x88FE);
    ClearBitsB(ext, window_b::gpio_out, gpio::controller_clock | gpio::controller_data);
    WriteRegisterB(ext, window_b::gpio_setup_2, 0x5700);
    return true;
  }
  WriteRegisterB(ext, window_b::gpio_setup_2, 0x4100);
  WriteRegisterB(ext, window_b::gpio_setup_1, 0x9EFE);
  return false;
}

UCHAR SendControllerCommand(device_extension* ext, UCHAR command) {
  for (int bit = 7; bit >= 0; --bit) {
    SetBitsA0C(ext, gpio::controller_data, (command >> bit) & 1);
    BusyWait(1500);
    SetBitsB(ext, window_b::gpio_out, gpio::controller_clock);
    BusyWait(3000);
    ClearBitsB(ext, window_b::gpio_out, gpio::controller_clock);
    BusyWait(1500);
  }
  BusyWait(4000);
  return UCHAR((ReadRegisterB(ext, window_b::gpio_in) >> gpio::in_value_shift) &
               gpio::in_value_mask);
}

void FinishControllerSetup(device_extension* ext) {
  ClearBitsB(ext, window_b::gpio_out, gpio::controller_clock | gpio::controller_data);
  BusyWait(3000);
  ClearBitsB(ext, window_b::gpio_out, gpio::controller_select);
  // The line set-up depends on the revision, so newer_hardware must be decided before this call.
  // StartDevice asks for the revision first for that reason.
  if (ext->newer_hardware) {
    WriteRegisterB(ext, window_b::gpio_setup_2, 0x5300);
    WriteRegisterB(ext, window_b::gpio_setup_1, 0x8CFE);
  } else {
    WriteRegisterB(ext, window_b::gpio_setup_2, 0x4300);
    WriteRegisterB(ext, window_b::gpio_setup_1, 0x9CFE);
  }
}

void ResetHardware(device_extension* ext, BOOLEAN reinitialise) {
  // With FALSE this does nothing. With TRUE it repeats the board reset but does not probe again:
  // it relies on controller_present and newer_hardware as the start found them, and puts back the
  // matching line set-up.
  if (!reinitialise) return;
  BoardReset(ext);
  if (ext->controller_present) {
    FinishControllerSetup(ext);
  } else {
    WriteRegisterB(ext, window_b::gpio_setup_2, 0x4100);
    WriteRegisterB(ext, window_b::gpio_setup_1, 0x9EFE);
  }
  ReadRegisterB(ext, window_b::logic_status);
  ReadRegisterB(ext, window_b::interrupt_status);
}

// The interrupt routine reads the enables, so they change under its spin lock once it is
// connected.
void EnableBoardInterrupts(device_extension* ext, ULONG mask) {
  // Before the interrupt is connected and after it is disconnected there is no interrupt object
  // and no routine to exclude, so the change is made without the lock.
  KIRQL old = 0;
  if (ext->interrupt) old = KeAcquireInterruptSpinLock(ext->interrupt);
  SetBitsB(ext, window_b::interrupt_enables, mask);
  if (ext->interrupt) KeReleaseInterruptSpinLock(ext->interrupt, old);
}

void DisableBoardInterrupts(device_extension* ext, ULONG mask) {
  KIRQL old = 0;
  if (ext->interrupt) old = KeAcquireInterruptSpinLock(ext->interrupt);
  ClearBitsB(ext, window_b::interrupt_enables, mask);
  if (ext->interrupt) KeReleaseInterruptSpinLock(ext->interrupt, old);
}

// ---- DDC channels --------------------------------------------------------------------------

void WriteDdcRegisters(device_extension* ext, ULONG ddc, const uint32_t* coefficients, ULONG count) {
  const ddc_settings& s = ext->ddc[ddc];
  // Bit 0 of the control word is held at zero while the other registers and the filter are loaded;
  // the DDC begins to run only when DdcChannelStart or DuplexStart writes the full word.
  WriteRegisterA(ext, ddc_offset(window_a::ddc_control, ddc), s.control & 0xFFFE);
  WriteRegisterA(ext, ddc_offset(window_a::ddc_parameter, ddc), s.parameter);
  WriteRegisterA(ext, ddc_offset(window_a::ddc_nco, ddc), ULONG(s.nco));
  WriteRegisterA(ext, ddc_offset(window_a::ddc_hardware_words, ddc),
                 ULONG(s.hardware_word_2) << 16 | s.hardware_word_1);
  // The card mirrors DDC 0's symmetric filter, so it takes half its length.
  const ULONG fir = ddc == 0 ? ULONG(s.fir_length) >> 1 : s.fir_length;
  WriteRegisterA(ext, ddc_offset(window_a::ddc_fir, ddc), ULONG(s.hardware_word_3) << 16 | fir);
  // One port serves both DDCs, so each word carries the DDC number from bit 28 up. The start word
  // for DDC 1 is 0x18000000. The coefficients follow with the last one first, each cut to 18 bits,
  // so -1 goes out as 0x3FFFF. A count of zero sends the start word alone.
  WriteRegisterA(ext, window_a::coefficient_port, ddc << 28 | coefficient_load_start);
  for (ULONG k = count; k-- > 0;)
    WriteRegisterA(ext, window_a::coefficient_port, ddc << 28 | (coefficients[k] & coefficient_mask));
}

// Starts the stream channel first, so a refusal leaves the DDC registers untouched. DDC n feeds
// channel n + 1, since channel 0 is the snapshot. The DDC itself stays stopped until
// DdcChannelStart.
NTSTATUS DdcChannelConfigure(device_extension* ext, ULONG ddc, const uint32_t* coefficients,
                             ULONG count) {
  NTSTATUS status = StartChannel(ext, channel(ext, ddc + 1));
  if (!NT_SUCCESS(status)) return status;
  if (ddc == 1) {
    // Mode 3 is for data rates above 100000000 bytes per second; exactly that rate still gets mode
    // 1. The rate is read from channel 2, so it must be set before this call.
    WriteRegisterA(ext, window_a::ddc1_rate_mode,
                   ext->channels[2].data_rate > ddc1_fast_rate ? 3 : 1);
    ReadRegisterA(ext, window_a::ddc1_rate_mode);
  }
  WriteDdcRegisters(ext, ddc, coefficients, count);
  return STATUS_SUCCESS;
}

NTSTATUS DdcChannelStart(device_extension* ext, ULONG ddc) {
  if (!running(ext, ddc + 1)) return STATUS_UNSUCCESSFUL;
  const ULONG control = ddc_offset(window_a::ddc_control, ddc);
  WriteRegisterA(ext, control, ext->ddc[ddc].control);
  ReadRegisterA(ext, control);
  return STATUS_SUCCESS;
}

// Does nothing for a channel that is not running, which lets StopAllChannels call it without
// asking. The channel stops first, then bit 0 of the control word is cleared.
void DdcChannelStop(device_extension* ext, ULONG ddc) {
  if (!running(ext, ddc + 1)) return;
  StopChannel(ext, channel(ext, ddc + 1));
  WriteRegisterA(ext, ddc_offset(window_a::ddc_control, ddc), ext->ddc[ddc].control & 0xFFFE);
}

NTSTATUS DdcChannelSetFrequency(device_extension* ext, ULONG ddc) {
  const ULONG nco = ddc_offset(window_a::ddc_nco, ddc);
  WriteRegisterA(ext, nco, ULONG(ext->ddc[ddc].nco));
  ReadRegisterA(ext, nco);
  return STATUS_SUCCESS;
}

NTSTATUS DdcChannelSetParameter(device_extension* ext, ULONG ddc) {
  WriteRegisterA(ext, ddc_offset(window_a::ddc_parameter, ddc), ext->ddc[ddc].parameter);
  return STATUS_SUCCESS;
}

NTSTATUS DdcChannelReadStatus(device_extension* ext, ULONG ddc, ULONG* words) {
  words[0] = ReadRegisterA(ext, window_a::ddc_status + 8 * ddc);
  words[1] = ReadRegisterA(ext, window_a::ddc_status + 8 * ddc + 4);
  return STATUS_SUCCESS;
}

// ---- snapshot, DAC and duplex streams ------------------------------------------------------

NTSTATUS SnapshotStart(device_extension* ext, USHORT period) {
  // The period divides the numerator, so it must not be zero: a period of 1000 gives 131072000 /
  // 1000 = 131072. The rate is stored before StartChannel and the period written to the card, and
  // a channel that fails to start gets its period register set back to zero.
  ext->channels[0].data_rate = snapshot_rate_numerator / period;
  WriteRegisterA(ext, window_a::snapshot_period, period);
  const NTSTATUS status = StartChannel(ext, channel(ext, 0));
  if (!NT_SUCCESS(status)) WriteRegisterA(ext, window_a::snapshot_period, 0);
  return status;
}

void SnapshotStop(device_extension* ext) {
  if (!running(ext, 0)) return;
  StopChannel(ext, channel(ext, 0));
  WriteRegisterA(ext, window_a::snapshot_period, 0);
}

// The mode is in the register before the channel starts. If the start fails it goes back to 0, the
// value DacStop leaves too.
NTSTATUS DacStart(device_extension* ext, ULONG mode) {
  WriteRegisterA(ext, window_a::dac_mode, mode);
  const NTSTATUS status = StartChannel(ext, channel(ext, 5));
  if (!NT_SUCCESS(status)) WriteRegisterA(ext, window_a::dac_mode, 0);
  return status;
}

void DacStop(device_extension* ext) {
  if (!running(ext, 5)) return;
  StopChannel(ext, channel(ext, 5));
  WriteRegisterA(ext, window_a::dac_mode, 0);
}

// The duplex stream runs on DDC 1's registers and settings, so it cannot be used together with the
// DDC 1 stream. Channels 3 and 4 start as a pair: when the second fails the first is stopped
// again, and any failure clears bit 0 of the control word, so nothing is left half running.
NTSTATUS DuplexStart(device_extension* ext, const uint32_t* coefficients, ULONG count) {
  WriteDdcRegisters(ext, 1, coefficients, count);
  const ULONG control = ddc_offset(window_a::ddc_control, 1);
  WriteRegisterA(ext, control, ext->ddc[1].control);
  ReadRegisterA(ext, control);
  NTSTATUS status = StartChannel(ext, channel(ext, 3));
  if (NT_SUCCESS(status)) {
    status = StartChannel(ext, channel(ext, 4));
    if (!NT_SUCCESS(status)) StopChannel(ext, channel(ext, 3));
  }
  if (!NT_SUCCESS(status)) WriteRegisterA(ext, control, ext->ddc[1].control & 0xFFFE);
  return status;
}

void DuplexStop(device_extension* ext) {
  // Looking at channel 3 is enough, because DuplexStart leaves both channels running or neither.
  if (!running(ext, 3)) return;
  StopChannel(ext, channel(ext, 3));
  StopChannel(ext, channel(ext, 4));
  WriteRegisterA(ext, ddc_offset(window_a::ddc_control, 1), ext->ddc[1].control & 0xFFFE);
}

NTSTATUS DuplexSetFrequency(device_extension* ext) {
  const ULONG nco = ddc_offset(window_a::ddc_nco, 1);
  WriteRegisterA(ext, nco, ULONG(ext->ddc[1].nco));
  ReadRegisterA(ext, nco);
  return STATUS_SUCCESS;
}

// ---- receiver control ----------------------------------------------------------------------

NTSTATUS WriteControl(device_extension* ext, const ULONG* word) {
  WriteRegisterA(ext, window_a::control, *word);
  ReadRegisterA(ext, window_a::control);
  return STATUS_SUCCESS;
}

NTSTATUS WriteControlEx(device_extension* ext, const ULONG* word) {
  WriteRegisterA(ext, window_a::control_ex, *word);
  ReadRegisterA(ext, window_a::control_ex);
  return STATUS_SUCCESS;
}

NTSTATUS WriteAdcNbThreshold(device_extension* ext, USHORT threshold) {
  WriteRegisterA(ext, window_a::adc_nb_threshold, threshold);
  return STATUS_SUCCESS;
}

NTSTATUS ReadAdcLevel(device_extension* ext, USHORT* level) {
  *level = USHORT(ReadRegisterA(ext, window_a::adc_level));
  return STATUS_SUCCESS;
}

NTSTATUS ReadTemperature(device_extension* ext, ULONG* value) {
  *value = (ReadRegisterB(ext, window_b::gpio_in) >> gpio::in_value_shift) & gpio::in_value_mask;
  return STATUS_SUCCESS;
}

NTSTATUS ReadDeviceState(device_extension* ext, ULONG* state) {
  *state = (ReadRegisterB(ext, window_b::gpio_in) & gpio::in_device_state) ? 1 : 0;
  return STATUS_SUCCESS;
}

// ---- board bit and option register ---------------------------------------------------------

NTSTATUS WriteBoardBit(device_extension* ext, ULONG on) {
  // The board bit shares its output line with the controller's data, and it may be changed only
  // while the card is off. Older hardware has no such bit.
  if (!ext->newer_hardware) return STATUS_NOT_SUPPORTED;
  if (ext->powered) return STATUS_POWER_STATE_INVALID;
  SetBitsA0C(ext, gpio::controller_data, on != 0);
  return STATUS_SUCCESS;
}

NTSTATUS ReadBoardBit(device_extension* ext, ULONG* value) {
  if (!ext->newer_hardware) return STATUS_NOT_SUPPORTED;
  // Input bit 7 is also the top bit of the temperature reading, so the bit is only read as the
  // board bit while the card is off.
  if (ext->powered) return STATUS_POWER_STATE_INVALID;
  *value = (ReadRegisterB(ext, window_b::gpio_in) & gpio::in_board_bit) ? 1 : 0;
  return STATUS_SUCCESS;
}

// In option mode the word carries the value from bit 16 up: value 5 with on set gives 0x50103,
// with on clear 0x50102. Without option mode the value is ignored and only 3 or 2 is written.
NTSTATUS WriteOption(device_extension* ext, ULONG on, UCHAR value) {
  const ULONG word = ext->option_mode ? (ULONG(value) << 16 | 0x102 | (on ? 1 : 0))
                                      : (on ? 3u : 2u);
  WriteRegisterA(ext, window_a::option, word);
  ReadRegisterA(ext, window_a::option);
  return STATUS_SUCCESS;
}

NTSTATUS WriteOptionValue(device_extension* ext, UCHAR value) {
  // Value 5 gives 0x50107 in option mode; otherwise the value is dropped and the fixed word 7 is
  // sent.
  const ULONG word = ext->option_mode ? (ULONG(value) << 16 | 0x107) : 7u;
  WriteRegisterA(ext, window_a::option, word);
  ReadRegisterA(ext, window_a::option);
  return STATUS_SUCCESS;
}

void DetectOptionMode(device_extension* ext) {
  WriteRegisterA(ext, window_a::descriptor_format, ext->wide_descriptors ? 1 : 0);
  ext->option_mode = FALSE;
  if (!ext->newer_hardware) return;
  // Bit 15 must follow what is written to bit 14 through all five steps. The pattern changes at
  // each step so that a bit stuck at one fails at the first step and a bit stuck at zero at the
  // second. Option mode is set only on a full match.
  static const ULONG pattern[5] = {0, 1, 0, 1, 0};
  bool matched = true;
  for (ULONG value : pattern) {
    WriteRegisterA(ext, window_a::option, value ? option_probe_write : 0);
    const bool echo = (ReadRegisterA(ext, window_a::option) & option_probe_read) != 0;
    if (echo != (value != 0)) {
      matched = false;
      break;
    }
  }
  ext->option_mode = matched;
  WriteRegisterA(ext, window_a::option, matched ? 0x100 : 0);
}

// ---- auxiliary port ------------------------------------------------------------------------

NTSTATUS AuxPortEnable(device_extension* ext, BOOLEAN on) {
  if (!ext->aux_port_present) return STATUS_NOT_SUPPORTED;
  if (on)
    SetBitsB(ext, window_b::aux_control, 1);
  else
    ClearBitsB(ext, window_b::aux_control, 1);
  return STATUS_SUCCESS;
}

NTSTATUS AuxPortWrite(device_extension* ext, const UCHAR* data, ULONG length) {
  if (!ext->aux_port_present) return STATUS_NOT_SUPPORTED;
  // Waits after each byte, so the port is idle again when the routine returns success. On a
  // timeout the bytes before it have already gone out, and the caller is not told how many.
  for (ULONG i = 0; i < length; ++i) {
    WriteRegisterB(ext, window_b::aux_transmit, data[i]);
    if (!WaitAuxIdle(ext)) return STATUS_IO_TIMEOUT;
  }
  return STATUS_SUCCESS;
}

NTSTATUS AuxPortRead(device_extension* ext, UCHAR* buffer, ULONG length) {
  if (!ext->aux_port_present) return STATUS_NOT_SUPPORTED;
  for (ULONG i = 0; i < length; ++i) {
    // The port takes a byte in while it sends one, so each byte to be read needs a byte sent
    // first. On a timeout the buffer holds just the bytes read so far.
    WriteRegisterB(ext, window_b::aux_transmit, 0x55);
    if (!WaitAuxIdle(ext)) return STATUS_IO_TIMEOUT;
    buffer[i] = UCHAR(ReadRegisterB(ext, window_b::aux_receive));
  }
  return STATUS_SUCCESS;
}

NTSTATUS AuxPortStatus(device_extension* ext, ULONG* status0, ULONG* status1) {
  if (!ext->aux_port_present) return STATUS_NOT_SUPPORTED;
  *status0 = ReadRegisterB(ext, window_b::aux_status_0);
  *status1 = ReadRegisterB(ext, window_b::aux_status_1);
  return STATUS_SUCCESS;
}

// ---- the table -----------------------------------------------------------------------------

void FillHardwareOps(HardwareOps* ops) {
  // The driver calls through this table without testing for null, and the extension starts zeroed,
  // so a new entry in HardwareOps must also be set here before it can be called.
  ops->StartDevice = StartDevice;
  ops->StopDevice = StopDevice;
  ops->ReleaseHardware = ReleaseHardware;
  ops->ResetHardware = ResetHardware;
  ops->SetHardwarePower = SetHardwarePower;
  ops->UploadConfiguration = UploadConfiguration;
  ops->RestartConfiguration = RestartConfiguration;
  ops->WriteAdcNbThreshold = WriteAdcNbThreshold;
  ops->WriteControl = WriteControl;
  ops->WriteControlEx = WriteControlEx;
  ops->ReadAdcLevel = ReadAdcLevel;
  ops->ReadTemperature = ReadTemperature;
  ops->ReadDeviceState = ReadDeviceState;
  ops->ReleaseScatterGather = ReleaseScatterGather;
  ops->QueueStreamRequest = QueueStreamRequest;
  ops->SnapshotStart = SnapshotStart;
  ops->SnapshotStop = SnapshotStop;
  ops->DdcChannelConfigure = DdcChannelConfigure;
  ops->DdcChannelStart = DdcChannelStart;
  ops->DdcChannelStop = DdcChannelStop;
  ops->DdcChannelSetFrequency = DdcChannelSetFrequency;
  ops->DdcChannelSetParameter = DdcChannelSetParameter;
  ops->DacStart = DacStart;
  ops->DacStop = DacStop;
  ops->DuplexStart = DuplexStart;
  ops->DuplexStop = DuplexStop;
  ops->DuplexSetFrequency = DuplexSetFrequency;
  ops->ReadEeprom = ReadEeprom;
  ops->WriteEeprom = WriteEeprom;
  ops->WriteSerialNumber = WriteSerialNumber;
  ops->WriteBoardBit = WriteBoardBit;
  ops->ReadBoardBit = ReadBoardBit;
  ops->WriteOption = WriteOption;
  ops->WriteOptionValue = WriteOptionValue;
  ops->DdcChannelReadStatus = DdcChannelReadStatus;
  ops->AuxPortWrite = AuxPortWrite;
  ops->AuxPortRead = AuxPortRead;
  ops->AuxPortEnable = AuxPortEnable;
  ops->AuxPortStatus = AuxPortStatus;
}
