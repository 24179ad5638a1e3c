// Adding and starting the card, its start failures, plug and play, system power, and the
// rule of one open handle with create, cleanup and close.
#include "driver_fixture.h"

#include <functional>

namespace driver_test {
namespace {

// Assembles four bytes lowest first, so 40 00 00 00 gives 0x40. The first three bytes shift as
// int, but the top one is widened to ULONG first, because a value of 0x80 or more would reach the
// sign bit of an int.
ULONG get32(const uint8_t* p) { return ULONG(p[0] | p[1] << 8 | p[2] << 16 | ULONG(p[3]) << 24); }

TEST_F(driver_fixture, starts_with_the_bus_completing_on_its_own_thread) {
  // The lower driver completes the start later: the forward waits for it.
  machine->bus_pends = true;
  add_and_start();
  HANDLE h = open_card();
  ULONG version = 0;
  const result r = call(h, IOCTL_DRAVIK_GET_INTERFACE_VERSION, nullptr, 0, &version, 4);
  EXPECT_EQ(r.status, STATUS_SUCCESS);
  EXPECT_EQ(r.information, 4u);
  EXPECT_EQ(version, 7u);
  EXPECT_EQ(machine->reported_power(), PowerDeviceD0);
  EXPECT_EQ(sim::live().mappings, 2) << "windows A and B, the skipped resource unmapped";
  ASSERT_FALSE(sim::thread_priorities().empty());
  EXPECT_EQ(sim::thread_priorities().back(), 16) << "temperature thread priority";
}

// Every row runs on a machine of its own beside the fixture's, so two PDOs exist while a row is
// checked. The machine borrows the card's resources and loads the driver before the row's fault is
// put in.
TEST_F(driver_fixture, adds_only_pci_devices) {
  struct add_case {
    const char* name;
    std::function<void(sim::machine&)> set_up;
    NTSTATUS expected;
  };
  // The second row is another bus's type GUID, the third a PDO that cannot tell its bus.
  const add_case cases[] = {
      {"PCI", [](sim::machine&) {}, STATUS_SUCCESS},
      {"other bus", [](sim::machine& m) { m.bus_type.Data1 ^= 1; }, STATUS_UNSUCCESSFUL},
      {"no bus type", [](sim::machine& m) { m.bus_property_status = NTSTATUS(0xC0000034); },
       NTSTATUS(0xC0000034)},
      {"attach fails", [](sim::machine& m) { m.attach_failure = STATUS_UNSUCCESSFUL; },
       STATUS_DEVICE_REMOVED},
      {"interface fails", [](sim::machine& m) { m.interface_failure = STATUS_INSUFFICIENT_RESOURCES; },
       STATUS_INSUFFICIENT_RESOURCES},
  };
  for (const add_case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::machine m;
    m.resources = card->resources();
    ASSERT_EQ(m.load(DriverEntry), STATUS_SUCCESS);
    // The fault goes in after DriverEntry has succeeded, so the expected status can come only from
    // adding the device.
    c.set_up(m);
    EXPECT_EQ(m.add_device(), c.expected);
    // A successful add is undone with a remove request. After a failed one no remove is sent,
    // because the driver must already have taken down what it built.
    if (NT_SUCCESS(c.expected)) {
      EXPECT_EQ(m.pnp(IRP_MN_REMOVE_DEVICE), STATUS_SUCCESS);
    } else {
      EXPECT_TRUE(m.removed());
      EXPECT_EQ(sim::live().devices, 2) << "the fixture's PDO and this one's, nothing more";
      EXPECT_EQ(sim::live().resources, 0) << "channel resources deleted with the device";
    }
  }
}

// Adding the device succeeds in every row and the fault is put in afterwards, so the start is what
// fails. The start must hand back the row's status and leave no mapping, interrupt, adapter,
// common buffer or enabled interface behind.
TEST_F(driver_fixture, start_failures_undo_everything) {
  struct start_case {
    const char* name;
    std::function<void(driver_fixture&)> set_up;
    NTSTATUS expected;
  };
  // Makes a set-up step that erases the nth resource of a type, counted from zero: memory with 2
  // removes the third memory resource. The type test comes first in the condition, so resources of
  // other types do not advance the count. It returns straight after the erase because the iterator
  // is no longer valid.
  auto drop = [](UCHAR type, int nth) {
    return [type, nth](driver_fixture& f) {
      int seen = 0;
      auto& r = f.machine->resources;
      for (auto it = r.begin(); it != r.end(); ++it)
        if (it->Type == type && seen++ == nth) {
          r.erase(it);
          return;
        }
    };
  };
  const start_case cases[] = {
      {"no resource list", [](driver_fixture& f) { f.machine->no_resource_list = true; },
       STATUS_INSUFFICIENT_RESOURCES},
      {"no interrupt", drop(CmResourceTypeInterrupt, 0), STATUS_INSUFFICIENT_RESOURCES},
      {"no window B", drop(CmResourceTypeMemory, 2), STATUS_INSUFFICIENT_RESOURCES},
      {"window A not mapped", [](driver_fixture&) { sim::dma().window_mapping_failure = 0; },
       STATUS_INSUFFICIENT_RESOURCES},
      {"window B not mapped", [](driver_fixture&) { sim::dma().window_mapping_failure = 1; },
       STATUS_INSUFFICIENT_RESOURCES},
      {"no DMA adapter", [](driver_fixture&) { sim::dma().no_adapter = true; },
       STATUS_INSUFFICIENT_RESOURCES},
      {"2,559 map registers, no memory above 4 GiB",
       [](driver_fixture&) { sim::dma().map_registers_32 = 2559; }, STATUS_INSUFFICIENT_RESOURCES},
      {"too few map registers with 64-bit addresses either",
       [](driver_fixture&) {
         // Both counts fall short here. 1000 rules out 32-bit addressing, memory above 4 GiB lets
         // the driver turn to 64-bit addresses, and 2559 is one below the 2560 that is enough.
         sim::dma().map_registers_32 = 1000;
         sim::dma().map_registers_64 = 2559;
         sim::dma().memory_above_4g = true;
       },
       STATUS_INSUFFICIENT_RESOURCES},
      {"interrupt not connected",
       [](driver_fixture&) { sim::dma().interrupt_failure = NTSTATUS(0xC0000093); }, NTSTATUS(0xC0000093)},
      {"EEPROM not readable", [](driver_fixture& f) { f.card->with([&] { f.card->eeprom_error_at = 0; }); },
       STATUS_UNEXPECTED_IO_ERROR},
  };
  for (const start_case& c : cases) {
    SCOPED_TRACE(c.name);
    // GoogleTest sets a fixture up once per test, so the rows rebuild it by hand. No row takes its
    // own fault back; without the rebuild, a missing adapter in one row would also fail the rows
    // after it.
    TearDown();
    SetUp();
    ASSERT_EQ(add(), STATUS_SUCCESS);
    c.set_up(*this);
    EXPECT_EQ(start(), c.expected);
    const sim::counts live = sim::live();
    EXPECT_EQ(live.mappings, 0);
    EXPECT_EQ(live.interrupts, 0);
    EXPECT_EQ(live.adapters, 0);
    EXPECT_EQ(live.common_buffers, 0);
    EXPECT_TRUE(sim::enabled_interfaces().empty());
  }
}

// 2560 map registers are just enough for 32-bit addressing, which is kept even when there is
// memory above 4 GiB. At 2559 with such memory the driver goes over to wide descriptors, and the
// table grows from 24,576 to 32,768 bytes.
TEST_F(driver_fixture, chooses_the_adapter_and_descriptor_format) {
  struct adapter_case {
    ULONG map_registers_32;
    bool memory_above_4g;
    UCHAR wide;
    ULONG table_bytes;
  };
  const adapter_case cases[] = {{2560, false, FALSE, 0x6000}, {2560, true, FALSE, 0x6000}, {2559, true, TRUE, 0x8000}};
  for (const adapter_case& c : cases) {
    SCOPED_TRACE(c.map_registers_32);
    TearDown();
    SetUp();
    // These values must be in place before the start, which is where the driver picks its adapter
    // and sizes the table.
    sim::dma().map_registers_32 = c.map_registers_32;
    sim::dma().memory_above_4g = c.memory_above_4g;
    add_and_start();
    EXPECT_EQ(ext()->wide_descriptors, c.wide);
    EXPECT_EQ(ext()->descriptor_table_bytes, c.table_bytes);
    // The card learns the format after its configuration.
    HANDLE h = configured_card();
    EXPECT_EQ(card->with([&] { return card->descriptor_format; }), c.wide ? 1u : 0u);
    close(h);
  }
}

// Follows the controller's code from the card into the extension, the device information and the
// board bit request. Code 0x35 gives 0x30 << 4 = 0x300, and with the low digit 5 that makes 0x305.
// Code 0x7F gives 0x700 | 0x0F = 0x70F. Without a controller the revision is 0 and the hardware
// does not count as newer, whatever the code says.
TEST_F(driver_fixture, reads_the_revision_from_the_board_controller) {
  struct revision_case {
    bool controller;
    uint8_t code;
    USHORT revision;
    bool newer;
  };
  // ((c & 0x70) << 4) | (c & 0x0F): the three high bits are the major byte.
  const revision_case cases[] = {{true, 0x35, 0x305, true}, {true, 0x24, 0x204, false},
                                 {true, 0x7F, 0x70F, true}, {false, 0x35, 0, false}};
  for (const revision_case& c : cases) {
    SCOPED_TRACE(c.code);
    TearDown();
    SetUp();
    card->with([&] {
      card->controller_present = c.controller;
      card->controller_code = c.code;
    });
    add_and_start();
    EXPECT_EQ(ext()->hardware_revision, c.revision);
    EXPECT_EQ(bool(ext()->newer_hardware), c.newer);
    HANDLE h = open_card();
    dravik::device_info_block info{};
    ASSERT_EQ(call(h, IOCTL_DRAVIK_GET_DEVICE_INFO, nullptr, 0, &info, sizeof(info)).status, STATUS_SUCCESS);
    // With a controller its revision replaces the cached bytes 4..5; without, the EEPROM's stay.
    EXPECT_EQ(info.eeprom[4] | info.eeprom[5] << 8, c.controller ? c.revision : 0x305);
    ULONG bit = 0;
    // The request depends on the newer-hardware flag: revisions 0x305 and 0x70F are answered,
    // while 0x204 and a board without a controller are refused.
    EXPECT_EQ(call(h, IOCTL_DRAVIK_GET_BOARD_BIT, nullptr, 0, &bit, 4).status,
              c.newer ? STATUS_SUCCESS : STATUS_NOT_SUPPORTED);
    close(h);
  }
}

TEST_F(driver_fixture, a_malformed_serial_number_gives_the_default_image) {
  struct serial_case {
    const char* serial;
    bool valid;
  };
  // The accepted rows have two digits, a capital letter and five digits. The others each break one
  // thing: a lower-case letter, the letter M, a letter in second place, and a blank at the end.
  // The M row shows that a capital letter alone is not enough.
  const serial_case cases[] = {{"13E01001", true}, {"07L99999", true}, {"13e01001", false},
                               {"13M01001", false}, {"1AE01001", false}, {"13E0100 ", false}};
  for (const serial_case& c : cases) {
    SCOPED_TRACE(c.serial);
    TearDown();
    SetUp();
    card->with([&] {
      // Copies the eight characters without a terminator into bytes 8 to 15, so the clock that
      // begins at byte 16 is left alone.
      memcpy(card->eeprom + 8, c.serial, 8);
      card->eeprom[16] = 0x40;  // a clock of its own, 0x40 (0.1 Hz units)
      // A marker far from the checked fields. It tells whether the whole image was kept (0x5A) or
      // replaced by the default one (0).
      card->eeprom[300] = 0x5A;
    });
    add_and_start();
    HANDLE h = open_card();
    dravik::device_info_block info{};
    ASSERT_EQ(call(h, IOCTL_DRAVIK_GET_DEVICE_INFO, nullptr, 0, &info, sizeof(info)).status, STATUS_SUCCESS);
    // The length is given explicitly, so the eight characters need no terminator after them.
    const std::string serial(info.serial, 8);
    EXPECT_EQ(info.device_kind, 0);
    EXPECT_EQ(info.zero, 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(info.eeprom + 8), 8), serial);
    if (c.valid) {
      EXPECT_EQ(serial, c.serial);
      EXPECT_EQ(info.eeprom[0], 3);
      EXPECT_EQ(info.eeprom[300], 0x5A);
      // Only byte 16 was written above, so this value also relies on bytes 17 to 19 of the
      // fixture's image being zero.
      EXPECT_EQ(get32(info.eeprom + 16), 0x40u);
    } else {
      // Defaults: model 1, layout 6, revision 0x100, serial 13E01001, clock 10^9.
      EXPECT_EQ(serial, "13E01001");
      EXPECT_EQ(info.eeprom[0], 1);
      EXPECT_EQ(info.eeprom[1], 6);
      EXPECT_EQ(info.eeprom[2] | info.eeprom[3] << 8, 0x100);
      EXPECT_EQ(info.eeprom[4] | info.eeprom[5] << 8, 0x305) << "the controller's revision";
      EXPECT_EQ(get32(info.eeprom + 16), 1000000000u);
      EXPECT_EQ(info.eeprom[300], 0);
      // Only the cache: the EEPROM itself keeps what it had.
      EXPECT_EQ(card->with([&] { return std::string(reinterpret_cast<char*>(card->eeprom + 8), 8); }), c.serial);
    }
    close(h);
  }
}

TEST_F(driver_fixture, uses_the_auxiliary_port_from_revision_0x200) {
  // The two values lie on either side of the limit. They are stored low byte first: 0x1FF as FF 01
  // and 0x200 as 00 02. Bytes 2 and 3 are used because the controller's revision replaces bytes 4
  // and 5 in the cache.
  for (USHORT revision : {USHORT(0x1FF), USHORT(0x200)}) {
    SCOPED_TRACE(revision);
    TearDown();
    SetUp();
    card->with([&] {
      card->eeprom[2] = UCHAR(revision);
      card->eeprom[3] = UCHAR(revision >> 8);
    });
    add_and_start();
    HANDLE h = open_card();
    ULONG status[2] = {};
    const result r = call(h, IOCTL_DRAVIK_AUX_PORT_GET_STATUS, nullptr, 0, status, 8);
    if (revision >= 0x200) {
      EXPECT_EQ(r.status, STATUS_SUCCESS);
      EXPECT_EQ(status[0], 0xA0A0u);
      EXPECT_EQ(status[1], 0xB0B0u);
    } else {
      EXPECT_EQ(r.status, STATUS_NOT_SUPPORTED);
    }
    close(h);
  }
}

TEST_F(driver_fixture, admits_one_handle_at_a_time) {
  add_and_start();
  HANDLE first = open_card();
  HANDLE second = nullptr;
  EXPECT_EQ(open(&second), STATUS_DEVICE_BUSY);
  ULONG version = 0;
  // The refused second open must not have disturbed the handle that was there first.
  EXPECT_EQ(call(first, IOCTL_DRAVIK_GET_INTERFACE_VERSION, nullptr, 0, &version, 4).status, STATUS_SUCCESS);
  close(first);
  HANDLE third = open_card();
  EXPECT_NE(third, nullptr);
}

// Walks the plug and play states in order. An open handle blocks a query-stop but not a
// query-remove. A pending or completed stop blocks opening, and a cancel brings the started state
// back.
TEST_F(driver_fixture, query_stop_is_refused_while_open_and_a_stopped_card_is_not_opened) {
  add_and_start();
  HANDLE h = open_card();
  EXPECT_EQ(machine->pnp(IRP_MN_QUERY_STOP_DEVICE), STATUS_DEVICE_BUSY);
  EXPECT_EQ(machine->pnp(IRP_MN_QUERY_REMOVE_DEVICE), STATUS_SUCCESS) << "accepted with a handle open";
  EXPECT_EQ(ext()->pnp_state, ULONG(pnp_remove_pending));
  EXPECT_EQ(machine->pnp(IRP_MN_CANCEL_REMOVE_DEVICE), STATUS_SUCCESS);
  EXPECT_EQ(ext()->pnp_state, ULONG(pnp_started));
  close(h);

  EXPECT_EQ(machine->pnp(IRP_MN_QUERY_STOP_DEVICE), STATUS_SUCCESS);
  HANDLE refused = nullptr;
  EXPECT_EQ(open(&refused), STATUS_DEVICE_NOT_READY) << "stop pending";
  EXPECT_EQ(machine->pnp(IRP_MN_CANCEL_STOP_DEVICE), STATUS_SUCCESS);
  EXPECT_EQ(ext()->pnp_state, ULONG(pnp_started));
  // Opening proves that the cancelled stop left the card usable. The handle is closed at once
  // because the next query-stop would be refused while it is open.
  close(open_card());

  EXPECT_EQ(machine->pnp(IRP_MN_QUERY_STOP_DEVICE), STATUS_SUCCESS);
  EXPECT_EQ(machine->pnp(IRP_MN_STOP_DEVICE), STATUS_SUCCESS);
  EXPECT_EQ(sim::live().mappings, 0);
  EXPECT_EQ(sim::live().interrupts, 0);
  EXPECT_EQ(open(&refused), STATUS_DEVICE_NOT_READY) << "stopped";
  // A new start maps the card again and it opens.
  EXPECT_EQ(start(), STATUS_SUCCESS);
  EXPECT_EQ(sim::live().mappings, 2);
  HANDLE again = open_card();
  // Switching the supply on shows that the restarted card takes hardware requests, beyond merely
  // being mapped and open.
  EXPECT_EQ(send(again, IOCTL_DRAVIK_SET_POWER, ULONG(1)), STATUS_SUCCESS);
}

TEST_F(driver_fixture, closing_switches_the_card_off) {
  add_and_start();
  HANDLE h = open_card();
  EXPECT_EQ(send(h, IOCTL_DRAVIK_SET_POWER, ULONG(1)), STATUS_SUCCESS);
  // Confirms that the supply really was on; otherwise finding it off after the close would prove
  // nothing.
  EXPECT_TRUE(card->with([&] { return card->supply_on; }));
  close(h);
  EXPECT_FALSE(card->with([&] { return card->supply_on; }));
  EXPECT_FALSE(ext()->powered);
  EXPECT_EQ(ext()->monitor_thread, nullptr);
  EXPECT_EQ(sim::live().threads, 0);
}

TEST_F(driver_fixture, cleanup_ends_a_pending_notification_so_the_card_reopens) {
  add_and_start();
  HANDLE h = open_card();
  async_request wait;
  issue(h, wait, IOCTL_DRAVIK_WAIT_NOTIFICATION, nullptr, 0, nullptr, 0);
  ASSERT_TRUE(wait.pended);
  // The client closes without CancelIo: the close must still reach the driver.
  sim::close(h);
  EXPECT_EQ(wait.wait(), STATUS_CANCELLED);
  EXPECT_EQ(wait.information(), 0u);
  // The handle's close can follow the cancelled request a little later, so the test polls for it
  // before opening again.
  EXPECT_TRUE(eventually([&] { return sim::closed(h); }));
  handles.clear();
  HANDLE again = nullptr;
  EXPECT_EQ(open(&again), STATUS_SUCCESS);
}

// A card streaming on DDC 0 with two reads in its slots, one queued, and the notification
// pending.
struct busy_card {
  HANDLE h = nullptr;
  // Declared before the requests that use them: members are destroyed in reverse order, so the
  // buffers outlive the reads.
  page_buffer buffers[3] = {page_buffer(4096), page_buffer(4096), page_buffer(4096)};
  async_request reads[3];
  async_request notification;
};

class busy_fixture : public driver_fixture {
 protected:
  // Returns void because the ASSERT macros need it. The reads are issued in order, so the first
  // two take the slots and the third is left in the queue.
  void make_busy(busy_card& b) {
    add_and_start();
    b.h = configured_card();
    const dravik::ddc_configuration record = ddc_record();
    ASSERT_EQ(call(b.h, IOCTL_DRAVIK_DDC_CH0_CONFIGURE, &record, sizeof(record)).status, STATUS_SUCCESS);
    for (int i = 0; i < 3; ++i) {
      issue(b.h, b.reads[i], IOCTL_DRAVIK_DDC_CH0_READ, nullptr, 0, b.buffers[i].data, 4096);
      ASSERT_TRUE(b.reads[i].pended);
    }
    issue(b.h, b.notification, IOCTL_DRAVIK_WAIT_NOTIFICATION, nullptr, 0, nullptr, 0);
    ASSERT_TRUE(b.notification.pended);
  }
};

// The handle stays open through the surprise removal. Requests that need the card are then refused
// without a register access, while those with nothing left to do still succeed.
TEST_F(busy_fixture, surprise_removal_ends_the_streams_and_refuses_register_requests) {
  busy_card b;
  make_busy(b);
  EXPECT_EQ(machine->pnp(IRP_MN_SURPRISE_REMOVAL), STATUS_SUCCESS);
  for (auto& r : b.reads) {
    EXPECT_EQ(r.wait(), STATUS_CANCELLED);
    EXPECT_EQ(r.information(), 0u);
  }
  EXPECT_FALSE(card->with([&] { return card->supply_on; }));
  EXPECT_EQ(sim::live().mappings, 0);

  // Starts at 1 so that the 0 expected below must have been written by the driver.
  ULONG value = 1;
  EXPECT_EQ(call(b.h, IOCTL_DRAVIK_IS_CONNECTED, nullptr, 0, &value, 4).status, STATUS_SUCCESS);
  EXPECT_EQ(value, 0u);
  // Both access counts are taken before the refused requests and compared after them, which shows
  // that none of those requests reached the card.
  const uint64_t writes = card_writes();
  const auto reads_before = card->with([&] { return card->reads; });
  EXPECT_EQ(call(b.h, IOCTL_DRAVIK_GET_TEMPERATURE, nullptr, 0, &value, 4).status, STATUS_DEVICE_REMOVED);
  EXPECT_EQ(send(b.h, IOCTL_DRAVIK_SET_POWER, ULONG(1)), STATUS_DEVICE_REMOVED);
  EXPECT_EQ(send(b.h, IOCTL_DRAVIK_SET_POWER, ULONG(0)), STATUS_SUCCESS) << "already off";
  EXPECT_EQ(call(b.h, IOCTL_DRAVIK_DDC_CH0_STOP).status, STATUS_SUCCESS);
  EXPECT_EQ(card_writes(), writes);
  EXPECT_EQ(card->with([&] { return card->reads; }), reads_before);

  // The removal waits for the handle to close; then the notification ends with it.
  close(b.h);
  EXPECT_EQ(b.notification.wait(), STATUS_CANCELLED);
  HANDLE h = nullptr;
  // The device object is still there, since the remove request comes only on the next line, but
  // new opens are already turned away.
  EXPECT_EQ(open(&h), STATUS_DELETE_PENDING);
  EXPECT_EQ(machine->pnp(IRP_MN_REMOVE_DEVICE), STATUS_SUCCESS);
}

// The card is still present here, so the removal itself has to cancel the requests, switch the
// supply off, end the temperature thread and unmap the windows, all with the client's handle still
// open.
TEST_F(busy_fixture, removal_without_surprise_removal_first_takes_the_off_path) {
  busy_card b;
  make_busy(b);
  EXPECT_EQ(machine->pnp(IRP_MN_QUERY_REMOVE_DEVICE), STATUS_SUCCESS);
  EXPECT_EQ(machine->pnp(IRP_MN_REMOVE_DEVICE), STATUS_SUCCESS);
  for (auto& r : b.reads) EXPECT_EQ(r.wait(), STATUS_CANCELLED);
  EXPECT_EQ(b.notification.wait(), STATUS_CANCELLED);
  EXPECT_FALSE(card->with([&] { return card->supply_on; }));
  EXPECT_EQ(sim::live().threads, 0) << "temperature thread ended";
  EXPECT_EQ(sim::live().mappings, 0);
  EXPECT_TRUE(sim::enabled_interfaces().empty());
  // The handle outlives the device object's removal; its requests find the lock removed.
  ULONG version = 0;
  EXPECT_EQ(call(b.h, IOCTL_DRAVIK_GET_INTERFACE_VERSION, nullptr, 0, &version, 4).status,
            STATUS_DELETE_PENDING);
}

// A card pulled in the middle of an EEPROM page write comes back power-cycled: the bytes
// the write had put into the bus's FIFO are gone, and the next start reads the EEPROM as
// the committed page writes left it.
TEST_F(driver_fixture, a_card_pulled_during_an_eeprom_write_starts_again_from_what_the_eeprom_holds) {
  add_and_start();
  HANDLE h = open_card();
  const std::vector<uint8_t> before =
      card->with([&] { return std::vector<uint8_t>(card->eeprom, card->eeprom + dravik::eeprom_size); });
  // Ten bytes at 118 go as two page writes, 118 to 123 and 124 to 127. The card is pulled
  // once the second one's address and its four bytes are in the FIFO, before its start.
  const std::vector<uint8_t> data = test_image(10);
  int fifo_writes = 0;
  card->with([&] {
    card->watch = [&](const card_model::access& a) {
      // The count comes last in the condition, so only writes to this register advance it. The
      // first page write takes two address bytes and six data bytes, 8 in all; the second has two
      // and four, 6 in all. The card therefore goes at the 14th write, before the second page
      // write is started.
      if (a.write && a.window == 'B' && a.offset == 0x90C && ++fifo_writes == 8 + 6) sim::pull_card(true);
    };
  });
  const dravik::eeprom_range range{118, 10};
  // The range goes in as the input buffer and the bytes to write travel in the output buffer,
  // which is why the const has to be cast away.
  EXPECT_EQ(call(h, IOCTL_DRAVIK_WRITE_EEPROM, &range, sizeof(range), const_cast<uint8_t*>(data.data()), 10).status,
            STATUS_UNEXPECTED_IO_ERROR);
  // The callback holds a reference to the local counter, so it must be gone before the test
  // returns. Taking it off here also keeps the next start out of the count.
  card->with([&] { card->watch = nullptr; });
  // A lower count would mean that the card was never pulled, and a higher one that writes still
  // reached it afterwards. The expected image below would fit neither case.
  ASSERT_EQ(fifo_writes, 14);

  ASSERT_EQ(machine->pnp(IRP_MN_SURPRISE_REMOVAL), STATUS_SUCCESS);
  close(h);
  ASSERT_EQ(machine->pnp(IRP_MN_REMOVE_DEVICE), STATUS_SUCCESS);
  // The card loses its volatile state while it is still out, and only then becomes visible on the
  // bus again for the new start.
  card->reinserted();
  sim::pull_card(false);
  add_and_start();

  std::vector<uint8_t> expected = before;
  // Six bytes, 118 to 123, come from the committed page write. Bytes 124 to 127 keep their earlier
  // values.
  std::copy(data.begin(), data.begin() + 6, expected.begin() + 118);
  const std::vector<uint8_t> stored =
      card->with([&] { return std::vector<uint8_t>(card->eeprom, card->eeprom + dravik::eeprom_size); });
  EXPECT_TRUE(stored == expected) << "the EEPROM holds the first page write and nothing of the second";
  // The comparison above prints no contents, so this names the first byte that differs and stops
  // there. Both sizes bound the loop in case the vectors differ in length.
  for (size_t i = 0; i < stored.size() && i < expected.size(); ++i)
    if (stored[i] != expected[i]) {
      ADD_FAILURE() << "EEPROM byte " << i << " is " << int(stored[i]) << ", expected " << int(expected[i]);
      break;
    }
  h = open_card();
  dravik::device_info_block info{};
  ASSERT_EQ(call(h, IOCTL_DRAVIK_GET_DEVICE_INFO, nullptr, 0, &info, sizeof(info)).status, STATUS_SUCCESS);
  // The whole image can be compared although the cache takes bytes 4 and 5 from the controller,
  // because the fixture's controller and EEPROM both give 0x305.
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), info.eeprom)) << "the start read what the EEPROM holds";
  EXPECT_EQ(std::string(info.serial, 8), "13E01001");
  close(h);
}

