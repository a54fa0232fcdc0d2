// The USB serial adapters and the ports report, on a /dev and /sys tree of
// the test's own that looks as udev and the kernel lay them out.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "diag.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
namespace fs = std::filesystem;

// A fixture that gives each test a /dev, /sys and /proc tree of its own under a temporary folder.
// SetUp fills it through AddTty, the tests hand paths_ to the diag functions, and TearDown deletes
// the whole tree.
class DiagSystem : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/diag_system_XXXXXX";
    // mkdtemp writes the unique suffix into its argument, so the pattern has to be a writable
    // array.
    root_ = mkdtemp(pattern);
    paths_.dev = (root_ / "dev").string();
    paths_.sys = (root_ / "sys").string();
    paths_.proc = (root_ / "proc").string();
    fs::create_directories(root_ / "dev/serial/by-id");
    fs::create_directories(root_ / "sys/class/tty");
    fs::create_directories(root_ / "proc");

    // An FTDI-style adapter with a stable name and a latency timer, a CDC
    // modem without one, an on-board port, and a name left behind by an
    // adapter that was pulled out.
    AddTty("ttyUSB0", "devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/ttyUSB0", "ftdi_sio");
    // This parent is the USB interface itself, whereas ttyUSB0 above hangs one directory deeper,
    // so lookups have to cope with both depths.
    AddTty("ttyACM0", "devices/pci0000:00/0000:00:14.0/usb1/1-3/1-3:1.0", "cdc_acm");
    AddTty("ttyS0", "devices/platform/serial8250", "serial8250");
    // The latency timer lives in a separate branch that AddTty does not make. ttyACM0 gets none,
    // hence its expected latencyMs of -1.
    fs::create_directories(root_ / "sys/bus/usb-serial/devices/ttyUSB0");
    std::ofstream(root_ / "sys/bus/usb-serial/devices/ttyUSB0/latency_timer") << "1\n";
    // Resolved from dev/serial/by-id, ../../ttyUSB0 is dev/ttyUSB0 inside the test's tree.
    fs::create_symlink("../../ttyUSB0", root_ / "dev/serial/by-id/usb-Serial_Adapter_A10K1234-if00-port0");
    fs::create_symlink("../../ttyUSB7", root_ / "dev/serial/by-id/usb-Serial_Adapter_GONE-if00-port0");
  }
  void TearDown() override { fs::remove_all(root_); }

  // /dev/<name>, and /sys/class/tty/<name> linked into the device tree at
  // `parent` (relative to /sys), whose driver is `driver`.
  void AddTty(const std::string& name, const std::string& parent, const std::string& driver) {
    std::ofstream(root_ / "dev" / name) << "";
    const fs::path device = root_ / "sys" / parent;
    // This has to come before the links, since create_symlink does not make missing parent
    // directories.
    fs::create_directories(device / "tty" / name);
    // No such driver directory is made, so the link dangles and the driver's name can only come
    // from the link's own text, as in cdc_acm.
    fs::create_symlink("../../../bus/drivers/" + driver, device / "driver");
    // Two levels up from <parent>/tty/<name> is <parent>, where the driver link sits.
    fs::create_symlink("../..", device / "tty" / name / "device");
    fs::create_symlink("../../" + parent + "/tty/" + name, root_ / "sys/class/tty" / name);
  }

  fs::path root_;
  diag::SystemPaths paths_;
};

TEST_F(DiagSystem, AdaptersAreTheUsbTtysWithTheirStableNames) {
  const std::vector<diag::Adapter> adapters = diag::ListAdapters(paths_);
  // Must stop the test on a wrong count, because the lines below index both elements.
  ASSERT_EQ(adapters.size(), 2u);
  // ttyACM0 comes first although SetUp adds it second: the expected order is by name.
  EXPECT_EQ(adapters[0].name, "ttyACM0");
  // Device and by-id names are expected under the real /dev, although the scan runs on paths_.dev.
  EXPECT_EQ(adapters[0].device, "/dev/ttyACM0");
  EXPECT_TRUE(adapters[0].byId.empty());
  EXPECT_EQ(adapters[0].driver, "cdc_acm");
  EXPECT_EQ(adapters[0].latencyMs, -1);
  EXPECT_EQ(adapters[1].name, "ttyUSB0");
  EXPECT_THAT(adapters[1].byId, ElementsAre("/dev/serial/by-id/usb-Serial_Adapter_A10K1234-if00-port0"));
  EXPECT_EQ(adapters[1].driver, "ftdi_sio");
  EXPECT_EQ(adapters[1].latencyMs, 1);
}

