/*
 * Runs a fixed series of checks and gathers a text report with one aligned line per check and a
 * count of the failures. A generated drum loop, written as a WAV, passes through decoding,
 * analysis and the pad rules, each step taking what the one before it left, so these three must
 * stay in this order. The other checks do not use that chain. A failed check does not end the run,
 * and the last line sums up the result.
 */
#include "diag/selftest.h"

#include <sys/utsname.h>

#include <cstdio>

#include "diag/selftest_signals.h"
#include "fire/midi_out.h"
#include "host/version.h"

namespace tavrik::diag {

// One object for the whole process, created at the first call and never freed.
SelftestParts& selftest_parts() {
  static auto* p = new SelftestParts;
  return *p;
}

std::string header_line(std::string_view os, std::string_view arch) {
  return "Tavrik " + std::string(app_version()) + " selftest — " + std::string(os) + " " + std::string(arch) + "\n";
}

std::string item_line(std::string_view tag, std::string_view name, std::string_view detail) {
  std::string line(tag);
  // Pads the tag to six characters, and would cut a longer one. A name is padded to 16 but never
  // cut, so details line up at column 24 unless a name is longer.
  line.resize(6, ' ');
  line += name;
  if (name.size() < 16) line.append(16 - name.size(), ' ');
  line += ' ';
  line += detail;
  line += '\n';
  return line;
}

void report_item(SelftestResult& r, std::string_view name, const ItemOutcome& outcome) {
  r.text += item_line(outcome.passed ? "OK" : "FAIL", name, outcome.detail);
  if (!outcome.passed) ++r.failed;
}

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::string debug_quoted_list(const std::vector<std::string>& texts) {
  std::string out = "[";
  for (std::size_t i = 0; i < texts.size(); ++i) out += (i ? ", " : "") + debug_quoted(texts[i]);
  return out + "]";
}

SelftestResult run_selftest(const SelftestParts& parts) {
  SelftestResult r;
  // Zeroed first, so `machine` is an empty string if uname fails.
  utsname u{};
  uname(&u);
  r.text = header_line("linux", u.machine);

  std::vector<std::uint8_t> wav = wav_16bit_mono(drum_loop(), kSignalRate);
  std::optional<decode::DecodedMono> decoded;
  report_item(r, "decode", decode_item(parts, wav, decoded));
  std::optional<Analysis> held;
  report_item(r, "analysis", analysis_item(decoded, held));
  report_item(r, "pad rules", pad_rules_item(held));
  report_item(r, "show clock", show_clock_item());
  report_item(r, "file write", file_write_item());
  report_item(r, "osc out", osc_out_item());
  report_item(r, "link socket", link_socket_item());
  report_item(r, "timer", timer_item());
  // Added directly rather than through report_item, so the MIDI ports cannot count as a failure.
  r.text += item_line("INFO", "midi", midi_detail(fire::midi_out_ports()));
  report_item(r, "resolume json", composition_item(parts));
  report_item(r, "stems (AI)", stems_item(parts.stems));

  r.text += r.failed ? std::to_string(r.failed) + " FAILED\n" : "ALL OK\n";
  return r;
}

}  // namespace tavrik::diag
