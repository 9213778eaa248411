#pragma once

// Apple events, as far as this system sends them: an address of a process by its serial
// number, an event of a class and identifier to that address, and its sending. The one event
// the stand-in delivers is the core restart event to the system process (serial number 0, 1),
// which goes to the system-extension "system" (its restart completes what waits for a restart;
// the machine is never restarted). Any thread.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform::coreservices {

using OSErr = std::int16_t;
using OSStatus = std::int32_t;
using FourCharCode = std::uint32_t;
using DescType = FourCharCode;
using AEEventClass = FourCharCode;
using AEEventID = FourCharCode;
using AESendMode = std::int32_t;
using AEReturnID = std::int16_t;
using AETransactionID = std::int32_t;

constexpr FourCharCode fourCharCode(const char (&code)[5]) {
  return (static_cast<FourCharCode>(static_cast<unsigned char>(code[0])) << 24) |
         (static_cast<FourCharCode>(static_cast<unsigned char>(code[1])) << 16) |
         (static_cast<FourCharCode>(static_cast<unsigned char>(code[2])) << 8) |
         static_cast<FourCharCode>(static_cast<unsigned char>(code[3]));
}

inline constexpr OSErr noErr = 0;
inline constexpr OSErr paramErr = -50;
inline constexpr OSErr procNotFound = -600;
inline constexpr OSErr errAEEventNotHandled = -1708;

inline constexpr DescType typeProcessSerialNumber = fourCharCode("psn ");
inline constexpr AEEventClass kCoreEventClass = fourCharCode("aevt");
inline constexpr AEEventID kAERestart = fourCharCode("rest");
inline constexpr AESendMode kAENoReply = 0x00000001;
inline constexpr AEReturnID kAutoGenerateReturnID = -1;
inline constexpr AETransactionID kAnyTransactionID = 0;

struct ProcessSerialNumber {
  std::uint32_t highLongOfPSN = 0;
  std::uint32_t lowLongOfPSN = 0;
};
inline constexpr std::uint32_t kSystemProcess = 1;

// A typed value.
struct AEDesc {
  DescType descriptorType = 0;
  std::vector<std::byte> data;
};
using AEAddressDesc = AEDesc;

struct AppleEvent {
  AEEventClass eventClass = 0;
  AEEventID eventID = 0;
  AEAddressDesc target;
  AEReturnID returnID = 0;
  AETransactionID transactionID = 0;
};

// A descriptor of the type holding a copy of the bytes. A process serial number must be 8 bytes
// (paramErr otherwise); a null result or data with a size is paramErr.
OSErr AECreateDesc(DescType typeCode, const void* dataPtr, std::size_t dataSize, AEDesc* result);

// An event to the target; a target that is not a process serial number is paramErr.
OSErr AECreateAppleEvent(AEEventClass eventClass, AEEventID eventID, const AEAddressDesc* target, AEReturnID returnID,
                         AETransactionID transactionID, AppleEvent* result);

// Sends the event. Only the no-reply mode is supported (no reply record). The system process
// takes the restart event (procNotFound when the "system" could not be told); any other process
// is procNotFound, any other event to the system process errAEEventNotHandled.
OSStatus AESendMessage(const AppleEvent* event, AppleEvent* reply, AESendMode sendMode, long timeOutInTicks);

}  // namespace platform::coreservices
