// Fixed-width type names shared by every part of the program.
#pragma once

#include <cstdint>

using ub1 = unsigned char;
using ub2 = std::uint16_t;
using ub4 = std::uint32_t;
using sb4 = std::int32_t;
using ub8 = std::uint64_t;
using sword = int;
using text = unsigned char;

// The message sink every error text and progress line leaves through.
using MessageFunc = void (*)(void *context, text *message);
