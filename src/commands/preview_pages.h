#pragma once
// A Listen belongs to the page connection that started it: when that page
// goes (closed or reloaded), the program ends the run, so that the timecode's
// schedule is back, and notes it for the page that comes next. Loop thread.
#include <cstdint>

namespace tavrik::commands {

// A page connection opened: a run whose page is no longer open ends.
void page_opened(std::uint64_t page);
// Page connection `page` closed: its run ends.
void page_closed(std::uint64_t page);

}  // namespace tavrik::commands
