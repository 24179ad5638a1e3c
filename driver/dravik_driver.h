// The records of Dravikx64 and the routines its parts share: the device extension with its
// stream channels, DMA engines and DDC settings, and the table of card operations through
// which the dispatch code reaches the hardware.
#pragma once
#include "driver/kernel.h"
#include "driver/dravik_ioctl.h"

namespace dravik {

// Pool and remove-lock tag: the characters D, r, v, k, most significant first.
inline constexpr ULONG pool_tag = 0x4472766B;

inline constexpr ULONG stream_channel_count = 6;
inline constexpr ULONG input_engine_count = 4;
// A table of 8-byte entries or one of 12-byte entries.
inline constexpr ULONG narrow_table_bytes = 0x6000;
inline constexpr ULONG wide_table_bytes = 0x8000;
inline constexpr ULONG table_page_bytes = 4096;
inline constexpr ULONG wide_entries_per_page = 341;
// 2,560 pages of 4 KiB carry the largest stream request.
inline constexpr ULONG required_map_registers = 2560;

// An 8-bit flag or a 32-bit word read and written by several threads and the interrupt
// routine; every access is a sequentially consistent atomic.
template <class T>
struct shared_value {
  volatile T value;
  T load() const { return __atomic_load_n(&value, __ATOMIC_SEQ_CST); }
  void store(T v) { __atomic_store_n(&value, v, __ATOMIC_SEQ_CST); }
  T exchange(T v) { return __atomic_exchange_n(&value, v, __ATOMIC_SEQ_CST); }
  T fetch_or(T v) { return __atomic_fetch_or(&value, v, __ATOMIC_SEQ_CST); }
  T fetch_and(T v) { return __atomic_fetch_and(&value, v, __ATOMIC_SEQ_CST); }
};
using shared_flag = shared_value<UCHAR>;
using shared_word = shared_value<ULONG>;

}  // namespace dravik

struct device_extension;

struct stream_channel {
  ULONG index;
  UCHAR input;
  dravik::shared_flag running;  // cleared under `lock`
  ULONG data_rate;
  ERESOURCE resource;  // shared while a transfer is queued, exclusive while stopping
  LIST_ENTRY queue;    // requests waiting for a free slot, oldest first
  LIST_ENTRY waiting;  // requests whose scatter/gather list the adapter has still to give
  KSPIN_LOCK lock;     // queue, waiting, the engine's slots and the clearing of running
};

struct dma_slot {
  PIRP request;
  ULONG64 table_logical;
  PVOID table;
};

struct dma_engine {
  UCHAR input;
  ULONG engine;  // within its direction
  dma_slot slot[2];
  ULONG current;  // the slot whose completion is expected next
};

struct ddc_settings {
  USHORT control;  // bit 0 run, bit 15 duplex
  USHORT hardware_word_1;
  USHORT hardware_word_2;
  USHORT hardware_word_3;
  USHORT fir_length;
  LONG nco;
  ULONG parameter;
};

