// A stored station of the frequency memory as its clients see it: the packed record and
// the item interface whose first slot returns it.
#pragma once
#include <windows.h>
#include <stddef.h>
#include <stdint.h>

class IMemory;
class IMemoryFolder;
class IMemoryItems;

#pragma pack(push, 1)
struct MemoryItemRecord {
  uint32_t id;
  uint32_t flags;            // 0x02 bandwidth, 0x08 squelch, 0x10 audio filter, 0x40 attenuator,
                             // 0x80 preamplifier, 0x10000 excluded from scanning
  uint8_t reserved0;
  wchar_t callsign[32];
  wchar_t description[64];
  uint64_t frequency;        // Hz
  int32_t range_index;             // 0, 1, or -1
  uint32_t bandwidth;        // Hz
  uint32_t reserved1;
  int32_t attenuator;        // dB, 0 = off
  int32_t preamplifier;      // not 0 = on
  uint32_t reserved2;
  uint8_t squelch_kinds;      // level squelch when bits 0 and 1 are both set
  int16_t squelch_level;      // dBm
  uint8_t reserved3[8];
  uint32_t filter_on;
  uint32_t filter_low;
  uint32_t filter_high;
  int32_t deemphasis;
  uint32_t hot_key;
};
#pragma pack(pop)
static_assert(sizeof(MemoryItemRecord) == 264);
static_assert(offsetof(MemoryItemRecord, frequency) == 201 &&
              offsetof(MemoryItemRecord, bandwidth) == 213 &&
              offsetof(MemoryItemRecord, attenuator) == 221 &&
              offsetof(MemoryItemRecord, preamplifier) == 225 &&
              offsetof(MemoryItemRecord, squelch_kinds) == 233 &&
              offsetof(MemoryItemRecord, squelch_level) == 234 &&
              offsetof(MemoryItemRecord, hot_key) == 260);

enum : uint32_t {
  kMemoryBandwidth = 0x02,
  kMemorySquelch = 0x08,
  kMemoryAudioFilter = 0x10,
  kMemoryAttenuator = 0x40,
  kMemoryPreamplifier = 0x80,
};

class IMemoryItem {
 public:
  virtual const MemoryItemRecord* GetData() = 0;
  virtual BOOL GetCallsign(char* buffer, uint32_t size) = 0;
  virtual BOOL GetDescription(char* buffer, uint32_t size) = 0;
  virtual IMemoryFolder* GetFolder() = 0;
  virtual IMemory* GetMemory() = 0;
  virtual IMemoryItems* GetItems() = 0;
  virtual int32_t GetTag() = 0;
  virtual void SetTag(int32_t tag) = 0;
  virtual uint32_t GetIndex() = 0;

 protected:
  ~IMemoryItem() = default;
};
