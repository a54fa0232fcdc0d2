// The tool's names and words: ports, modules, numbers, status and fault bits.
#include <gtest/gtest.h>

#include <string>

#include "diag.h"
#include "m7401.h"

namespace {

// Feeds text to the diag parsers and numeric codes to the diag formatters, and compares the
// results with fixed values. The parser tests are tables in which -1 marks text that must be
// refused. Accepted text is checked for its value as well, while after a refusal only the refusal
// itself counts.
TEST(DiagWords, PortsAreCom1ToCom8) {
  const struct {
    const char* text;
    int index;  // -1: refused
  } cases[] = {{"COM1", 0}, {"com8", 7}, {"Com3", 2}, {"5", 4}, {"COM01", 0},
               {"COM0", -1}, {"COM9", -1}, {"9", -1}, {"COM", -1}, {"", -1},
               {"COMx", -1}, {"COM0x1", -1}, {"COM0X3", -1}, {"0X3", -1}, {"0x3", -1}, {"COM-1", -1}, {"COM1 ", -1}, {"ttyS0", -1}};
  for (const auto& c : cases) {
    int index = -99;
    EXPECT_EQ(diag::ParsePort(c.text, &index), c.index >= 0) << c.text;
    if (c.index >= 0) {
      EXPECT_EQ(index, c.index) << c.text;
    }
  }
}

TEST(DiagWords, ModulesByNameBeginningOrAddressOnly) {
  // An empty text is formally a beginning of every name, so it needs its own refusal. "0x10"
  // equals 16 but is refused too, because addresses are taken in decimal only.
  const struct {
    const char* text;
    int address;  // -1: refused
  } cases[] = {{"accelerator", M7401_ACCELERATOR}, {"A", M7401_ACCELERATOR}, {"0", M7401_ACCELERATOR},
               {"bias", M7401_BIAS}, {"16", M7401_BIAS}, {"Fil", M7401_FILAMENT},
               {"17", M7401_FILAMENT}, {"lens", M7401_LENS}, {"18", M7401_LENS},
               // Any other address would drive both select lines off and reach
               // the Accelerator under another name.
               {"1", -1}, {"19", -1}, {"0x10", -1}, {"biass", -1}, {"x", -1}, {"", -1}};
  for (const auto& c : cases) {
    const diag::ModuleInfo* module = diag::ParseModule(c.text);
    if (c.address < 0) {
      EXPECT_EQ(module, nullptr) << c.text;
    } else {
      // ASSERT stops the test here on a null module, which the next line would dereference.
      ASSERT_NE(module, nullptr) << c.text;
      EXPECT_EQ(module->address, c.address) << c.text;
    }
  }
}

TEST(DiagWords, NumbersAreWholeDecimalOrHexWithinTheirRange) {
  const struct {
    const char* text;
    long value;  // -1: refused (range 0..127)
  } cases[] = {{"0", 0}, {"127", 127}, {"0x7f", 127}, {"0X1A", 26}, {"128", -1}, {"0x80", -1},
               {"-1", -1}, {"+1", -1}, {"1x", -1}, {" 1", -1}, {"0x", -1}, {"", -1},
               {"99999999999999999999", -1}};
  for (const auto& c : cases) {
    long value = -99;
    EXPECT_EQ(diag::ParseNumber(c.text, 0, 127, &value), c.value >= 0) << c.text;
    if (c.value >= 0) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
}

TEST(DiagWords, StatusAndFaultBitsInWords) {
  EXPECT_EQ(diag::StatusWords(0x00), "output off");
  EXPECT_EQ(diag::StatusWords(0x0F),
            "output ON, watchdog armed, settled at its set value, fault flags latched");
  // 0xA0 is 0x80 + 0x20. The bit that has words comes first and the one without follows as hex,
  // although 0x20 is the lower bit.
  EXPECT_EQ(diag::StatusWords(0xA0), "output off, last request refused, bit 0x20");
  EXPECT_EQ(diag::FaultWords(0x00), "none");
  EXPECT_EQ(diag::FaultWords(0x11), "watchdog expired (output switched off), restarted (power-up or reset)");
  EXPECT_EQ(diag::FaultWords(0x06),
            "a request with a bad checksum was dropped, a malformed or unknown request was refused");
  EXPECT_EQ(diag::FaultWords(0x88), "bit 0x08, bit 0x80");
}

TEST(DiagWords, ResultCodes) {
  EXPECT_EQ(diag::LibraryCodeText(M7401_ERR_READ), "-4 cannot read from the port");
  EXPECT_EQ(diag::LibraryCodeText(M7401_ERR_CHECKSUM), "-7 wrong checksum");
  EXPECT_EQ(diag::LibraryCodeText(-42), "-42 unknown code");
  // Code 6 needs its own words ahead of the system's error texts, because on Linux errno 6 has a
  // different meaning. Code 16 below shows the system text for EBUSY.
  EXPECT_EQ(diag::PortResultText(M7401_ERROR_INVALID_HANDLE), "6 port closed");
  EXPECT_EQ(diag::PortResultText(16), "16 Device or resource busy");
  EXPECT_EQ(diag::FirmwareText(0x0103), "1.03 (0x0103)");
}

}  // namespace
