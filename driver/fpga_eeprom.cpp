// FPGA configuration through window B's configuration port, the serial EEPROM bus, the
// cached EEPROM image with its defaults, and the serial number.
#include "driver/dravik_driver.h"
#include "driver/card_registers.h"

namespace {

constexpr ULONG config_done = 1u << 3;
constexpr ULONG config_ready = 1u << 5;
constexpr ULONG line_clock = 1u << 0;
constexpr ULONG line_data = 1u << 1;
constexpr ULONG line_config = 1u << 2;
// This counts register reads, not time, so how long WaitPort can last depends on the speed of a
// read.
constexpr ULONG port_polls = 1000000;

constexpr ULONG bus_enable_bit = 1u << 16;
constexpr ULONG bus_mode = 0x4D4E;
constexpr ULONG bus_busy = 1u << 8;
constexpr ULONG bus_start = 0x51;
constexpr ULONG bus_done = 1u << 0;
constexpr ULONG bus_error = (1u << 2) | (1u << 3);
constexpr ULONG bus_polls = 2000000;
// ReadEeprom asks for at most this many bytes per transfer and empties the FIFO before it starts
// the next one.
constexpr USHORT read_chunk = 8;
constexpr USHORT page_write_bytes = 6;
constexpr ULONG page_bytes = 64;
// A page write takes a few milliseconds; the wait for it sleeps and gives up after this.
constexpr ULONG write_wait_ms = 100;

constexpr ULONG eeprom_layout = 1;
constexpr UCHAR layout_value = 6;
constexpr ULONG eeprom_revision = 2;
constexpr ULONG eeprom_hardware_revision = 4;
constexpr ULONG eeprom_serial = 8;
constexpr ULONG eeprom_clock = 16;

// Takes an end equal to eeprom_size as valid and refuses an empty range, so the request handlers
// that go through EepromRequest have at least one byte to copy.
bool range_valid(ULONG offset, ULONG length) {
  // Summed in 32 bits: a 16-bit offset near the top must not wrap past the check.
  return length >= 1 && offset + length <= dravik::eeprom_size;
}

// Stores the low byte first whatever the alignment of the target: 0x0100 becomes 00 at at[0] and
// 01 at at[1].
void put16(UCHAR* at, USHORT v) {
  at[0] = UCHAR(v);
  at[1] = UCHAR(v >> 8);
}

// The common exit of UploadConfiguration's failures. It leaves logic_start low, and since
// AfterConfiguration is not reached, the interrupt disabled at the start of the load is not
// enabled again here.
void ConfigurationFailed(device_extension* ext) {
  ClearBitsB(ext, window_b::gpio_out, gpio::logic_start);
}

// Spins without sleeping until the masked bits equal want, not merely until one of them is set.
// With want 0 and a mask of two bits, both must be low in the same read.
bool WaitPort(device_extension* ext, ULONG mask, ULONG want) {
  for (ULONG i = 0; i < port_polls; ++i)
    if ((ReadRegisterB(ext, window_b::config_status) & mask) == want) return true;
  return false;
}

// Releases the logic in two stages with a pause after each: first the board_control bit, then
// logic_start. The callers have cleared 0x3000 beforehand, so setting 0x1000 brings back one of
// those two bits and leaves 0x2000 clear. The sleeps mean it must run where a thread may block.
void FinishConfiguration(device_extension* ext) {
  SetBitsB(ext, window_b::board_control, 0x1000);
  SleepMilliseconds(20);
  SetBitsB(ext, window_b::gpio_out, gpio::logic_start);
  SleepMilliseconds(50);
}

// Runs after FinishConfiguration, because it talks to logic that has just been released. The bit
// written to logic_ack at the end is the one both callers wrote to logic_mask before they stopped
// the logic.
void AfterConfiguration(device_extension* ext) {
  DetectOptionMode(ext);
  ReadRegisterB(ext, window_b::logic_status);
  EnableBoardInterrupts(ext, card_logic_interrupt);
  WriteRegisterB(ext, window_b::logic_ack, 0x800);
}

// Spins without sleeping. ReadEeprom treats false as a failed read, while WriteEeprom ignores the
// result.
bool WaitBusIdle(device_extension* ext) {
  for (ULONG i = 0; i < bus_polls; ++i)
    if (!(ReadRegisterB(ext, window_b::eeprom_busy) & bus_busy)) return true;
  return false;
}

// A read transfer's done bit; false on an error bit or when it never comes.
bool WaitTransferDone(device_extension* ext) {
  for (ULONG i = 0; i < bus_polls; ++i) {
    const ULONG status = ReadRegisterB(ext, window_b::eeprom_status);
    // Done is tested before the error bits, so a status showing both counts as a finished
    // transfer.
    if (status & bus_done) return true;
    if (status & bus_error) return false;
  }
  return false;
}

// Null means either that the request carries no MDL or that the mapping failed. Callers test
// MdlAddress first, so for them null means a lack of resources.
PVOID MappedData(PIRP irp) {
  return irp->MdlAddress
             ? MmGetSystemAddressForMdlSafe(
                   irp->MdlAddress, MM_PAGE_PRIORITY(NormalPagePriority | MdlMappingNoExecute))
             : nullptr;
}

// The range of a READ_EEPROM or WRITE_EEPROM request and its mapped data buffer.
NTSTATUS EepromRequest(PIRP irp, dravik::eeprom_range* range, UCHAR** data) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  auto* input = static_cast<const dravik::eeprom_range*>(irp->AssociatedIrp.SystemBuffer);
  // The length is compared before the buffer is read, so a short input cannot be taken for a whole
  // range record.
  if (stack->Parameters.DeviceIoControl.InputBufferLength != sizeof(dravik::eeprom_range) || !input)
    return STATUS_INVALID_PARAMETER;
  *range = *input;
  // The data buffer must be exactly as long as the range. Both handlers can then copy
  // range->length bytes to or from it without a further check.
  if (!range_valid(range->offset, range->length) ||
      stack->Parameters.DeviceIoControl.OutputBufferLength != range->length || !irp->MdlAddress)
    return STATUS_INVALID_PARAMETER;
  *data = static_cast<UCHAR*>(MappedData(irp));
  return *data ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
}

}  // namespace

