#include "resparam/step_address.h"

#include <array>
#include <string>
#include <vector>

namespace tavrik {

namespace {

std::vector<std::string> split_parts(std::string_view address) {
  std::vector<std::string> parts;
  std::string cur;
  for (char c : address) {
    if (c == '/') {
      parts.push_back(std::move(cur));
      cur.clear();
    } else {
      cur.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
  }
  parts.push_back(std::move(cur));
  return parts;
}

// Whether `parts` (the pieces between "/", the empty one before a leading "/"
// dropped) match `pattern`, where "*" stands for any one piece.
bool matches(const std::vector<std::string>& parts, std::initializer_list<std::string_view> pattern) {
  if (parts.size() != pattern.size()) return false;
  std::size_t i = 0;
  for (std::string_view p : pattern) {
    if (p != "*" && parts[i] != p) return false;
    ++i;
  }
  return true;
}

}  // namespace

bool is_step_address(std::string_view address) {
  std::vector<std::string> parts = split_parts(address);
  static constexpr std::array<std::string_view, 6> kSteps{"forwards",          "backwards",        "connectnextclip",
                                                          "connectprevclip",   "connectnextcolumn", "connectprevcolumn"};
  for (std::string_view s : kSteps)
    if (parts.back() == s) return true;
  if (!parts.empty() && parts.front().empty()) parts.erase(parts.begin());
  return matches(parts, {"composition", "layers", "*", "clips", "*", "connect"}) ||
         matches(parts, {"composition", "groups", "*", "columns", "*", "connect"}) ||
         matches(parts, {"composition", "columns", "*", "connect"}) ||
         matches(parts, {"composition", "selectedclip", "connect"}) ||
         matches(parts, {"composition", "selectedcolumn", "connect"});
}

}  // namespace tavrik
