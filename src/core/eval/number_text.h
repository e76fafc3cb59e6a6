// The texts of numbers. Each use has its own format, and they must not be mixed: messages and
// static literal texts print plain digits without ".0" (and differ only at zero and the
// non-finite values), JSON always writes a float.
#pragma once

#include <string>

namespace zelkor::core {

// A finite number with the shortest digits that read back as the same double, placed in plain
// notation (never an exponent) and without a fractional part when whole: "1.5", "-1",
// "0.0000001", "100000000000000000000000" for 1e23 (not its binary expansion), "-0".
std::string plain_number_text(double value);

// A number in a message: the shortest digits that read back as the same double, in plain
// notation (never an exponent), without a fractional part when whole: "1.5", "-1", "0.0000001",
// "1000000000000000000000", "-0", "NaN", "inf", "-inf".
std::string message_number_text(double value);

// A number in JSON text: the shortest round-trip digits, always as a float. Plain notation for
// decimal exponents -5 to 15 ("3.0", "0.00001", "1000000000000000.0"), scientific outside
// ("1e+16", "1.25e-7"). Only finite values are accepted.
std::string json_number_text(double value);

}  // namespace zelkor::core
