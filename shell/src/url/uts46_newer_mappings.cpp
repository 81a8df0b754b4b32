// UTS #46 mappings newer than libidn2's tables.
//
// libidn2 2.3.3 carries the UTS #46 mapping table of Unicode 14. Later versions map or ignore some
// code points it rejects or maps differently (e.g. U+1E9E now maps to U+00DF, not "ss"; the
// Georgian capitals and U+04C0 map to their small letters; U+180E is ignored). This is every
// entry of the Unicode 17.0 IdnaMappingTable with status "mapped" or "ignored" whose result
// libidn2 does not give but whose mapped text libidn2 accepts unchanged, found by running each
// code point through both. Applying these before libidn2 gives the newer result. Characters new
// since Unicode 14 stay unknown to libidn2 and fail.

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include "url/url_internal.h"

namespace shell::url_internal {
namespace {

struct NewerMapping {
  char32_t code_point;
  std::string_view utf8;  // Empty: the code point is ignored.
};

constexpr NewerMapping kNewerMappings[] = {
    {0x04C0, "\xD3\x8F"},           // Cyrillic Letter Palochka
    {0x10A0, "\xE2\xB4\x80"},       // Georgian Capital Letter An
    {0x10A1, "\xE2\xB4\x81"},       // Georgian Capital Letter Ban
    {0x10A2, "\xE2\xB4\x82"},       // Georgian Capital Letter Gan
    {0x10A3, "\xE2\xB4\x83"},       // Georgian Capital Letter Don
    {0x10A4, "\xE2\xB4\x84"},       // Georgian Capital Letter En
    {0x10A5, "\xE2\xB4\x85"},       // Georgian Capital Letter Vin
    {0x10A6, "\xE2\xB4\x86"},       // Georgian Capital Letter Zen
    {0x10A7, "\xE2\xB4\x87"},       // Georgian Capital Letter Tan
    {0x10A8, "\xE2\xB4\x88"},       // Georgian Capital Letter In
    {0x10A9, "\xE2\xB4\x89"},       // Georgian Capital Letter Kan
    {0x10AA, "\xE2\xB4\x8A"},       // Georgian Capital Letter Las
    {0x10AB, "\xE2\xB4\x8B"},       // Georgian Capital Letter Man
    {0x10AC, "\xE2\xB4\x8C"},       // Georgian Capital Letter Nar
    {0x10AD, "\xE2\xB4\x8D"},       // Georgian Capital Letter On
    {0x10AE, "\xE2\xB4\x8E"},       // Georgian Capital Letter Par
    {0x10AF, "\xE2\xB4\x8F"},       // Georgian Capital Letter Zhar
    {0x10B0, "\xE2\xB4\x90"},       // Georgian Capital Letter Rae
    {0x10B1, "\xE2\xB4\x91"},       // Georgian Capital Letter San
    {0x10B2, "\xE2\xB4\x92"},       // Georgian Capital Letter Tar
    {0x10B3, "\xE2\xB4\x93"},       // Georgian Capital Letter Un
    {0x10B4, "\xE2\xB4\x94"},       // Georgian Capital Letter Phar
    {0x10B5, "\xE2\xB4\x95"},       // Georgian Capital Letter Khar
    {0x10B6, "\xE2\xB4\x96"},       // Georgian Capital Letter Ghan
    {0x10B7, "\xE2\xB4\x97"},       // Georgian Capital Letter Qar
    {0x10B8, "\xE2\xB4\x98"},       // Georgian Capital Letter Shin
    {0x10B9, "\xE2\xB4\x99"},       // Georgian Capital Letter Chin
    {0x10BA, "\xE2\xB4\x9A"},       // Georgian Capital Letter Can
    {0x10BB, "\xE2\xB4\x9B"},       // Georgian Capital Letter Jil
    {0x10BC, "\xE2\xB4\x9C"},       // Georgian Capital Letter Cil
    {0x10BD, "\xE2\xB4\x9D"},       // Georgian Capital Letter Char
    {0x10BE, "\xE2\xB4\x9E"},       // Georgian Capital Letter Xan
    {0x10BF, "\xE2\xB4\x9F"},       // Georgian Capital Letter Jhan
    {0x10C0, "\xE2\xB4\xA0"},       // Georgian Capital Letter Hae
    {0x10C1, "\xE2\xB4\xA1"},       // Georgian Capital Letter He
    {0x10C2, "\xE2\xB4\xA2"},       // Georgian Capital Letter Hie
    {0x10C3, "\xE2\xB4\xA3"},       // Georgian Capital Letter We
    {0x10C4, "\xE2\xB4\xA4"},       // Georgian Capital Letter Har
    {0x10C5, "\xE2\xB4\xA5"},       // Georgian Capital Letter Hoe
    {0x115F, ""},                   // Hangul Choseong Filler
    {0x1160, ""},                   // Hangul Jungseong Filler
    {0x17B4, ""},                   // Khmer Vowel Inherent Aq
    {0x17B5, ""},                   // Khmer Vowel Inherent Aa
    {0x180E, ""},                   // Mongolian Vowel Separator
    {0x1E9E, "\xC3\x9F"},           // Latin Capital Letter Sharp S
    {0x2061, ""},                   // Function Application
    {0x2062, ""},                   // Invisible Times
    {0x2063, ""},                   // Invisible Separator
    {0x206A, ""},                   // Inhibit Symmetric Swapping
    {0x206B, ""},                   // Activate Symmetric Swapping
    {0x206C, ""},                   // Inhibit Arabic Form Shaping
    {0x206D, ""},                   // Activate Arabic Form Shaping
    {0x206E, ""},                   // National Digit Shapes
    {0x206F, ""},                   // Nominal Digit Shapes
    {0x2132, "\xE2\x85\x8E"},       // Turned Capital F
    {0x2183, "\xE2\x86\x84"},       // Roman Numeral Reversed One Hundred
    {0x3164, ""},                   // Hangul Filler
    {0xA7CB, "\xC9\xA4"},           //
    {0xA7D2, "\xEA\x9F\x93"},       //
    {0xA7D4, "\xEA\x9F\x95"},       //
    {0xA7DC, "\xC6\x9B"},           //
    {0xA7F1, "\x73"},               //
    {0xFFA0, ""},                   // Halfwidth Hangul Filler
    {0x1CCD6, "\x61"},              //
    {0x1CCD7, "\x62"},              //
    {0x1CCD8, "\x63"},              //
    {0x1CCD9, "\x64"},              //
    {0x1CCDA, "\x65"},              //
    {0x1CCDB, "\x66"},              //
    {0x1CCDC, "\x67"},              //
    {0x1CCDD, "\x68"},              //
    {0x1CCDE, "\x69"},              //
    {0x1CCDF, "\x6A"},              //
    {0x1CCE0, "\x6B"},              //
    {0x1CCE1, "\x6C"},              //
    {0x1CCE2, "\x6D"},              //
    {0x1CCE3, "\x6E"},              //
    {0x1CCE4, "\x6F"},              //
    {0x1CCE5, "\x70"},              //
    {0x1CCE6, "\x71"},              //
    {0x1CCE7, "\x72"},              //
    {0x1CCE8, "\x73"},              //
    {0x1CCE9, "\x74"},              //
    {0x1CCEA, "\x75"},              //
    {0x1CCEB, "\x76"},              //
    {0x1CCEC, "\x77"},              //
    {0x1CCED, "\x78"},              //
    {0x1CCEE, "\x79"},              //
    {0x1CCEF, "\x7A"},              //
    {0x1CCF0, "\x30"},              //
    {0x1CCF1, "\x31"},              //
    {0x1CCF2, "\x32"},              //
    {0x1CCF3, "\x33"},              //
    {0x1CCF4, "\x34"},              //
    {0x1CCF5, "\x35"},              //
    {0x1CCF6, "\x36"},              //
    {0x1CCF7, "\x37"},              //
    {0x1CCF8, "\x38"},              //
    {0x1CCF9, "\x39"},              //
    {0x1D173, ""},                  // Musical Symbol Begin Beam
    {0x1D174, ""},                  // Musical Symbol End Beam
    {0x1D175, ""},                  // Musical Symbol Begin Tie
    {0x1D176, ""},                  // Musical Symbol End Tie
    {0x1D177, ""},                  // Musical Symbol Begin Slur
    {0x1D178, ""},                  // Musical Symbol End Slur
    {0x1D179, ""},                  // Musical Symbol Begin Phrase
    {0x1D17A, ""},                  // Musical Symbol End Phrase
    {0x1E030, "\xD0\xB0"},          //
    {0x1E031, "\xD0\xB1"},          //
    {0x1E032, "\xD0\xB2"},          //
    {0x1E033, "\xD0\xB3"},          //
    {0x1E034, "\xD0\xB4"},          //
    {0x1E035, "\xD0\xB5"},          //
    {0x1E036, "\xD0\xB6"},          //
    {0x1E037, "\xD0\xB7"},          //
    {0x1E038, "\xD0\xB8"},          //
    {0x1E039, "\xD0\xBA"},          //
    {0x1E03A, "\xD0\xBB"},          //
    {0x1E03B, "\xD0\xBC"},          //
    {0x1E03C, "\xD0\xBE"},          //
    {0x1E03D, "\xD0\xBF"},          //
    {0x1E03E, "\xD1\x80"},          //
    {0x1E03F, "\xD1\x81"},          //
    {0x1E040, "\xD1\x82"},          //
    {0x1E041, "\xD1\x83"},          //
    {0x1E042, "\xD1\x84"},          //
    {0x1E043, "\xD1\x85"},          //
    {0x1E044, "\xD1\x86"},          //
    {0x1E045, "\xD1\x87"},          //
    {0x1E046, "\xD1\x88"},          //
    {0x1E047, "\xD1\x8B"},          //
    {0x1E048, "\xD1\x8D"},          //
    {0x1E049, "\xD1\x8E"},          //
    {0x1E04A, "\xEA\x9A\x89"},      //
    {0x1E04B, "\xD3\x99"},          //
    {0x1E04C, "\xD1\x96"},          //
    {0x1E04D, "\xD1\x98"},          //
    {0x1E04E, "\xD3\xA9"},          //
    {0x1E04F, "\xD2\xAF"},          //
    {0x1E050, "\xD3\x8F"},          //
    {0x1E051, "\xD0\xB0"},          //
    {0x1E052, "\xD0\xB1"},          //
    {0x1E053, "\xD0\xB2"},          //
    {0x1E054, "\xD0\xB3"},          //
    {0x1E055, "\xD0\xB4"},          //
    {0x1E056, "\xD0\xB5"},          //
    {0x1E057, "\xD0\xB6"},          //
    {0x1E058, "\xD0\xB7"},          //
    {0x1E059, "\xD0\xB8"},          //
    {0x1E05A, "\xD0\xBA"},          //
    {0x1E05B, "\xD0\xBB"},          //
    {0x1E05C, "\xD0\xBE"},          //
    {0x1E05D, "\xD0\xBF"},          //
    {0x1E05E, "\xD1\x81"},          //
    {0x1E05F, "\xD1\x83"},          //
    {0x1E060, "\xD1\x84"},          //
    {0x1E061, "\xD1\x85"},          //
    {0x1E062, "\xD1\x86"},          //
    {0x1E063, "\xD1\x87"},          //
    {0x1E064, "\xD1\x88"},          //
    {0x1E065, "\xD1\x8A"},          //
    {0x1E066, "\xD1\x8B"},          //
    {0x1E067, "\xD2\x91"},          //
    {0x1E068, "\xD1\x96"},          //
    {0x1E069, "\xD1\x95"},          //
    {0x1E06A, "\xD1\x9F"},          //
    {0x1E06B, "\xD2\xAB"},          //
    {0x1E06C, "\xEA\x99\x91"},      //
    {0x1E06D, "\xD2\xB1"},          //
    {0x2F868, "\xE3\x9B\xBC"},      // Cjk Compatibility Ideograph-2F868
    {0x2F874, "\xE5\xBD\x93"},      // Cjk Compatibility Ideograph-2F874
    {0x2F91F, "\xF0\xA4\x8E\xAB"},  // Cjk Compatibility Ideograph-2F91F
    {0x2F95F, "\xE7\xAB\xAE"},      // Cjk Compatibility Ideograph-2F95F
    {0x2F9BF, "\xE4\x97\x97"},      // Cjk Compatibility Ideograph-2F9Bf
};

}  // namespace

std::optional<std::string_view> newer_uts46_mapping(char32_t code_point) {
  const auto* end = std::end(kNewerMappings);
  const auto* it = std::lower_bound(
      std::begin(kNewerMappings), end, code_point,
      [](const NewerMapping& entry, char32_t cp) { return entry.code_point < cp; });
  if (it == end || it->code_point != code_point)
    return std::nullopt;
  return it->utf8;
}

}  // namespace shell::url_internal
