// The random filter and the helper globals cycler, joiner and lipsum. Randomness comes from
// the calling thread's secure generator, so templates rendered in parallel never share state.
#include <array>
#include <span>

#include "base/random.h"
#include "base/utf8.h"
#include "jinja/builtins.h"
#include "jinja/limits.h"
#include "jinja/objects.h"

namespace zelkor::jinja {

namespace {

// Uniform random numbers below a bound, drawn from the thread's generator in blocks.
class RandomDraws {
public:
    // The call is kept to report a failing random source; each RandomDraws has its own 256-byte
    // buffer of unread random bytes.
    explicit RandomDraws(Call& call) : call_(call) {}

    // A number in [0, bound), bound > 0, without modulo bias.
    bool below(uint64_t bound, uint64_t& out) {
        const uint64_t threshold = (0 - bound) % bound;  // 2^64 mod bound
        while (true) {
            uint64_t raw = 0;
            if (!next(raw)) return false;
            // Raw values below the threshold are drawn again, so the accepted ones, 2^64 minus
            // threshold of them, are an exact multiple of bound and each remainder is equally
            // likely. With bound 3, 2^64 mod 3 is 1, so only raw 0 is redrawn.
            if (raw >= threshold) {
                out = raw % bound;
                return true;
            }
        }
    }

    // A number in [low, high), low < high.
    bool in_range(int64_t low, int64_t high, int64_t& out) {
        uint64_t offset = 0;
        // The span is taken in unsigned arithmetic so that a wide range cannot overflow, and
        // adding the offset back wraps to the right signed value: [-3, 2) gives offsets 0 to 4,
        // hence -3 to 1.
        if (!below(static_cast<uint64_t>(high) - static_cast<uint64_t>(low), offset)) return false;
        out = static_cast<int64_t>(static_cast<uint64_t>(low) + offset);
        return true;
    }

private:
    bool next(uint64_t& out) {
        // The whole buffer is refilled when fewer than eight unread bytes remain; used_ starts at
        // 256, so the first draw fills it.
        if (used_ + sizeof out > buffer_.size()) {
            std::string error;
            if (!base::thread_random_bytes(std::span<unsigned char>(buffer_), error)) {
                return call_.fail(ErrorKind::kInvalidOperation, "no random source: " + error);
            }
            used_ = 0;
        }
        out = 0;
        // Eight bytes are joined high byte first into one 64-bit value.
        for (size_t i = 0; i < sizeof out; ++i) out = (out << 8) | buffer_[used_++];
        return true;
    }

    Call& call_;
    std::array<unsigned char, 256> buffer_{};
    size_t used_ = 256;
};

// A keyword argument is reported by name before positional arguments are counted.
bool no_arguments(Call& call, std::string_view what) {
    if (!call.keywords.empty()) {
        return call.fail(ErrorKind::kTooManyArguments, std::string(what) +
                                                           " got an unexpected keyword argument '" +
                                                           call.keywords.front().first + "'");
    }
    return call.at_most(0, what);
}

// cycler(a, b, ...): next() gives the items in turn, current the one next() gives next.
class CyclerObject : public Object, public std::enable_shared_from_this<CyclerObject> {
public:
    explicit CyclerObject(std::vector<Value> items) : items_(std::move(items)) {}
    std::string_view type_name() const override { return "Cycler"; }

    bool get_attribute(std::string_view name, Value& out) const override {
        if (name == "current") {
            // current reads the position without moving it.
            out = items_[position_];
            return true;
        }
        // get_attribute is const, yet next and reset change position_; each returned function
        // holds a shared pointer to the cycler, which keeps it alive as long as the function is.
        auto self = std::const_pointer_cast<CyclerObject>(shared_from_this());
        if (name == "next") {
            out = make_function("next", [self](Call& call, Value& result) {
                if (!no_arguments(call, "next")) return false;
                result = self->items_[self->position_];
                // global_cycler refuses an empty list, so items_ is not empty and the modulo has a
                // nonzero divisor; with three items the positions run 0, 1, 2, 0.
                self->position_ = (self->position_ + 1) % self->items_.size();
                return true;
            });
            return true;
        }
        if (name == "reset") {
            out = make_function("reset", [self](Call& call, Value& result) {
                if (!no_arguments(call, "reset")) return false;
                self->position_ = 0;
                result = Value::none();
                return true;
            });
            return true;
        }
        return false;
    }

private:
    std::vector<Value> items_;
    size_t position_ = 0;
};

// joiner(sep): a callable that gives "" on its first call and the separator after.
class JoinerObject : public Callable {
public:
    explicit JoinerObject(Value separator) : separator_(std::move(separator)) {}
    std::string_view type_name() const override { return "Joiner"; }

