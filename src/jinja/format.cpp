// printf-style formatting: "%s is %05.1f" % (a, b) and the format filter.
#include <cmath>
#include <cstdio>

#include "jinja/limits.h"
#include "jinja/renderer.h"

namespace zelkor::jinja {

namespace {

// The parsed parts of one conversion between its percent sign and its type character; for "%-8.3s"
// flags is "-", width 8, precision 3 and type 's'.
struct Spec {
    std::string flags;
    size_t width = 0;
    std::optional<size_t> precision;
    char type = 's';
};

// The field width is a minimum: "ab" at width 5 gives "   ab", or "ab   " with the '-' flag, while
// "abcdef" at width 5 is copied as it is.
void pad(std::string& out, std::string_view body, const Spec& spec) {
    const bool left = spec.flags.find('-') != std::string::npos;
    if (body.size() >= spec.width) {
        out += body;
    } else if (left) {
        out += body;
        out.append(spec.width - body.size(), ' ');
    } else {
        out.append(spec.width - body.size(), ' ');
        out += body;
    }
}

// Rebuilds the conversion as a C format for snprintf, so "%05.1f" stays "%05.1f" and "%5i" becomes
// "%5lld"; integer types are printed as long long and the rest as double, straight into out.
bool format_number(Renderer& r, const Value& value, const Spec& spec, std::string& out,
                   uint32_t line) {
    if (!value.is_number()) {
        return r.fail(ErrorKind::kInvalidOperation,
                      std::string("%") + spec.type +
                          std::string(" format: a real number is required, not ") +
                          std::string(type_name(value)),
                      line);
    }
    // Numbers are laid out by snprintf into a fixed buffer; wider fields are not worth it.
    static constexpr size_t kMaxNumberWidth = 256;
    if (spec.width > kMaxNumberWidth) {
        return r.fail(ErrorKind::kLimitExceeded, "format width too large for a number", line);
    }
    std::string c_spec = "%" + spec.flags;
    c_spec += std::to_string(spec.width);
    const bool integral = spec.type == 'd' || spec.type == 'i' || spec.type == 'u' ||
                          spec.type == 'x' || spec.type == 'X' || spec.type == 'o';
    char buffer[512];
    int written = 0;
    if (integral) {
        long long number = 0;
        if (value.kind() == ValueKind::kFloat) {
            const double d = value.as_float();
            // The 9.2e18 bound keeps the truncated value inside long long, whose largest value is
            // about 9.22e18; infinities and NaN are refused. Float 3.9 with %d gives 3, since the
            // cast truncates toward zero.
            if (!std::isfinite(d) || std::fabs(d) >= 9.2e18) {
                return r.fail(ErrorKind::kInvalidOperation, "cannot convert float to integer",
                              line);
            }
            number = static_cast<long long>(d);
        } else {
            number = value.as_int();
        }
        // i and u both print as signed decimal, so -1 with %u gives "-1".
        const char type = spec.type == 'i' || spec.type == 'u' ? 'd' : spec.type;
        c_spec += "ll";
        c_spec += type;
        written = std::snprintf(buffer, sizeof buffer, c_spec.c_str(), number);
    } else {
        if (spec.precision)
            c_spec += std::string(".") + std::to_string(std::min<size_t>(*spec.precision, 100));
        c_spec += spec.type;
        written = std::snprintf(buffer, sizeof buffer, c_spec.c_str(), value.as_double());
    }
    if (written < 0) return r.fail(ErrorKind::kInvalidOperation, "bad format", line);
    // snprintf returns the length it would have written, so the clamp copies only what the buffer
    // holds.
    out.append(buffer, std::min<size_t>(static_cast<size_t>(written), sizeof buffer - 1));
    return true;
}

}  // namespace

// Walks the format once from left to right: literal text is copied, and each conversion takes its
// value from the mapping by "(key)" or else from the next positional argument. Every appended
// piece is charged to the work budget, and the first failure is reported and returns false with
// out partly filled.
bool format_printf(Renderer& r, std::string_view format, const std::vector<Value>& args,
                   const Map* named, std::string& out, uint32_t line) {
    size_t next_arg = 0;
    size_t pos = 0;
    while (pos < format.size()) {
        const size_t percent = format.find('%', pos);
        // The text between conversions is copied as it stands, and paid for as built text.
        const size_t literal_end = percent == std::string_view::npos ? format.size() : percent;
        // Each literal stretch costs its length plus one, so even the empty stretch between two
        // adjacent conversions costs a unit.
        if (!r.charge(literal_end - pos + 1, line)) return false;
        out += format.substr(pos, literal_end - pos);
        if (percent == std::string_view::npos) break;
        size_t p = percent + 1;
        if (p < format.size() && format[p] == '%') {
            out += '%';
            pos = p + 1;
            continue;
        }
        const Value* arg = nullptr;
        // The key runs to the first ')', so a key cannot contain ')'.
        if (p < format.size() && format[p] == '(') {
            const size_t close = format.find(')', p);
            if (close == std::string_view::npos || named == nullptr) {
                return r.fail(ErrorKind::kInvalidOperation, "format requires a mapping", line);
            }
            if (!r.charge(scan_units(close - p), line)) return false;
            arg = named->find(format.substr(p + 1, close - p - 1));
            if (arg == nullptr) {
                return r.fail(ErrorKind::kInvalidOperation,
                              std::string("missing format key '") +
                                  std::string(format.substr(p + 1, close - p - 1)) + "'",
                              line);
            }
            p = close + 1;
        }
        Spec spec;
        while (p < format.size() &&
               std::string_view("-+ 0#").find(format[p]) != std::string_view::npos) {
            spec.flags += format[p++];
        }
        // Digits accumulate one at a time and fail as soon as the width passes
        // kMaxRepeatedStringBytes, long before size_t could overflow.
        while (p < format.size() && format[p] >= '0' && format[p] <= '9') {
            spec.width = spec.width * 10 + static_cast<size_t>(format[p++] - '0');
            if (spec.width > kMaxRepeatedStringBytes) {
                return r.fail(ErrorKind::kLimitExceeded, "format width too large", line);
            }
        }
        if (p < format.size() && format[p] == '.') {
            ++p;
            size_t precision = 0;
            while (p < format.size() && format[p] >= '0' && format[p] <= '9') {
                // Precision is clamped rather than refused, so an absurdly long precision acts as
                // the largest one allowed.
                precision =
                    std::min<size_t>(precision * 10 + static_cast<size_t>(format[p++] - '0'),
                                     kMaxRepeatedStringBytes);
            }
            spec.precision = precision;
        }
        if (p >= format.size()) {
            return r.fail(ErrorKind::kInvalidOperation, "incomplete format", line);
        }
        spec.type = format[p];
        pos = p + 1;
        if (arg == nullptr) {
            // With a mapping and no positional arguments, a conversion without "(key)" has no
            // value and fails below with "format requires a mapping".
            if (named != nullptr && args.empty()) {
                arg = nullptr;
            } else if (next_arg >= args.size()) {
                return r.fail(ErrorKind::kInvalidOperation,
                              "not enough arguments for format string", line);
            } else {
                arg = &args[next_arg++];
            }
        }
        if (arg == nullptr) {
            return r.fail(ErrorKind::kInvalidOperation, "format requires a mapping", line);
        }
        if (!r.check_defined(*arg, line)) return false;
        const size_t before = out.size();
        std::string body;
        switch (spec.type) {
            case 's':
            case 'r':
                {
                    // Stops before the text outgrows what is left of the budget; paid below.
                    WorkMeter guard = r.meter();
                    if (spec.type == 's') {
                        append_text(body, *arg, &guard);
                    } else {
                        append_repr(body, *arg, 0, &guard);
                    }
                    if (guard.dry()) return r.settle(guard, line);
                }
                // Precision keeps the first that many bytes: "%.3s" of "abcdef" gives "abc", and
                // padding is applied after the cut.
                if (spec.precision && *spec.precision < body.size()) body.resize(*spec.precision);
                pad(out, body, spec);
                break;
            case 'c':
                if (arg->is_string()) {
                    pad(out, arg->as_string(), spec);
                } else {
                    return r.fail(ErrorKind::kInvalidOperation, "%c requires a character", line);
                }
                break;
            case 'd':
            case 'i':
            case 'u':
            case 'x':
            case 'X':
            case 'o':
            case 'f':
            case 'F':
            case 'e':
            case 'E':
            case 'g':
            case 'G':
                if (!format_number(r, *arg, spec, out, line)) return false;
                break;
            default:
                return r.fail(ErrorKind::kInvalidOperation,
                              std::string("unsupported format character '") + spec.type + "'",
                              line);
        }
        // Charged after appending, covering the whole padded conversion plus one unit.
        if (!r.charge(out.size() - before + 1, line)) return false;
    }
    // Leftover positional arguments are an error only when there is no mapping.
    if (named == nullptr && next_arg < args.size()) {
        return r.fail(ErrorKind::kInvalidOperation,
                      "not all arguments converted during string formatting", line);
    }
    return true;
}

}  // namespace zelkor::jinja