// ---- configuration port --------------------------------------------------------------

NTSTATUS UploadConfiguration(device_extension* ext, const UCHAR* image, ULONG length) {
  // Loads the whole image bit by bit through config_lines, with the card's interrupt off and its
  // logic held stopped. The caller holds the hardware mutex and has checked that the card is
  // powered. The image contents are not examined here; the FPGA's own config_done bit decides
  // whether the load worked.
  DisableBoardInterrupts(ext, card_logic_interrupt);
  WriteRegisterB(ext, window_b::logic_mask, 0x800);
  ClearBitsB(ext, window_b::board_control, 0x3000);
  ClearBitsB(ext, window_b::gpio_out, gpio::logic_start);
  SleepMilliseconds(10);

  WriteRegisterB(ext, window_b::config_clear, 0);
  // Writes a value and reads it back, to show that the port answers before the load depends on it.
  // The register is set back to 0 afterwards.
  WriteRegisterB(ext, window_b::config_test, 0x40);
  if (ReadRegisterB(ext, window_b::config_test) != 0x40) {
    ConfigurationFailed(ext);
    return STATUS_UNEXPECTED_IO_ERROR;
  }
  WriteRegisterB(ext, window_b::config_test, 0);
  ReadRegisterB(ext, window_b::config_events);
  WriteRegisterB(ext, window_b::config_mode, 0x17);

  // A low pulse on line_config begins a new load. Both status bits must drop first, otherwise a
  // config_done left from the previous image could be mistaken for the result of this one.
  WriteRegisterB(ext, window_b::config_lines, line_config);
  WriteRegisterB(ext, window_b::config_lines, 0);
  if (!WaitPort(ext, config_done | config_ready, 0)) {
    ConfigurationFailed(ext);
    return STATUS_UNEXPECTED_IO_ERROR;
  }
  // From here on line_config is part of each value written to config_lines, since letting it fall
  // would repeat the pulse that begins a load.
  WriteRegisterB(ext, window_b::config_lines, line_config);
  BusyWait(40);
  // The FPGA must report ready before the first data bit is clocked in.
  if (!WaitPort(ext, config_ready, config_ready)) {
    ConfigurationFailed(ext);
    return STATUS_UNEXPECTED_IO_ERROR;
  }
  BusyWait(40);

  // Least significant bit first; the data is set with the clock low, then the clock rises.
  for (ULONG i = 0; i < length; ++i) {
    const UCHAR byte = image[i];
    for (int bit = 0; bit < 8; ++bit) {
      // A 1 bit is written as 6 and then 7, a 0 bit as 4 and then 5: config stays high, and data
      // is the same in both writes while the clock rises. The byte 0x05 goes out as 1, 0, 1, 0, 0,
      // 0, 0, 0.
      const ULONG data = (byte >> bit) & 1 ? line_data : 0;
      WriteRegisterB(ext, window_b::config_lines, line_config | data);
      WriteRegisterB(ext, window_b::config_lines, line_config | data | line_clock);
    }
    // Happens at bytes 0, 128, 256 and so on. The value is dropped, so a load that goes wrong
    // midway is noticed at the config_done test after the loop.
    if (i % 128 == 0) ReadRegisterB(ext, window_b::config_status);
  }
  // Sixteen more clock pulses with data low follow the last image bit, before config_done is
  // looked at.
  for (int i = 0; i < 16; ++i) {
    WriteRegisterB(ext, window_b::config_lines, line_config);
    WriteRegisterB(ext, window_b::config_lines, line_config | line_clock);
  }
  WriteRegisterB(ext, window_b::config_lines, line_config);

  // Read once, without polling: the extra clocks above are all the time the FPGA gets to report
  // done.
  if (!(ReadRegisterB(ext, window_b::config_status) & config_done)) {
    ConfigurationFailed(ext);
    return STATUS_UNEXPECTED_IO_ERROR;
  }
  FinishConfiguration(ext);
  AfterConfiguration(ext);
  return STATUS_SUCCESS;
}

