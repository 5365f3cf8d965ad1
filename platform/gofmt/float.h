#pragma once

// Floating-point text: always the shortest digits that read back to the same double.

#include <string>

namespace senlo::gofmt {

// "%v" form: plain decimal for decimal exponents -4..5, otherwise d.ddde±XX ("1e+06",
// "1.5e-07"); "NaN", "+Inf", "-Inf".
std::string FloatV(double value);
void AppendFloatV(std::string& out, double value);

// JSON number form: plain decimal for magnitudes in [1e-6, 1e21) and zero, otherwise
// exponent form with a sign and no leading exponent zero ("1e-7", "1e+21").
// REQUIRES: `value` is finite.
void AppendJsonFloat(std::string& out, double value);

// "%.Nf" form, correctly rounded.
std::string FloatFixed(double value, int precision);

}  // namespace senlo::gofmt
