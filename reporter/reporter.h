// QEB-Rpt: prints a statistics file as a table of the errors found per node
// and a table of what was done about them, each with totals, followed by a
// summary of the checker's runs from the file's header.
#pragma once
#include <cstdint>

namespace qeb {

// (a + b / 2) / b: an unsigned division rounded to the nearest.
std::uint32_t round_long(std::uint32_t a, std::uint32_t b);

// The whole program; returns the exit code (0 for a complete report).
int run_reporter(int argc, char** argv);

}  // namespace qeb