// Sleep ends the reads as a removal does, but the device stays: the notification completes with
// success instead of being cancelled, and the same handle works again after the wake.
TEST_F(busy_fixture, system_sleep_takes_the_off_path_and_wake_resets_the_board) {
  busy_card b;
  make_busy(b);
  card->with([&] { card->log_accesses = true; });
  EXPECT_EQ(machine->set_system_power(PowerSystemSleeping3), STATUS_SUCCESS);
  for (auto& r : b.reads) EXPECT_EQ(r.wait(), STATUS_CANCELLED);
  // The client is told (success, 0 bytes) and finds no overheat.
  EXPECT_EQ(b.notification.wait(), STATUS_SUCCESS);
  EXPECT_EQ(b.notification.information(), 0u);
  // Starts with bit 0 set, so the cleared bit found below must come from the driver's answer.
  ULONG state = 1;
  EXPECT_EQ(call(b.h, IOCTL_DRAVIK_GET_DEVICE_STATE, nullptr, 0, &state, 4).status, STATUS_SUCCESS);
  EXPECT_EQ(state & 1, 0u);
  EXPECT_FALSE(ext()->powered);
  // The configuration does not survive the sleep, so a client has to configure the card again
  // before it streams.
  EXPECT_FALSE(ext()->configured.load());
  EXPECT_FALSE(card->with([&] { return card->supply_on; }));
  EXPECT_EQ(machine->reported_power(), PowerDeviceD3);
  EXPECT_EQ(send(b.h, IOCTL_DRAVIK_SET_POWER, ULONG(1)), STATUS_POWER_STATE_INVALID);

  // Drops the accesses of the way down, so that entry 0 of the log is the first access made by the
  // wake.
  card->with([&] { card->accesses.clear(); });
  EXPECT_EQ(machine->set_system_power(PowerSystemWorking), STATUS_SUCCESS);
  EXPECT_EQ(machine->reported_power(), PowerDeviceD0);
  // The board reset opens with window B 0xA1C = 0xFFFFFFFF and the enables cleared.
  const auto log = card->with([&] { return card->accesses; });
  // Stops the test on a short log, because the next lines index entries 0 and 1.
  ASSERT_GE(log.size(), 2u);
  EXPECT_TRUE(log[0].write && log[0].window == 'B' && log[0].offset == 0xA1C && log[0].value == 0xFFFFFFFF);
  EXPECT_TRUE(log[1].write && log[1].offset == 0x820 && log[1].value == 0);
  card->with([&] { card->log_accesses = false; });
  EXPECT_EQ(send(b.h, IOCTL_DRAVIK_SET_POWER, ULONG(1)), STATUS_SUCCESS);
}

}  // namespace
}  // namespace driver_test