// Takes the logic through the same stop and release as a load, but sends no image and does not
// itself write config_lines. It makes no test that an image is present; the dispatch code checks
// that before calling.
NTSTATUS RestartConfiguration(device_extension* ext) {
  DisableBoardInterrupts(ext, card_logic_interrupt);
  WriteRegisterB(ext, window_b::logic_mask, 0x800);
  ClearBitsB(ext, window_b::board_control, 0x3000);
  ClearBitsB(ext, window_b::gpio_out, gpio::logic_start);
  FinishConfiguration(ext);
  SleepMilliseconds(10);
  AfterConfiguration(ext);
  return STATUS_SUCCESS;
}

// ---- serial EEPROM bus ---------------------------------------------------------------

NTSTATUS ReadEeprom(device_extension* ext, USHORT offset, UCHAR* buffer, USHORT length) {
  // Sends a two-byte address as one transfer, then fetches the data in further transfers of up to
  // eight bytes. On failure the buffer may already hold some of the chunks.
  if (ULONG(offset) + length > dravik::eeprom_size) return STATUS_INVALID_PARAMETER;
  if (!(ReadRegisterB(ext, window_b::bus_enable) & bus_enable_bit))
    SetBitsB(ext, window_b::bus_enable, bus_enable_bit);
  WriteRegisterB(ext, window_b::eeprom_control, bus_mode);
  // The value read back is kept, so that the later writes change bit 0 and leave the other bits as
  // the controller reports them.
  const ULONG control = ReadRegisterB(ext, window_b::eeprom_control);

  bool ok = WaitBusIdle(ext);
  if (ok) {
    BusyWait(100);
    ReadRegisterB(ext, window_b::eeprom_status);
    // The address goes high byte first: offset 0x0123 is sent as 01 and then 23.
    WriteRegisterB(ext, window_b::eeprom_fifo, offset >> 8);
    WriteRegisterB(ext, window_b::eeprom_fifo, offset & 0xFF);
    WriteRegisterB(ext, window_b::eeprom_command, bus_start);
    ok = WaitTransferDone(ext);
  }
  if (ok) {
    // Setting bit 0 turns the bus from sending the address to receiving data, so it must wait
    // until the address transfer is done.
    WriteRegisterB(ext, window_b::eeprom_control, control | 1);
    for (USHORT done = 0; done < length && ok;) {
      // A length of 20 is fetched as 8, 8 and 4 bytes.
      const USHORT n = length - done < read_chunk ? USHORT(length - done) : read_chunk;
      WriteRegisterB(ext, window_b::eeprom_read_count, n);
      WriteRegisterB(ext, window_b::eeprom_command, bus_start);
      ok = WaitTransferDone(ext);
      for (USHORT i = 0; i < n && ok; ++i)
        buffer[done + i] = UCHAR(ReadRegisterB(ext, window_b::eeprom_fifo));
      done = USHORT(done + n);
    }
  }
  // Reached after success and failure alike, so the bus is switched off again even when a wait
  // gave up.
  WriteRegisterB(ext, window_b::eeprom_control, control | 1);
  ReadRegisterB(ext, window_b::eeprom_control);
  ClearBitsB(ext, window_b::bus_enable, bus_enable_bit);
  return ok ? STATUS_SUCCESS : STATUS_UNEXPECTED_IO_ERROR;
}

