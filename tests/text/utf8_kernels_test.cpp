#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "support/utf8_cases.h"
#include "text/utf8.h"

namespace zelvan {

void PrintTo(const Utf8Kernel& kernel, std::ostream* out) { *out << kernel.name; }

namespace {

// Every kernel this processor runs is held to a decoder written apart from all of them: it
// reads code points by the definition of the encoding (value ranges per length) rather than by
// byte ranges, and gives the length of the longest well-formed prefix.
size_t decoded_prefix(std::string_view bytes) {
  size_t at = 0;
  while (at < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[at]);
    int length = 0;
    uint32_t point = 0;
    if (lead < 0x80) {
      length = 1;
      point = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2;
      point = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3;
      point = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4;
      point = lead & 0x07;
    } else {
      return at;
    }
    if (at + static_cast<size_t>(length) > bytes.size()) return at;
    for (int i = 1; i < length; ++i) {
      const auto next = static_cast<unsigned char>(bytes[at + static_cast<size_t>(i)]);
      if ((next & 0xC0) != 0x80) return at;
      point = point << 6 | (next & 0x3F);
    }
    const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (point < least[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
      return at;
    at += static_cast<size_t>(length);
  }
  return at;
}

class Utf8Kernels : public ::testing::TestWithParam<Utf8Kernel> {
 protected:
  // Checks `bytes` and every prefix of it, each as a string of its own so that nothing past
  // its end is readable, against the decoder.
  void expect_agreement(const std::string& bytes, const std::string& what) {
    for (size_t size = 0; size <= bytes.size(); ++size) {
      const std::string prefix = bytes.substr(0, size);
      ASSERT_EQ(GetParam().valid_prefix(prefix), decoded_prefix(prefix))
          << what << " cut at " << size;
    }
  }
};

TEST(Utf8KernelList, PlainFirstAndTheWidestServesTheCheck) {
  const auto kernels = utf8_kernels();
  ASSERT_FALSE(kernels.empty());
  EXPECT_EQ(kernels.front().name, "plain");
#if defined(__aarch64__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  EXPECT_EQ(kernels.back().name, "neon");
#endif
  const std::string text(200, 'x');
  EXPECT_EQ(valid_utf8_prefix(text + "\xC3"), text.size());
}

// Each case of the conversion tests, with ASCII on either side so that its bytes fall at every
// place of a step of the wide checks and straddle the edges between their vectors.
TEST_P(Utf8Kernels, ConversionCasesAtEveryOffset) {
  for (const testing::Utf8Case& c : testing::utf8_replacement_cases()) {
    for (size_t offset = 0; offset < 70; ++offset) {
      const std::string bytes = std::string(offset, 'a') + c.input + std::string(70, 'b');
      ASSERT_EQ(GetParam().valid_prefix(bytes), decoded_prefix(bytes)) << c.name << " " << offset;
    }
  }
}

// Every run of four bytes drawn from the bytes where the rules change (the ends of each lead's
// range and of the second byte's narrowed ranges), laid across the edge between two vectors and
// between two steps.
TEST_P(Utf8Kernels, EveryFourBytesOfTheEdgesOfTheRules) {
  const unsigned char edges[] = {0x00, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0,
                                 0xC1, 0xC2, 0xDF, 0xE0, 0xE1, 0xEC, 0xED, 0xEE, 0xEF,
                                 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xF7, 0xF8, 0xFF};
  std::string bytes(136, 'q');
  for (const size_t at : {14u, 30u, 63u}) {
    for (const unsigned char a : edges)
      for (const unsigned char b : edges)
        for (const unsigned char c : edges)
          for (const unsigned char d : edges) {
            bytes[at] = static_cast<char>(a);
            bytes[at + 1] = static_cast<char>(b);
            bytes[at + 2] = static_cast<char>(c);
            bytes[at + 3] = static_cast<char>(d);
            const size_t expected = decoded_prefix(bytes);
            if (GetParam().valid_prefix(bytes) != expected)
              FAIL() << std::hex << int{a} << " " << int{b} << " " << int{c} << " " << int{d}
                     << std::dec << " at " << at;
          }
    bytes.assign(136, 'q');
  }
}

// Random text of every sequence length, whole and cut at every length (so a sequence is cut
// off at every place of a step), and the same text with a byte changed here and there.
TEST_P(Utf8Kernels, RandomTextWholeCutAndDamaged) {
  std::mt19937 random(35);
  for (int round = 0; round < 40; ++round) {
    std::string text;
    while (text.size() < 300) {
      const uint32_t kind = random() % 8;
      if (kind < 3) {
        text += static_cast<char>('a' + random() % 26);
        continue;
      }
      uint32_t point = 0;
      do {
        point = kind < 5   ? 0x80 + random() % 0x780
                : kind < 7 ? 0x800 + random() % 0xF800
                           : 0x10000 + random() % 0x100000;
      } while (point >= 0xD800 && point <= 0xDFFF);
      if (point < 0x800) {
        text += static_cast<char>(0xC0 | point >> 6);
      } else if (point < 0x10000) {
        text += static_cast<char>(0xE0 | point >> 12);
        text += static_cast<char>(0x80 | (point >> 6 & 0x3F));
      } else {
        text += static_cast<char>(0xF0 | point >> 18);
        text += static_cast<char>(0x80 | (point >> 12 & 0x3F));
        text += static_cast<char>(0x80 | (point >> 6 & 0x3F));
      }
      if (point >= 0x80) text += static_cast<char>(0x80 | (point & 0x3F));
    }
    expect_agreement(text, "random text");
    std::string damaged = text;
    for (int i = 0; i < 3; ++i) damaged[random() % damaged.size()] = static_cast<char>(random());
    expect_agreement(damaged, "damaged text");
  }
  std::string noise(4096, '\0');
  for (char& byte : noise) byte = static_cast<char>(random());
  expect_agreement(noise.substr(0, 400), "random bytes");
  EXPECT_EQ(GetParam().valid_prefix(noise), decoded_prefix(noise));
}

// A long valid text with one fault, at every place of the last steps: the fault ends the
// prefix exactly where it starts, however far in.
TEST_P(Utf8Kernels, OneFaultAfterALongValidText) {
  const std::string unit = "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 ";
  std::string text;
  while (text.size() < 4096) text += unit;
  for (const std::string fault : {"\x80", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xFF",
                                  "\xE2\x82", "\xF0\x9F\x98"}) {
    for (size_t at = 3900; at < 4096; ++at) {
      const size_t start = decoded_prefix(text.substr(0, at));
      const std::string bytes = text.substr(0, start) + fault + "z";
      ASSERT_EQ(GetParam().valid_prefix(bytes), start) << at;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Runnable, Utf8Kernels,
                         ::testing::ValuesIn(utf8_kernels().begin(), utf8_kernels().end()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zelvan
