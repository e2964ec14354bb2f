#pragma once
namespace tavrik::startup {
inline constexpr const char* kProductName = "Tavrik";
inline constexpr const char* kIdentifier = "com.teamvyx.tavrik";
}  // namespace tavrik::startup
