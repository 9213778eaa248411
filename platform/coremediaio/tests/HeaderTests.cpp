/*
 * Checks the conversions between text, four-character codes and custom property names, and that
 * these headers compile ahead of the gtest header.
 */
#include "platform/coremediaio/ExtensionDevice.h"
#include "platform/coremediaio/ExtensionProperties.h"
#include "platform/coremediaio/ExtensionProvider.h"
#include "platform/coremediaio/ExtensionStream.h"
#include "platform/coremediaio/InProcessTransport.h"
#include "platform/coremediaio/ObjectSystem.h"
#include "platform/coremediaio/PixelBuffer.h"
#include "platform/coremediaio/SampleBuffer.h"
#include "platform/coremediaio/SimpleQueue.h"
#include "platform/coremediaio/Time.h"
#include "platform/coremediaio/Transport.h"
#include "platform/coremediaio/Types.h"
#include "platform/coremediaio/UnixSocketTransport.h"
#include "platform/coremediaio/VideoFormatDescription.h"

#include <gtest/gtest.h>

namespace platform::coremediaio {
namespace {

TEST(TypesTest, FourCharCodesAndCustomPropertyNames) {
  // The first character lands in the highest byte: '4' is 0x34, so "420v" starts with 34.
  EXPECT_EQ(fourCharCode("420v"), 0x34323076u);
  EXPECT_EQ(fourCharCode("scpi"), 0x73637069u);
  // A text that is not four characters long gives 0.
  EXPECT_EQ(fourCharCode("abc"), 0u);
  EXPECT_EQ(fourCharCodeString(0x42475241u), "BGRA");
  EXPECT_EQ(customPropertyName("logg"), "4cc_logg_glob_0000");
  EXPECT_EQ(selectorOfCustomPropertyName("4cc_logg_glob_0000"), 0x6c6f6767u);
  // Zero also means that a name does not fit the pattern, here because of its last digit.
  EXPECT_EQ(selectorOfCustomPropertyName("4cc_logg_glob_0001"), 0u);
  EXPECT_EQ(selectorOfCustomPropertyName("logg"), 0u);
}

}  // namespace
}  // namespace platform::coremediaio
