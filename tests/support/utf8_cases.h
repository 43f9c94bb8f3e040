#pragma once

#include <string>
#include <vector>

namespace zelvan::testing {

// Bytes and their text: each maximal subpart of an ill-formed UTF-8 sequence replaced by U+FFFD.
struct Utf8Case {
  const char* name;  // says what the case is, in the test's name
  std::string input;
  std::string expected;
};

inline const std::string kReplacement = "\xEF\xBF\xBD";  // U+FFFD

inline std::vector<Utf8Case> utf8_replacement_cases() {
  const std::string& R = kReplacement;
  return {
      {"empty", "", ""},
      {"plain_ascii", "plain ascii text", "plain ascii text"},
      {"nul_and_control_bytes", std::string("nul\0ctl\x01", 8), std::string("nul\0ctl\x01", 8)},
      {"two_three_and_four_byte_sequences", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
       "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"stray_byte_between_letters",
       "a\xFF"
       "b",
       "a" + R + "b"},
      // A truncated sequence is one maximal subpart.
      {"cut_three_byte_sequence", "\xE2\x82", R},
      {"cut_four_byte_sequence_before_a_letter",
       "\xF0\x9F\x98"
       "x",
       R + "x"},
      // Overlong, surrogate and out-of-range leads: each byte on its own.
      {"overlong_two_byte_form", "\xC0\xAF", R + R},
      {"overlong_three_byte_form", "\xE0\x80\xAF", R + R + R},
      {"surrogate", "\xED\xA0\x80", R + R + R},
      {"above_the_last_code_point", "\xF4\x90\x80\x80", R + R + R + R},
      {"lead_byte_f5", "\xF5\x80", R + R},
      // The example of the Unicode Standard (Table 3-8).
      {"unicode_standard_example", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       "a" + R + R + R + "b" + R + "c" + R + R + "d"},
      // Sequences of every length between ASCII runs, and a fault after them.
      {"every_length_between_ascii_runs",
       "ab\xC3\xA9"
       "cdefghijklmnopqrstu\xE2\x82\xAC"
       "v\xF0\x9F\x98\x80",
       "ab\xC3\xA9"
       "cdefghijklmnopqrstu\xE2\x82\xAC"
       "v\xF0\x9F\x98\x80"},
      {"cut_sequence_after_a_long_run",
       "\xC3\xA9"
       "0123456789abcdefghij\xC3",
       "\xC3\xA9"
       "0123456789abcdefghij" +
           R},
      // A long valid prefix before the first fault.
      {"fault_after_a_long_valid_prefix", std::string(100, 'x') + "\x80" + std::string(9, 'y'),
       std::string(100, 'x') + R + std::string(9, 'y')},
      // The limits of the second byte after the leads that restrict it, just inside and outside.
      {"second_byte_limits_after_e0", "\xE0\xA0\x80\xE0\x9F\xBF", "\xE0\xA0\x80" + R + R + R},
      {"second_byte_limits_after_ed", "\xED\x9F\xBF\xED\xA0\x80", "\xED\x9F\xBF" + R + R + R},
      {"second_byte_limits_after_f0", "\xF0\x90\x80\x80\xF0\x8F\xBF\xBF",
       "\xF0\x90\x80\x80" + R + R + R + R},
      {"second_byte_limits_after_f4", "\xF4\x8F\xBF\xBF\xF4\x90\x80\x80",
       "\xF4\x8F\xBF\xBF" + R + R + R + R},
      // A cut-off sequence followed by a lead, by a continuation and by the end.
      {"cut_sequence_before_a_lead", "\xF0\x9F\x98\xF0\x9F\x98\x80", R + "\xF0\x9F\x98\x80"},
      {"stray_continuation_after_a_sequence", "\xE2\x82\x82\x82", "\xE2\x82\x82" + R},
      {"cut_sequence_at_the_end", "\xF1\x80\x80", R},
  };
}

}  // namespace zelvan::testing
