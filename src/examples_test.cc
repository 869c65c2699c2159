// The palettes to draw with: the colours defined in code are the Palm OS ones.
#include <gtest/gtest.h>

#include "test_support.h"

namespace {

TEST(Palettes, ColoursAtKnownIndices) {
  const std::vector<uint32_t> system = palm_system_palette();
  ASSERT_EQ(system.size(), 256u);
  const struct {
    const char* what;
    std::vector<uint32_t> palette;
    int index;
    uint32_t colour;
  } cases[] = {
      {"system: white first", system, 0, 0xFFFFFF},
      {"system: green changes fastest", system, 1, 0xFFCCFF},
      {"system: blue steps every 6 entries", system, 6, 0xFFFFCC},
      {"system: red steps every 18 entries", system, 18, 0xCCFFFF},
      {"system: the second half of the cube holds the dark blues", system, 108, 0xFFFF66},
      {"system: last of the cube", system, 214, 0x003300},
      {"system: first of the extra greys", system, 215, 0x111111},
      {"system: light grey among the Windows colours", system, 225, 0xC0C0C0},
      {"system: last of the Windows colours", system, 229, 0x008080},
      {"system: black from here", system, 230, 0x000000},
      {"system: black to the end", system, 255, 0x000000},
      {"2-bit greys start black", grey_ramp(2), 0, 0x000000},
      {"2-bit greys step by 0x55", grey_ramp(2), 1, 0x555555},
      {"2-bit greys end white", grey_ramp(2), 3, 0xFFFFFF},
      {"4-bit greys step by 0x11", grey_ramp(4), 1, 0x111111},
      {"4-bit greys end white", grey_ramp(4), 15, 0xFFFFFF},
      {"1-bit: black then white", grey_ramp(1), 1, 0xFFFFFF},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.palette.at(c.index), c.colour);
  }
}

}  // namespace