// The card operations, in their fixed order; filled when the device is added and reached
// only through the extension.
struct HardwareOps {
  NTSTATUS (*StartDevice)(device_extension* ext, PIO_STACK_LOCATION start);
  NTSTATUS (*StopDevice)(device_extension* ext);
  void (*ReleaseHardware)(device_extension* ext);
  void (*ResetHardware)(device_extension* ext, BOOLEAN reinitialise);
  NTSTATUS (*SetHardwarePower)(device_extension* ext, BOOLEAN on);
  NTSTATUS (*UploadConfiguration)(device_extension* ext, const UCHAR* image, ULONG length);
  NTSTATUS (*RestartConfiguration)(device_extension* ext);
  NTSTATUS (*WriteAdcNbThreshold)(device_extension* ext, USHORT threshold);
  NTSTATUS (*WriteControl)(device_extension* ext, const ULONG* word);
  NTSTATUS (*WriteControlEx)(device_extension* ext, const ULONG* word);
  NTSTATUS (*ReadAdcLevel)(device_extension* ext, USHORT* level);
  NTSTATUS (*ReadTemperature)(device_extension* ext, ULONG* value);
  NTSTATUS (*ReadDeviceState)(device_extension* ext, ULONG* state);
  void (*ReleaseScatterGather)(device_extension* ext, PIRP request);
  NTSTATUS (*QueueStreamRequest)(device_extension* ext, ULONG channel, PIRP request);
  NTSTATUS (*SnapshotStart)(device_extension* ext, USHORT period);
  void (*SnapshotStop)(device_extension* ext);
  NTSTATUS (*DdcChannelConfigure)(device_extension* ext, ULONG ddc, const uint32_t* coefficients,
                                  ULONG count);
  NTSTATUS (*DdcChannelStart)(device_extension* ext, ULONG ddc);
  void (*DdcChannelStop)(device_extension* ext, ULONG ddc);
  NTSTATUS (*DdcChannelSetFrequency)(device_extension* ext, ULONG ddc);
  NTSTATUS (*DdcChannelSetParameter)(device_extension* ext, ULONG ddc);
  NTSTATUS (*DacStart)(device_extension* ext, ULONG mode);
  void (*DacStop)(device_extension* ext);
  NTSTATUS (*DuplexStart)(device_extension* ext, const uint32_t* coefficients, ULONG count);
  void (*DuplexStop)(device_extension* ext);
  NTSTATUS (*DuplexSetFrequency)(device_extension* ext);
  NTSTATUS (*ReadEeprom)(device_extension* ext, USHORT offset, UCHAR* buffer, USHORT length);
  NTSTATUS (*WriteEeprom)(device_extension* ext, USHORT offset, const UCHAR* data,
                          USHORT length);
  NTSTATUS (*WriteSerialNumber)(device_extension* ext, const char* serial);
  NTSTATUS (*WriteBoardBit)(device_extension* ext, ULONG on);
  NTSTATUS (*ReadBoardBit)(device_extension* ext, ULONG* value);
  NTSTATUS (*WriteOption)(device_extension* ext, ULONG on, UCHAR value);
  NTSTATUS (*WriteOptionValue)(device_extension* ext, UCHAR value);
  NTSTATUS (*DdcChannelReadStatus)(device_extension* ext, ULONG ddc, ULONG* words);
  NTSTATUS (*AuxPortWrite)(device_extension* ext, const UCHAR* data, ULONG length);
  NTSTATUS (*AuxPortRead)(device_extension* ext, UCHAR* buffer, ULONG length);
  NTSTATUS (*AuxPortEnable)(device_extension* ext, BOOLEAN on);
  NTSTATUS (*AuxPortStatus)(device_extension* ext, ULONG* status0, ULONG* status1);
};

// The table's order is part of its contract.
static_assert(sizeof(HardwareOps) == 39 * sizeof(void*));
static_assert(offsetof(HardwareOps, StartDevice) == 0);
static_assert(offsetof(HardwareOps, ReleaseScatterGather) == 13 * sizeof(void*));
static_assert(offsetof(HardwareOps, ReadEeprom) == 27 * sizeof(void*));
static_assert(offsetof(HardwareOps, AuxPortStatus) == 38 * sizeof(void*));

enum pnp_state_value : ULONG {
  pnp_not_started = 0,
  pnp_started,
  pnp_stop_pending,
  pnp_stopped,
  pnp_remove_pending,
  pnp_surprise_removed,
  pnp_deleted,
};