    bool invoke(Renderer&, Call& call, Value& out) override {
        if (!no_arguments(call, "joiner")) return false;
        // Calling the joiner before each of a, b and c gives "", ", ", ", ", so the output reads
        // "a, b, c".
        out = used_ ? separator_ : Value::string("");
        used_ = true;
        return true;
    }

private:
    Value separator_;
    bool used_ = false;
};

// Placeholder vocabulary for lipsum: plain Latin nouns and adjectives, all distinct.
constexpr std::string_view kPlaceholderWords[] = {
    "ager",   "alba",   "amicus", "aqua",   "arbor",  "aurum",     "bellum", "bonus",  "caelum",
    "campus", "canis",  "caput",  "carmen", "castra", "causa",     "civis",  "corpus", "cura",
    "dies",   "domus",  "donum",  "equus",  "fama",   "filius",    "flumen", "forma",  "fortis",
    "gloria", "hora",   "ignis",  "iter",   "liber",  "litus",     "locus",  "lumen",  "magnus",
    "mare",   "mens",   "miles",  "mons",   "mundus", "navis",     "nomen",  "opus",   "porta",
    "puer",   "ripa",   "saxum",  "semper", "silva",  "tempus",    "terra",  "umbra",  "unda",
    "urbs",   "ventus", "verbum", "via",    "vita",   "tempestas",
};
constexpr size_t kPlaceholderWordCount = std::size(kPlaceholderWords);

// One paragraph of `count` words: no word twice in a row, commas every few words, sentences
// of ten to twenty words, each capitalised and ending with a full stop.
bool placeholder_paragraph(RandomDraws& random, int64_t count, std::string& out) {
    const size_t start = out.size();
    size_t last_word = kPlaceholderWordCount;
    int64_t last_comma = 0;
    int64_t last_stop = 0;
    bool capitalise = true;
    for (int64_t index = 0; index < count; ++index) {
        uint64_t pick = 0;
        const bool have_last = last_word < kPlaceholderWordCount;
        // After the first word, draws come from one fewer choice and a pick at or past the last
        // word moves up one, so the last word cannot repeat and the others stay equally likely:
        // with last_word 5, pick 5 becomes 6 and pick 4 stays 4.
        if (!random.below(kPlaceholderWordCount - (have_last ? 1 : 0), pick)) return false;
        if (have_last && pick >= last_word) ++pick;
        last_word = static_cast<size_t>(pick);
        if (index != 0) out += ' ';
        const size_t word_at = out.size();
        out += kPlaceholderWords[last_word];
        if (capitalise) {
            // Every placeholder word is lowercase ASCII, so moving its first byte from the 'a'
            // range to the 'A' range capitalises it.
            out[word_at] = static_cast<char>(out[word_at] - 'a' + 'A');
            capitalise = false;
        }
        int64_t gap = 0;
        if (!random.in_range(3, 8, gap)) return false;
        // A comma comes once more than a freshly drawn 3 to 7 words have passed since the last
        // one; each comma also moves last_stop on by two, which delays the next full stop.
        if (index - gap > last_comma) {
            last_comma = index;
            last_stop += 2;
            out += ',';
        }
        if (!random.in_range(10, 20, gap)) return false;
        // A full stop comes once more than a freshly drawn 10 to 19 words have passed since
        // last_stop; it resets the comma count too and capitalises the next word.
        if (index - gap > last_stop) {
            last_comma = last_stop = index;
            out += '.';
            capitalise = true;
        }
    }
    // A trailing comma becomes the closing full stop, and a paragraph of no words (count zero or
    // below) is a lone ".".
    if (out.size() > start && out.back() == ',') {
        out.back() = '.';
    } else if (out.size() == start || out.back() != '.') {
        out += '.';
    }
    return true;
}

// A missing argument gives the fallback; an undefined one in strict mode fails with the
// undefined-value error from check_defined, and any other non-integer fails with "<name> must be
// an integer".
bool integer_or(Call& call, size_t index, std::string_view name, int64_t fallback, int64_t& out) {
    const Value* value = argument(call, index, name);
    if (value == nullptr) {
        out = fallback;
        return true;
    }
    auto number = to_signed(*value);
    if (!number) {
        if (!call.check_defined(*value)) return false;
        return call.fail(ErrorKind::kInvalidOperation, std::string(name) + " must be an integer");
    }
    out = *number;
    return true;
}

}  // namespace

// Picks one element uniformly: one Unicode scalar of a string, keeping its safe mark, or one item
// of a sequence or of an object that yields a sequence. An empty string or sequence, or an
// undefined value that check_defined lets through, gives an undefined value rather than a failure.
bool filter_random(Call& call, Value& out) {
    if (call.args.empty() || !call.at_most(1, "random") || !call.check_defined(call.args[0])) {
        return false;
    }
    const Value& value = call.args[0];
    RandomDraws random(call);
    uint64_t pick = 0;
    const std::vector<Value>* items = nullptr;
    if (value.is_sequence()) {
        items = &value.items();
    } else if (value.is_object()) {
        items = value.as_object().sequence();
    }
    if (value.is_string()) {
        const std::string_view text = value.as_string();
        // Charged by byte length before the scalars are counted, since counting walks the whole
        // text.
        if (!call.charge(text.size() + 1)) return false;
        if (const size_t count = base::count_scalars(text); count != 0) {
            if (!random.below(count, pick)) return false;
            size_t end = scalar_offset(text, pick);
            const size_t start = end;
            next_scalar(text, end);
            out = Value::string(std::string(text.substr(start, end - start)), value.is_safe());
            return true;
        }
    } else if (items != nullptr) {
        if (!items->empty()) {
            if (!random.below(items->size(), pick)) return false;
            out = (*items)[pick];
            return true;
        }
    } else if (!value.is_undefined()) {
        return call.fail(ErrorKind::kInvalidOperation,
                         "random expects a sequence, not " + std::string(type_name(value)));
    }
    out = Value::undefined("No random item, sequence was empty.");
    return true;
}

bool global_cycler(Call& call, Value& out) {
    if (call.args.empty()) {
        return call.fail(ErrorKind::kMissingArgument, "at least one item has to be provided");
    }
    // One unit per item, since the cycler keeps them all.
    if (!call.charge(call.args.size())) return false;
    out = Value::object(std::make_shared<CyclerObject>(call.args));
    return true;
}

bool global_joiner(Call& call, Value& out) {
    if (!call.at_most(1, "joiner")) return false;
    const Value* separator = argument(call, 0, "sep");
    out = Value::object(
        std::make_shared<JoinerObject>(separator == nullptr ? Value::string(", ") : *separator));
    return true;
}

bool global_lipsum(Call& call, Value& out) {
    if (!call.at_most(4, "lipsum")) return false;
    int64_t paragraphs = 0;
    int64_t min_words = 0;
    int64_t max_words = 0;
    // Positional order is n, html, min, max, with defaults 5, true, 20 and 100.
    if (!integer_or(call, 0, "n", 5, paragraphs) || !integer_or(call, 2, "min", 20, min_words) ||
        !integer_or(call, 3, "max", 100, max_words)) {
        return false;
    }
    const bool html = flag_argument(call, 1, "html", true);
    if (min_words >= max_words) {
        return call.fail(ErrorKind::kInvalidOperation,
                         "empty range for the number of words: min must be below max");
    }
    // Every paragraph costs at least its full stop, however few words it has.
    const uint64_t per_paragraph = static_cast<uint64_t>(std::max<int64_t>(max_words - 1, 1));
    // Dividing rather than multiplying avoids overflow; with n 5 and max 100 the check compares 99
    // with kMaxLipsumWords / 5.
    if (paragraphs > 0 && per_paragraph > kMaxLipsumWords / static_cast<uint64_t>(paragraphs)) {
        return call.fail(ErrorKind::kLimitExceeded,
                         "lipsum of more than " + std::to_string(kMaxLipsumWords) + " words");
    }
    RandomDraws random(call);
    std::string result;
    for (int64_t p = 0; p < paragraphs; ++p) {
        int64_t words = 0;
        if (!random.in_range(min_words, max_words, words)) return false;
        // Each paragraph is charged eight units a word plus one before it is built; a negative
        // word count, possible when min is negative, costs just the one.
        if (!call.charge(static_cast<uint64_t>(std::max<int64_t>(words, 0)) * 8 + 1)) {
            return false;
        }
        // HTML paragraphs are wrapped in <p> and separated by one newline, plain ones by a blank
        // line.
        if (p != 0) result += html ? "\n" : "\n\n";
        if (html) result += "<p>";
        if (!placeholder_paragraph(random, words, result)) return false;
        if (html) result += "</p>";
    }
    // The text is marked safe only in HTML mode, so autoescaping leaves its <p> tags as they are.
    out = Value::string(std::move(result), html);
    return true;
}

}  // namespace zelkor::jinja