TEST_F(DiagSystem, PortsReportNamesEachPortsDeviceAndTheAdapterItUses) {
  // Giving all eight ports a value keeps settings from the caller's environment out of the report.
  // COM1 to COM4 are replaced below, and COM5 to COM8 keep paths that do not exist.
  for (int n = 1; n <= 8; ++n)
    setenv(("M7401_COM" + std::to_string(n)).c_str(), (root_ / ("missing-com" + std::to_string(n))).c_str(), 1);
  const std::string byId = (root_ / "dev/serial/by-id/usb-Serial_Adapter_A10K1234-if00-port0").string();
  const std::string gone = (root_ / "dev/serial/by-id/usb-Serial_Adapter_GONE-if00-port0").string();
  setenv("M7401_COM1", byId.c_str(), 1);
  setenv("M7401_COM2", "sim:7403", 1);
  setenv("M7401_COM3", gone.c_str(), 1);
  setenv("M7401_COM4", "sim:7499", 1);
  std::ostringstream out;
  EXPECT_EQ(diag::ReportPorts(out, paths_), diag::kExitOk);
  const std::string report = out.str();
  EXPECT_THAT(report, HasSubstr("COM1  " + byId + "  (M7401_COM1)\n      -> " + (root_ / "dev/ttyUSB0").string() + "\n"));
  // A plain file stands in for the device here.
  EXPECT_THAT(report, HasSubstr("      not a character device: not a serial port\n"));
  // Only the owner's bits are compared, as the rest of the mode depends on the umask.
  EXPECT_THAT(report, HasSubstr("      access: -rw-"));
  EXPECT_THAT(report, HasSubstr("      held by: no process\n"));
  EXPECT_THAT(report, HasSubstr("COM2  sim:7403  (M7401_COM2)\n      simulated 7403"));
  EXPECT_THAT(report, HasSubstr("COM3  " + gone + "  (M7401_COM3)\n      missing: a link to a device that is gone"));
  EXPECT_THAT(report, HasSubstr("COM4  sim:7499  (M7401_COM4)\n      not a device"));
  // Nothing exists at this path, not even a link, so the text is the bare "missing" and not COM3's
  // message about a dangling link.
  EXPECT_THAT(report, HasSubstr("COM8  " + (root_ / "missing-com8").string() + "  (M7401_COM8)\n      missing\n"));
  // One long string also fixes the order of the adapters and their lines. "used as COM1" requires
  // matching the by-id link in M7401_COM1 to ttyUSB0.
  EXPECT_THAT(report, HasSubstr("USB serial adapters:\n"
                                "  /dev/ttyACM0  driver cdc_acm\n"
                                "      (no stable /dev/serial/by-id name)\n"
                                "  /dev/ttyUSB0  driver ftdi_sio  latency timer 1 ms  used as COM1\n"
                                "      /dev/serial/by-id/usb-Serial_Adapter_A10K1234-if00-port0\n"));
  EXPECT_THAT(report, Not(HasSubstr("ttyS0")));
}

TEST(DiagAccess, TheGroupAndWhetherTheUserMayOpen) {
  char pattern[] = "/tmp/diag_access_XXXXXX";
  const fs::path folder = mkdtemp(pattern);
  const fs::path file = folder / "device";
  std::ofstream(file) << "";
  // Setting the mode explicitly makes the expected "-rw-rw----" independent of the umask.
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                            fs::perms::group_write);
  const diag::Access access = diag::InspectAccess(file.string());
  EXPECT_TRUE(access.exists);
  EXPECT_FALSE(access.characterDevice);
  EXPECT_EQ(access.mode, "-rw-rw----");
  // The file's group is the creator's: this process carries it.
  EXPECT_TRUE(access.inGroupNow);
  EXPECT_TRUE(access.mayOpen);
  EXPECT_THAT(diag::AccessText(access), HasSubstr(": may open"));
  EXPECT_FALSE(diag::InspectAccess((folder / "none").string()).exists);
  fs::remove_all(folder);
}

}  // namespace
