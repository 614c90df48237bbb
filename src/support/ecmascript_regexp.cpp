// ECMAScript regular expression (the "v" flag) -> RE2, by recursive descent over
// ECMAScript's grammar (RegExp patterns with the "v" flag's ClassSetExpression),
// emitting RE2 syntax as it goes. Character classes are built as ICU UnicodeSets.
#include "support/ecmascript_regexp.hpp"

#include <unicode/uchar.h>
#include <unicode/uniset.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>

#include "support/ascii.hpp"
#include "support/utf8.hpp"

namespace quarnel::support {
namespace {

// The error side is finished message text. The first error is passed up through each caller
// unchanged and ends the translation.
template <class T>
using Result = std::expected<T, std::string>;

// Reads the pattern once, left to right, and appends RE2 text to out_ while it parses, with no
// syntax tree in between. disjunction() calls term(), term() calls atom() and quantifier(), and
// atom() leads back to disjunction() through group(). Literals and sets pass through
// emit_literal() and emit_set(). The one place that goes back into text already written is term(),
// which may put a probe group around a quantified atom and renumber the captures.
class RegexpTranslator {
 public:
  // The starting ignore_case steers only complement(); it is not written into the output. Whoever
  // compiles the translation must therefore set RE2's case option to the same value.
  RegexpTranslator(std::string_view source, bool ignore_case)
      : source_(source), input_(decode_utf8(source)), ignore_case_(ignore_case) {}

  // Can be called once per object, because it moves out the output and the captures.
  Result<Re2Translation> translate() {
    if (auto r = disjunction(); !r) return std::unexpected(r.error());
    // disjunction() stops only at the end or at a ')', and group() consumes the ones that belong
    // to it, so anything left here is a ')' without a partner.
    if (pos_ < input_.size()) return invalid("unmatched ')'");
    return Re2Translation{std::move(out_), std::move(captures_)};
  }

 private:
  using Set = icu::UnicodeSet;

  bool at_end() const { return pos_ >= input_.size(); }
  // Gives 0 past the end, which lets callers look ahead without a bounds check. A U+0000 in the
  // pattern gives 0 too, so loops that must tell the two apart ask at_end().
  char32_t peek(size_t offset = 0) const { return pos_ + offset < input_.size() ? input_[pos_ + offset] : 0; }
  bool eat(char32_t c) {
    if (at_end() || input_[pos_] != c) return false;
    ++pos_;
    return true;
  }
  bool eat(std::u32string_view s) {
    // compare() clips the range at the end of the input, so a text longer than what is left simply
    // differs. It throws if pos_ is beyond the size, which holds because pos_ moves only over
    // characters that exist.
    if (input_.compare(pos_, s.size(), s) != 0) return false;
    pos_ += s.size();
    return true;
  }
  std::unexpected<std::string> invalid(std::string_view what) const {
    return std::unexpected("invalid regular expression /" + source_ + "/: " + std::string(what));
  }
  // For patterns that are valid ECMAScript but have no translation here; invalid() is for syntax
  // errors.
  std::unexpected<std::string> unsupported(std::string_view what) const {
    return std::unexpected("regular expression /" + source_ + "/ is not supported: " + std::string(what));
  }

  // Groups and classes are parsed by recursive descent, one stack frame chain per
  // level, so their nesting is bounded: a pattern nested deeper than kMaxRegexpNesting
  // levels is refused instead of exhausting the stack.
  class Nesting {
   public:
    // Counting in a constructor and destructor pair keeps the depth right on every early return.
    // Groups and classes share the one counter, so a class inside ten groups is at level eleven.
    explicit Nesting(int& depth) : depth_(depth) { ++depth_; }
    ~Nesting() { --depth_; }
    Nesting(const Nesting&) = delete;
    Nesting& operator=(const Nesting&) = delete;
    bool too_deep() const { return depth_ > kMaxRegexpNesting; }

   private:
    int& depth_;
  };

  // Parses alternatives up to a ')' or the end and leaves the ')' for the caller. The entry pushed
  // on alternatives_ holds a fresh id and the index of the current alternative, which
  // declare_group_name() reads while the terms are parsed. An empty alternative is allowed, as in
  // "a|".
  Result<void> disjunction() {
    const size_t disjunction_id = next_disjunction_id_++;
    alternatives_.emplace_back(disjunction_id, 0);
    for (;;) {
      while (!at_end() && peek() != '|' && peek() != ')') {
        if (auto r = term(); !r) return r;
      }
      if (!eat('|')) break;
      out_ += '|';
      ++alternatives_.back().second;
    }
    alternatives_.pop_back();
    return {};
  }