namespace driver_test {
namespace {

// The simulated kernel's own checks, which every other test leans on.
TEST_F(driver_fixture, the_simulated_kernel_reports_what_a_real_one_would_not_survive) {
  add_and_start();
  // The address is taken while the window is mapped, so that it can be used after the stop has
  // unmapped it.
  PUCHAR window = ext()->window_a;
  // A register read after the window was unmapped is reported, not answered by the card.
  EXPECT_EQ(machine->pnp(IRP_MN_QUERY_STOP_DEVICE), STATUS_SUCCESS);
  EXPECT_EQ(machine->pnp(IRP_MN_STOP_DEVICE), STATUS_SUCCESS);
  const uint64_t reads = card->with([&] { return card->reads; });
  EXPECT_EQ(READ_REGISTER_ULONG(reinterpret_cast<volatile ULONG*>(window + 0x28)), 0xFFFFFFFFu);
  EXPECT_EQ(card->with([&] { return card->reads; }), reads);
  // A wait with a time limit at dispatch level.
  KEVENT event;
  // Nothing ever signals this event, so the wait below cannot succeed by being satisfied.
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  KIRQL irql;
  KeRaiseIrql(DISPATCH_LEVEL, &irql);
  LARGE_INTEGER timeout;
  // A negative value is relative and counts units of 100 ns, so this is a wait of 1 ms. At
  // dispatch level a thread must not block, and only a zero timeout would be allowed.
  timeout.QuadPart = -10000;
  EXPECT_NE(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &timeout), STATUS_SUCCESS);
  KeLowerIrql(irql);
  const std::vector<std::string> seen = sim::violations();
  // Exactly two reports, in the order they were provoked: the read of the unmapped window, then
  // the wait.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_NE(seen[0].find("after the window was unmapped"), std::string::npos) << seen[0];
  EXPECT_NE(seen[1].find("at IRQL 2"), std::string::npos) << seen[1];
  // Both violations were provoked on purpose, so they are cleared before the card is started
  // again.
  sim::clear_violations();
  EXPECT_EQ(start(), STATUS_SUCCESS);
}

TEST_F(driver_fixture, a_register_access_that_bypasses_the_register_routines_faults) {
  // This style runs the test program afresh for the child process instead of carrying on from a
  // bare fork, which matters in a process that has other threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  add_and_start();
  volatile ULONG* level = reinterpret_cast<volatile ULONG*>(ext()->window_a + 0x28);
  // The pointer is volatile, so the read takes place even though its value is discarded. It
  // happens in the child process, whose error output must match the message with the offset 0x28
  // added above.
  EXPECT_DEATH((void)*level, "direct access to a register window at offset 0x28");
}

}  // namespace
}  // namespace driver_test
