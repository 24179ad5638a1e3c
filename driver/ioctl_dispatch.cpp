// The one device-control dispatch routine: every code's buffer rules, precondition, card
// operation and status. Stream transfers and the notification wait may stay pending; every
// other request completes here.
#include "driver/dravik_driver.h"

namespace {

// The largest aux transfer accepted; a length of exactly 4096 passes.
constexpr ULONG aux_transfer_max = 4096;

// What a handler needs from one buffered request. Input and output share the same system buffer,
// so a handler must take its input out before it writes an answer.
struct request {
  PIRP irp;
  ULONG in;
  ULONG out;
  PVOID buffer;  // the system buffer
};

// The length must match exactly: a longer buffer is refused just as a shorter one is. The null
// test lets the handlers read the buffer without looking again.
bool in_is(const request& r, ULONG n) { return r.in == n && r.buffer; }
bool out_is(const request& r, ULONG n) { return r.out == n && r.buffer; }

template <class T>
T input(const request& r) {
  // Copied bytewise, so the buffer's alignment does not matter. The length must have been checked
  // with in_is for the same size.
  T value;
  RtlCopyMemory(&value, r.buffer, sizeof(T));
  return value;
}

template <class T>
NTSTATUS answer(const request& r, T value) {
  // The type of value decides how many bytes are written, which is why callers cast to ULONG or
  // UCHAR. The size must equal the one given to out_is, or the copy would not fit the client's
  // buffer.
  RtlCopyMemory(r.buffer, &value, sizeof(T));
  r.irp->IoStatus.Information = sizeof(T);
  return STATUS_SUCCESS;
}

// A momentary reading. Code that acts on the answer holds hw_mutex, under which the upload request
// sets the flag.
bool configured(device_extension* ext) { return ext->configured.load() != 0; }
bool running(device_extension* ext, ULONG channel) { return ext->channels[channel].running.load(); }

// A request under hw_mutex that needs the FPGA loaded.
template <class F>
NTSTATUS with_configured_card(device_extension* ext, F work) {
  // The flag is tested after the mutex is taken, so an upload in progress finishes first. A return
  // inside work leaves just the lambda, so the unlock below still runs on its early exits.
  NTSTATUS status = AcquireHardware(ext);
  if (!NT_SUCCESS(status)) return status;
  status = configured(ext) ? work() : STATUS_POWER_STATE_INVALID;
  UnlockHardware(ext);
  return status;
}

// A request that reads registers without hw_mutex.
template <class F>
NTSTATUS with_windows(device_extension* ext, F work) {
  // ReleaseWindows pairs with a successful AcquireWindows; when the acquire fails, work is not run
  // and there is nothing to release.
  NTSTATUS status = AcquireWindows(ext);
  if (!NT_SUCCESS(status)) return status;
  status = work();
  ReleaseWindows(ext);
  return status;
}

// The size test comes first, so the count is read from a complete record. Its upper limit is what
// keeps the copy in coefficient_words inside its fixed array.
bool configuration_valid(const request& r) {
  if (!in_is(r, sizeof(dravik::ddc_configuration))) return false;
  const auto* c = static_cast<const dravik::ddc_configuration*>(r.buffer);
  return c->coefficient_count >= 1 && c->coefficient_count <= dravik::ddc_max_coefficients;
}

// The coefficients sit at offset 26 of the packed record, so they are copied out to be read
// as words.
struct coefficient_words {
  // Words past coefficient_count stay uninitialised, so the count has to travel with the array to
  // the card operation.
  uint32_t word[dravik::ddc_max_coefficients];
  explicit coefficient_words(const dravik::ddc_configuration& c) {
    // Offset 26 is not a multiple of 4, so the source is addressed as bytes. The count must
    // already have passed configuration_valid.
    RtlCopyMemory(word, reinterpret_cast<const UCHAR*>(&c) + offsetof(dravik::ddc_configuration, coefficients),
                  sizeof(uint32_t) * c.coefficient_count);
  }
};

// Keeps the client's words in the extension, where the card operations can find them given just
// the DDC index. extra_control is ORed into the first word: with 0x8000, a word of 0x0012 is
// stored as 0x8012.
void store_settings(ddc_settings& s, const dravik::ddc_configuration& c, USHORT extra_control) {
  s.control = USHORT(c.hardware_words[0] | extra_control);
  s.hardware_word_1 = c.hardware_words[1];
  s.hardware_word_2 = c.hardware_words[2];
  s.hardware_word_3 = c.hardware_words[3];
  s.fir_length = c.fir_length;
  s.nco = c.nco_word;
  s.parameter = c.parameter;
}

// ddc is 0 or 1, and its stream is channel ddc + 1, so DDC 0 uses channels[1].
NTSTATUS DdcConfigure(device_extension* ext, const request& r, ULONG ddc) {
  if (!configuration_valid(r)) return STATUS_INVALID_PARAMETER;
  const auto* c = static_cast<const dravik::ddc_configuration*>(r.buffer);
  const coefficient_words coefficients(*c);
  return with_configured_card(ext, [&] {
    // Refused before anything is stored, so a running stream keeps its rate and settings. The
    // duplex stream counts as well, since it uses the second DDC's settings.
    if (running(ext, ddc + 1) || running(ext, dravik::stream_duplex_in)) return STATUS_DEVICE_BUSY;
    ext->channels[ddc + 1].data_rate = c->byte_rate;
    store_settings(ext->ddc[ddc], *c, 0);
    return ext->ops.DdcChannelConfigure(ext, ddc, coefficients.word, c->coefficient_count);
  });
}

// The reverse of DdcConfigure's rule: these words can be changed only while the channel runs. The
// word is stored first, because the card operation receives just the index and not the value.
NTSTATUS DdcSetWord(device_extension* ext, const request& r, ULONG ddc, bool frequency) {
  if (!in_is(r, 4)) return STATUS_INVALID_PARAMETER;
  const ULONG word = input<ULONG>(r);
  return with_configured_card(ext, [&] {
    if (!running(ext, ddc + 1)) return STATUS_POWER_STATE_INVALID;
    if (frequency) {
      // The cast keeps the bits and changes the sign reading: 0xFFFFFFFF is stored as -1.
      ext->ddc[ddc].nco = LONG(word);
      return ext->ops.DdcChannelSetFrequency(ext, ddc);
    }
    ext->ddc[ddc].parameter = word;
    return ext->ops.DdcChannelSetParameter(ext, ddc);
  });
}

NTSTATUS DuplexStartRequest(device_extension* ext, const request& r) {
  if (!configuration_valid(r)) return STATUS_INVALID_PARAMETER;
  const auto* c = static_cast<const dravik::ddc_configuration*>(r.buffer);
  const coefficient_words coefficients(*c);
  return with_configured_card(ext, [&] {
    // Both DDC streams must be idle, not just the second one whose settings slot is overwritten
    // below.
    if (running(ext, dravik::stream_duplex_in) || running(ext, dravik::stream_ddc0) ||
        running(ext, dravik::stream_ddc1))
      return STATUS_DEVICE_BUSY;
    ext->channels[dravik::stream_duplex_in].data_rate = c->byte_rate;
    ext->channels[dravik::stream_duplex_out].data_rate = 0;
    // Duplex borrows the second DDC's slot and marks it with 0x8000 in the control word, whereas
    // DdcConfigure adds nothing there. DUPLEX_SET_FREQUENCY later changes the same slot.
    store_settings(ext->ddc[1], *c, 0x8000);
    return ext->ops.DuplexStart(ext, coefficients.word, c->coefficient_count);
  });
}

// The stop codes always succeed, with or without a card to stop.
template <class F>
NTSTATUS stop(device_extension* ext, F work) {
  // LockHardware is used instead of AcquireHardware because it returns no status that could turn a
  // stop into a failure. The result of work is dropped, and work must make its own test if it
  // needs the FPGA loaded.
  LockHardware(ext);
  work();
  UnlockHardware(ext);
  return STATUS_SUCCESS;
}

NTSTATUS AuxTransfer(device_extension* ext, const request& r, bool write) {
  // The length comes from the side of the request that carries the data: input for a write, output
  // for a read.
  const ULONG n = write ? r.in : r.out;
  if (n > aux_transfer_max) return STATUS_INVALID_PARAMETER;
  auto* data = static_cast<UCHAR*>(r.buffer);
  // aux_mutex is taken before the windows and given back after them, and AUX_PORT_ENABLE uses the
  // same order. The wait has no timeout and is not alertable, so its result need not be looked at.
  KeWaitForSingleObject(&ext->aux_mutex, Executive, KernelMode, FALSE, nullptr);
  const NTSTATUS status = with_windows(ext, [&] {
    return write ? ext->ops.AuxPortWrite(ext, data, n) : ext->ops.AuxPortRead(ext, data, n);
  });
  KeReleaseMutex(&ext->aux_mutex, FALSE);
  // A read reports its full length so that the data is copied back to the client. For a write
  // Information stays 0.
  if (NT_SUCCESS(status) && !write) r.irp->IoStatus.Information = n;
  return status;
}

// Handles every code that completes at once.
NTSTATUS Handle(device_extension* ext, ULONG code, const request& r) {
  // Handlers return a status and set Information where they have output; they do not complete the
  // IRP. DispatchDeviceControl does that once, after this returns.
  switch (code) {
    case IOCTL_DRAVIK_GET_INTERFACE_VERSION:
      if (!out_is(r, 4)) return STATUS_INVALID_PARAMETER;
      return answer(r, ULONG(dravik::interface_version));
    case IOCTL_DRAVIK_GET_DEVICE_KIND:
      if (!out_is(r, 1)) return STATUS_INVALID_PARAMETER;
      return answer(r, UCHAR(ext->device_kind));
    case IOCTL_DRAVIK_GET_DEVICE_INFO:
      return IoctlGetDeviceInfo(ext, r.irp);
    case IOCTL_DRAVIK_GET_TEMPERATURE: {
      if (!out_is(r, 4)) return STATUS_INVALID_PARAMETER;
      ULONG value = 0;
      const NTSTATUS status = with_windows(ext, [&] { return ext->ops.ReadTemperature(ext, &value); });
      // The buffer is written only on success, so a failed read does not return the placeholder 0
      // as a temperature.
      return NT_SUCCESS(status) ? answer(r, value) : status;
    }
    case IOCTL_DRAVIK_GET_DEVICE_STATE: {
      if (!out_is(r, 4)) return STATUS_INVALID_PARAMETER;
      ULONG state = 0;
      const NTSTATUS status = with_windows(ext, [&] { return ext->ops.ReadDeviceState(ext, &state); });
      if (!NT_SUCCESS(status)) return status;
      // The mutex is taken after with_windows has released the windows, so the two are not held
      // together here. Overheating is added as bit 0 of the card's own state: 0x10 would be
      // reported as 0x11.
      LockHardware(ext);
      if (ext->overheated) state |= 1;
      UnlockHardware(ext);
      return answer(r, state);
    }

    case IOCTL_DRAVIK_SET_POWER:
      if (!in_is(r, 4)) return STATUS_INVALID_PARAMETER;
      // Any nonzero word means on.
      return SetPowerState(ext, input<ULONG>(r) != 0);
    case IOCTL_DRAVIK_UPLOAD_CONFIGURATION:
      return IoctlUploadConfiguration(ext, r.irp);
    case IOCTL_DRAVIK_READ_EEPROM:
      return IoctlReadEeprom(ext, r.irp);
    case IOCTL_DRAVIK_WRITE_EEPROM:
      return IoctlWriteEeprom(ext, r.irp);
    case IOCTL_DRAVIK_SET_SERIAL_NUMBER:
      return IoctlSetSerialNumber(ext, r.irp);
    case IOCTL_DRAVIK_RESTART_CONFIGURATION: {
      // A card without its image has no logic to restart: nothing to do, and no failure.
      const NTSTATUS status = AcquireHardware(ext);
      if (!NT_SUCCESS(status)) return status;
      if (configured(ext)) ext->ops.RestartConfiguration(ext);
      UnlockHardware(ext);
      return STATUS_SUCCESS;
    }

    case IOCTL_DRAVIK_SET_ADC_NB_THRESHOLD: {
      if (!in_is(r, 2)) return STATUS_INVALID_PARAMETER;
      const USHORT threshold = input<USHORT>(r);
      return with_configured_card(ext, [&] { return ext->ops.WriteAdcNbThreshold(ext, threshold); });
    }
    case IOCTL_DRAVIK_SET_CONTROL:
    case IOCTL_DRAVIK_SET_CONTROL_EX: {
      if (!in_is(r, 4)) return STATUS_INVALID_PARAMETER;
      const ULONG word = input<ULONG>(r);
      return with_configured_card(ext, [&] {
        return code == IOCTL_DRAVIK_SET_CONTROL ? ext->ops.WriteControl(ext, &word)
                                                : ext->ops.WriteControlEx(ext, &word);
      });
    }
    case IOCTL_DRAVIK_GET_ADC_LEVEL: {
      if (!out_is(r, 2)) return STATUS_INVALID_PARAMETER;
      USHORT level = 0;
      const NTSTATUS status = with_configured_card(ext, [&] { return ext->ops.ReadAdcLevel(ext, &level); });
      return NT_SUCCESS(status) ? answer(r, level) : status;
    }

    case IOCTL_DRAVIK_START_SNAPSHOTS: {
      // in_is comes first, so the period is read only from a buffer known to hold two bytes. A
      // period of 0 is refused before the card is involved.
      if (!in_is(r, 2) || input<USHORT>(r) == 0) return STATUS_INVALID_PARAMETER;
      const USHORT period = input<USHORT>(r);
      return with_configured_card(ext, [&] {
        if (running(ext, dravik::stream_snapshot)) return STATUS_DEVICE_BUSY;
        return ext->ops.SnapshotStart(ext, period);
      });
    }
    case IOCTL_DRAVIK_STOP_SNAPSHOTS:
      // The flag is tested inside the lambda, under the mutex. Without a loaded FPGA the card is
      // left alone and the request still succeeds.
      return stop(ext, [&] { if (configured(ext)) ext->ops.SnapshotStop(ext); });

    case IOCTL_DRAVIK_DDC_CH0_CONFIGURE:
    case IOCTL_DRAVIK_DDC_CH1_CONFIGURE:
      // The comparison serves as the DDC index: false is 0 for CH0 and true is 1 for CH1. The
      // other paired codes below do the same.
      return DdcConfigure(ext, r, code == IOCTL_DRAVIK_DDC_CH1_CONFIGURE);
    case IOCTL_DRAVIK_DDC_CH0_START:
    case IOCTL_DRAVIK_DDC_CH1_START: {
      const ULONG ddc = code == IOCTL_DRAVIK_DDC_CH1_START;
      return with_configured_card(ext, [&] { return ext->ops.DdcChannelStart(ext, ddc); });
    }
    case IOCTL_DRAVIK_DDC_CH0_STOP:
    case IOCTL_DRAVIK_DDC_CH1_STOP: {
      const ULONG ddc = code == IOCTL_DRAVIK_DDC_CH1_STOP;
      // Unlike the snapshot and DAC stops, this calls the operation without testing for a loaded
      // FPGA, so DdcChannelStop must cope with being called then.
      return stop(ext, [&] { ext->ops.DdcChannelStop(ext, ddc); });
    }
    case IOCTL_DRAVIK_DDC_CH0_SET_FREQUENCY:
    case IOCTL_DRAVIK_DDC_CH1_SET_FREQUENCY:
      return DdcSetWord(ext, r, code == IOCTL_DRAVIK_DDC_CH1_SET_FREQUENCY, true);
    case IOCTL_DRAVIK_DDC_CH0_SET_PARAMETER:
    case IOCTL_DRAVIK_DDC_CH1_SET_PARAMETER:
      return DdcSetWord(ext, r, code == IOCTL_DRAVIK_DDC_CH1_SET_PARAMETER, false);
    case IOCTL_DRAVIK_DDC_CH0_GET_STATUS:
    case IOCTL_DRAVIK_DDC_CH1_GET_STATUS: {
      if (!out_is(r, 8)) return STATUS_INVALID_PARAMETER;
      const ULONG ddc = code == IOCTL_DRAVIK_DDC_CH1_GET_STATUS;
      ULONG words[2] = {0, 0};
      const NTSTATUS status =
          with_windows(ext, [&] { return ext->ops.DdcChannelReadStatus(ext, ddc, words); });
      if (!NT_SUCCESS(status)) return status;
      RtlCopyMemory(r.buffer, words, sizeof(words));
      r.irp->IoStatus.Information = sizeof(words);
      return STATUS_SUCCESS;
    }

    case IOCTL_DRAVIK_DUPLEX_START:
      return DuplexStartRequest(ext, r);
    case IOCTL_DRAVIK_DUPLEX_STOP:
      return stop(ext, [&] { ext->ops.DuplexStop(ext); });
    case IOCTL_DRAVIK_DUPLEX_SET_FREQUENCY: {
      if (!in_is(r, 4)) return STATUS_INVALID_PARAMETER;
      const LONG word = input<LONG>(r);
      return with_configured_card(ext, [&] {
        if (!running(ext, dravik::stream_duplex_in)) return STATUS_POWER_STATE_INVALID;
        // Stored before the call, which takes no value of its own. This is the slot
        // DuplexStartRequest filled.
        ext->ddc[1].nco = word;
        return ext->ops.DuplexSetFrequency(ext);
      });
    }

    case IOCTL_DRAVIK_START_DAC: {
      // The input is optional. When it is not exactly four bytes, mode 1 is used; when it is, the
      // value must be 1 or 2.
      ULONG mode = 1;
      if (in_is(r, 4)) {
        mode = input<ULONG>(r);
        if (mode != 1 && mode != 2) return STATUS_INVALID_PARAMETER;
      }
      return with_configured_card(ext, [&] {
        if (running(ext, dravik::stream_dac)) return STATUS_DEVICE_BUSY;
        return ext->ops.DacStart(ext, mode);
      });
    }
    case IOCTL_DRAVIK_STOP_DAC:
      return stop(ext, [&] { if (configured(ext)) ext->ops.DacStop(ext); });

    // The board bit is read and written only with the card off, so it waits for any power
    // change in progress.
    case IOCTL_DRAVIK_SET_BOARD_BIT: {
      if (!in_is(r, 4)) return STATUS_INVALID_PARAMETER;
      const ULONG on = input<ULONG>(r);
      NTSTATUS status = AcquireHardware(ext);
      if (!NT_SUCCESS(status)) return status;
      status = ext->ops.WriteBoardBit(ext, on);
      UnlockHardware(ext);
      return status;
    }
    case IOCTL_DRAVIK_GET_BOARD_BIT: {
      if (!out_is(r, 4)) return STATUS_INVALID_PARAMETER;
      ULONG value = 0;
      NTSTATUS status = AcquireHardware(ext);
      if (!NT_SUCCESS(status)) return status;
      status = ext->ops.ReadBoardBit(ext, &value);
      UnlockHardware(ext);
      return NT_SUCCESS(status) ? answer(r, value) : status;
    }
    case IOCTL_DRAVIK_SET_OPTION:
    case IOCTL_DRAVIK_SET_OPTION_VALUE: {
      // One path serves two codes: the full form carries both on and value, the short form a
      // single value byte. The 0 put into on for the short form goes no further, because
      // WriteOptionValue receives just the value.
      const bool full = code == IOCTL_DRAVIK_SET_OPTION;
      if (!in_is(r, full ? sizeof(dravik::option_setting) : 1)) return STATUS_INVALID_PARAMETER;
      const dravik::option_setting setting =
          full ? input<dravik::option_setting>(r) : dravik::option_setting{0, input<UCHAR>(r)};
      NTSTATUS status = AcquireHardware(ext);
      if (!NT_SUCCESS(status)) return status;
      // The hardware test comes before the FPGA test, so older hardware reports not supported
      // whether or not an image is loaded.
      if (!ext->newer_hardware)
        status = STATUS_NOT_SUPPORTED;
      else if (!configured(ext))
        status = STATUS_POWER_STATE_INVALID;
      else
        status = full ? ext->ops.WriteOption(ext, setting.on, setting.value)
                      : ext->ops.WriteOptionValue(ext, setting.value);
      UnlockHardware(ext);
      return status;
    }
    case IOCTL_DRAVIK_GET_OPTION_MODE: {
      if (!out_is(r, 4)) return STATUS_INVALID_PARAMETER;
      LockHardware(ext);
      const ULONG mode = ext->option_mode ? 1 : 0;
      UnlockHardware(ext);
      return answer(r, mode);
    }

    case IOCTL_DRAVIK_AUX_PORT_ENABLE: {
      if (!in_is(r, 1)) return STATUS_INVALID_PARAMETER;
      const BOOLEAN on = input<UCHAR>(r) != 0;
      // Held around the switch so that it cannot fall in the middle of an AuxTransfer.
      KeWaitForSingleObject(&ext->aux_mutex, Executive, KernelMode, FALSE, nullptr);
      const NTSTATUS status = with_windows(ext, [&] { return ext->ops.AuxPortEnable(ext, on); });
      KeReleaseMutex(&ext->aux_mutex, FALSE);
      return status;
    }
    case IOCTL_DRAVIK_AUX_PORT_WRITE:
      return AuxTransfer(ext, r, true);
    case IOCTL_DRAVIK_AUX_PORT_READ:
      return AuxTransfer(ext, r, false);
    case IOCTL_DRAVIK_AUX_PORT_GET_STATUS: {
      if (!out_is(r, 8)) return STATUS_INVALID_PARAMETER;
      ULONG words[2] = {0, 0};
      const NTSTATUS status =
          with_windows(ext, [&] { return ext->ops.AuxPortStatus(ext, &words[0], &words[1]); });
      if (!NT_SUCCESS(status)) return status;
      RtlCopyMemory(r.buffer, words, sizeof(words));
      r.irp->IoStatus.Information = sizeof(words);
      return STATUS_SUCCESS;
    }
    default:
      return STATUS_INVALID_DEVICE_REQUEST;
  }
}

// The stream channel of a transfer code, or -1.
LONG transfer_channel(ULONG code) {
  // The caller tests for a value of 0 or more, so -1 cannot be mistaken for a channel index.
  switch (code) {
    case IOCTL_DRAVIK_READ_SNAPSHOT: return dravik::stream_snapshot;
    case IOCTL_DRAVIK_DDC_CH0_READ: return dravik::stream_ddc0;
    case IOCTL_DRAVIK_DDC_CH1_READ: return dravik::stream_ddc1;
    case IOCTL_DRAVIK_DUPLEX_READ: return dravik::stream_duplex_in;
    case IOCTL_DRAVIK_DUPLEX_WRITE: return dravik::stream_duplex_out;
    case IOCTL_DRAVIK_WRITE_DAC: return dravik::stream_dac;
    default: return -1;
  }
}

}  // namespace