  // ECMAScript allows a group name twice only where the two groups can never both
  // take part in a match: in different alternatives of one disjunction. Each named
  // group remembers the alternatives it sits in, outermost first; two groups are
  // exclusive when, at the first disjunction they share, they are in different
  // alternatives.
  Result<void> declare_group_name(std::u32string name) {
    auto [first, last] = group_names_.equal_range(name);
    for (auto it = first; it != last; ++it) {
      const auto& other = it->second;
      bool exclusive = false;
      // For "(?<y>a)|(?<y>b)" the stored path is {(0,0)} and the current one {(0,1)}: same
      // disjunction, different alternative, so the name may repeat. For "(?<y>a)(?<y>b)" both
      // paths are {(0,0)}; the loop finds no difference and the name is refused.
      for (size_t i = 0; i < other.size() && i < alternatives_.size(); ++i) {
        if (other[i].first != alternatives_[i].first) break;
        if (other[i].second != alternatives_[i].second) {
          exclusive = true;
          break;
        }
      }
      if (!exclusive) return invalid("duplicate capture group name");
    }
    // Stores a copy of the path, since alternatives_ goes on changing as parsing continues.
    group_names_.emplace(std::move(name), alternatives_);
    return {};
  }

  Result<void> term() {
    const char32_t c = peek();
    if (c == '^' || c == '$') {
      ++pos_;
      out_ += static_cast<char>(c);
      return no_quantifier();
    }
    if (c == '\\' && (peek(1) == 'b' || peek(1) == 'B')) {
      out_ += '\\';
      out_ += static_cast<char>(peek(1));
      pos_ += 2;
      return no_quantifier();
    }
    // Checked before atom(), as group() would otherwise take the "(?<" of a lookbehind for the
    // start of a group name.
    if (c == '(' && peek(1) == '?' &&
        (peek(2) == '=' || peek(2) == '!' || (peek(2) == '<' && (peek(3) == '=' || peek(3) == '!')))) {
      return unsupported("lookahead and lookbehind assertions");
    }
    // Remembers the state before the atom, so that the text and the captures it adds can be found
    // again once its quantifier is known. The offset stays valid because nested terms insert only
    // at or after it.
    const size_t atom_start = out_.size();
    const int groups_before = re2_groups_;
    const size_t captures_before = captures_.size();
    if (auto r = atom(); !r) return r;
    bool min_zero = false;
    if (auto r = quantifier(min_zero); !r) return r;
    // Example: "(?:(a)|b)*" first gives the same text with "(a)" as group 1. Its minimum is zero
    // and it holds a capture, so the output becomes "((?:(a)|b)*)": the probe is group 1, "(a)"
    // moves to group 2 and gets guard 1. The quantifier is inside the probe, so the probe takes
    // part even when the atom repeats zero times, and is then empty.
    if (min_zero && captures_.size() > captures_before) {
      // Wrap the quantified atom in a probe group (see CaptureSlot). The probe takes
      // the number after groups_before, so every group opened inside moves up by one.
      out_.insert(atom_start, "(");
      out_ += ')';
      ++re2_groups_;
      // Captures opened before this atom have numbers up to groups_before and keep them. Guards
      // set by inner terms refer to RE2 groups as well and must move in step.
      for (CaptureSlot& slot : captures_) {
        if (slot.index > groups_before) ++slot.index;
        for (int& guard : slot.empty_guards) guard += guard > groups_before ? 1 : 0;
      }
      // Inner terms finish first, so a capture under several such quantifiers lists its guards
      // from the innermost probe outwards.
      for (size_t i = captures_before; i < captures_.size(); ++i)
        captures_[i].empty_guards.push_back(groups_before + 1);
    }
    return {};
  }

  // Called after an assertion and after a complete quantifier, neither of which may be repeated:
  // "^*", "a**" and "a{2}{3}" all end here.
  Result<void> no_quantifier() {
    if (const char32_t c = peek(); c == '*' || c == '+' || c == '?' || c == '{')
      return invalid("nothing to repeat");
    return {};
  }