struct device_extension {
  PDRIVER_OBJECT driver_object;
  PDEVICE_OBJECT pdo;
  PDEVICE_OBJECT fdo;
  PDEVICE_OBJECT lower_device;
  UNICODE_STRING interface_link;
  UCHAR device_kind;
  IO_REMOVE_LOCK remove_lock;
  ULONG pnp_state;
  ULONG previous_pnp_state;
  // Flags of their own rather than bits of one word: the word's writers hold different
  // locks (open_mutex, none at surprise removal) and readers take none.
  dravik::shared_flag present;
  dravik::shared_flag open;
  dravik::shared_flag started;
  dravik::shared_flag hardware_released;
  dravik::shared_word system_power;  // written under hw_mutex
  dravik::shared_word device_power;  // read by the interrupt routine
  USHORT hardware_revision;
  UCHAR controller_present;
  UCHAR newer_hardware;
  char serial[dravik::serial_length];
  UCHAR serial_end;
  UCHAR eeprom[dravik::eeprom_size];
  KMUTEX hw_mutex;
  KMUTEX open_mutex;
  UCHAR powered;
  dravik::shared_flag configured;  // read by the interrupt routine
  UCHAR option_mode;
  PVOID monitor_thread;
  KEVENT monitor_stop;
  UCHAR overheated;
  PIRP pending_notification;
  KSPIN_LOCK notification_lock;
  stream_channel channels[dravik::stream_channel_count];
  ddc_settings ddc[2];
  HardwareOps ops;
  ULONG window_a_length;
  PUCHAR window_a;
  ULONG window_b_length;
  PUCHAR window_b;
  PKINTERRUPT interrupt;
  UCHAR wide_descriptors;
  ULONG descriptor_table_bytes;
  KDPC stream_dpc;
  PDMA_ADAPTER dma_adapter;
  dravik::shared_word in_done_pending;
  dravik::shared_word in_done_mask;
  dravik::shared_word out_done_pending;
  dravik::shared_word out_done_mask;
  ULONG in_engine_enables;
  ULONG out_engine_enables;
  UCHAR aux_port_present;
  dma_engine engines[dravik::stream_channel_count];
  // Requests that read registers without hw_mutex hold this shared; releasing the windows
  // holds it exclusively, so no such read meets an unmapped window.
  ERESOURCE windows_guard;
  // Serialises the auxiliary port's transfers.
  KMUTEX aux_mutex;
  // Scatter/gather lists asked for and not yet put back: the adapter is put back only once
  // there are none (the event wakes the wait for that).
  KSPIN_LOCK lists_lock;
  ULONG lists_out;
  KEVENT lists_idle;
  // Held by the stream DPC from taking the completion bits to its end: the DPC queued again
  // while it runs on one processor runs on another, and must not take bits meanwhile.
  KSPIN_LOCK dpc_lock;
};

// ---- device lifecycle ----
extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registry_path);
void DriverUnload(PDRIVER_OBJECT driver);
NTSTATUS AddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo);
NTSTATUS CreateAndAttachDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo);
NTSTATUS CreateDeviceObject(ULONG extension_size, PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo,
                            PDEVICE_OBJECT* fdo);
NTSTATUS DispatchCreate(PDEVICE_OBJECT device, PIRP irp);
NTSTATUS DispatchClose(PDEVICE_OBJECT device, PIRP irp);
NTSTATUS DispatchCleanup(PDEVICE_OBJECT device, PIRP irp);
NTSTATUS DispatchPnp(PDEVICE_OBJECT device, PIRP irp);
NTSTATUS DispatchPower(PDEVICE_OBJECT device, PIRP irp);
NTSTATUS DispatchDeviceControl(PDEVICE_OBJECT device, PIRP irp);
NTSTATUS ForwardIrpAndWait(PDEVICE_OBJECT lower, PIRP irp);
NTSTATUS StartDevice(device_extension* ext, PIO_STACK_LOCATION start);
NTSTATUS StopDevice(device_extension* ext);
void ReleaseHardware(device_extension* ext);
void CompleteRequest(PIRP irp, NTSTATUS status, ULONG_PTR information);
// Acquires the remove lock for the request; when that fails the request is completed with
// the lock's status, which *status gets, and the result is false.
bool EnterRequest(device_extension* ext, PIRP irp, NTSTATUS* status);
void LockOpen(device_extension* ext);
// The handle of this file object has had its cleanup.
bool FileCleanedUp(PFILE_OBJECT file);
void UnlockOpen(device_extension* ext);

