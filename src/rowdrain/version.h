// The program's release, as its banner, its control files and its run
// records name it.
#pragma once

constexpr char kRowdrainVersion[] = "3.0.1";