  // Copies an optional quantifier to the output and sets min_zero when it permits zero repeats.
  // Without a quantifier it writes nothing and leaves min_zero as the caller set it.
  Result<void> quantifier(bool& min_zero) {
    const char32_t c = peek();
    if (c == '*' || c == '+' || c == '?') {
      ++pos_;
      out_ += static_cast<char>(c);
      min_zero = c != '+';
    } else if (c == '{') {
      ++pos_;
      auto number = [&]() -> std::optional<uint64_t> {
        if (!is_ascii_digit(peek())) return std::nullopt;
        uint64_t value = 0;
        // The value is capped at 2^31 in each round, so a digit string of any length cannot
        // overflow the 64-bit sum. The cap is far above the repeat count RE2 accepts.
        while (is_ascii_digit(peek()))
          value = std::min<uint64_t>(value * 10 + (input_[pos_++] - '0'), 1u << 31);
        return value;
      };
      const auto min = number();
      // "{3}" leaves max equal to min, "{3,}" clears max and sets open_ended, and "{3,5}" reads 5.
      // "{,5}" has no min and is refused below.
      std::optional<uint64_t> max = min;
      bool open_ended = false;
      if (min && eat(',')) {
        max = number();
        open_ended = !max;
      }
      if (!min || !eat('}')) return invalid("incomplete quantifier");
      if (max && *max < *min) return invalid("numbers out of order in a quantifier");
      min_zero = *min == 0;
      out_ += "{" + std::to_string(*min);
      if (open_ended) out_ += ",";
      if (max && max != min) out_ += "," + std::to_string(*max);
      out_ += "}";
    } else {
      return {};
    }
    if (eat('?')) out_ += '?';
    return no_quantifier();
  }

  Result<void> atom() {
    const char32_t c = peek();
    switch (c) {
      case '(':
        return group();
      case '.':
        ++pos_;
        // Written out as a class because RE2's own "." excludes only "\n", while ECMAScript's also
        // excludes "\r", U+2028 and U+2029.
        out_ += dot_all_ ? "[\\x00-\\x{10FFFF}]" : "[^\\n\\r\\x{2028}\\x{2029}]";
        return {};
      case '[': {
        const Nesting nesting(nesting_);
        if (nesting.too_deep()) return invalid("character classes nested too deeply");
        ++pos_;
        // The outermost '^' is left for RE2 to apply through emit_set(). Nested classes are
        // complemented as sets in class_operand(), since they are combined with their neighbours
        // first.
        const bool negated = eat('^');
        auto set = class_contents();
        if (!set) return std::unexpected(set.error());
        emit_set(*set, negated);
        return {};
      }
      case '\\':
        return atom_escape();
      case '*':
      case '+':
      case '?':
      case '{':
        return invalid("nothing to repeat");
      case ']':
      case '}':
        return invalid("lone quantifier bracket");
      default:
        ++pos_;
        emit_literal(c);
        return {};
    }
  }

  Result<void> group() {
    const Nesting nesting(nesting_);
    if (nesting.too_deep()) return invalid("groups nested too deeply");
    ++pos_;  // '('
    // A modifier group changes these flags only up to its own ')', so both are put back after the
    // body.
    const bool saved_dot_all = dot_all_;
    const bool saved_ignore_case = ignore_case_;
    if (eat(U"?:")) {
      out_ += "(?:";
    } else if (eat(U"?<")) {
      // A named group captures like "(...)"; the name is not used for matching, so
      // it is dropped and the group numbering stays the same.
      const size_t start = pos_;
      while (!at_end() && is_ecmascript_identifier_code_point(peek(), pos_ == start)) ++pos_;
      if (pos_ == start || !eat('>')) return invalid("invalid capture group name");
      // Must run before the body is parsed, so that the recorded path names the alternatives
      // around the group and not those inside it. The length leaves out the '>' just consumed: in
      // "(?<ab>" start is 3 and pos_ is 6, which gives 2.
      if (auto r = declare_group_name(input_.substr(start, pos_ - 1 - start)); !r) return r;
      open_capture();
    } else if (peek() == '?') {
      ++pos_;
      if (auto r = modifiers(); !r) return r;
    } else {
      open_capture();
    }
    if (auto r = disjunction(); !r) return r;
    if (!eat(')')) return invalid("unterminated group");
    out_ += ")";
    dot_all_ = saved_dot_all;
    ignore_case_ = saved_ignore_case;
    return {};
  }