// Takes hw_mutex; STATUS_DEVICE_REMOVED (and the mutex released) once the register windows
// are gone.
NTSTATUS AcquireHardware(device_extension* ext);
void LockHardware(device_extension* ext);
void UnlockHardware(device_extension* ext);
// The same for the requests that read registers without hw_mutex.
NTSTATUS AcquireWindows(device_extension* ext);
void ReleaseWindows(device_extension* ext);
bool WindowsMapped(const device_extension* ext);

// ---- DMA streams ----
void InitStreamChannel(stream_channel* channel, ULONG index, bool input);
void DeleteChannelResources(device_extension* ext);
NTSTATUS StartChannel(device_extension* ext, stream_channel* channel);
void StopChannel(device_extension* ext, stream_channel* channel);
NTSTATUS QueueStreamRequest(device_extension* ext, ULONG channel, PIRP request);
bool ProgramDmaSlot(device_extension* ext, PIRP request, dma_engine* engine, ULONG slot);
BOOLEAN InterruptService(PKINTERRUPT interrupt, PVOID context);
void StreamDpc(PKDPC dpc, PVOID context, PVOID argument1, PVOID argument2);
void CompleteDmaSlot(device_extension* ext, stream_channel* channel, dma_engine* engine);
void CompleteStreamIrp(PIRP request, NTSTATUS status, ULONG_PTR information);
void ReleaseScatterGather(device_extension* ext, PIRP request);
void TakeListReference(device_extension* ext);
void DropListReference(device_extension* ext);
void WaitForListsBack(device_extension* ext);
void EnqueueStreamRequest(stream_channel* channel, PIRP request);
PIRP DequeueStreamRequest(stream_channel* channel);
void FlushStreamQueue(stream_channel* channel);
void StreamCancelRoutine(PDEVICE_OBJECT device, PIRP request);
ULONG EnableEngine(device_extension* ext, dma_engine* engine);
ULONG DisableEngine(device_extension* ext, dma_engine* engine);
NTSTATUS IoctlStreamTransfer(device_extension* ext, PIRP irp, ULONG channel);

// ---- FPGA configuration, EEPROM and serial number ----
NTSTATUS UploadConfiguration(device_extension* ext, const UCHAR* image, ULONG length);
NTSTATUS RestartConfiguration(device_extension* ext);
NTSTATUS ReadEeprom(device_extension* ext, USHORT offset, UCHAR* buffer, USHORT length);
NTSTATUS WriteEeprom(device_extension* ext, USHORT offset, const UCHAR* data, USHORT length);
NTSTATUS WriteSerialNumber(device_extension* ext, const char* serial);
bool SerialNumberValid(const char* serial);
void UseDefaultEepromImage(device_extension* ext);
NTSTATUS IoctlUploadConfiguration(device_extension* ext, PIRP irp);
NTSTATUS IoctlReadEeprom(device_extension* ext, PIRP irp);
NTSTATUS IoctlWriteEeprom(device_extension* ext, PIRP irp);
NTSTATUS IoctlSetSerialNumber(device_extension* ext, PIRP irp);
NTSTATUS IoctlGetDeviceInfo(device_extension* ext, PIRP irp);

// ---- card power and temperature monitor ----
NTSTATUS SetPowerState(device_extension* ext, bool on);
void StopAllChannels(device_extension* ext);
// The off path without the power-state checks (hw_mutex held).
void SwitchCardOff(device_extension* ext);
NTSTATUS SetHardwarePower(device_extension* ext, BOOLEAN on);
void PowerDownConfiguration(device_extension* ext);
NTSTATUS StartMonitorThread(device_extension* ext);
void StopMonitorThread(device_extension* ext);
void MonitorThread(PVOID context);
// Completes the pending notification, if it can still be taken from its cancel routine.
void CompletePendingNotification(device_extension* ext, NTSTATUS status);
NTSTATUS IoctlWaitNotification(device_extension* ext, PIRP irp);
void NotificationCancelRoutine(PDEVICE_OBJECT device, PIRP irp);