// Sends the data as short bursts, each with its own address, and waits for one to finish before
// queuing the next. A failure midway leaves the earlier bursts written. Nothing is read back here;
// IoctlWriteEeprom does that comparison itself.
NTSTATUS WriteEeprom(device_extension* ext, USHORT offset, const UCHAR* data, USHORT length) {
  if (ULONG(offset) + length > dravik::eeprom_size) return STATUS_INVALID_PARAMETER;
  if (!(ReadRegisterB(ext, window_b::bus_enable) & bus_enable_bit))
    SetBitsB(ext, window_b::bus_enable, bus_enable_bit);
  ReadRegisterB(ext, window_b::eeprom_status);
  ReadRegisterB(ext, window_b::eeprom_busy);
  WriteRegisterB(ext, window_b::eeprom_control, bus_mode);
  ReadRegisterB(ext, window_b::eeprom_control);
  WaitBusIdle(ext);  // goes on regardless
  BusyWait(100);

  ULONG address = offset;
  ULONG remaining = length;
  while (remaining) {
    WriteRegisterB(ext, window_b::eeprom_fifo, (address >> 8) & 0xFF);
    WriteRegisterB(ext, window_b::eeprom_fifo, address & 0xFF);
    // At most six bytes, never across a 64-byte page of the device.
    for (USHORT n = 0; n < page_write_bytes && remaining;) {
      WriteRegisterB(ext, window_b::eeprom_fifo, *data++);
      ++address;
      --remaining;
      ++n;
      // Tested after the increment, so a burst that starts on a page boundary is not cut at once.
      // Ten bytes at offset 60 go out as four bytes for 60 to 63, then six for 64 to 69 under a
      // new address.
      if (address % page_bytes == 0) break;
    }
    WriteRegisterB(ext, window_b::eeprom_command, bus_start);
    bool done = false;
    for (ULONG waited = 0; waited <= write_wait_ms; ++waited) {
      const ULONG status = ReadRegisterB(ext, window_b::eeprom_status);
      // Errors are tested before done, so a status showing both fails the write.
      if (status & bus_error) return STATUS_UNEXPECTED_IO_ERROR;
      if (status & bus_done) {
        done = true;
        break;
      }
      SleepMilliseconds(1);
    }
    if (!done) return STATUS_UNEXPECTED_IO_ERROR;
  }
  return STATUS_SUCCESS;
}