  // Numbers groups at their '(', as RE2 does. captures_ thus stays in ECMAScript's order, while
  // index holds the RE2 number, which term() raises when it adds a probe in front.
  void open_capture() {
    out_ += '(';
    captures_.push_back({++re2_groups_, {}});
  }

  // "(?ims-ims:" modifier groups. "i" maps onto RE2's own flag and "s" onto the way
  // "." is written out; "m" would need line-terminator-aware anchors RE2 lacks.
  Result<void> modifiers() {
    std::string add;
    std::string remove;
    std::string* target = &add;
    bool dash = false;
    for (;;) {
      const char32_t c = peek();
      if (c == ':') break;
      if (c == '-' && !dash) {
        dash = true;
        target = &remove;
        ++pos_;
        continue;
      }
      // Also catches the end of the pattern, where peek() gives 0. Past this point c is ASCII, so
      // the narrowing casts lose nothing.
      if (c != 'i' && c != 'm' && c != 's') return invalid("invalid group");
      if (add.find(static_cast<char>(c)) != std::string::npos ||
          remove.find(static_cast<char>(c)) != std::string::npos) {
        return invalid("repeated flag in a modifier group");
      }
      *target += static_cast<char>(c);
      ++pos_;
    }
    ++pos_;  // ':'
    if (dash && add.empty() && remove.empty()) return invalid("invalid group");
    if (add.find('m') != std::string::npos || remove.find('m') != std::string::npos) {
      return unsupported("the 'm' modifier");
    }
    if (add.find('s') != std::string::npos) dot_all_ = true;
    if (remove.find('s') != std::string::npos) dot_all_ = false;
    if (add.find('i') != std::string::npos) {
      // The member must follow the flag written for RE2, because complement() closes sets over
      // case by it.
      ignore_case_ = true;
      out_ += "(?i:";
    } else if (remove.find('i') != std::string::npos) {
      ignore_case_ = false;
      out_ += "(?-i:";
    } else {
      out_ += "(?:";
    }
    return {};
  }

  Result<void> atom_escape() {
    const char32_t c = peek(1);
    if (c == 'k' || (c >= '1' && c <= '9')) return unsupported("backreferences");
    // class_escape() consumes nothing when it returns nullopt, so character_escape() still finds
    // the backslash at pos_.
    if (auto set = class_escape(); set) {
      if (!*set) return std::unexpected(set->error());
      emit_set((*set)->first, (*set)->second);
      return {};
    }
    auto literal = character_escape(false);
    if (!literal) return std::unexpected(literal.error());
    emit_literal(*literal);
    return {};
  }

  // \d \D \s \S \w \W \p{..} \P{..} at the current position, as a set and whether
  // it is negated; nullopt when the escape is not one of these.
  std::optional<Result<std::pair<Set, bool>>> class_escape() {
    const char32_t c = peek(1);
    Set set;
    switch (c) {
      case 'd':
      case 'D':
        set.add('0', '9');
        break;
      case 'w':
      case 'W':
        set.add('0', '9').add('A', 'Z').add('a', 'z').add('_');
        break;
      case 's':
      case 'S':
        // ECMAScript WhiteSpace and LineTerminator.
        set.add(0x09, 0x0D)
            .add(0x20)
            .add(0xA0)
            .add(0x1680)
            .add(0x2000, 0x200A)
            .add(0x2028, 0x2029)
            .add(0x202F);
        set.add(0x205F).add(0x3000).add(0xFEFF);
        break;
      case 'p':
      case 'P': {
        pos_ += 2;
        auto property = property_set();
        if (!property) return std::unexpected(property.error());
        // The negation is returned beside the set, not applied, so that atom_escape() can write
        // "[^...]" while class_operand() takes a real complement.
        return std::pair{std::move(*property), c == 'P'};
      }
      default:
        return std::nullopt;
    }
    pos_ += 2;
    return std::pair{std::move(set), c == 'D' || c == 'W' || c == 'S'};
  }

