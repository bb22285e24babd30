#pragma once

// Numbers written as text the same way whatever locale the process runs under. The window's
// toolkit sets the builder's locale at start-up, and the C library's printf then writes "0,7" in
// Germany or France: text that is stored, shared with colleagues or read back by the program
// must not depend on that.

#include <string>

namespace quorvel::util {

// `value` with exactly `digits` digits after a "." (0 to 17), rounded from its exact binary
// value, ties to even, as printf's "%.{digits}f" writes it under the C locale: 0.25 -> "0.2",
// 7 -> "7.0". Not-a-number and infinities come out as "nan", "-nan", "inf" and "-inf".
std::string fixed_decimals(double value, int digits);

}  // namespace quorvel::util
