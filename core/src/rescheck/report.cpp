/*
 * Builds the Vietnamese console and report texts of a check, from the header through the
 * announcement and progress to the summary, along with the exit code and the file name. The
 * functions only return text; printing and saving are left to the caller. Several line beginnings
 * are also a format: read_check_log finds "Composition", "KẾT QUẢ", "✘ LỖI", "CHI TIẾT", "…", "✘"
 * and "!!" by them, so rewording or indenting such a line changes what it finds.
 */
#include "rescheck/report.h"

#include <chrono>
#include <cmath>
#include <cstdio>

#include "json/write.h"

namespace tavrik::rescheck {

namespace {

// The port is ignored when the setting is absent, so callers may pass 0 for it.
std::string switch_text(bool present, bool on, std::uint16_t port) {
  if (!present) return "không thấy";
  return std::string(on ? "BẬT" : "TẮT") + " " + std::to_string(port);
}

// The JSON text of a version part, empty when missing.
std::string part_text(const json::Value& product, std::string_view key) {
  const json::Value* v = product.is_object() ? product.get(key) : nullptr;
  return v ? json::to_text(*v) : std::string();
}

}  // namespace

std::vector<std::string> header_lines(const ResolumePrefs& prefs) {
  std::vector<std::string> out{"Tavrik 1.6.1 — KIỂM TRA RESOLUME A–Z (mọi địa chỉ OSC, bấm như pad Tavrik)"};
  if (!prefs.app.empty()) {
    out.push_back("Resolume (Preferences): " + prefs.app + " " + prefs.version + " · OSC vào " +
                  switch_text(prefs.oscIn.has_value(), prefs.oscIn && prefs.oscIn->on, prefs.oscIn ? prefs.oscIn->port : 0) +
                  " · Webserver " +
                  switch_text(prefs.web.has_value(), prefs.web && prefs.web->on, prefs.web ? prefs.web->port : 0));
  } else {
    out.push_back("Resolume (Preferences): không thấy trên máy này — dùng cổng đã cho / mặc định");
  }
  // Warns only when the setting was found and is off; an absent one is merely shown as not seen in
  // the line above. The "!!" at the very start lets read_check_log report the line as the problem.
  if (prefs.oscIn && !prefs.oscIn->on)
    out.push_back("!! OSC Input của Resolume đang TẮT (Preferences ▸ OSC): Resolume không nhận lệnh nào — bật lên rồi "
                  "chạy lại.");
  if (prefs.web && !prefs.web->on)
    out.push_back("!! Webserver của Resolume đang TẮT (Preferences ▸ Webserver): không đọc lại được — bật lên rồi chạy "
                  "lại.");
  return out;
}

std::string product_line(const json::Value& product, const std::string& host, std::uint16_t rest, std::uint16_t osc) {
  // A product that is not an object, or whose name is not text, still gives a line, with "?" for
  // the name.
  const json::Value* name = product.is_object() ? product.get("name") : nullptr;
  const std::string n = name && name->is_string() ? name->as_string() : "?";
  return "Resolume trả lời: " + n + " " + part_text(product, "major") + "." + part_text(product, "minor") + "." +
         part_text(product, "micro") + " · web http://" + host + ":" + std::to_string(rest) + " · OSC gửi tới " + host +
         ":" + std::to_string(osc);
}

// The "✘" stands in the first column, so read_check_log takes this line as the problem of the run.
std::string composition_failure_line(const std::string& host, std::uint16_t rest, const std::string& error) {
  return "✘ Không đọc được composition từ http://" + host + ":" + std::to_string(rest) + " (" + error +
         "). Mở Resolume, bật Webserver rồi chạy lại.";
}

// The first line is the one that read_check_log keeps as the head. Its counts come from the
// finished selection, so choose_check_controls has to run first.
std::vector<std::string> announcement_lines(const CompositionModel& model, const CheckControls& controls, bool all,
                                            std::uint32_t hold_ms) {
  const std::string hold = std::to_string(hold_ms);
  return {
      "Composition \"" + model.name + "\": " + std::to_string(model.layers.size()) + " lớp · " +
          std::to_string(model.columns.size()) + " cột · " + std::to_string(model.groups.size()) + " nhóm · " +
          std::to_string(model.nParams) + " tham số — kiểm " + std::to_string(controls.items.size()) + " (" +
          (all ? "tất cả" : "mỗi LOẠI 1 cái; --all = tất cả") + "), " + std::to_string(controls.send_only.size()) +
          " nút chỉ gửi (Resolume không cho đọc lại)",
      "Mỗi tham số: Trigger · Piano (giữ " + hold + " ms) · Float (" + hold +
          " ms, 1 → 0); đọc lại lúc giữ và sau khi thả; trả về như cũ.",
  };
}

std::vector<std::string> summary_lines(const std::vector<CheckResult>& rows, const std::vector<CheckItem>& items,
                                       const std::vector<SendOnlyItem>& send_only, double seconds) {
  std::size_t counts[4] = {0, 0, 0, 0};
  // The status value is the index: 0 passed, 1 noted, 2 failed, 3 skipped. Renumbering RowStatus
  // would put the counts under the wrong labels below, where failures are printed before notes.
  for (const CheckResult& r : rows) ++counts[static_cast<int>(r.status)];
  char secs[32];
  std::snprintf(secs, sizeof secs, "%.0f", seconds);
  std::vector<std::string> out{"",
                               "KẾT QUẢ (" + std::string(secs) + " s): ✔ " + std::to_string(counts[0]) + " đạt · ✘ " +
                                   std::to_string(counts[2]) + " LỖI · ! " + std::to_string(counts[1]) + " lưu ý · – " +
                                   std::to_string(counts[3]) + " bỏ qua · • " + std::to_string(send_only.size()) +
                                   " nút chỉ gửi"};
  // Looks up the address by the row's index, so `items` must be in the same order as during the
  // run. An index past the end gives an empty address instead of reading out of bounds.
  const auto address = [&](const CheckResult& r) { return r.index < items.size() ? items[r.index].address : ""; };
  if (counts[2] > 0) {
    out.push_back("");
    out.push_back("✘ LỖI:");
    for (const CheckResult& r : rows)
      if (r.status == RowStatus::Failed) out.push_back("  ✘ " + address(r) + "  " + r.text);
  }
  // This blank line also closes the error list for read_check_log, which stops collecting at it.
  out.push_back("");
  out.push_back("CHI TIẾT:");
  // Every row appears here, failed ones included. The indent keeps their "✘" out of the first
  // column, where read_check_log would take it for the first problem.
  for (const CheckResult& r : rows)
    out.push_back("  " + std::string(status_mark(r.status)) + " " + address(r) + "  " + r.text);
  if (!send_only.empty()) {
    out.push_back("");
    out.push_back("• NÚT CHỈ GỬI (bấm 1 lần, Resolume không cho đọc lại — xem trên màn hình Resolume):");
    for (const SendOnlyItem& s : send_only) out.push_back("  • " + s.address + "  " + s.param.label);
  }
  return out;
}

// Only a failed row gives 1; notes, skipped rows and an empty list all give 0.
int exit_code_of(const std::vector<CheckResult>& rows) {
  for (const CheckResult& r : rows)
    if (r.status == RowStatus::Failed) return 1;
  return 0;
}

// For 12 of 80 this gives "  … 12/80"; read_check_log trims the indent before it looks for the
// "…".
std::string progress_line(std::uint64_t done, std::uint64_t total) {
  return "  … " + std::to_string(done) + "/" + std::to_string(total);
}

std::string report_file_name(const std::string& stamp) { return "Tavrik-KIEM-TRA-RESOLUME-" + stamp + ".txt"; }

std::string utc_stamp(std::int64_t unix_seconds) {
  using namespace std::chrono;
  // Times before 1970 are treated as 0. The whole days give the date and the rest gives the time:
  // 90061 is one day plus 3661 seconds, so the stamp is "19700102-010101". The fixed widths make
  // stamps with four-digit years sort as text in order of time.
  const sys_seconds t{seconds{unix_seconds < 0 ? 0 : unix_seconds}};
  const sys_days day = floor<days>(t);
  const year_month_day ymd{day};
  const hh_mm_ss<seconds> hms{t - day};
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04d%02u%02u-%02ld%02ld%02ld", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<long>(hms.hours().count()), static_cast<long>(hms.minutes().count()),
                static_cast<long>(hms.seconds().count()));
  return buf;
}

}  // namespace tavrik::rescheck