  // "{Name}" or "{Name=Value}" after \p. Lone names are General_Category values or
  // binary properties; named ones are General_Category, Script or Script_Extensions.
  Result<Set> property_set() {
    if (!eat('{')) return invalid("invalid property name");
    auto word = [&] {
      std::string w;
      while (!at_end() && (is_ascii_alphanumeric(peek()) || peek() == '_')) {
        w += static_cast<char>(input_[pos_++]);
      }
      return w;
    };
    const std::string name = word();
    std::string value;
    const bool has_value = eat('=');
    if (has_value) value = word();
    if (!eat('}') || name.empty() || (has_value && value.empty())) return invalid("invalid property name");
    std::string property = name;
    if (has_value) {
      static constexpr std::string_view kNamed[] = {"General_Category",  "gc", "Script", "sc",
                                                    "Script_Extensions", "scx"};
      // Only these three properties take a value. Others that ICU knows, such as Block, are
      // refused here.
      if (std::ranges::find(kNamed, name) == std::end(kNamed)) return invalid("invalid property name");
    } else if (u_getPropertyValueEnum(UCHAR_GENERAL_CATEGORY_MASK, name.c_str()) != UCHAR_INVALID_CODE) {
      // A lone category is rewritten to the two-part form: "\p{Lu}" is looked up as
      // General_Category with the value Lu. Binary properties, Any, ASCII and Assigned keep their
      // name and an empty value.
      property = "General_Category";
      value = name;
    } else if (const UProperty p = u_getPropertyEnum(name.c_str());
               !(p >= UCHAR_BINARY_START && p < UCHAR_BINARY_LIMIT) && name != "Any" && name != "ASCII" &&
               name != "Assigned") {
      return invalid("invalid property name");
    }
    UErrorCode status = U_ZERO_ERROR;
    Set set;
    set.applyPropertyAlias(icu::UnicodeString::fromUTF8(property), icu::UnicodeString::fromUTF8(value),
                           status);
    if (U_FAILURE(status)) return invalid("invalid property name");
    if (set.hasStrings()) return unsupported("properties of strings");
    return set;
  }

  // A CharacterEscape (or, inside a class, a ClassSetCharacter escape) at '\\'.
  Result<char32_t> character_escape(bool in_class) {
    ++pos_;  // '\\'
    if (at_end()) return invalid("\\ at end of pattern");
    const char32_t c = input_[pos_++];
    // Reads exactly the given number of digits. On failure pos_ stays after the digits already
    // read, so a caller that goes on must restore it.
    auto hex = [&](size_t digits) -> std::optional<char32_t> {
      char32_t value = 0;
      for (size_t i = 0; i < digits; ++i) {
        const int d = ascii_hex_digit_value(peek());
        if (d < 0) return std::nullopt;
        value = value * 16 + static_cast<char32_t>(d);
        ++pos_;
      }
      return value;
    };
    switch (c) {
      case 'f':
        return U'\f';
      case 'n':
        return U'\n';
      case 'r':
        return U'\r';
      case 't':
        return U'\t';
      case 'v':
        return U'\v';
      case 'c':
        if (const char32_t l = peek(); is_ascii_alpha(l)) {
          ++pos_;
          // The low five bits give the control code for either case: 'J' is 74 and 'j' is 106, and
          // both leave 10, a line feed.
          return l % 32;
        }
        return invalid("invalid control escape");
      case '0':
        if (is_ascii_digit(peek())) return invalid("invalid decimal escape");
        return U'\0';
      case 'x':
        if (auto v = hex(2)) return *v;
        return invalid("invalid hexadecimal escape");
      case 'u': {
        if (eat('{')) {
          char32_t value = 0;
          size_t digits = 0;
          for (int d; (d = ascii_hex_digit_value(peek())) >= 0; ++pos_, ++digits) {
            value = value * 16 + static_cast<char32_t>(d);
            // Tested after each digit, which keeps value small enough that the next multiplication
            // cannot overflow, however many digits follow.
            if (value > 0x10FFFF) return invalid("invalid Unicode escape");
          }
          if (digits == 0 || !eat('}')) return invalid("invalid Unicode escape");
          return value;
        }
        auto lead = hex(4);
        if (!lead) return invalid("invalid Unicode escape");
        // A surrogate pair written as two escapes is one code point.
        if (*lead >= 0xD800 && *lead <= 0xDBFF && peek() == '\\' && peek(1) == 'u') {
          const size_t saved = pos_;
          pos_ += 2;
          if (auto trail = hex(4); trail && *trail >= 0xDC00 && *trail <= 0xDFFF) {
            return 0x10000 + ((*lead - 0xD800) << 10) + (*trail - 0xDC00);
          }
          // The second escape is no trail surrogate, so it is left to be parsed as an atom or
          // operand of its own.
          pos_ = saved;
        }
        return *lead;
      }
      default:
        break;
    }
    if (std::u32string_view(U"^$\\.*+?()[]{}|/").find(c) != std::u32string_view::npos) return c;
    // Outside a class "\b" is a word boundary, and term() has already taken it.
    if (in_class && c == 'b') return U'\b';
    if (in_class && std::u32string_view(U"&-!#%,:;<=>@`~").find(c) != std::u32string_view::npos) return c;
    // Unknown escapes are errors, not the letter itself, as the "v" flag demands.
    return invalid("invalid escape");
  }

