// The two-byte codes of Shift_JIS as Windows reads them (code page 932).
#pragma once

inline constexpr int SHIFT_JIS_LEAD_COUNT = 60;  // 0x81-0x9F and 0xE0-0xFC
inline constexpr int SHIFT_JIS_TRAIL_COUNT = 189; // 0x40-0xFC, 0x7F among them

// The character of lead and trail byte, 0 where the pair names none.
extern const char16_t SHIFT_JIS_PAIRS[SHIFT_JIS_LEAD_COUNT][SHIFT_JIS_TRAIL_COUNT];
