#pragma once

// The rules of well-formed UTF-8 for two adjacent bytes, as three tables of sixteen entries
// that the wide checks look up by nibble: the high and the low nibble of the first byte and
// the high nibble of the second. Each bit stands for one kind of fault; a pair is at fault where
// the three entries share a bit. Each bit is set only for the nibbles of its own kind, so
// entries of different kinds never meet in a false fault.
//
// The one rule that needs more than two bytes, that the third and fourth bytes of a sequence
// are continuations and nothing else, is left to the top bit: it marks two continuations in a
// row, which is right exactly where a lead of three bytes stands two places back or one of four
// three places back; the wide checks compare the two.

#include <array>

namespace zelvan::utf8_rules {

using Table = std::array<unsigned char, 16>;

inline constexpr unsigned char kTooShort = 0x01;       // a lead, then no continuation
inline constexpr unsigned char kTooLong = 0x02;        // ASCII, then a continuation
inline constexpr unsigned char kOverlongThree = 0x04;  // 0xE0, then 0x80 to 0x9F
inline constexpr unsigned char kTooLarge = 0x08;       // 0xF4 to 0xFF, then 0x90 to 0xBF
inline constexpr unsigned char kSurrogate = 0x10;      // 0xED, then 0xA0 to 0xBF
inline constexpr unsigned char kOverlongTwo = 0x20;    // 0xC0 or 0xC1, then a continuation
inline constexpr unsigned char kFourBelowOrAbove =     // 0xF0 or 0xF5 to 0xFF, then 0x8_
    0x40;
inline constexpr unsigned char kTwoContinuations = 0x80;

inline constexpr unsigned char kAnyFirstLow = kTooShort | kTooLong | kTwoContinuations;

// The tables are laid out one row per nibble range.
// clang-format off

// By the high nibble of the first byte.
inline constexpr Table kFirstHigh = {
    kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong,  // ASCII
    kTwoContinuations, kTwoContinuations, kTwoContinuations, kTwoContinuations,      // 0x80-0xBF
    kTooShort | kOverlongTwo,                                                        // 0xC_
    kTooShort,                                                                       // 0xD_
    kTooShort | kOverlongThree | kSurrogate,                                         // 0xE_
    kTooShort | kTooLarge | kFourBelowOrAbove,                                       // 0xF_
};

// By the low nibble of the first byte.
inline constexpr Table kFirstLow = {
    kAnyFirstLow | kOverlongThree | kOverlongTwo | kFourBelowOrAbove,  // 0xC0, 0xE0, 0xF0
    kAnyFirstLow | kOverlongTwo,                                       // 0xC1
    kAnyFirstLow,
    kAnyFirstLow,
    kAnyFirstLow | kTooLarge,                                          // 0xF4
    kAnyFirstLow | kTooLarge | kFourBelowOrAbove,                      // 0xF5 to 0xFF
    kAnyFirstLow | kTooLarge | kFourBelowOrAbove,
    kAnyFirstLow | kTooLarge | kFourBelowOrAbove,
    kAnyFirstLow | kTooLarge | kFourBelowOrAbove,
    kAnyFirstLow | kTooLarge | kFourBelowOrAbove,
    kAnyFirstLow | kTooLarge | kFourBelowOrAbove,
    kAnyFirstLow | kTooLarge | kFourBelowOrAbove,
    kAnyFirstLow | kTooLarge | kFourBelowOrAbove,
    kAnyFirstLow | kTooLarge | kFourBelowOrAbove | kSurrogate,         // 0xED, 0xFD
    kAnyFirstLow | kTooLarge | kFourBelowOrAbove,
    kAnyFirstLow | kTooLarge | kFourBelowOrAbove,
};

// By the high nibble of the second byte.
inline constexpr unsigned char kAnyContinuation = kTooLong | kTwoContinuations | kOverlongTwo;
inline constexpr Table kSecondHigh = {
    kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort,
    kAnyContinuation | kOverlongThree | kFourBelowOrAbove,  // 0x8_
    kAnyContinuation | kOverlongThree | kTooLarge,          // 0x9_
    kAnyContinuation | kTooLarge | kSurrogate,              // 0xA_
    kAnyContinuation | kTooLarge | kSurrogate,              // 0xB_
    kTooShort, kTooShort, kTooShort, kTooShort,
};

// clang-format on

}  // namespace zelvan::utf8_rules