  // ClassSetExpression up to and including the closing ']': a union (with ranges),
  // an intersection "A&&B&&..." or a subtraction "A--B--...".
  Result<Set> class_contents() {
    Set result;
    if (eat(']')) return result;
    bool first_is_character = false;
    auto first = class_operand(first_is_character);
    if (!first) return std::unexpected(first.error());
    result = *first;  // copied either way: ICU's sets have no move assignment
    // The two characters after the first operand settle the kind of the whole class. Operators
    // cannot be mixed, and a range is no operand of one: "[a-z&&b]" is refused, "[[a-z]&&b]" is
    // accepted.
    const bool intersection = peek() == '&' && peek(1) == '&';
    const bool subtraction = peek() == '-' && peek(1) == '-';
    if (intersection || subtraction) {
      while (eat(intersection ? U"&&" : U"--")) {
        if (intersection && peek() == '&') return invalid("invalid set operation in character class");
        bool unused = false;
        auto operand = class_operand(unused);
        if (!operand) return std::unexpected(operand.error());
        if (intersection) {
          result.retainAll(*operand);
        } else {
          result.removeAll(*operand);
        }
      }
      if (!eat(']')) return invalid("invalid set operation in character class");
      return result;
    }
    bool is_character = first_is_character;
    for (;;) {
      // A range "a-z" is only possible between two single characters.
      if (is_character && peek() == '-' && peek(1) != '-') {
        // Saved now because reading the upper end overwrites last_character_. For "[a-c]" low is
        // 'a', last_character_ becomes 'c', and the set grows from {a} to a..c.
        const UChar32 low = last_character_;
        ++pos_;
        bool high_is_character = false;
        auto high = class_operand(high_is_character);
        if (!high) return std::unexpected(high.error());
        if (!high_is_character) return invalid("invalid character class range");
        if (last_character_ < low) return invalid("range out of order in character class");
        result.add(low, last_character_);
        // The upper end cannot start another range, so in "[a-c-e]" the second '-' reaches
        // class_operand() and is refused as unescaped.
        is_character = false;
        continue;
      }
      if (eat(']')) return result;
      if (at_end()) return invalid("unterminated character class");
      if ((peek() == '&' && peek(1) == '&') || (peek() == '-' && peek(1) == '-')) {
        return invalid("invalid set operation in character class");
      }
      auto operand = class_operand(is_character);
      if (!operand) return std::unexpected(operand.error());
      result.addAll(*operand);
    }
  }

  // One operand of a class: a nested class, a class escape or a single character.
  // A single character is also remembered in last_character_ for ranges.
  Result<Set> class_operand(bool& is_character) {
    is_character = false;
    if (at_end()) return invalid("unterminated character class");
    const char32_t c = peek();
    if (c == '[') {
      const Nesting nesting(nesting_);
      if (nesting.too_deep()) return invalid("character classes nested too deeply");
      ++pos_;
      const bool negated = eat('^');
      auto nested = class_contents();
      if (!nested) return nested;
      if (negated) complement(*nested);
      return nested;
    }
    if (c == '\\') {
      if (peek(1) == 'q' && peek(2) == '{') return unsupported("string literals in character classes");
      if (auto set = class_escape(); set) {
        if (!*set) return std::unexpected(set->error());
        if ((*set)->second) complement((*set)->first);
        return std::move((*set)->first);
      }
      auto literal = character_escape(true);
      if (!literal) return std::unexpected(literal.error());
      return single(*literal, is_character);
    }
    if (std::u32string_view(U"()[]{}/-|").find(c) != std::u32string_view::npos) {
      return invalid("unescaped syntax character in character class");
    }
    // A single one of these is an ordinary character; only the doubled form is reserved, so "[&]"
    // is accepted and "[!!]" is not.
    if (std::u32string_view(U"&!#$%*+,.:;<=>?@^`~").find(c) != std::u32string_view::npos && peek(1) == c) {
      return invalid("reserved double punctuator in character class");
    }
    ++pos_;
    return single(c, is_character);
  }

