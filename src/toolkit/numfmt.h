// Text forms of floating numbers shared by the formatter, the conversions and
// the JSON writer.
#pragma once

#include <string>

namespace toolkit {

// Fixed-point with prec decimals, as "%f" writes it (prec 6: 12.500000).
std::string FormatFloatFixed(double f, int prec = 6);
// "%v" form: shortest text that reads back exactly; exponent form with a sign
// and at least two digits (1e+06, 1.5e-05) when the decimal exponent is below
// -4 or at least 6.
// "NaN", "+Inf" and "-Inf" for the special values.
std::string FormatFloatShortest(double f);
// JSON number text: shortest, plain decimal from 1e-6 up to below 1e21 (and
// zero), exponent form outside with a bare exponent (1e-7, 1e+21).
// The caller must reject not-a-number and infinite values first.
std::string FormatFloatJSON(double f);

}  // namespace toolkit