// Passes each request along one of several paths, and on each the IRP has one owner. Here it is
// completed for a closed handle, for IS_CONNECTED and for whatever Handle covers; the transfer and
// notification routines take over their own IRPs and may return with them still pending.
NTSTATUS DispatchDeviceControl(PDEVICE_OBJECT device, PIRP irp) {
  device_extension* ext = extension_of(device);
  NTSTATUS status;
  // On false the IRP is not touched again and the remove lock is not released, so EnterRequest
  // must have settled both.
  if (!EnterRequest(ext, irp, &status)) return status;
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  const ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
  const request r = {irp, stack->Parameters.DeviceIoControl.InputBufferLength,
                     stack->Parameters.DeviceIoControl.OutputBufferLength,
                     irp->AssociatedIrp.SystemBuffer};
  // Cleared up front, so a handler with no output reports 0 bytes without having to say so.
  irp->IoStatus.Information = 0;
  if (FileCleanedUp(stack->FileObject)) {
    // Sent before its handle went and reached here after the cleanup: no CLOSE would
    // follow a request left pending, nor switch off a card switched on now.
    status = STATUS_DELETE_PENDING;
    CompleteRequest(irp, status, 0);
  } else if (code == IOCTL_DRAVIK_IS_CONNECTED) {
    // Presence is reported as all bits set or 0. It is answered here, before Handle, with no
    // hardware mutex, windows or configured test in the way.
    status = out_is(r, 4) ? answer(r, ULONG(ext->present.load() ? 0xFFFFFFFF : 0))
                          : STATUS_INVALID_PARAMETER;
    CompleteRequest(irp, status, irp->IoStatus.Information);
  } else if (const LONG channel = transfer_channel(code); channel >= 0) {
    // After this call the IRP may be pending or already completed, so its fields are not read
    // again below.
    status = IoctlStreamTransfer(ext, irp, ULONG(channel));
  } else if (code == IOCTL_DRAVIK_WAIT_NOTIFICATION) {
    status = IoctlWaitNotification(ext, irp);
  } else {
    status = Handle(ext, code, r);
    // Information is read before the call, since the IRP may be gone once completed. A failed
    // request reports 0 bytes, so nothing left in the system buffer is copied back.
    CompleteRequest(irp, status, NT_SUCCESS(status) ? irp->IoStatus.Information : 0);
  }
  // The lock is held until the last use of the extension, which keeps device removal waiting until
  // then. The IRP may no longer exist here, but its address serves merely as the tag that matches
  // the acquire.
  IoReleaseRemoveLock(&ext->remove_lock, irp);
  return status;
}