// ---- card registers ----
ULONG ReadRegisterA(device_extension* ext, ULONG offset);
void WriteRegisterA(device_extension* ext, ULONG offset, ULONG value);
ULONG ReadRegisterB(device_extension* ext, ULONG offset);
void WriteRegisterB(device_extension* ext, ULONG offset, ULONG value);
// Read-modify-write of window B with the read back.
void SetBitsB(device_extension* ext, ULONG offset, ULONG bits);
void ClearBitsB(device_extension* ext, ULONG offset, ULONG bits);
void BusyWait(ULONG microseconds);
void SleepMilliseconds(ULONG milliseconds);

void BoardReset(device_extension* ext);
bool ProbeBoardController(device_extension* ext);
UCHAR SendControllerCommand(device_extension* ext, UCHAR command);
void FinishControllerSetup(device_extension* ext);
void ResetHardware(device_extension* ext, BOOLEAN reinitialise);
void EnableBoardInterrupts(device_extension* ext, ULONG mask);
void DisableBoardInterrupts(device_extension* ext, ULONG mask);
void WriteDdcRegisters(device_extension* ext, ULONG ddc, const uint32_t* coefficients, ULONG count);
void DetectOptionMode(device_extension* ext);
void FillHardwareOps(HardwareOps* ops);

NTSTATUS WriteAdcNbThreshold(device_extension* ext, USHORT threshold);
NTSTATUS WriteControl(device_extension* ext, const ULONG* word);
NTSTATUS WriteControlEx(device_extension* ext, const ULONG* word);
NTSTATUS ReadAdcLevel(device_extension* ext, USHORT* level);
NTSTATUS ReadTemperature(device_extension* ext, ULONG* value);
NTSTATUS ReadDeviceState(device_extension* ext, ULONG* state);
NTSTATUS SnapshotStart(device_extension* ext, USHORT period);
void SnapshotStop(device_extension* ext);
NTSTATUS DdcChannelConfigure(device_extension* ext, ULONG ddc, const uint32_t* coefficients,
                             ULONG count);
NTSTATUS DdcChannelStart(device_extension* ext, ULONG ddc);
void DdcChannelStop(device_extension* ext, ULONG ddc);
NTSTATUS DdcChannelSetFrequency(device_extension* ext, ULONG ddc);
NTSTATUS DdcChannelSetParameter(device_extension* ext, ULONG ddc);
NTSTATUS DacStart(device_extension* ext, ULONG mode);
void DacStop(device_extension* ext);
NTSTATUS DuplexStart(device_extension* ext, const uint32_t* coefficients, ULONG count);
void DuplexStop(device_extension* ext);
NTSTATUS DuplexSetFrequency(device_extension* ext);
NTSTATUS WriteBoardBit(device_extension* ext, ULONG on);
NTSTATUS ReadBoardBit(device_extension* ext, ULONG* value);
NTSTATUS WriteOption(device_extension* ext, ULONG on, UCHAR value);
NTSTATUS WriteOptionValue(device_extension* ext, UCHAR value);
NTSTATUS DdcChannelReadStatus(device_extension* ext, ULONG ddc, ULONG* words);
NTSTATUS AuxPortWrite(device_extension* ext, const UCHAR* data, ULONG length);
NTSTATUS AuxPortRead(device_extension* ext, UCHAR* buffer, ULONG length);
NTSTATUS AuxPortEnable(device_extension* ext, BOOLEAN on);
NTSTATUS AuxPortStatus(device_extension* ext, ULONG* status0, ULONG* status1);

inline device_extension* extension_of(PDEVICE_OBJECT device) {
  return static_cast<device_extension*>(device->DeviceExtension);
}