// Writes the characters without a terminator and checks nothing. The caller must have validated
// the text, and must update the cached copies once this succeeds.
NTSTATUS WriteSerialNumber(device_extension* ext, const char* serial) {
  return ext->ops.WriteEeprom(ext, eeprom_serial, reinterpret_cast<const UCHAR*>(serial),
                              dravik::serial_length);
}

// ---- EEPROM image and serial number ----------------------------------------------------

bool SerialNumberValid(const char* s) {
  // Accepts the form of 13E01001: digits everywhere except index 2, which must be a capital from A
  // to L. It reads up to eight characters and looks for no terminator, so the caller must make
  // sure they exist.
  for (int i = 0; i < 8; ++i) {
    const char c = s[i];
    const bool ok = i == 2 ? (c >= 'A' && c <= 'L') : (c >= '0' && c <= '9');
    if (!ok) return false;
  }
  return true;
}

// Fills the cached image alone; neither the EEPROM nor ext->serial is touched here.
void UseDefaultEepromImage(device_extension* ext) {
  RtlZeroMemory(ext->eeprom, sizeof(ext->eeprom));
  ext->eeprom[0] = 1;
  ext->eeprom[eeprom_layout] = layout_value;
  put16(ext->eeprom + eeprom_revision, 0x0100);
  put16(ext->eeprom + eeprom_hardware_revision, 0x0100);
  RtlCopyMemory(ext->eeprom + eeprom_serial, "13E01001", dravik::serial_length);
  const ULONG clock = 1000000000;
  // Stored low byte first: 1000000000 is 0x3B9ACA00, so offsets 16 to 19 receive 00, CA, 9A and
  // 3B.
  for (int i = 0; i < 4; ++i) ext->eeprom[eeprom_clock + i] = UCHAR(clock >> (8 * i));
}

// ---- requests ----------------------------------------------------------------------------

NTSTATUS IoctlUploadConfiguration(device_extension* ext, PIRP irp) {
  // The image travels in the request's output buffer, reached through its MDL, and so is read in
  // place instead of being copied.
  const ULONG length =
      IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.OutputBufferLength;
  if (!irp->MdlAddress || length == 0) return STATUS_INVALID_PARAMETER;
  auto* image = static_cast<const UCHAR*>(MappedData(irp));
  if (!image) return STATUS_INSUFFICIENT_RESOURCES;
  NTSTATUS status = AcquireHardware(ext);
  if (!NT_SUCCESS(status)) return status;
  // Tested with the mutex held, so that the answer still holds while the image is being loaded.
  if (!ext->powered) {
    status = STATUS_POWER_STATE_INVALID;
  } else {
    status = ext->ops.UploadConfiguration(ext, image, length);
    if (NT_SUCCESS(status)) {
      // Set after a successful load, while the mutex is still held. Requests that need the FPGA
      // test this flag under the same mutex, so they cannot see it set in the middle of this load.
      ext->configured.store(TRUE);
      SleepMilliseconds(50);
    }
  }
  UnlockHardware(ext);
  return status;
}

NTSTATUS IoctlReadEeprom(device_extension* ext, PIRP irp) {
  dravik::eeprom_range r;
  UCHAR* out;
  if (NTSTATUS status = EepromRequest(irp, &r, &out); !NT_SUCCESS(status)) return status;
  // Answers from the cached image, so the EEPROM bus is not used and the power state does not
  // matter. The mutex keeps the copy from mixing bytes from before and after a write.
  LockHardware(ext);
  RtlCopyMemory(out, ext->eeprom + r.offset, r.length);
  UnlockHardware(ext);
  irp->IoStatus.Information = r.length;
  return STATUS_SUCCESS;
}

