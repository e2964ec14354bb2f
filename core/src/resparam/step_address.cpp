/*
 * Decides whether an address is a trigger-only action. split_pieces cuts the address once, without
 * copying. is_step_address then compares the last piece with a list of step names, and the whole
 * sequence of pieces with a few fixed patterns.
 */
#include "resparam/step_address.h"

#include <array>
#include <initializer_list>

#include "text/trim.h"

namespace tavrik {

namespace {

// The non-empty pieces between "/" of an address; only the first few are
// kept, as no pattern is longer.
struct Pieces {
  // Pieces past the eighth are counted but not stored, so a pattern longer than eight needs a
  // larger array.
  std::array<std::string_view, 8> first;
  std::size_t count = 0;  // all non-empty pieces
  std::string_view last;
};

Pieces split_pieces(std::string_view address) {
  Pieces p;
  std::size_t start = 0;
  // When no slash is left, start moves past the size and ends the loop.
  while (start <= address.size()) {
    std::size_t slash = address.find('/', start);
    if (slash == std::string_view::npos) slash = address.size();
    const std::string_view piece = address.substr(start, slash - start);
    start = slash + 1;
    if (piece.empty()) continue;
    if (p.count < p.first.size()) p.first[p.count] = piece;
    ++p.count;
    p.last = piece;
  }
  return p;
}

// Whether the pieces match `pattern`, where "*" stands for any one piece.
bool matches(const Pieces& p, std::initializer_list<std::string_view> pattern) {
  // Must come first: equal counts keep the index below within the stored pieces.
  if (p.count != pattern.size()) return false;
  std::size_t i = 0;
  for (std::string_view want : pattern) {
    if (want != "*" && !ascii_iequal(p.first[i], want)) return false;
    ++i;
  }
  return true;
}

}  // namespace

bool is_step_address(std::string_view address) {
  const Pieces p = split_pieces(address);
  static constexpr std::array<std::string_view, 6> kSteps{"forwards",          "backwards",        "connectnextclip",
                                                          "connectprevclip",   "connectnextcolumn", "connectprevcolumn"};
  // Only the last piece counts here, whatever stands before it.
  for (std::string_view s : kSteps)
    if (ascii_iequal(p.last, s)) return true;
  return matches(p, {"composition", "layers", "*", "clips", "*", "connect"}) ||
         matches(p, {"composition", "groups", "*", "columns", "*", "connect"}) ||
         matches(p, {"composition", "columns", "*", "connect"}) ||
         matches(p, {"composition", "selectedclip", "connect"}) ||
         matches(p, {"composition", "selectedcolumn", "connect"});
}

}  // namespace tavrik
