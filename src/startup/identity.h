#pragma once
// The product's name and identifier, as the window and the data folder use them.
namespace tavrik::startup {
inline constexpr const char* kProductName = "Tavrik";
inline constexpr const char* kIdentifier = "com.teamvyx.tavrik";
}  // namespace tavrik::startup