NTSTATUS IoctlWriteEeprom(device_extension* ext, PIRP irp) {
  dravik::eeprom_range r;
  UCHAR* data;
  if (NTSTATUS status = EepromRequest(irp, &r, &data); !NT_SUCCESS(status)) return status;
  // The image to write, then the range as it reads back.
  auto* image = static_cast<UCHAR*>(
      ExAllocatePoolWithTag(NonPagedPoolNx, 2 * dravik::eeprom_size, dravik::pool_tag));
  if (!image) return STATUS_INSUFFICIENT_RESOURCES;
  UCHAR* reread = image + dravik::eeprom_size;

  NTSTATUS status = AcquireHardware(ext);
  if (NT_SUCCESS(status)) {
    // Starts from the full cached image, so the protected fields can be restored at their fixed
    // offsets wherever the client's range lies.
    RtlCopyMemory(image, ext->eeprom, dravik::eeprom_size);
    RtlCopyMemory(image + r.offset, data, r.length);
    // Layout byte, serial number and the controller's revision are not the client's to change.
    image[eeprom_layout] = layout_value;
    // Restored over the client's bytes, not refused. A write of four bytes at offset 6 keeps the
    // client's bytes at 6 and 7, while 8 and 9 become the first two serial characters.
    RtlCopyMemory(image + eeprom_serial, ext->serial, dravik::serial_length);
    if (ext->controller_present) put16(image + eeprom_hardware_revision, ext->hardware_revision);
    status = ext->ops.WriteEeprom(ext, r.offset, image + r.offset, r.length);
    if (NT_SUCCESS(status)) status = ext->ops.ReadEeprom(ext, r.offset, reread, r.length);
    if (NT_SUCCESS(status)) {
      // The cache shows what the EEPROM now holds, whether or not it is what was written.
      RtlCopyMemory(ext->eeprom + r.offset, reread, r.length);
      // RtlCompareMemory returns how many leading bytes match, so anything less than the full
      // length is a mismatch.
      if (RtlCompareMemory(reread, image + r.offset, r.length) != r.length)
        status = STATUS_UNEXPECTED_IO_ERROR;
    }
    UnlockHardware(ext);
  }
  // One call frees both halves, because reread points into the same allocation.
  ExFreePoolWithTag(image, dravik::pool_tag);
  return status;
}

NTSTATUS IoctlSetSerialNumber(device_extension* ext, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  auto* serial = static_cast<const char*>(irp->AssociatedIrp.SystemBuffer);
  // The tests run left to right, so SerialNumberValid sees the buffer only once its length and
  // presence are known.
  if (stack->Parameters.DeviceIoControl.InputBufferLength != dravik::serial_length || !serial ||
      !SerialNumberValid(serial))
    return STATUS_INVALID_PARAMETER;
  char copy[dravik::serial_length];
  RtlCopyMemory(copy, serial, sizeof(copy));
  NTSTATUS status = AcquireHardware(ext);
  if (!NT_SUCCESS(status)) return status;
  // The EEPROM is written first. If that fails, the cached image and ext->serial both keep the old
  // number and still agree with each other.
  status = ext->ops.WriteSerialNumber(ext, copy);
  if (NT_SUCCESS(status)) {
    RtlCopyMemory(ext->eeprom + eeprom_serial, copy, sizeof(copy));
    RtlCopyMemory(ext->serial, copy, sizeof(copy));
    ext->serial_end = 0;
  }
  UnlockHardware(ext);
  return status;
}

NTSTATUS IoctlGetDeviceInfo(device_extension* ext, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  auto* block = static_cast<dravik::device_info_block*>(irp->AssociatedIrp.SystemBuffer);
  if (stack->Parameters.DeviceIoControl.OutputBufferLength != sizeof(*block) || !block)
    return STATUS_INVALID_PARAMETER;
  // Under the mutex, so a write's update of the cache is never seen half done.
  LockHardware(ext);
  block->device_kind = ext->device_kind;
  RtlCopyMemory(block->serial, ext->serial, dravik::serial_length);
  block->zero = ext->serial_end;
  RtlCopyMemory(block->eeprom, ext->eeprom, dravik::eeprom_size);
  UnlockHardware(ext);
  irp->IoStatus.Information = sizeof(*block);
  return STATUS_SUCCESS;
}