  // last_character_ means something only while is_character is true; operands that are sets leave
  // an old value in it.
  Set single(char32_t c, bool& is_character) {
    is_character = true;
    last_character_ = static_cast<UChar32>(c);
    return Set(last_character_, last_character_);
  }

  // Under case-insensitive matching a complement is taken after closing the set over
  // case, so that "[^a]" excludes "A" too, as ECMAScript does.
  void complement(Set& set) const {
    if (ignore_case_) set.closeOver(USET_CASE_INSENSITIVE);
    set.complement();
  }

  void emit_set(Set set, bool negated) {
    set.remove(0xD800, 0xDFFF);  // surrogates cannot occur in UTF-8 text
    if (set.isEmpty()) {
      // RE2 has no notation for an empty class: a ']' straight after '[' would be read as a
      // literal. "[]" therefore becomes a class that matches nothing, and "[^]" one that matches
      // any character.
      out_ += negated ? "[\\x00-\\x{10FFFF}]" : "[^\\x00-\\x{10FFFF}]";
      return;
    }
    out_ += negated ? "[^" : "[";
    // ICU keeps the ranges sorted and merged, so "[a-c_b]" comes out as "[\x{5f}a-c]".
    for (int32_t i = 0; i < set.getRangeCount(); ++i) {
      append_code_point(set.getRangeStart(i));
      if (set.getRangeEnd(i) != set.getRangeStart(i)) {
        out_ += '-';
        append_code_point(set.getRangeEnd(i));
      }
    }
    out_ += ']';
  }

  void emit_literal(char32_t c) {
    if (c >= 0xD800 && c <= 0xDFFF) {
      out_ += "[^\\x00-\\x{10FFFF}]";  // a lone surrogate matches nothing in UTF-8 text
      return;
    }
    append_code_point(static_cast<UChar32>(c));
  }

  // Only ASCII letters and digits are written as they are; everything else becomes a hex escape,
  // for example "\x{2e}" for '.'. No character of the pattern can thus act as RE2 syntax, inside a
  // class or outside.
  void append_code_point(UChar32 c) {
    if (is_ascii_alphanumeric(static_cast<char32_t>(c))) {
      out_ += static_cast<char>(c);
      return;
    }
    char buffer[16];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, static_cast<uint32_t>(c), 16);
    out_ += "\\x{" + std::string(buffer, end) + "}";
  }

  // Kept only for the error messages; parsing works on the code points in input_.
  std::string source_;
  std::u32string input_;
  size_t pos_ = 0;
  std::string out_;
  bool dot_all_ = false;
  bool ignore_case_;
  UChar32 last_character_ = 0;
  // Number of capturing groups in out_ so far, probes included, so it can exceed captures_.size().
  int re2_groups_ = 0;
  std::vector<CaptureSlot> captures_;
  int nesting_ = 0;
  // The disjunctions being parsed, outermost first: (disjunction, alternative).
  std::vector<std::pair<size_t, size_t>> alternatives_;
  // Ids are never reused, so two disjunctions that follow each other at the same depth are not
  // mistaken for one.
  size_t next_disjunction_id_ = 0;
  std::multimap<std::u32string, std::vector<std::pair<size_t, size_t>>> group_names_;
};

}  // namespace

// Each call uses a new translator, so nothing carries over between patterns. The result is only
// text and capture numbers; compiling it is up to the caller.
std::expected<Re2Translation, std::string> translate_ecmascript_regexp(std::string_view source,
                                                                       bool ignore_case) {
  return RegexpTranslator(source, ignore_case).translate();
}

bool is_ecmascript_identifier_code_point(char32_t c, bool first) {
  if (c == '$' || c == '_') return true;
  if (first) return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ID_START);
  // U+200C and U+200D, the zero-width joiners, may continue a name but not start one.
  return c == 0x200C || c == 0x200D || u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ID_CONTINUE);
}

}  // namespace quarnel::support
